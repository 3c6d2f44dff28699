// The installed program and hosts built against the installed files. The build has
// been installed into SORVEL_TEST_PREFIX by the install fixture.
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/CliFixture.h"

namespace {

// Runs the installed sorvel program as a child process and builds small hosts against the
// installed headers, libraries and module, judging both by exit code and exact output. The fixture
// points m_strProgram at the tree under kPrefix; tests that need a moved or altered tree copy it
// into a scratch path and repoint m_strProgram before calling RunBare. Tool runs the machine's own
// copy, compile and configure programs, whose success the later steps depend on. The host tests
// close the circle: a host saves a store, and the installed program must read the same values
// back.
const std::string kPrefix = SORVEL_TEST_PREFIX;

// Splits on runs of whitespace, so "-Ia  -lb\n" gives "-Ia" and "-lb", and blank input gives an
// empty vector. Quotes mean nothing here: a flag or path with a space in it comes out as several
// words.
std::vector<std::string> Words(const std::string& str) {
    std::istringstream in(str);
    std::vector<std::string> words;
    for (std::string strWord; in >> strWord;) words.push_back(strWord);
    return words;
}

class InstalledTest : public CliTest {
protected:
    InstalledTest() { m_strProgram = kPrefix + "/bin/sorvel"; }
    // The installed program with no environment at all.
    CProgramResult RunBare(const std::vector<std::string>& args,
                           const std::string& strInput = "") const {
        CProgramRunner runner(m_strProgram);
        // With an empty environment, variables such as LD_LIBRARY_PATH cannot help the program
        // find its libraries, so a pass shows that it locates them by itself.
        runner.SetEnvironment({});
        runner.SetInput(strInput);
        return runner.Run(args);
    }
    // A tool of the build machine, with the test's environment.
    static CProgramResult Tool(
        const std::string& strTool, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& variables = {}) {
        CProgramRunner runner(strTool);
        // These are added to the inherited environment instead of replacing it, since compilers
        // and CMake need things like PATH.
        for (const auto& variable : variables) runner.SetVariable(variable.first, variable.second);
        runner.SetTimeLimit(300);
        return runner.Run(args);
    }
    // Appends behind what args already holds, so the order of calls is the order on the command
    // line.
    static void AddWords(std::vector<std::string>& args, const std::string& str) {
        for (const std::string& strWord : Words(str)) args.push_back(strWord);
    }
};

TEST_F(InstalledTest, TheLayoutIsTheOneHostsAndPackagesRelyOn) {
    for (const char* pszFile : {"bin/sorvel",
                                "lib/sorvel/sorvel.so",
                                "lib/sorvel/sorvel-view",
                                "lib/libsorvelcl.so",
                                "lib/libsorvelcl.so.1",
                                "lib/libsorvelhost.so",
                                "lib/libsorvelhost.so.1",
                                "include/sorvel/storefile_c.h",
                                "include/sorvel/FileLock.h",
                                "include/sorvel/AtomicFile.h",
                                "include/sorvel/sorvel.h",
                                "include/sorvel/String.h",
                                "include/sorvel/File.h",
                                "include/sorvel/FileException.h",
                                "include/sorvel/MemFile.h",
                                "include/sorvel/Archive.h",
                                "include/sorvel/ArchiveException.h",
                                "include/sorvel/ByteOrder.h",
                                "include/sorvel/Export.h",
                                "include/sorvel/Version.h",
                                "lib/pkgconfig/sorvel.pc",
                                "lib/cmake/Sorvel/SorvelConfig.cmake",
                                "lib/cmake/Sorvel/SorvelConfigVersion.cmake",
                                "lib/cmake/Sorvel/SorvelTargets.cmake",
                                "share/bash-completion/completions/sorvel"}) {
        // EXPECT keeps the loop going, so one run names every missing file.
        EXPECT_TRUE(CScratchDir::Exists(kPrefix + "/" + pszFile)) << pszFile;
    }
    // The macro must be a string literal, because the path below is joined by literal
    // concatenation. When it is empty, no manual page is looked for.
    if (SORVEL_TEST_MAN_PAGE[0] != '\0') {
        EXPECT_TRUE(CScratchDir::Exists(kPrefix + "/share/man/man1/" SORVEL_TEST_MAN_PAGE));
    }
}

TEST_F(InstalledTest, TheProgramFindsItsModuleAndLayerWithNoEnvironment) {
    const std::string strPath = Path("bare.sv");
    ExpectSuccess(RunBare({"new", strPath}));
    ExpectSuccess(RunBare({"write", strPath, "s", "u32:7", "text:installed"}));
    ExpectSuccess(RunBare({"put", strPath, "p", "-"}, "piped"));
    CProgramResult result = RunBare({"read", strPath, "s", "u32", "text"});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, "7\ninstalled\n");
    result = RunBare({"ls", strPath});
    // Stream 's' takes 14 bytes: four for the u32 and ten for the text, one more than the nine
    // characters of "installed". With the five piped bytes of 'p' the total is 19.
    EXPECT_EQ(result.m_strOut, "'s'  1  14\n'p'  1   5\ntotal: 2 streams, 19 bytes\n");
    EXPECT_EQ(RunBare({"check", strPath}).m_nExitCode, 0);
}

