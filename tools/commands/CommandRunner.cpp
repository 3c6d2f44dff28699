/*
 * Builds the command line parser from the command table and runs the one command that the
 * arguments select. The shared options are declared on the program and again on the commands that
 * honour them, bound to the same fields, so either place sets the same value. Run() answers help,
 * --version and usage errors itself. For a command, RunCommand() wraps RunLocked() and turns what
 * it catches into one error line and the command's failure status. RunLocked() keeps the order of
 * preparing, locking, checking, working and flushing.
 */
#include "tools/commands/CommandRunner.h"

#include <sys/stat.h>

#include <exception>
#include <new>

#include "host/HostError.h"
#include "host/ModuleLoader.h"
#include "sorvel/FileException.h"
#include "sorvel/FileLock.h"
#include "sorvel/StoreFileError.h"
#include "sorvel/Version.h"
#include "tools/commands/ArgumentCheck.h"
#include "tools/commands/CommandLocks.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

// The status when something throws before a command starts; a command's own failures give its
// GetFailureStatus() instead.
constexpr int kExitFailure = 1;
// The heading of the program's options in a command's help; a usage line leaves them out.
constexpr const char kProgramOptions[] = "Options of the program";
constexpr const char kFooter[] =
    "A name or value that begins with '-' goes after '--', which ends the options.\n";
constexpr const char kManual[] = "The manual: man sorvel (sorvel(1)).\n";
// A day: longer is surely a mistake, and keeps the deadline's sum far from overflow.
constexpr int64_t kMaxWaitSeconds = 24 * 60 * 60;

// Judges by the table's row alone, so it is known before parsing; CCommandLocks::IsChange() also
// takes account of a dry run.
bool IsChangeMode(ELockMode eMode) noexcept {
    return eMode == ELockMode::exclusive || eMode == ELockMode::exclusiveMayCreate;
}

// "sorvel write [--at N] FILE NAME VALUE...", with "--" before the arguments when
// bEndOptions.
std::string Usage(const CLI::App& command, bool bEndOptions = false) {
    // Collected apart, so that the options stand before the arguments in the line whatever order
    // the command declared them in.
    std::string strOptions, strArguments;
    for (const CLI::Option* pOption : command.get_options()) {
        if (pOption->get_positional()) {
            std::string strName = pOption->get_name();
            if (pOption->get_items_expected_max() > 1) strName += "...";
            // The dots go inside the brackets: an optional NAME that takes several values shows as
            // [NAME...], a required one as NAME...
            strArguments += " " + (pOption->get_required() ? strName : "[" + strName + "]");
        } else if (!pOption->get_lnames().empty() && pOption->get_lnames()[0] != "help" &&
                   pOption->get_group() != kProgramOptions) {
            strOptions += " [--" + pOption->get_lnames()[0];
            if (!pOption->get_type_name().empty()) strOptions += " " + pOption->get_type_name();
            strOptions += "]";
        }
    }
    return "sorvel " + command.get_name() + strOptions + (bEndOptions ? " --" : "") + strArguments;
}

// The line of a usage error that is not the parser's: the program's name first.
std::string NoCommandLine() {
    return "no command given; the commands are " + CCommandTable::ListNames() +
           " (sorvel --help tells more)";
}

}  // namespace

CCommandRunner::CCommandRunner(std::ostream& out, std::ostream& err, std::ostream* pProgress,
                               int hInput)
    : m_out(out),
      m_err(err),
      m_context(out, pProgress, hInput),
      m_app("Create, inspect, edit, merge and check sorvel store files.", "sorvel") {
    // No command at all is let through, so that --version can stand alone; Run() reports a missing
    // command after parsing. With a maximum of one, a later word that equals a command's name,
    // such as a file called stat, stays an argument.
    m_app.require_subcommand(0, 1);
    // Subcommands inherit this when they are added, so it must come before the loop. An option
    // that a command does not declare is then tried on the program, which is how "sorvel ls FILE
    // --version" is understood.
    m_app.fallthrough();
    m_app.footer(std::string(kFooter) + "Exit codes: 0 done, 1 a failure, 2 a usage error.\n" +
                 kManual);
    DeclareOptions(m_app, nullptr);
    m_context.m_pProgram = &m_app;
    for (const CCommandEntry& entry : CCommandTable::GetEntries()) {
        // The row's address stays good because the table is static and is not changed once built;
        // the parser part is owned by m_app, not by declared.
        CDeclared declared{&entry, entry.m_pfnMake(m_context),
                           m_app.add_subcommand(entry.m_pszName)};
        declared.m_pApp->group(CCommandTable::GetHeading(entry.m_eGroup));
        // The command declares its own arguments and options first, so the shared ones follow
        // them.
        declared.m_pCommand->Declare(*declared.m_pApp);
        DeclareOptions(*declared.m_pApp, &entry);
        declared.m_pApp->footer(std::string(kFooter) + declared.m_pCommand->GetExitCodes() + "\n" +
                                kManual);
        m_commands.push_back(std::move(declared));
    }
}

