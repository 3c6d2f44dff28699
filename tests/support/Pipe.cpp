/*
 * Both descriptors come from one platform call and become -1 when closed, so the Close calls and
 * the destructor may follow each other in any order.
 */
#include "tests/support/Pipe.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/Platform.h"

CPipe::CPipe() {
    int ah[2];
    CTestPlatform::MakePipe(ah);
    m_hRead = ah[0];
    m_hWrite = ah[1];
}

CPipe::~CPipe() {
    CloseRead();
    CloseWrite();
}

void CPipe::CloseRead() noexcept {
    if (m_hRead >= 0) ::close(m_hRead);
    m_hRead = -1;
}

void CPipe::CloseWrite() noexcept {
    if (m_hWrite >= 0) ::close(m_hWrite);
    m_hWrite = -1;
}

// A pipe may take only part of str, so each round resumes at nDone; a write that a signal
// interrupted is simply repeated.
void CPipe::Write(const std::string& str) {
    for (size_t nDone = 0; nDone < str.size();) {
        ssize_t n = ::write(m_hWrite, str.data() + nDone, str.size() - nDone);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw std::runtime_error(std::string("write to a pipe: ") + std::strerror(errno));
        nDone += static_cast<size_t>(n);
    }
}
