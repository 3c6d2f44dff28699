// CViewSession: what the program sorvel-view does for `sorvel view`: the files served on the
// loopback interface (CViewServer) at an address with a secret token until SIGINT or SIGTERM.
//
// It never changes a file and holds no lock between requests: each request locks the
// files it reads shared, as ls does, and gives the locks back (CViewFiles), so commands
// that save go on while the page is open and the page notices the new file. The files
// are opened once, on construction, so that a missing file is one line of failure before
// the server listens; a file with a fault is served (what comes before the fault). With
// bOpen the address is handed to xdg-open, found in PATH and started with an argument
// vector (no shell), its output on standard error; a system without it is told on
// standard error and served all the same.
//
// Signals: SIGINT, SIGTERM and SIGCHLD are taken by the calling thread (sigwait), so that
// the server's threads never run a handler; SIGPIPE is blocked, so that a client that goes
// away is an error of its write. On SIGINT or SIGTERM the server stops, every connection
// is closed and Serve() returns. Failures raise CToolError.
#ifndef SORVEL_TOOLS_VIEW_VIEWSESSION_H
#define SORVEL_TOOLS_VIEW_VIEWSESSION_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/view/ViewFiles.h"

class CViewSession {
public:
    // Where the program sorvel-view lies relative to the folder of the program sorvel, in
    // the build tree and installed: beside the module, PREFIX/lib/sorvel/ (the program's
    // own folder for a package's internal programs). `sorvel view` runs it there, never
    // from PATH, so that the program sorvel itself links no HTTP server.
    static constexpr const char* kProgramBesideSorvel = "../lib/sorvel/sorvel-view";

    // Opens and reads the files; a file that cannot be read now raises CToolError.
    CViewSession(std::vector<std::string> paths, uint32_t nWaitSeconds,
                 std::string strModuleOption);
    CViewSession(const CViewSession&) = delete;
    CViewSession& operator=(const CViewSession&) = delete;

    // Listens on nPort of 127.0.0.1 (0: one the system picks), hands the address to
    // announce (which prints it, and raises when it cannot), and serves until SIGINT or
    // SIGTERM.
    void Serve(int nPort, bool bOpen, const std::function<void(const std::string&)>& announce);

private:
    // Starts xdg-open on strAddress; a word on standard error when it cannot.
    static void Open(const std::string& strAddress);
    // The first executable file strName in the folders of PATH, or "".
    static std::string FindProgram(const std::string& strName);

    CViewFiles m_files;
};

#endif  // SORVEL_TOOLS_VIEW_VIEWSESSION_H
