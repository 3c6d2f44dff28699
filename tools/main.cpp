// sorvel: create, inspect, edit, merge and check store files from the shell.
//
// The commands are the rows of CCommandTable, each a class of its own under commands/;
// CCommandRunner parses the arguments, takes the locks, runs the command given and turns
// its failures into lines and exit codes: 0 done, 1 a failure (one line on standard error
// naming the file and the fault), 2 a usage error (one line naming what was not understood,
// and the command's usage); diff: 0 the same, 1 different, 2 trouble.
#include <unistd.h>

#include <iostream>

#include "sorvel/SignalCleanup.h"
#include "tools/commands/CommandRunner.h"
#include "tools/files/ProgressFile.h"

int main(int argc, char** argv) {
    // A save that a signal ends takes its temporary file with it.
    CSignalCleanup::Install(&CProgressFile::ClearForSignal);
    // Progress bars only where someone watches them.
    std::ostream* pProgress = ::isatty(STDERR_FILENO) == 1 ? &std::cerr : nullptr;
    CCommandRunner runner(std::cout, std::cerr, pProgress, STDIN_FILENO);
    return runner.Run(argc, argv);
}
