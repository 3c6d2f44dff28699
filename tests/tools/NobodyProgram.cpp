/*
 * Copies the built program with its libraries into a folder under /tmp and starts that copy
 * through setpriv with nobody's ids. Run makes the copy on its first call and later calls share
 * it. WhyNot copies nothing and Run does not consult it, so a test asks WhyNot first and skips
 * when the answer is not empty.
 */
#include "tests/tools/NobodyProgram.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "tests/support/ScratchDir.h"

namespace {

const std::string kSetpriv = "/usr/bin/setpriv";

// Everyone may enter every folder above strFolder (whose own mode the test sets).
bool IsReachableByAll(const std::string& strFolder) {
    // The walk starts at the parent: for "/tmp/x/f" it checks "/tmp/x", "/tmp" and "/", in that
    // order. A name without a slash starts at ".".
    size_t nSlash = strFolder.rfind('/');
    std::string strPath = nSlash == std::string::npos ? "."
                          : nSlash == 0               ? "/"
                                                      : strFolder.substr(0, nSlash);
    for (;;) {
        struct stat st;
        // A folder whose status cannot be read counts as closed.
        if (::stat(strPath.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        size_t nUp = strPath.rfind('/');
        if (nUp == std::string::npos || strPath == "/") return true;
        strPath = nUp == 0 ? "/" : strPath.substr(0, nUp);
    }
}

void CopyFile(const std::string& strFrom, const std::string& strTo) {
    CScratchDir::WriteFile(strTo, CScratchDir::ReadFile(strFrom));
    if (::chmod(strTo.c_str(), 0755) != 0) throw std::runtime_error("chmod " + strTo);
}

// The copy, made on first use and removed when the test program ends.
class CCopy {
public:
    CCopy() : m_pDir(MakeDir()) {
        const std::string& strRoot = m_pDir->GetPath();
        if (::chmod(strRoot.c_str(), 0755) != 0) throw std::runtime_error("chmod " + strRoot);
        // mkdir makes one level at a time, so "lib" has to come before "lib/sorvel".
        for (const char* pszFolder : {"bin", "lib", "lib/sorvel"}) {
            std::string strFolder = strRoot + "/" + pszFolder;
            // The umask can take bits from mkdir's mode but not from chmod's, so nobody can enter
            // whatever umask the tests run under.
            if (::mkdir(strFolder.c_str(), 0755) != 0 || ::chmod(strFolder.c_str(), 0755) != 0)
                throw std::runtime_error("mkdir " + strFolder);
        }
        CopyFile(SORVEL_TEST_PROGRAM_PATH, strRoot + "/bin/sorvel");
        // The dynamic loader looks libraries up by soname, so the copies take that name and not
        // the build file's.
        CopyFile(SORVEL_TEST_CLASSLIB_PATH, strRoot + "/lib/" + SORVEL_TEST_CLASSLIB_SONAME);
        CopyFile(SORVEL_TEST_HOSTLIB_PATH, strRoot + "/lib/" + SORVEL_TEST_HOSTLIB_SONAME);
        CopyFile(SORVEL_TEST_MODULE_PATH, strRoot + "/lib/sorvel/sorvel.so");
    }
    const std::string& GetRoot() const { return m_pDir->GetPath(); }

private:
    // Under /tmp whatever TMPDIR says: a private TMPDIR is what nobody cannot enter.
    static std::unique_ptr<CScratchDir> MakeDir() {
        const char* pszOld = std::getenv("TMPDIR");
        // Kept as a string because the setenv below may invalidate the pointer getenv returned.
        std::string strOld = pszOld != nullptr ? pszOld : "";
        ::setenv("TMPDIR", "/tmp", 1);
        auto pDir = std::make_unique<CScratchDir>();
        if (pszOld != nullptr)
            ::setenv("TMPDIR", strOld.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        return pDir;
    }
    std::unique_ptr<CScratchDir> m_pDir;
};

const CCopy& Copy() {
    // Built on the first call only; if the constructor throws, the next call tries again.
    static const CCopy copy;
    return copy;
}

}  // namespace

std::string CNobodyProgram::WhyNot(const std::string& strFolder) {
    if (::geteuid() != 0) return "only root can run the program as another user";
    if (!CScratchDir::Exists(kSetpriv)) return "there is no " + kSetpriv + " to run it as nobody";
    if (!IsReachableByAll(strFolder))
        return "nobody cannot enter " + strFolder + " (TMPDIR lies in a private folder)";
    return "";
}

CProgramResult CNobodyProgram::Run(const std::vector<std::string>& args,
                                   const std::string& strInput) {
    const std::string& strRoot = Copy().GetRoot();
    // setpriv's own options come first, then the program and its arguments. Without --clear-groups
    // the program would keep root's supplementary groups and the access they give.
    std::vector<std::string> all = {"--reuid=" + std::to_string(kUid),
                                    "--regid=" + std::to_string(kGid), "--clear-groups",
                                    strRoot + "/bin/sorvel"};
    all.insert(all.end(), args.begin(), args.end());
    CProgramRunner runner(kSetpriv);
    runner.RemoveVariable("SORVEL_MODULE");
    // The copy's own layer: the build tree's, which its run path names, is out of reach.
    runner.SetVariable("LD_LIBRARY_PATH", strRoot + "/lib");
    runner.SetInput(strInput);
    return runner.Run(all);
}