// A null pEntry means the program itself, which gets every option; a command gets those its row
// allows. So ls has only --wait, new has --module, --wait and --split-links, and put has these and
// --keep-later.
void CCommandRunner::DeclareOptions(CLI::App& app, const CCommandEntry* pEntry) {
    const bool bAll = pEntry == nullptr;
    const bool bLocks = bAll || pEntry->m_eLock != ELockMode::none;
    const bool bChanges = bAll || IsChangeMode(pEntry->m_eLock);
    const std::string strGroup = bAll ? "Options" : kProgramOptions;
    if (bAll || (pEntry->m_nOptions & CCommandEntry::kModule) != 0) {
        app.add_option("--module", m_context.m_strModuleOption,
                       "The module to load (else $SORVEL_MODULE, else ../lib/sorvel/sorvel.so "
                       "beside the program)")
            ->type_name("PATH")
            ->group(strGroup)
            ->check(
                [](const std::string& str) {
                    // A check returns its error text, and an empty text accepts the value. An
                    // empty m_strModuleOption stands for no --module, so an empty path given by
                    // the user has to be refused here.
                    return str.empty() ? std::string("the module's path is empty") : std::string();
                },
                "", "");
    }
    if (bAll) app.add_flag("--version", m_bVersion, "Print the version and the module's path");
    if (bLocks) {
        // Kept as text, so that RunLocked() can tell an option that was not given (empty) from
        // "0".
        CArgumentCheck::AddNumber(&app, "--wait", m_strWait, 0, kMaxWaitSeconds,
                                  "Wait up to SECONDS for another command that has the file "
                                  "(default " +
                                      std::to_string(CFileLock::kDefaultWaitSeconds) + ")")
            ->type_name("SECONDS")
            ->group(strGroup);
    }
    if (bAll || (bChanges && (pEntry->m_nOptions & CCommandEntry::kKeepLater) != 0)) {
        app.add_flag("--keep-later", m_context.m_bKeepLater,
                     "Change a file whose records name one stream twice, keeping the later "
                     "record as loading does")
            ->group(strGroup);
    }
    if (bChanges) {
        app.add_flag("--split-links", m_context.m_bSplitLinks,
                     "Change a file of several names (hard links) under the given name only")
            ->group(strGroup);
    }
}

// Works from what the parser left over as well as from e, so it is of use only right after a
// failed parse.
std::string CCommandRunner::UsageLine(const CLI::ParseError& e) {
    std::vector<CLI::App*> parsed = m_app.get_subcommands();
    CLI::App* pCommand = parsed.empty() ? nullptr : parsed.front();
    std::vector<std::string> left = m_app.remaining();
    if (pCommand != nullptr) {
        for (const std::string& str : pCommand->remaining()) left.push_back(str);
    }
    const std::string strIn = pCommand != nullptr ? pCommand->get_name() + ": " : "";
    for (const std::string& str : left) {
        // Looked for before the kind of error is considered, because a mistyped option can also
        // make the parser complain of something else, such as a missing argument. A lone "-" is an
        // ordinary argument and "--" ends the options, so neither is reported.
        if (str.size() > 1 && str[0] == '-' && str != "--") {
            return strIn + "unknown option " + CTextForm::Quoted(str) +
                   "; a name or value that begins with '-' goes after '--', which ends the "
                   "options: " +
                   (pCommand != nullptr ? Usage(*pCommand, true) : "sorvel COMMAND -- ARGUMENTS");
        }
    }
    if (pCommand == nullptr) {
        // With no command recognised, the first word left over is taken as the mistyped name:
        // "sorvel lss FILE" names lss.
        if (!left.empty()) {
            return "unknown command " + CTextForm::Quoted(left.front()) + "; the commands are " +
                   CCommandTable::ListNames();
        }
        if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) return NoCommandLine();
        return CTextForm::OneLine(e.what());
    }
    std::string strWhy = CTextForm::OneLine(e.what());
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && !left.empty()) {
        strWhy = "unexpected argument " + CTextForm::Quoted(left.front());
    } else if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
        const std::string strSuffix = " is required";
        // Rewords the parser's text: "FILE is required" becomes "FILE is missing". The size test
        // keeps the subtraction from wrapping and needs some name before the suffix; other texts
        // stay as they are.
        if (strWhy.size() > strSuffix.size() &&
            strWhy.compare(strWhy.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0) {
            strWhy = strWhy.substr(0, strWhy.size() - strSuffix.size()) + " is missing";
        }
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        // The parser's text has the option's name before the colon: "--wait: 1 required SECONDS
        // missing" becomes "--wait needs a value". Without a colon the text is kept.
        size_t nColon = strWhy.find(':');
        if (nColon != std::string::npos) strWhy = strWhy.substr(0, nColon) + " needs a value";
    }
    return strIn + strWhy + "; usage: " + Usage(*pCommand);
}

