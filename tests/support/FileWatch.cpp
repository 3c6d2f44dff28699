/*
 * Turns the inotify byte stream into single awaited names. The constructor starts the watch, and
 * Await drains m_strQueued first and polls for more only when no whole header is left there.
 * Leftover events stay queued for the next call, but those a call skips are gone.
 */
#include "tests/support/FileWatch.h"

#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void Fail(const std::string& strWhat) {
    throw std::runtime_error(strWhat + ": " + std::strerror(errno));
}

}  // namespace

CFileWatch::CFileWatch(const std::string& strFolder, uint32_t nMask)
    : m_hNotify(::inotify_init1(IN_CLOEXEC)) {
    if (m_hNotify < 0) Fail("inotify_init1");
    if (::inotify_add_watch(m_hNotify, strFolder.c_str(), nMask) < 0) {
        // close may overwrite errno, which Fail reads for its message.
        int nError = errno;
        ::close(m_hNotify);
        errno = nError;
        Fail("inotify_add_watch " + strFolder);
    }
}

CFileWatch::~CFileWatch() {
    ::close(m_hNotify);
}

std::string CFileWatch::Await(uint32_t nMask, const std::string& strPrefix, int hEnd) {
    for (;;) {
        while (m_strQueued.size() >= sizeof(inotify_event)) {
            inotify_event event;
            std::memcpy(&event, m_strQueued.data(), sizeof event);
            // The name is padded with 0 bytes; events on the folder itself have none.
            std::string strName(m_strQueued.data() + sizeof event, event.len);
            strName.resize(std::strlen(strName.c_str()));
            // An event takes its header plus len bytes: with a 16-byte header and len 16 for
            // "a.txt", 32 bytes go. It is removed before the tests below, so a throw or return
            // never leaves it to be seen twice.
            m_strQueued.erase(0, sizeof event + event.len);
            if ((event.mask & IN_Q_OVERFLOW) != 0)
                throw std::runtime_error("inotify: the queue overflowed and events were lost");
            if ((event.mask & nMask) != 0 && strName.compare(0, strPrefix.size(), strPrefix) == 0)
                return strName;
        }
        // Only a hang-up is asked of hEnd: what the program writes there is no end.
        pollfd afd[2] = {{m_hNotify, POLLIN, 0}, {hEnd, 0, 0}};
        if (::poll(afd, hEnd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            Fail("poll");
        }
        // Events are read before hEnd is looked at, so names already queued when the program exits
        // are still matched before "" is returned.
        if ((afd[0].revents & POLLIN) != 0) {
            // Big enough for any one event, name and all.
            alignas(inotify_event) char ach[4096 + sizeof(inotify_event) + NAME_MAX + 1];
            ssize_t n = ::read(m_hNotify, ach, sizeof ach);
            if (n < 0 && errno != EINTR) Fail("read inotify");
            if (n > 0) m_strQueued.append(ach, static_cast<size_t>(n));
            continue;
        }
        if (hEnd >= 0 && afd[1].revents != 0) return "";
    }
}
