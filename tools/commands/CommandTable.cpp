/*
 * Holds the table of the program's commands and answers lookups from it. Each row ties a name to
 * its help heading, the lock mode for its files, the shared options it honours and the function
 * that makes its object; the runner builds its parser and takes its locks from these. Row order is
 * the order in which the runner declares the commands and ListNames() names them.
 */
#include "tools/commands/CommandTable.h"

#include "tools/commands/CatCommand.h"
#include "tools/commands/CheckCommand.h"
#include "tools/commands/CopyCommand.h"
#include "tools/commands/DiffCommand.h"
#include "tools/commands/DumpCommand.h"
#include "tools/commands/ExportCommand.h"
#include "tools/commands/HelpCommand.h"
#include "tools/commands/ImportCommand.h"
#include "tools/commands/ListCommand.h"
#include "tools/commands/MergeCommand.h"
#include "tools/commands/NewCommand.h"
#include "tools/commands/PutCommand.h"
#include "tools/commands/ReadCommand.h"
#include "tools/commands/RemoveCommand.h"
#include "tools/commands/StatCommand.h"
#include "tools/commands/TreeCommand.h"
#include "tools/commands/VersionCommand.h"
#include "tools/commands/ViewCommand.h"
#include "tools/commands/WriteCommand.h"

namespace {

// Gives every command class a function of the same type, so that a row can hold its address.
// TCommand must derive from OVCommand and be constructible from the context.
template <class TCommand>
std::unique_ptr<OVCommand> Make(CCommandContext& context) {
    return std::make_unique<TCommand>(context);
}

using E = CCommandEntry;
using G = ECommandGroup;
using L = ELockMode;

}  // namespace

const std::vector<CCommandEntry>& CCommandTable::GetEntries() {
    // Built on the first call and constant afterwards, so pointers to its rows, as Find() returns
    // and the runner keeps, stay good. The lock mode also decides options: a changing mode brings
    // --split-links, and any mode but none brings --wait.
    static const std::vector<CCommandEntry> kEntries = {
        {"new", G::change, L::exclusiveMayCreate, E::kModule, &Make<CNewCommand>},
        {"put", G::change, L::exclusive, E::kModule | E::kKeepLater, &Make<CPutCommand>},
        {"write", G::change, L::exclusive, E::kModule | E::kKeepLater, &Make<CWriteCommand>},
        {"rm", G::change, L::exclusive, E::kModule | E::kKeepLater, &Make<CRemoveCommand>},
        {"version", G::change, L::exclusive, E::kModule | E::kKeepLater, &Make<CVersionCommand>},
        {"merge", G::change, L::exclusive, E::kModule | E::kKeepLater, &Make<CMergeCommand>},
        {"copy", G::change, L::exclusiveMayCreate, E::kModule | E::kKeepLater, &Make<CCopyCommand>},
        {"import", G::change, L::exclusiveMayCreate, E::kModule | E::kKeepLater,
         &Make<CImportCommand>},
        {"ls", G::read, L::shared, 0, &Make<CListCommand>},
        {"cat", G::read, L::shared, 0, &Make<CCatCommand>},
        {"dump", G::read, L::shared, 0, &Make<CDumpCommand>},
        {"read", G::read, L::shared, 0, &Make<CReadCommand>},
        {"check", G::read, L::shared, 0, &Make<CCheckCommand>},
        {"tree", G::read, L::shared, E::kModule, &Make<CTreeCommand>},
        {"stat", G::read, L::shared, 0, &Make<CStatCommand>},
        {"export", G::read, L::shared, 0, &Make<CExportCommand>},
        // Each request locks its files shared, as ls does; none is held between requests.
        {"view", G::read, L::none, E::kModule, &Make<CViewCommand>},
        {"diff", G::compare, L::shared, 0, &Make<CDiffCommand>},
        {"help", G::program, L::none, 0, &Make<CHelpCommand>},
    };
    return kEntries;
}

// Compares whole names, case included, and returns null for an unknown one, so callers must test
// the result.
const CCommandEntry* CCommandTable::Find(const std::string& strName) {
    for (const CCommandEntry& entry : GetEntries()) {
        if (strName == entry.m_pszName) return &entry;
    }
    return nullptr;
}

std::string CCommandTable::ListNames() {
    const std::vector<CCommandEntry>& entries = GetEntries();
    std::string str;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Only the last name is joined with "and": three names a, b, c give "a, b and c". The
        // first gets nothing before it, so a single name stands alone.
        if (i != 0) str += i + 1 == entries.size() ? " and " : ", ";
        str += entries[i].m_pszName;
    }
    return str;
}

const char* CCommandTable::GetHeading(ECommandGroup eGroup) {
    switch (eGroup) {
        case ECommandGroup::change:
            return "Commands that change a file";
        case ECommandGroup::read:
            return "Commands that only read a store file";
        case ECommandGroup::compare:
            return "Commands that compare store files";
        case ECommandGroup::program:
            // Leaves the switch for the return below, which also gives a value outside the
            // enumerators a heading. With no default label, a compiler can warn when a new group
            // has no case.
            break;
    }
    return "About the program";
}
