// sorvel: create, inspect, edit, merge and check store files from the shell.
//
// Usage and dispatch only; the work is CReadCommands' (ls, cat, dump, read, check: the
// file alone), CChangeCommands' (new, put, write, rm, version, merge, copy: the module) and
// CSubcommandSet's (diff, tree, stat, export, import). Exit codes: 0 done, 1 a failure (one
// line on standard error naming the file and the fault), 2 a usage error (one line naming what
// was not understood, and the command's usage); diff: 0 the same, 1 different, 2 trouble.
//
// Every option and argument is declared in main() below: a global option with
// app.add_option (or AddNumber for a number), an option of every command that changes a
// file on each of kChanging's commands. Numbers are kept as text while parsing, checked
// by CNumberArgument, and read with Number() afterwards; typed values and types are
// checked by CTypedValue while parsing (CheckTyped), so that a fault in any argument is a
// usage error before a file is opened.
#include <sys/stat.h>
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

#include "host/HostError.h"
#include "host/ModuleLoader.h"
#include "sorvel/FileException.h"
#include "sorvel/FileLock.h"
#include "sorvel/SignalCleanup.h"
#include "sorvel/StoreFileError.h"
#include "sorvel/StoreFormat.h"
#include "sorvel/Version.h"
#include "tools/commands/ChangeCommands.h"
#include "tools/commands/ReadCommands.h"
#include "tools/commands/SubcommandSet.h"
#include "tools/files/ProgressFile.h"
#include "tools/text/NumberArgument.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"
#include "tools/text/TypedValue.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

class CArguments {
public:
    std::string m_strModule;
    bool m_bVersion = false;
    bool m_bForce = false;
    bool m_bJson = false;
    bool m_bDryRun = false;
    std::string m_strFile;
    std::string m_strName;
    std::string m_strSource = "-";
    std::string m_strDest;
    std::vector<std::string> m_values;
    std::vector<std::string> m_names;
    std::string m_strAt;       // --at N, checked
    std::string m_strVersion;  // version's NEW, checked
    std::string m_strWait;     // --wait SECONDS, checked
    bool m_bKeepLater = false;
    bool m_bSplitLinks = false;
};

// A number option or argument, kept as text and checked to be a number from nMin to
// nMax; CLI11's own conversion would take "" for 0 and wrap "-1" around.
CLI::Option* AddNumber(CLI::App* pApp, const std::string& strName, std::string& strText,
                       int64_t nMin, int64_t nMax, const std::string& strHelp) {
    return pApp->add_option(strName, strText, strHelp)
        ->check([nMin,
                 nMax](const std::string& str) { return CNumberArgument::Check(str, nMin, nMax); },
                "", "");
}

// A typed value (write's VALUE) or type (read's TYPE), checked with parse; a fault is a
// usage error that names the argument, before any file is opened.
CLI::Option* CheckTyped(CLI::Option* pOption, CTypedValue (*parse)(const std::string&)) {
    return pOption->check(
        [parse](const std::string& str) {
            try {
                parse(str);
            } catch (const CToolError& e) {
                return std::string(e.what());
            }
            return std::string();
        },
        "", "");
}

// The value of a number that AddNumber checked.
int64_t Number(const std::string& strText) {
    int64_t nValue = 0;
    CNumberArgument::Parse(strText, INT64_MIN, INT64_MAX, &nValue);
    return nValue;
}

std::string Join(const std::vector<std::string>& words, const char* pszLast) {
    std::string str;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i != 0) str += i + 1 == words.size() ? pszLast : ", ";
        str += words[i];
    }
    return str;
}

std::vector<std::string> CommandNames(CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* pCommand : app.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(pCommand->get_name());
    return names;
}

// "sorvel write [--at N] FILE NAME VALUE...", with "--" before the arguments when
// bEndOptions.
std::string Usage(const CLI::App& command, bool bEndOptions = false) {
    std::string strOptions, strArguments;
    for (const CLI::Option* pOption : command.get_options()) {
        if (pOption->get_positional()) {
            std::string strName = pOption->get_name();
            if (pOption->get_items_expected_max() > 1) strName += "...";
            strArguments += " " + (pOption->get_required() ? strName : "[" + strName + "]");
        } else if (!pOption->get_lnames().empty() && pOption->get_lnames()[0] != "help") {
            strOptions += " [--" + pOption->get_lnames()[0];
            if (!pOption->get_type_name().empty()) strOptions += " " + pOption->get_type_name();
            strOptions += "]";
        }
    }
    return "sorvel " + command.get_name() + strOptions + (bEndOptions ? " --" : "") + strArguments;
}

