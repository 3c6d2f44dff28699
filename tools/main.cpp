// sorvel: create, inspect, edit, merge and check store files from the shell.
//
// Usage and dispatch only; the work is CReadCommands' (ls, cat, dump, read, check: the
// file alone) and CChangeCommands' (new, put, write, rm, version, merge, copy: the module). Exit
// codes: 0 done, 1 a failure (one line on standard error naming the file and the fault), 2 a usage
// error.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tools/ChangeCommands.h"
#include "tools/FileLock.h"
#include "tools/ReadCommands.h"
#include "tools/SignalCleanup.h"
#include "tools/ToolError.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

class CArguments {
public:
    std::string m_strModule;
    bool m_bForce = false;
    bool m_bJson = false;
    std::string m_strFile;
    std::string m_strName;
    std::string m_strSource = "-";
    std::string m_strDest;
    std::vector<std::string> m_values;
    std::vector<std::string> m_names;
    uint64_t m_nAt = 0;
    int64_t m_nVersion = 0;
    uint32_t m_nWait = CFileLock::kDefaultWaitSeconds;
    bool m_bKeepLater = false;
    bool m_bSplitLinks = false;
};

// CLI11 would take "-1" for an unsigned option and wrap it around.
std::string ByteOffset(const std::string& strValue) {
    return !strValue.empty() && strValue[0] == '-' ? "a byte offset is 0 or more" : "";
}

}  // namespace

