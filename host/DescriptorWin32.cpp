/*
 * Forwards duplication to CWin32Files, the same call CAtomicFile's constructor makes on Windows.
 */
#include "host/Descriptor.h"
#include "host/Win32Files.h"

int CDescriptor::Duplicate(int hFile) noexcept {
    return CWin32Files::Duplicate(hFile);
}
