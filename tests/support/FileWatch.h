// CFileWatch: what happens to the names in one folder, as inotify tells it, so that a
// test waits for the event it needs (a file made, written, closed) instead of polling
// for it against the clock.
//
// Events are kept from the watch's making on, so an event that came before the wait
// began is not missed. Errors of the system, and events the kernel dropped from a full
// queue, raise std::runtime_error.
#ifndef SORVEL_TESTS_SUPPORT_FILEWATCH_H
#define SORVEL_TESTS_SUPPORT_FILEWATCH_H

#include <cstdint>
#include <string>

class CFileWatch {
public:
    // Watches the folder strFolder for the events of nMask (IN_CREATE, IN_MODIFY, ...).
    CFileWatch(const std::string& strFolder, uint32_t nMask);
    ~CFileWatch();
    CFileWatch(const CFileWatch&) = delete;
    CFileWatch& operator=(const CFileWatch&) = delete;

    // Waits, with no limit of its own, for the next event of nMask on a name that begins
    // with strPrefix, and returns the name. hEnd, unless -1, is the read end of a pipe
    // whose writer's end marks the end of what is waited for (a program's exit): when it
    // closes first, returns "" instead.
    std::string Await(uint32_t nMask, const std::string& strPrefix, int hEnd = -1);

private:
    int m_hNotify = -1;
    std::string m_strQueued;  // events read but not yet looked at
};

#endif  // SORVEL_TESTS_SUPPORT_FILEWATCH_H
