// CCommandTable: every command of the sorvel program, one row each, as git's commands[]
// keeps them.
//
// A row gives the command's name, its group in the help, the locks it takes on its files,
// which of the program's options it honours beyond --wait (every command that locks a file
// honours that one), and how its object is made. The order of the rows is the order of
// the help and of every list of the commands. A new command is a file pair of its own
// under tools/commands/ and one row here.
#ifndef SORVEL_TOOLS_COMMANDS_COMMANDTABLE_H
#define SORVEL_TOOLS_COMMANDS_COMMANDTABLE_H

#include <memory>
#include <string>
#include <vector>

#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"

class CCommandEntry {
public:
    // Which of the program's options a command honours: --module (it loads the module)
    // and --keep-later (it loads a file to change it). --wait goes with a lock, and
    // --split-links with an exclusive one.
    static constexpr unsigned kModule = 1;
    static constexpr unsigned kKeepLater = 2;

    const char* m_pszName;
    ECommandGroup m_eGroup;
    ELockMode m_eLock;
    unsigned m_nOptions;
    std::unique_ptr<OVCommand> (*m_pfnMake)(CCommandContext& context);
};

class CCommandTable {
public:
    CCommandTable() = delete;

    static const std::vector<CCommandEntry>& GetEntries();
    // The row named strName, or null.
    static const CCommandEntry* Find(const std::string& strName);
    // "new, put, ... and help", in the table's order.
    static std::string ListNames();
    // The heading of a group in the help.
    static const char* GetHeading(ECommandGroup eGroup);
};

#endif  // SORVEL_TOOLS_COMMANDS_COMMANDTABLE_H