// The one line of a usage error: what was not understood, and how to say it.
std::string UsageLine(CLI::App& app, const CLI::ParseError& e) {
    std::vector<CLI::App*> parsed = app.get_subcommands();
    CLI::App* pCommand = parsed.empty() ? nullptr : parsed.front();
    std::vector<std::string> left = app.remaining();
    if (pCommand != nullptr) {
        for (const std::string& str : pCommand->remaining()) left.push_back(str);
    }
    const std::string strIn = pCommand != nullptr ? pCommand->get_name() + ": " : "";
    for (const std::string& str : left) {
        if (str.size() > 1 && str[0] == '-' && str != "--") {
            return strIn + "unknown option " + CTextForm::Quoted(str) +
                   "; a name or value that begins with '-' goes after '--', which ends the "
                   "options: " +
                   (pCommand != nullptr ? Usage(*pCommand, true) : "sorvel COMMAND -- ARGUMENTS");
        }
    }
    std::string strCommands = Join(CommandNames(app), " and ");
    if (pCommand == nullptr) {
        if (!left.empty()) {
            return "unknown command " + CTextForm::Quoted(left.front()) + "; the commands are " +
                   strCommands;
        }
        if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
            return "no command given; the commands are " + strCommands +
                   " (sorvel --help tells more)";
        }
        return CTextForm::OneLine(e.what());
    }
    std::string strWhy = CTextForm::OneLine(e.what());
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && !left.empty()) {
        strWhy = "unexpected argument " + CTextForm::Quoted(left.front());
    } else if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
        const std::string strSuffix = " is required";
        if (strWhy.size() > strSuffix.size() &&
            strWhy.compare(strWhy.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0) {
            strWhy = strWhy.substr(0, strWhy.size() - strSuffix.size()) + " is missing";
        }
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        size_t nColon = strWhy.find(':');
        if (nColon != std::string::npos) strWhy = strWhy.substr(0, nColon) + " needs a value";
    }
    return strIn + strWhy + "; usage: " + Usage(*pCommand);
}

// Raises when what went to standard output could not all be written.
void CheckOutput() {
    std::cout.flush();
    if (!std::cout)
        throw CToolError(std::string("cannot write to the output: ") + std::strerror(errno));
}

// The lines of --version: the program's version, and the module it would load.
void PrintVersion(const std::string& strModuleOption) {
    std::cout << "sorvel " << SORVEL_VERSION_STRING << '\n';
    try {
        std::string strModule = CModuleLoader::FindModule(strModuleOption);
        struct stat st;
        std::cout << "module: " << CTextForm::Escaped(strModule)
                  << (::stat(strModule.c_str(), &st) == 0 ? "" : " (not there)") << '\n';
    } catch (const CHostError& e) {
        std::cout << "module: none found: " << CTextForm::OneLine(e.what()) << '\n';
    }
    CheckOutput();
}

}  // namespace

