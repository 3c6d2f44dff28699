// CPipe: a pipe whose two ends a test owns, for feeding a program or a class bytes that
// have no length to tell. Each end is closed once, by Close...() or at the end.
#ifndef SORVEL_TESTS_SUPPORT_PIPE_H
#define SORVEL_TESTS_SUPPORT_PIPE_H

#include <string>

class CPipe {
public:
    // Both ends close on exec, so a spawned program gets only the ends it is given.
    // Throws when the pipe cannot be made.
    CPipe();
    ~CPipe();
    CPipe(const CPipe&) = delete;
    CPipe& operator=(const CPipe&) = delete;

    // The ends' descriptors; -1 once closed.
    int GetRead() const noexcept { return m_hRead; }
    int GetWrite() const noexcept { return m_hWrite; }
    void CloseRead() noexcept;
    void CloseWrite() noexcept;
    // Writes every byte of str into the pipe; throws when it cannot.
    // REQUIRES: the write end is open and the pipe has room for str, or a reader drains it.
    void Write(const std::string& str);

private:
    int m_hRead = -1;
    int m_hWrite = -1;
};

#endif  // SORVEL_TESTS_SUPPORT_PIPE_H