int main(int argc, char** argv) {
    // A save that a signal ends takes its temporary file with it.
    CSignalCleanup::Install();
    CArguments args;
    CLI::App app{"Create, inspect, edit, merge and check sorvel store files.", "sorvel"};
    app.require_subcommand(1, 1);
    app.fallthrough();
    app.footer(
        "Exit codes: 0 done, 1 a failure, 2 a usage error. See the manual (doc/cli.md) for more.");
    app.add_option("--module", args.m_strModule,
                   "The module to load (else $SORVEL_MODULE, else ../lib/sorvel/sorvel.so beside "
                   "the program)");
    app.add_option("--wait", args.m_nWait,
                   "Wait up to SECONDS for another command that has the file (default 10)")
        ->check([](const std::string& strValue) {
            return !strValue.empty() && strValue[0] == '-' ? "SECONDS is 0 or more" : "";
        })
        ->type_name("SECONDS");
    app.add_flag("--keep-later", args.m_bKeepLater,
                 "Change a file whose records name one stream twice, keeping the later record "
                 "as loading does");
    app.add_flag("--split-links", args.m_bSplitLinks,
                 "Change a file of several names (hard links) under the given name only");

    CLI::App* pNew = app.add_subcommand("new", "Make a store file with no streams");
    pNew->add_option("FILE", args.m_strFile, "The file to make")->required();
    pNew->add_flag("-f,--force", args.m_bForce, "Replace a file that exists");

    CLI::App* pLs = app.add_subcommand("ls", "List the streams in file order: name, version, size");
    pLs->add_option("FILE", args.m_strFile, "The store file")->required();
    pLs->add_flag("--json", args.m_bJson, "Print JSON instead");

    CLI::App* pCat = app.add_subcommand("cat", "Write a stream's bytes to standard output");
    pCat->add_option("FILE", args.m_strFile, "The store file")->required();
    pCat->add_option("NAME", args.m_strName, "The stream")->required();

    CLI::App* pDump = app.add_subcommand("dump", "Hex dump of the named streams, or of all");
    pDump->add_option("FILE", args.m_strFile, "The store file")->required();
    pDump->add_option("NAME", args.m_names, "The streams (all when none is named)");

    CLI::App* pPut = app.add_subcommand(
        "put", "Make a stream hold exactly the bytes of a file or of standard input");
    pPut->add_option("FILE", args.m_strFile, "The store file")->required();
    pPut->add_option("NAME", args.m_strName, "The stream")->required();
    pPut->add_option("PATH", args.m_strSource,
                     "Where the bytes come from; - for standard input (the default)");

    CLI::App* pWrite =
        app.add_subcommand("write",
                           "Make a stream hold typed values (u8:7 u16:7 u32:7 i32:-7 u64:7 "
                           "text:hello counted:hello hex:00ff)");
    pWrite->add_option("FILE", args.m_strFile, "The store file")->required();
    pWrite->add_option("NAME", args.m_strName, "The stream")->required();
    pWrite->add_option("VALUE", args.m_values, "The values, as type:value")->required();
    CLI::Option* pWriteAt =
        pWrite
            ->add_option("--at", args.m_nAt,
                         "Write in place from byte N and keep the rest of the stream")
            ->check(ByteOffset)
            ->type_name("N");

    CLI::App* pRead = app.add_subcommand("read", "Print typed values from a stream, one a line");
    pRead->add_option("FILE", args.m_strFile, "The store file")->required();
    pRead->add_option("NAME", args.m_strName, "The stream")->required();
    pRead->add_option("TYPE", args.m_values, "The types: u8 u16 u32 u64 i32 text counted hex:N")
        ->required();
    CLI::Option* pReadAt = pRead->add_option("--at", args.m_nAt, "Start at byte N instead of 0")
                               ->check(ByteOffset)
                               ->type_name("N");

    CLI::App* pRm = app.add_subcommand("rm", "Remove streams");
    pRm->add_option("FILE", args.m_strFile, "The store file")->required();
    pRm->add_option("NAME", args.m_names, "The streams")->required();

    CLI::App* pVersion =
        app.add_subcommand("version", "Print a stream's version, or raise it to NEW");
    pVersion->add_option("FILE", args.m_strFile, "The store file")->required();
    pVersion->add_option("NAME", args.m_strName, "The stream")->required();
    CLI::Option* pNewVersion =
        pVersion->add_option("NEW", args.m_nVersion, "The new version, not lower than the old");

    CLI::App* pMerge = app.add_subcommand(
        "merge", "Merge the streams of SRC files into DEST under the version rule");
    pMerge->add_option("DEST", args.m_strDest, "The store file merged into")->required();
    pMerge->add_option("SRC", args.m_names, "The store files merged from, in order")->required();

    CLI::App* pCopy =
        app.add_subcommand("copy", "Copy the streams of SRC into DEST under the version rule");
    pCopy->add_option("SRC", args.m_strFile, "The store file copied from")->required();
    pCopy->add_option("DEST", args.m_strDest, "The store file copied into (made when missing)")
        ->required();

    CLI::App* pCheck = app.add_subcommand("check", "Check that a file is one whole store image");
    pCheck->add_option("FILE", args.m_strFile, "The store file")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int nCode = app.exit(e);
        return nCode == 0 ? 0 : kExitUsage;
    }

    std::ostream* pProgress = ::isatty(STDERR_FILENO) == 1 ? &std::cerr : nullptr;
    CReadCommands reading(std::cout);
    CChangeCommands changing(std::cout, args.m_strModule, pProgress, STDIN_FILENO);
    reading.SetWait(args.m_nWait);
    changing.SetWait(args.m_nWait);
    changing.SetKeepLater(args.m_bKeepLater);
    changing.SetSplitLinks(args.m_bSplitLinks);
    int nExit = kExitUsage;
    try {
        const std::string& strFile = args.m_strFile;
        if (pNew->parsed()) nExit = changing.New(strFile, args.m_bForce);
        if (pLs->parsed()) nExit = reading.List(strFile, args.m_bJson);
        if (pCat->parsed()) nExit = reading.Cat(strFile, args.m_strName);
        if (pDump->parsed()) nExit = reading.Dump(strFile, args.m_names);
        if (pPut->parsed()) nExit = changing.Put(strFile, args.m_strName, args.m_strSource);
        if (pWrite->parsed()) {
            nExit = changing.Write(
                strFile, args.m_strName, args.m_values,
                pWriteAt->count() != 0 ? std::optional<uint64_t>(args.m_nAt) : std::nullopt);
        }
        if (pRead->parsed()) {
            nExit = reading.Read(
                strFile, args.m_strName, args.m_values,
                pReadAt->count() != 0 ? std::optional<uint64_t>(args.m_nAt) : std::nullopt);
        }
        if (pRm->parsed()) nExit = changing.Remove(strFile, args.m_names);
        if (pVersion->parsed()) {
            nExit = changing.Version(
                strFile, args.m_strName,
                pNewVersion->count() != 0 ? std::optional<int64_t>(args.m_nVersion) : std::nullopt);
        }
        if (pMerge->parsed()) nExit = changing.Merge(args.m_strDest, args.m_names);
        if (pCopy->parsed()) nExit = changing.Copy(strFile, args.m_strDest);
        if (pCheck->parsed()) nExit = reading.Check(strFile);
        // What is still buffered must reach the output too, or the command failed.
        std::cout.flush();
        if (!std::cout)
            throw CToolError(std::string("cannot write to the output: ") + std::strerror(errno));
    } catch (const std::bad_alloc&) {
        std::cerr << "sorvel: out of memory\n";
        return kExitFailure;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "sorvel: " << e.what() << '\n';
        return kExitFailure;
    }
    return nExit;
}