TEST_F(InstalledTest, TheInstalledTreeStillWorksWhenMoved) {
    const std::string strMoved = Path("moved");
    // The target does not exist yet, so cp makes the copy under that very name; into an existing
    // folder it would put the tree one level deeper. The -a keeps symbolic links and execute
    // permissions.
    CProgramResult copy = Tool("/bin/cp", {"-a", kPrefix, strMoved});
    ASSERT_EQ(copy.m_nExitCode, 0) << copy.Describe();
    m_strProgram = strMoved + "/bin/sorvel";
    const std::string strPath = Path("moved.sv");
    ExpectSuccess(RunBare({"new", strPath}));
    ExpectSuccess(RunBare({"write", strPath, "s", "u8:1"}));
    EXPECT_EQ(RunBare({"read", strPath, "s", "u8"}).m_strOut, "1\n");
}

TEST_F(InstalledTest, ViewWithoutItsServerFailsInOneLineNamingWhereItLooked) {
    // A folder whose name the line must escape, so that the path cannot split it.
    const std::string strMoved = Path("no\nviewer");
    CProgramResult copy = Tool("/bin/cp", {"-a", kPrefix, strMoved});
    ASSERT_EQ(copy.m_nExitCode, 0) << copy.Describe();
    // Only the viewer is removed, and only from the copy, so the other commands still work there
    // and the shared prefix stays whole for other tests.
    ASSERT_EQ(Tool("/bin/rm", {strMoved + "/lib/sorvel/sorvel-view"}).m_nExitCode, 0);
    m_strProgram = strMoved + "/bin/sorvel";
    const std::string strPath = Path("viewed.sv");
    ExpectSuccess(RunBare({"new", strPath}));
    CProgramResult result = RunBare({"view", strPath});
    EXPECT_EQ(result.m_nExitCode, 1) << result.Describe();
    EXPECT_EQ(result.m_strOut, "");
    const std::string strErr = result.m_strErr;
    // The first newline must also be the last byte: the message is one line, and the newline in
    // the folder's name was not written raw.
    EXPECT_EQ(strErr.find('\n'), strErr.size() - 1) << strErr;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(strErr.rfind("sorvel: ", 0), 0u) << strErr;
    // The tail begins just after the newline in the folder's name, so the test does not fix how
    // that byte is escaped. The "bin/../lib" part shows that the lookup starts from the program's
    // own folder.
    const std::string strTail =
        "viewer/bin/../lib/sorvel/sorvel-view: cannot start the viewer: No such file or "
        "directory\n";
    // The size comparison comes first because the subtraction after it would wrap around on a
    // shorter message.
    EXPECT_TRUE(strErr.size() > strTail.size() &&
                strErr.compare(strErr.size() - strTail.size(), strTail.size(), strTail) == 0)
        << strErr;
}