// A search that finds no module is one more line of the answer, not a failure, so Run() still
// returns 0.
void CCommandRunner::PrintVersion() {
    m_out << "sorvel " << SORVEL_VERSION_STRING << '\n';
    try {
        std::string strModule = CModuleLoader::FindModule(m_context.m_strModuleOption);
        // Only to tell whether it is there: nothing is opened by this name.
        struct stat st;
        m_out << "module: " << CTextForm::Escaped(strModule)
              << (::stat(strModule.c_str(), &st) == 0 ? "" : " (not there)") << '\n';
    } catch (const CHostError& e) {
        m_out << "module: none found: " << CTextForm::OneLine(e.what()) << '\n';
    }
}

int CCommandRunner::Run(int argc, const char* const* argv) {
    try {
        // The inner handlers take the parser's own exceptions, the outer one whatever else fails,
        // including output that cannot be written. The two kinds of help derive from
        // CLI::ParseError, so they must be caught before it or they would be reported as usage
        // errors.
        try {
            m_app.parse(argc, argv);
        } catch (const CLI::CallForHelp& e) {
            // Help of a word that is no command is no help.
            if (!m_app.remaining().empty()) {
                m_err << "sorvel: unknown command " << CTextForm::Quoted(m_app.remaining().front())
                      << "; the commands are " << CCommandTable::ListNames() << '\n';
                return kExitUsage;
            }
            m_app.exit(e, m_out, m_err);
            // Throws when the help could not be written, and the outer handler then gives status 1
            // in place of 0.
            m_context.CheckOutput(true);
            return 0;
        } catch (const CLI::CallForAllHelp& e) {
            m_app.exit(e, m_out, m_err);
            m_context.CheckOutput(true);
            return 0;
        } catch (const CLI::ParseError& e) {
            m_err << "sorvel: " << UsageLine(e) << '\n';
            return kExitUsage;
        }
        // Tested before the commands, so --version beside a complete command prints the version
        // and the command does not run.
        if (m_bVersion) {
            PrintVersion();
            m_context.CheckOutput(true);
            return 0;
        }
    } catch (const std::exception& e) {
        m_err << "sorvel: " << CTextForm::OneLine(e.what()) << '\n';
        return kExitFailure;
    }
    for (const CDeclared& declared : m_commands) {
        if (declared.m_pApp->parsed()) return RunCommand(declared);
    }
    m_err << "sorvel: " << NoCommandLine() << '\n';
    return kExitUsage;
}

int CCommandRunner::RunLocked(const CDeclared& declared) {
    OVCommand& command = *declared.m_pCommand;
    // Empty when --wait was not given, which leaves the context's default. The parser has already
    // held the number to 0 to 86400, so it fits the cast.
    if (!m_strWait.empty())
        m_context.m_nWaitSeconds = static_cast<uint32_t>(CArgumentCheck::Number(m_strWait));
    command.Prepare(m_context);
    // Held until this function returns, past the work and the last flush. When something throws,
    // the locks are let go before RunCommand() prints the error.
    CCommandLocks locks(declared.m_pEntry->m_eLock, command.GetFiles());
    locks.Take(m_context.m_nWaitSeconds, m_context.m_bSplitLinks);
    // Comes before locks.Prepare(), so a command that refuses by throwing here does so before any
    // debris is removed.
    command.Admit(locks);
    // Skipped for a dry run, whose checks Take() has already made, and for files that are only
    // read.
    if (locks.IsChange()) locks.Prepare(m_context.m_bSplitLinks);
    const int nExit = command.Run(m_context, locks);
    // What is still buffered must reach the output too, or the command failed.
    m_context.CheckOutput(true);
    return nExit;
}

int CCommandRunner::RunCommand(const CDeclared& declared) {
    try {
        return RunLocked(declared);
    } catch (const std::bad_alloc&) {
        // What the command already printed goes out ahead of the error line. The result is not
        // checked, since the command has failed anyway.
        m_out.flush();
        const std::string& strFile = m_context.GetDoingFile();
        if (strFile.empty()) {
            m_err << "sorvel: out of memory\n";
        } else {
            const bool bChange = declared.m_pEntry->m_eGroup == ECommandGroup::change;
            // The CToolError is built only for its text, which puts the file first, and is not
            // thrown.
            m_err << "sorvel: "
                  << CToolError(strFile, "out of memory while " + m_context.GetDoing() +
                                             (bChange ? "; nothing was changed" : ""))
                         .what()
                  << '\n';
        }
    } catch (const CFileException& e) {
        m_out.flush();
        m_err << "sorvel: " << CTextForm::FileFault(e) << '\n';
    } catch (const CStoreFileError& e) {
        m_out.flush();
        m_err << "sorvel: " << CTextForm::StoreFileFault(e) << '\n';
    } catch (const std::exception& e) {
        m_out.flush();
        m_err << "sorvel: " << CTextForm::OneLine(e.what()) << '\n';
    }
    // Reached only from the handlers above; success has returned already.
    return declared.m_pCommand->GetFailureStatus();
}
