#include "tools/files/BeneathFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

// The last part of a path: whatever it is, opening it must not block, take a terminal or
// follow a link; fstat tells next what it is.
constexpr int kLastFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// A part before the last: a folder, or the open fails without opening anything else.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Links followed in one path at most, as the kernel allows.
constexpr int kMaxLinks = 40;
// Times a part that changes kind between two looks at it is looked at again.
constexpr int kMaxChanges = 3;
// Set once openat2 has failed with ENOSYS: the kernel (or valgrind) lacks it, and every
// path goes straight to the walk.
std::atomic<bool> g_bNoOpenat2{false};

[[noreturn]] void RaiseSystem(const char* pszAction, const std::string& strShown) {
    throw CToolError(std::string(pszAction) + " '" + strShown + "': " + std::strerror(errno));
}

// The parts of strPath between its slashes, empty ones too.
std::deque<std::string> Split(const std::string& strPath) {
    std::deque<std::string> parts;
    for (size_t nStart = 0;;) {
        size_t nEnd = strPath.find('/', nStart);
        parts.push_back(strPath.substr(nStart, nEnd - nStart));
        if (nEnd == std::string::npos) return parts;
        nStart = nEnd + 1;
    }
}

bool IsPlain(const std::string& strRelative) {
    if (strRelative.empty() || strRelative.find('\0') != std::string::npos) return false;
    for (const std::string& strPart : Split(strRelative))
        if (strPart.empty() || strPart == "." || strPart == "..") return false;
    return true;
}

std::string Parent(const std::string& strPath) {
    size_t n = strPath.rfind('/');
    return n == 0 || n == std::string::npos ? "/" : strPath.substr(0, n);
}

std::string Child(const std::string& strPath, const std::string& strName) {
    return strPath == "/" ? "/" + strName : strPath + "/" + strName;
}

// strAt is strReal or a folder on its way down from "/".
bool IsOnTheWayTo(const std::string& strAt, const std::string& strReal) {
    return strAt == "/" || strAt == strReal ||
           strReal.compare(0, strAt.size() + 1, strAt + "/") == 0;
}

// What the link's text names, or "" when it could not be read as a link (it changed).
std::string ReadLink(int hFolder, const std::string& strName, const std::string& strShown) {
    std::vector<char> text(256);
    for (;;) {
        ssize_t n = ::readlinkat(hFolder, strName.c_str(), text.data(), text.size());
        if (n < 0 && errno == EINVAL) return "";
        if (n < 0) RaiseSystem("cannot read the link", strShown);
        if (static_cast<size_t>(n) < text.size()) return std::string(text.data(), n);
        text.resize(text.size() * 2);
    }
}

}  // namespace

CBeneathFolder::CHandle& CBeneathFolder::CHandle::operator=(CHandle&& other) noexcept {
    if (this != &other) {
        if (m_hFile >= 0) ::close(m_hFile);
        m_hFile = other.Release();
    }
    return *this;
}

CBeneathFolder::CHandle::~CHandle() {
    if (m_hFile >= 0) ::close(m_hFile);
}

int CBeneathFolder::CHandle::Release() noexcept {
    int hFile = m_hFile;
    m_hFile = -1;
    return hFile;
}