int main(int argc, char** argv) {
    // A save that a signal ends takes its temporary file with it.
    CSignalCleanup::Install(&CProgressFile::ClearForSignal);
    CArguments args;
    CLI::App app{"Create, inspect, edit, merge and check sorvel store files.", "sorvel"};
    app.require_subcommand(0, 1);
    app.fallthrough();
    app.footer(
        "A name or value that begins with '-' goes after '--', which ends the options.\n"
        "Exit codes: 0 done, 1 a failure, 2 a usage error.\n"
        "The manual: man sorvel (sorvel(1)).\n");
    app.add_option("--module", args.m_strModule,
                   "The module to load (else $SORVEL_MODULE, else ../lib/sorvel/sorvel.so beside "
                   "the program)")
        ->type_name("PATH")
        ->check(
            [](const std::string& str) {
                return str.empty() ? std::string("the module's path is empty") : std::string();
            },
            "", "");
    app.add_flag("--version", args.m_bVersion, "Print the version and the module's path");
    // A day: longer is surely a mistake, and keeps the deadline's sum far from overflow.
    constexpr int64_t kMaxWaitSeconds = 24 * 60 * 60;
    AddNumber(&app, "--wait", args.m_strWait, 0, kMaxWaitSeconds,
              "Wait up to SECONDS for another command that has the file (default " +
                  std::to_string(CFileLock::kDefaultWaitSeconds) + ")")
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

    // A byte offset within a stream: no stream holds more than kMaxStreamSize bytes.
    constexpr int64_t kMaxOffset = sorvel::format::kMaxStreamSize;
    CLI::App* pWrite =
        app.add_subcommand("write",
                           "Make a stream hold typed values (u8:7 u16:7 u32:7 i32:-7 u64:7 "
                           "text:hello counted:hello hex:00ff)");
    pWrite->add_option("FILE", args.m_strFile, "The store file")->required();
    pWrite->add_option("NAME", args.m_strName, "The stream")->required();
    CheckTyped(pWrite->add_option("VALUE", args.m_values, "The values, as type:value")->required(),
               &CTypedValue::Parse);
    CLI::Option* pWriteAt = AddNumber(pWrite, "--at", args.m_strAt, 0, kMaxOffset,
                                      "Write in place from byte N and keep the rest of the stream")
                                ->type_name("N");

    CLI::App* pRead = app.add_subcommand("read", "Print typed values from a stream, one a line");
    pRead->add_option("FILE", args.m_strFile, "The store file")->required();
    pRead->add_option("NAME", args.m_strName, "The stream")->required();
    CheckTyped(
        pRead->add_option("TYPE", args.m_values, "The types: u8 u16 u32 u64 i32 text counted hex:N")
            ->required(),
        &CTypedValue::ParseType);
    CLI::Option* pReadAt =
        AddNumber(pRead, "--at", args.m_strAt, 0, kMaxOffset, "Start at byte N instead of 0")
            ->type_name("N");

    CLI::App* pRm = app.add_subcommand("rm", "Remove streams");
    pRm->add_option("FILE", args.m_strFile, "The store file")->required();
    pRm->add_option("NAME", args.m_names, "The streams")->required();

    CLI::App* pVersion =
        app.add_subcommand("version", "Print a stream's version, or raise it to NEW");
    pVersion->add_option("FILE", args.m_strFile, "The store file")->required();
    pVersion->add_option("NAME", args.m_strName, "The stream")->required();
    CLI::Option* pNewVersion = AddNumber(pVersion, "NEW", args.m_strVersion, INT32_MIN, INT32_MAX,
                                         "The new version, not lower than the old");

    CLI::App* pMerge = app.add_subcommand(
        "merge", "Merge the streams of SRC files into DEST under the version rule");
    pMerge->add_option("DEST", args.m_strDest, "The store file merged into")->required();
    pMerge->add_option("SRC", args.m_names, "The store files merged from, in order")->required();
    pMerge->add_flag("--dry-run", args.m_bDryRun, "Say what would happen; change no file");

    CLI::App* pCopy =
        app.add_subcommand("copy", "Copy the streams of SRC into DEST under the version rule");
    pCopy->add_option("SRC", args.m_strFile, "The store file copied from")->required();
    pCopy->add_option("DEST", args.m_strDest, "The store file copied into (made when missing)")
        ->required();
    pCopy->add_flag("--dry-run", args.m_bDryRun, "Say what would happen; change no file");

    CLI::App* pCheck = app.add_subcommand("check", "Check that a file is one whole store image");
    pCheck->add_option("FILE", args.m_strFile, "The store file")->required();

    // The commands that change a file; an option they all take is added in the loop.
    const std::vector<CLI::App*> kChanging = {pNew, pPut, pWrite, pRm, pVersion, pMerge, pCopy};
    for (CLI::App* pCommand : kChanging) pCommand->group("Commands that change a file");
    for (CLI::App* pCommand : {pLs, pCat, pDump, pRead, pCheck})
        pCommand->group("Commands that only read");
    // diff, tree, stat, export and import: their options, running and failures are the set's.
    CSubcommandSet more(app, args.m_strModule);

    try {
        try {
            app.parse(argc, argv);
        } catch (const CLI::CallForHelp& e) {
            app.exit(e);
            CheckOutput();
            return 0;
        } catch (const CLI::CallForAllHelp& e) {
            app.exit(e);
            CheckOutput();
            return 0;
        } catch (const CLI::ParseError& e) {
            std::cerr << "sorvel: " << UsageLine(app, e) << '\n';
            return kExitUsage;
        }
        if (args.m_bVersion) {
            PrintVersion(args.m_strModule);
            return 0;
        }
        if (app.get_subcommands().empty()) {
            std::cerr << "sorvel: no command given; the commands are "
                      << Join(CommandNames(app), " and ") << " (sorvel --help tells more)\n";
            return kExitUsage;
        }
    } catch (const std::exception& e) {
        std::cerr << "sorvel: " << CTextForm::OneLine(e.what()) << '\n';
        return kExitFailure;
    }

    std::ostream* pProgress = ::isatty(STDERR_FILENO) == 1 ? &std::cerr : nullptr;
    const uint32_t nWait = args.m_strWait.empty() ? CFileLock::kDefaultWaitSeconds
                                                  : static_cast<uint32_t>(Number(args.m_strWait));
    more.SetChangeOptions(nWait, args.m_bKeepLater, args.m_bSplitLinks);
    if (more.IsParsed()) return more.Run(std::cout, std::cerr, pProgress);
    CReadCommands reading(std::cout);
    CChangeCommands changing(std::cout, args.m_strModule, pProgress, STDIN_FILENO);
    reading.SetWait(nWait);
    changing.SetWait(nWait);
    changing.SetKeepLater(args.m_bKeepLater);
    changing.SetSplitLinks(args.m_bSplitLinks);
    int nExit = kExitUsage;
    try {
        const std::string& strFile = args.m_strFile;
        std::optional<uint64_t> nAt;
        if (pWriteAt->count() != 0 || pReadAt->count() != 0)
            nAt = static_cast<uint64_t>(Number(args.m_strAt));
        if (pNew->parsed()) nExit = changing.New(strFile, args.m_bForce);
        if (pLs->parsed()) nExit = reading.List(strFile, args.m_bJson);
        if (pCat->parsed()) nExit = reading.Cat(strFile, args.m_strName);
        if (pDump->parsed()) nExit = reading.Dump(strFile, args.m_names);
        if (pPut->parsed()) nExit = changing.Put(strFile, args.m_strName, args.m_strSource);
        if (pWrite->parsed()) nExit = changing.Write(strFile, args.m_strName, args.m_values, nAt);
        if (pRead->parsed()) nExit = reading.Read(strFile, args.m_strName, args.m_values, nAt);
        if (pRm->parsed()) nExit = changing.Remove(strFile, args.m_names);
        if (pVersion->parsed()) {
            nExit = changing.Version(strFile, args.m_strName,
                                     pNewVersion->count() != 0
                                         ? std::optional<int64_t>(Number(args.m_strVersion))
                                         : std::nullopt);
        }
        if (pMerge->parsed()) nExit = changing.Merge(args.m_strDest, args.m_names, args.m_bDryRun);
        if (pCopy->parsed()) nExit = changing.Copy(strFile, args.m_strDest, args.m_bDryRun);
        if (pCheck->parsed()) nExit = reading.Check(strFile);
        // What is still buffered must reach the output too, or the command failed.
        CheckOutput();
    } catch (const std::bad_alloc&) {
        std::cerr << "sorvel: out of memory\n";
        return kExitFailure;
    } catch (const CFileException& e) {
        std::cout.flush();
        std::cerr << "sorvel: " << CTextForm::FileFault(e) << '\n';
        return kExitFailure;
    } catch (const CStoreFileError& e) {
        std::cout.flush();
        std::cerr << "sorvel: " << CTextForm::StoreFileFault(e) << '\n';
        return kExitFailure;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "sorvel: " << CTextForm::OneLine(e.what()) << '\n';
        return kExitFailure;
    }
    return nExit;
}
