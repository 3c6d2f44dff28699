// CNobodyProgram: the built program, copied where the user nobody can run it, run as
// nobody.
//
// Tests of what a user without rights meets run the program as nobody (user and group
// 65534) through setpriv, which only root may do. nobody cannot reach a build tree
// inside a private folder (a checkout under /root, or in a folder of mktemp -d), so
// the program, the class-library layer and the module are copied, once per test
// program, into a folder under /tmp that everyone may enter, laid out as installed
// (bin/sorvel, lib/, lib/sorvel/sorvel.so), and the copy is what runs.
#ifndef SORVEL_TESTS_TOOLS_NOBODYPROGRAM_H
#define SORVEL_TESTS_TOOLS_NOBODYPROGRAM_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/tools/ProgramRunner.h"

class CNobodyProgram {
public:
    static constexpr uid_t kUid = 65534;
    static constexpr gid_t kGid = 65534;

    CNobodyProgram() = delete;

    // Why the program cannot be run as nobody on the files of strFolder here, or "" when
    // it can: the test does not run as root, there is no setpriv, or nobody cannot enter
    // the folders above strFolder (whose own permissions the test sets).
    static std::string WhyNot(const std::string& strFolder);
    // Runs the copied program as nobody with args, feeding it strInput.
    static CProgramResult Run(const std::vector<std::string>& args,
                              const std::string& strInput = "");
};

#endif  // SORVEL_TESTS_TOOLS_NOBODYPROGRAM_H
