// Every command of the program's table, run through the built program: its help, where
// the program's help lists it, and the one escaped line of a failure that names a file or a
// folder holding a newline and a right-to-left override. The tests iterate the table
// itself, so that a command added to it is held to them at once.
#include <sys/stat.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/tools/CliFixture.h"
#include "tools/commands/CommandContext.h"
#include "tools/commands/CommandTable.h"
#include "tools/text/TextForm.h"

namespace {

using CommandTableTest = CliTest;

// The lines of text, each without its newline; a text that does not end in one is a
// line too.
std::vector<std::string> Lines(const std::string& strText) {
    std::vector<std::string> lines;
    size_t nStart = 0;
    for (size_t nEnd; (nEnd = strText.find('\n', nStart)) != std::string::npos; nStart = nEnd + 1)
        lines.push_back(strText.substr(nStart, nEnd - nStart));
    if (nStart < strText.size()) lines.push_back(strText.substr(nStart));
    return lines;
}

// The lines of a help's section, from its heading to the blank line after it.
std::vector<std::string> Section(const std::string& strHelp, const std::string& strHeading) {
    std::vector<std::string> section;
    bool bIn = false;
    for (const std::string& strLine : Lines(strHelp)) {
        if (strLine == strHeading + ":") {
            bIn = true;
        } else if (bIn && strLine.empty()) {
            break;
        } else if (bIn) {
            section.push_back(strLine);
        }
    }
    return section;
}

bool Holds(const std::vector<std::string>& lines, const std::string& strPart) {
    for (const std::string& strLine : lines) {
        if (strLine.find(strPart) != std::string::npos) return true;
    }
    return false;
}

TEST_F(CommandTableTest, EveryCommandHasHelpWithItsOptionsAndExitCodesUnderItsGroup) {
    const CProgramResult program = Run({"--help"});
    ExpectSuccess(program);
    EXPECT_EQ(Run({"help"}).m_strOut, program.m_strOut);
    EXPECT_TRUE(Holds(Section(program.m_strOut, "Options"), "--module PATH"));
    CCommandContext context(std::cout, nullptr, -1);
    for (const CCommandEntry& entry : CCommandTable::GetEntries()) {
        const std::string strName = entry.m_pszName;
        SCOPED_TRACE(strName);
        const CProgramResult help = Run({strName, "--help"});
        ExpectSuccess(help);
        EXPECT_EQ(Lines(help.m_strOut).at(1).rfind("Usage: sorvel " + strName + " ", 0), 0u)
            << help.m_strOut;
        EXPECT_EQ(Run({"help", strName}).m_strOut, help.m_strOut);
        // Listed once, under its group's heading.
        EXPECT_TRUE(Holds(Section(program.m_strOut, CCommandTable::GetHeading(entry.m_eGroup)),
                          "  " + strName + " "))
            << program.m_strOut;
        // The program's options it honours, and its own exit codes.
        const std::vector<std::string> honoured = Section(help.m_strOut, "Options of the program");
        const bool bLocks = entry.m_eLock != ELockMode::none;
        const bool bChanges =
            entry.m_eLock == ELockMode::exclusive || entry.m_eLock == ELockMode::exclusiveMayCreate;
        EXPECT_EQ(Holds(honoured, "--wait SECONDS"), bLocks) << help.m_strOut;
        EXPECT_EQ(Holds(honoured, "--split-links"), bChanges) << help.m_strOut;
        EXPECT_EQ(Holds(honoured, "--module PATH"),
                  (entry.m_nOptions & CCommandEntry::kModule) != 0)
            << help.m_strOut;
        EXPECT_EQ(Holds(honoured, "--keep-later"),
                  (entry.m_nOptions & CCommandEntry::kKeepLater) != 0)
            << help.m_strOut;
        const std::vector<std::string> lines = Lines(help.m_strOut);
        EXPECT_TRUE(Holds(lines, entry.m_pfnMake(context)->GetExitCodes())) << help.m_strOut;
    }
    // The statuses that differ from the program's are the command's own.
    EXPECT_NE(
        Run({"diff", "--help"}).m_strOut.find("Exit codes: 0 the same, 1 different, 2 trouble"),
        std::string::npos);
    EXPECT_EQ(Run({"diff", "--help"}).m_strOut.find("0 done"), std::string::npos);
    for (const char* pszCommand : {"merge", "copy"})
        EXPECT_NE(Run({pszCommand, "--help"}).m_strOut.find("--dry-run"), std::string::npos);
    ExpectFailure(Run({"help", "frob"}), 2,
                  "sorvel: help: COMMAND: unknown command 'frob'; the commands are " +
                      CCommandTable::ListNames() + "; usage: sorvel help [COMMAND]");
}

// A name that would split a line (a newline), turn the text around it on a terminal (U+202E,
// the right-to-left override) and read as an escape (a backslash, which the last resort of
// the runner, CTextForm::OneLine, leaves as it is: only a site that escapes the path shows
// it as \x5c).
const std::string kOdd = "n\nx\\y\xe2\x80\xae";

TEST_F(CommandTableTest, AFileOrFolderNamedWithControlsIsOneEscapedLine) {
    // FILE is a store cut short, in a folder of the odd name; the folder holds a whole
    // store too, so that it is a folder of files to import.
    const std::string strFolder = Path(kOdd);
    ASSERT_EQ(::mkdir(strFolder.c_str(), 0755), 0);
    const std::string strImage = CImageBuilder().Add("s", 1, "x").String();
    const std::string strFile = MakeFile(kOdd + "/" + kOdd + ".sv", strImage.substr(0, 9));
    const std::string strGood = MakeFile(kOdd + "/good.sv", strImage);
    const std::string strNew = Path("new.sv");
    const std::string strMissing = strFolder + "/missing" + kOdd;
    const std::string strFault = CTextForm::Escaped(strFile) + ": the data ends inside";
    struct CCase {
        std::vector<std::string> args;
        std::string strShown;  // what the line names, as the program shows it
        int nExitCode = 1;
        bool bOnOutput = false;  // the line is the result on standard output (check)
    };
    // At least one case for every command of the table.
    const std::multimap<std::string, CCase> cases = {
        {"new", {{"new", strFile}, CTextForm::Escaped(strFile) + ": already exists"}},
        {"put", {{"put", strFile, "s", strGood}, strFault}},
        {"put", {{"put", strNew, "s", strMissing}, "'" + CTextForm::Escaped(strMissing) + "'"}},
        {"write", {{"write", strFile, "s", "u8:1"}, strFault}},
        {"rm", {{"rm", strFile, "s"}, strFault}},
        {"version", {{"version", strFile, "s"}, strFault}},
        {"version", {{"version", strFile, "s", "2"}, strFault}},
        {"merge", {{"merge", strGood, strFile}, strFault}},
        {"merge", {{"merge", "--dry-run", strFile, strGood}, strFault}},
        {"copy", {{"copy", strFile, strNew}, strFault}},
        {"copy", {{"copy", "--dry-run", strGood, strFile}, strFault}},
        {"import", {{"import", strFile, strFolder}, strFault}},
        {"import",
         {{"import", strNew, strMissing},
          "cannot open the folder '" + CTextForm::Escaped(strMissing)}},
        {"ls", {{"ls", strFile}, strFault}},
        {"ls", {{"ls", "--json", strFile}, strFault}},
        {"cat", {{"cat", strFile, "s"}, strFault}},
        {"dump", {{"dump", strFile}, strFault}},
        {"read", {{"read", strFile, "s", "u8"}, strFault}},
        {"check", {{"check", strFile}, strFault, 1, true}},
        {"tree", {{"tree", strFile}, strFault}},
        {"tree", {{"tree", "--saved", strFile}, strFault}},
        {"stat", {{"stat", strFile}, strFault}},
        {"stat", {{"stat", "--json", strFile}, strFault}},
        {"export", {{"export", strFile, Path("out")}, strFault}},
        {"export",
         {{"export", strGood, strFolder},
          CTextForm::Escaped(strFolder) + ": the folder is not empty"}},
        // view serves a file with a fault (what comes before it); one it cannot open is
        // its failure, before it listens.
        {"view", {{"view", strGood, strMissing}, "'" + CTextForm::Escaped(strMissing) + "'"}},
        {"diff", {{"diff", strGood, strFile}, strFault, 2}},
        {"diff", {{"diff", "--json", strFile, strGood}, strFault, 2}},
        {"help", {{"help", kOdd}, "unknown command '" + CTextForm::Escaped(kOdd) + "'", 2}},
    };
    // Whatever the escaping rule escapes must not reach a line raw.
    const bool bRuleEscapesBidi =
        CTextForm::Escaped(kOdd).find("\xe2\x80\xae") == std::string::npos;
    for (const CCommandEntry& entry : CCommandTable::GetEntries()) {
        EXPECT_NE(cases.count(entry.m_pszName), 0u) << "no case for " << entry.m_pszName;
    }
    for (const auto& item : cases) {
        const CCase& c = item.second;
        SCOPED_TRACE(CTextForm::Escaped(c.args[0] + " " + c.args.back()));
        const CProgramResult result = Run(c.args);
        EXPECT_EQ(result.m_nExitCode, c.nExitCode) << result.Describe();
        const std::string& strLines = c.bOnOutput ? result.m_strOut : result.m_strErr;
        EXPECT_EQ(c.bOnOutput ? result.m_strErr : result.m_strOut, "") << result.Describe();
        ASSERT_EQ(Lines(strLines).size(), 1u) << result.Describe();
        EXPECT_EQ(strLines.back(), '\n');
        EXPECT_NE(strLines.find(c.strShown), std::string::npos) << result.Describe();
        if (bRuleEscapesBidi) {
            EXPECT_EQ(strLines.find("\xe2\x80\xae"), std::string::npos) << result.Describe();
        }
    }
    EXPECT_FALSE(CScratchDir::Exists(strNew));
}

// What a successful command prints of the names it was given stays one line a line.
TEST_F(CommandTableTest, LinesThatNameAFileOrFolderWithControlsAreEscaped) {
    const std::string strFolder = Path(kOdd);
    ASSERT_EQ(::mkdir(strFolder.c_str(), 0755), 0);
    const std::string strFile =
        MakeFile(kOdd + "/" + kOdd + ".sv", CImageBuilder().Add("s", 1, "x").String());
    const std::string strOut = strFolder + "/out" + kOdd;
    const std::string strNew = Path("new" + kOdd + ".sv");
    const struct {
        std::vector<std::string> args;
        std::string strLine;  // the one line of the output
    } cases[] = {
        {{"check", strFile},
         CTextForm::Escaped(strFile) + ": ok: 1 stream, 1 byte of stream data, 15 bytes in all"},
        {{"export", strFile, strOut},
         CTextForm::Escaped(strOut) + ": 1 stream of " + CTextForm::Escaped(strFile) +
             ", 1 byte, and sorvel-export.json"},
        {{"import", strNew, strOut},
         CTextForm::Escaped(strNew) + ": made with 1 stream from " + CTextForm::Escaped(strOut) +
             ", 1 byte"},
        {{"copy", strFile, strNew},
         CTextForm::Escaped(strFile) +
             ": carried over 's': source version 1, destination version 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const CProgramResult result = Run(c.args);
        ExpectSuccess(result);
        EXPECT_EQ(result.m_strOut, c.strLine + "\n");
    }
}

}  // namespace