CBeneathFolder::CBeneathFolder(const std::string& strFolder, EResolve eResolve)
    : m_strShown(CTextForm::Escaped(strFolder)), m_eResolve(eResolve) {
    m_hFolder = CHandle(::open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_hFolder.IsOpen()) {
        const int nError = errno;
        struct stat st;
        // ENOTDIR also names a file on the way to it; only the path's end is "not a folder".
        if (nError == ENOTDIR && ::stat(strFolder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            throw CToolError(strFolder, "not a folder");
        errno = nError;
        RaiseSystem("cannot open the folder", m_strShown);
    }
    // The real path of the folder opened, not of what its name holds by now; only where
    // /proc is not mounted is the name resolved again.
    char* pszReal =
        ::realpath(("/proc/self/fd/" + std::to_string(m_hFolder.Get())).c_str(), nullptr);
    if (pszReal == nullptr) pszReal = ::realpath(strFolder.c_str(), nullptr);
    if (pszReal == nullptr) RaiseSystem("cannot open the folder", m_strShown);
    m_strRealPath = pszReal;
    std::free(pszReal);
}

std::string CBeneathFolder::RealShown(const std::string& strRelative) const {
    return CTextForm::Escaped(strRelative.empty() ? m_strRealPath
                                                  : Child(m_strRealPath, strRelative));
}

CBeneathFolder::CHandle CBeneathFolder::OpenFile(const std::string& strRelative, ELinks eLinks,
                                                 struct stat& st) const {
    const std::string strShown = CTextForm::Quoted(strRelative);
    if (!IsPlain(strRelative)) {
        throw CToolError("the file " + strShown + " is not a path inside " + m_strShown +
                         " (no \"..\", \".\", empty part or leading \"/\")");
    }
    CHandle file = m_eResolve == EResolve::kernelFirst ? OpenByKernel(strRelative) : CHandle();
    if (!file.IsOpen()) file = OpenByWalk(strRelative, eLinks);
    if (::fstat(file.Get(), &st) != 0) RaiseSystem("cannot look at", RealShown(strRelative));
    if (!S_ISREG(st.st_mode)) throw CToolError("the file " + strShown + " is not a regular file");
    const int nFlags = ::fcntl(file.Get(), F_GETFL);
    if (nFlags < 0 || ::fcntl(file.Get(), F_SETFL, nFlags & ~O_NONBLOCK) != 0)
        RaiseSystem("cannot open", RealShown(strRelative));
    return file;
}

CBeneathFolder::CHandle CBeneathFolder::OpenByKernel(const std::string& strRelative) const {
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    if (g_bNoOpenat2.load(std::memory_order_relaxed)) return CHandle();
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = kLastFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // Any failure (ENOSYS on an older kernel, ELOOP at a link, a missing file) goes to the
    // walk, which decides and tells why.
    long nFile = ::syscall(SYS_openat2, m_hFolder.Get(), strRelative.c_str(), &how, sizeof how);
    if (nFile >= 0) return CHandle(static_cast<int>(nFile));
    if (errno == ENOSYS) g_bNoOpenat2.store(true, std::memory_order_relaxed);
#else
    (void)strRelative;
#endif
    return CHandle();
}

CBeneathFolder::CHandle CBeneathFolder::OpenByWalk(const std::string& strRelative,
                                                   ELinks eLinks) const {
    const std::string strShown = CTextForm::Quoted(strRelative);
    std::deque<std::string> parts = Split(strRelative);  // still to take, in order
    std::vector<CHandle> held;       // the folders entered, each in the one before
    std::vector<std::string> names;  // their names: where the walk is beneath the folder
    int nLinks = 0, nChanges = 0;
    auto Here = [&names](const std::string& strPart) {
        std::string str;
        for (const std::string& strName : names) str += strName + "/";
        return str + strPart;
    };
    while (!parts.empty()) {
        const std::string strPart = parts.front();
        parts.pop_front();
        // Only a link's text gives these.
        if (strPart.empty() || strPart == ".") continue;
        if (strPart == "..") {
            if (names.empty()) {
                ComeBackIn(Parent(m_strRealPath), parts, strShown);
                held.clear();
            } else {
                held.pop_back();
                names.pop_back();
            }
            continue;
        }
        const int hParent = held.empty() ? m_hFolder.Get() : held.back().Get();
        const bool bLast = parts.empty();
        int hFile = ::openat(hParent, strPart.c_str(), bLast ? kLastFlags : kFolderFlags);
        if (hFile >= 0) {
            if (bLast) return CHandle(hFile);
            held.emplace_back(hFile);
            names.push_back(strPart);
            continue;
        }
        if (errno == ENOENT) throw CToolError("no file " + strShown + " in " + m_strShown);
        // A link, or not a folder where one should be: which, from the entry itself.
        if (errno != ENOTDIR && errno != ELOOP)
            RaiseSystem("cannot look at", RealShown(Here(strPart)));
        struct stat st;
        if (::fstatat(hParent, strPart.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) throw CToolError("no file " + strShown + " in " + m_strShown);
            RaiseSystem("cannot look at", RealShown(Here(strPart)));
        }
        // A folder on the way that is not one now, or no longer a link at the end.
        if (!S_ISLNK(st.st_mode) && !bLast && !S_ISDIR(st.st_mode))
            throw CToolError("no file " + strShown + " in " + m_strShown);
        std::string strText;
        if (S_ISLNK(st.st_mode)) {
            if (eLinks == ELinks::refuse) {
                throw CToolError(bLast ? "the file " + strShown + " is a symbolic link"
                                       : "the file " + strShown +
                                             " is reached through the symbolic link " +
                                             CTextForm::Quoted(Here(strPart)));
            }
            if (++nLinks > kMaxLinks) {
                throw CToolError("the file " + strShown + " goes through more than " +
                                 std::to_string(kMaxLinks) + " symbolic links");
            }
            strText = ReadLink(hParent, strPart, RealShown(Here(strPart)));
        }
        if (strText.empty()) {
            // One kind when opened, another when looked at: look again.
            if (++nChanges > kMaxChanges) {
                throw CToolError("the file " + strShown + " keeps changing while it is opened");
            }
            parts.push_front(strPart);
            continue;
        }
        std::deque<std::string> more = Split(strText);
        parts.insert(parts.begin(), more.begin(), more.end());
        if (strText[0] == '/') {
            parts.pop_front();
            ComeBackIn("/", parts, strShown);
            held.clear();
            names.clear();
        }
    }
    // The text of a last link ended at a folder ("." or "sub/.."): open it as the last part,
    // so that fstat finds it is no regular file.
    int hFile = ::openat(held.empty() ? m_hFolder.Get() : held.back().Get(), ".", kLastFlags);
    if (hFile < 0) RaiseSystem("cannot look at", RealShown(Here("")));
    return CHandle(hFile);
}

void CBeneathFolder::ComeBackIn(std::string strAt, std::deque<std::string>& parts,
                                const std::string& strShown) const {
    // The folder's real path holds no link, so on the way down it the text alone tells
    // where it is; off that way it has left the folder.
    bool bOut = false;
    while (strAt != m_strRealPath && !bOut && !parts.empty()) {
        const std::string strPart = parts.front();
        parts.pop_front();
        if (strPart == "..") {
            strAt = Parent(strAt);
        } else if (!strPart.empty() && strPart != ".") {
            strAt = Child(strAt, strPart);
            bOut = !IsOnTheWayTo(strAt, m_strRealPath);
        }
    }
    if (strAt == m_strRealPath) return;
    // Where it left, and the rest of the text as it stands: nothing outside is looked at,
    // so a link there that might lead back in is not followed either.
    for (const std::string& strPart : parts)
        if (!strPart.empty()) strAt = Child(strAt, strPart);
    throw CToolError("the file " + strShown + " leads out of " + m_strShown + " (to " +
                     CTextForm::Escaped(strAt) + ")");
}

void CBeneathFolder::Walk(const CEntrySink& fnEntry) const {
    CHandle top(::openat(m_hFolder.Get(), ".", kFolderFlags));
    if (!top.IsOpen()) RaiseSystem("cannot read the folder", CTextForm::Escaped(m_strRealPath));
    WalkFolder(std::move(top), "", fnEntry);
}

void CBeneathFolder::WalkFolder(CHandle folder, const std::string& strRelative,
                                const CEntrySink& fnEntry) const {
    const std::string strShown =
        strRelative.empty() ? CTextForm::Escaped(m_strRealPath) : RealShown(strRelative);
    DIR* pDir = ::fdopendir(folder.Get());
    if (pDir == nullptr) RaiseSystem("cannot read the folder", strShown);
    folder.Release();
    std::unique_ptr<DIR, int (*)(DIR*)> closer(pDir, ::closedir);
    const int hDir = ::dirfd(pDir);
    struct stat stFolder;
    if (::fstat(hDir, &stFolder) != 0) RaiseSystem("cannot read the folder", strShown);
    for (;;) {
        errno = 0;
        const dirent* pEntry = ::readdir(pDir);
        if (pEntry == nullptr) {
            if (errno != 0) RaiseSystem("cannot read the folder", strShown);
            return;
        }
        const std::string strName = pEntry->d_name;
        if (strName == "." || strName == "..") continue;
        const std::string strInside = strRelative.empty() ? strName : strRelative + "/" + strName;
        for (int nChanges = 0;; ++nChanges) {
            struct stat st;
            if (::fstatat(hDir, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                RaiseSystem("cannot look at", RealShown(strInside));
            if (!S_ISDIR(st.st_mode)) {
                fnEntry(strInside, st, stFolder);
                break;
            }
            CHandle sub(::openat(hDir, strName.c_str(), kFolderFlags));
            if (sub.IsOpen()) {
                WalkFolder(std::move(sub), strInside, fnEntry);
                break;
            }
            // No longer a folder (a link now, say): what it is now decides.
            if ((errno != ENOTDIR && errno != ELOOP) || nChanges == kMaxChanges)
                RaiseSystem("cannot read the folder", RealShown(strInside));
        }
    }
}
