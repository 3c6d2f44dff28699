/*
 * Makes the token text and checks a given text against it: the constructor fills a buffer from
 * getrandom, has ReadUrandom() fill it anew from the start if that ends short, and keeps the hex
 * for Matches().
 */
#include "tools/view/ViewToken.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

// Fills pb with nCount bytes from the random device, through a descriptor.
bool ReadUrandom(uint8_t* pb, size_t nCount) {
    int hFile = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (hFile < 0) return false;
    size_t nDone = 0;
    while (nDone < nCount) {
        ssize_t n = ::read(hFile, pb + nDone, nCount - nDone);
        if (n < 0 && errno == EINTR) continue;
        // End of file or an error leaves nDone short, which makes the result false.
        if (n <= 0) break;
        nDone += static_cast<size_t>(n);
    }
    ::close(hFile);
    return nDone == nCount;
}

}  // namespace

CViewToken::CViewToken() {
    uint8_t bytes[kBytes];
    size_t nDone = 0;
    while (nDone < kBytes) {
        ssize_t n = ::getrandom(bytes + nDone, kBytes - nDone, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A call may give fewer bytes: after 10 of 16, the next asks for 6 at offset 10.
        nDone += static_cast<size_t>(n);
    }
    if (nDone < kBytes && !ReadUrandom(bytes, kBytes))
        throw CToolError(std::string("cannot read random bytes for the token: ") +
                         std::strerror(errno));
    m_strText = CTextForm::Hex(bytes, kBytes);
}

bool CViewToken::Matches(const std::string& strGiven) const noexcept {
    // The length is no secret; the digits are compared all, whatever they hold.
    if (strGiven.size() != m_strText.size()) return false;
    // Differing bits are only ever added, so one wrong digit keeps it non-zero; volatile makes
    // every step of the loop happen.
    volatile unsigned char nDiffer = 0;
    for (size_t i = 0; i < m_strText.size(); ++i)
        nDiffer = nDiffer | static_cast<unsigned char>(strGiven[i] ^ m_strText[i]);
    return nDiffer == 0;
}
