// CSignalCleanup: what SIGINT, SIGTERM and SIGHUP do to a save in progress.
//
// Once Install() has run, one of these signals removes the temporary file of the save
// in progress, if there is one, calls the host's own last step (the program erases a
// progress bar left half drawn on the terminal), and then ends the program by the same
// signal with its default action, so that a shell sees the usual status (130 for
// SIGINT). The old file is untouched: it is only ever replaced by the rename at the end
// of a save. A signal that the program was started with ignored (nohup, a background
// job) stays ignored. Installing is the host's choice: a host that handles these
// signals itself (Python raises KeyboardInterrupt) does not, and a save it abandons
// removes its file as it unwinds; what a killed save leaves, the next change of the
// file removes (CSaveDebris).
//
// The handler only reads two atomics and calls unlinkat, the host's step (which must be
// async-signal-safe), sigaction, raise and sigprocmask. The file it removes is set by Arm() and
// cleared by Disarm(), and both must run with the three signals blocked (a CBlock alive), so that a
// signal never meets a temporary file that exists but is not armed yet, nor one that the rename has
// already made the new file. A process has at most one save in progress.
#ifndef SORVEL_SIGNALCLEANUP_H
#define SORVEL_SIGNALCLEANUP_H

#include <signal.h>

#include "sorvel/Export.h"

class SORVEL_HOST_API CSignalCleanup {
public:
    CSignalCleanup() = delete;

    // Blocks SIGINT, SIGTERM and SIGHUP while it lives; a signal that arrives meanwhile
    // is delivered when the block ends.
    class SORVEL_HOST_API CBlock {
    public:
        CBlock() noexcept;
        ~CBlock();
        CBlock(const CBlock&) = delete;
        CBlock& operator=(const CBlock&) = delete;

#ifndef _WIN32
    private:
        // Windows has no signal masks: a block there holds a lock of the process that
        // the console's handler takes too.
        sigset_t m_previous;  // the mask before the block
#endif
    };

    // Installs the handler for each of the three signals that is not ignored; the
    // handler calls pfnLast, when given, after removing the file.
    static void Install(void (*pfnLast)() = nullptr) noexcept;
    // The file that a signal removes from now on: pszName in the folder hFolder.
    // REQUIRES: a CBlock is alive; hFolder and pszName stay valid until Disarm().
    static void Arm(int hFolder, const char* pszName) noexcept;
    // No file is removed by a signal from now on. REQUIRES: a CBlock is alive.
    static void Disarm() noexcept;
};

#endif  // SORVEL_SIGNALCLEANUP_H
