/*
 * Duplicates a descriptor in one fcntl call, close-on-exec from the start.
 */
#include <fcntl.h>

#include "host/Descriptor.h"

int CDescriptor::Duplicate(int hFile) noexcept {
    return ::fcntl(hFile, F_DUPFD_CLOEXEC, 0);
}