TEST_F(InstalledTest, AHostBuiltWithPkgConfigLoadsTheInstalledModule) {
    // PKG_CONFIG_LIBDIR replaces pkg-config's default folders, while PKG_CONFIG_PATH overrides any
    // inherited value, so a sorvel.pc installed elsewhere on the machine cannot be picked up.
    const std::vector<std::pair<std::string, std::string>> pkgEnvironment = {
        {"PKG_CONFIG_PATH", kPrefix + "/lib/pkgconfig"},
        {"PKG_CONFIG_LIBDIR", kPrefix + "/lib/pkgconfig"}};
    auto PkgConfig = [&](const std::vector<std::string>& args) {
        CProgramResult result = Tool(SORVEL_TEST_PKG_CONFIG, args, pkgEnvironment);
        // EXPECT is used because a fatal ASSERT cannot appear in a lambda that returns a value.
        EXPECT_EQ(result.m_nExitCode, 0) << result.Describe();
        return result.m_strOut;
    };
    std::string strFlags = PkgConfig({"--cflags", "--libs", "sorvel"});
    // Words drops the newline that ends pkg-config's output; at(0) throws if nothing was printed,
    // which fails the test here and not later with an empty path.
    std::string strLibDir = Words(PkgConfig({"--variable=libdir", "sorvel"})).at(0);
    std::string strModule = Words(PkgConfig({"--variable=module", "sorvel"})).at(0);
    EXPECT_EQ(Words(PkgConfig({"--modversion", "sorvel"})).at(0), "1.0.0");
    EXPECT_NE(strFlags.find("-lsorvelcl"), std::string::npos) << strFlags;

    const std::string strHost = Path("host");
    std::vector<std::string> args = {"-std=c++17"};
    AddWords(args, SORVEL_TEST_CXX_FLAGS);
    args.insert(args.end(),
                {std::string(SORVEL_TEST_HOST_SOURCE_DIR) + "/host.cpp", "-o", strHost});
    // The libraries follow host.cpp because linkers may resolve symbols from left to right and
    // skip a library nothing has needed yet.
    AddWords(args, strFlags);
    // Records the library folder in the host itself, so the loader finds the shared library at run
    // time without LD_LIBRARY_PATH.
    args.push_back("-Wl,-rpath," + strLibDir);
    AddWords(args, SORVEL_TEST_LINKER_FLAGS);
    args.push_back("-ldl");
    CProgramResult build = Tool(SORVEL_TEST_CXX, args);
    ASSERT_EQ(build.m_nExitCode, 0) << build.Describe();

    const std::string strPath = Path("from-host.sv");
    CProgramRunner host(strHost);
    CProgramResult result = host.Run({strPath, strModule});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, "host: ok: hello from a host 42\n");
    // The installed program reads what the host saved.
    EXPECT_EQ(RunBare({"read", strPath, "greeting", "counted", "u32"}).m_strOut,
              "hello from a host\n42\n");
    EXPECT_EQ(RunBare({"check", strPath}).m_nExitCode, 0);
}

TEST_F(InstalledTest, AHostBuiltWithFindPackageLoadsTheInstalledModule) {
    const std::string strBuild = Path("host-build");
    // Each entry reaches CMake as one argument with no shell between, so a value holding several
    // flags stays whole, unlike the compiler line above, which must be split into words.
    std::vector<std::string> configure = {
        "-S",
        SORVEL_TEST_HOST_SOURCE_DIR,
        "-B",
        strBuild,
        "-G",
        SORVEL_TEST_GENERATOR,
        "-DCMAKE_PREFIX_PATH=" + kPrefix,
        "-DCMAKE_CXX_COMPILER=" + std::string(SORVEL_TEST_CXX),
        "-DCMAKE_CXX_FLAGS=" + std::string(SORVEL_TEST_CXX_FLAGS),
        "-DCMAKE_EXE_LINKER_FLAGS=" + std::string(SORVEL_TEST_LINKER_FLAGS)};
    CProgramResult result = Tool(SORVEL_TEST_CMAKE, configure);
    ASSERT_EQ(result.m_nExitCode, 0) << result.Describe();
    result = Tool(SORVEL_TEST_CMAKE, {"--build", strBuild});
    ASSERT_EQ(result.m_nExitCode, 0) << result.Describe();

    const std::string strPath = Path("from-cmake-host.sv");
    CProgramRunner host(strBuild + "/sorvel_host");
    // Unlike the pkg-config host, this one is given no module path on its command line.
    result = host.Run({strPath});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, "host: ok: hello from a host 42\n");
    // The stream starts with the text's length in four little-endian bytes, 0x11 = 17, then its 17
    // characters: 21 bytes in all. The explicit 21 keeps the zero bytes, at which a plain literal
    // would end; substr leaves out the number stored after the text.
    EXPECT_EQ(RunBare({"cat", strPath, "greeting"}).m_strOut.substr(0, 21),
              std::string("\x11\0\0\0hello from a host", 21));
}

}  // namespace
