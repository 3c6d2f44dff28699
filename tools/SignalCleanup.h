// CSignalCleanup: what SIGINT, SIGTERM and SIGHUP do to a save in progress.
//
// Once Install() has run, one of these signals removes the temporary file of the save
// in progress, if there is one, erases a progress bar left half drawn on the terminal
// (CProgressFile::ClearForSignal), and then ends the program by the same signal with its
// default action, so that a shell sees the usual status (130 for SIGINT). The old file
// is untouched: it is only ever replaced by the rename at the end of a save. A signal
// that the program was started with ignored (nohup, a background job) stays ignored.
//
// The handler only reads a pointer and calls unlink, write (through ClearForSignal),
// sigaction, raise and sigprocmask, all async-signal-safe. The path it removes is set by Arm() and
// cleared by Disarm(), and both must run with the three signals blocked (a CBlock alive), so that a
// signal never meets a temporary file that exists but is not armed yet, nor one that the rename has
// already made the new file. A process has at most one save in progress.
#ifndef SORVEL_TOOLS_SIGNALCLEANUP_H
#define SORVEL_TOOLS_SIGNALCLEANUP_H

#include <signal.h>

class CSignalCleanup {
public:
    CSignalCleanup() = delete;

    // Blocks SIGINT, SIGTERM and SIGHUP while it lives; a signal that arrives meanwhile
    // is delivered when the block ends.
    class CBlock {
    public:
        CBlock() noexcept;
        ~CBlock();
        CBlock(const CBlock&) = delete;
        CBlock& operator=(const CBlock&) = delete;

    private:
        sigset_t m_previous;  // the mask before the block
    };

    // Installs the handler for each of the three signals that is not ignored.
    static void Install() noexcept;
    // The file that a signal removes from now on.
    // REQUIRES: a CBlock is alive; pszPath stays valid until Disarm().
    static void Arm(const char* pszPath) noexcept;
    // No file is removed by a signal from now on. REQUIRES: a CBlock is alive.
    static void Disarm() noexcept;
};

#endif  // SORVEL_TOOLS_SIGNALCLEANUP_H
