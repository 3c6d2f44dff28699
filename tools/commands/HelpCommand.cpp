/*
 * Shows help taken from the program's own command-line parser, either for the whole program or for
 * the one command that Declare's check has let through.
 */
#include "tools/commands/HelpCommand.h"

#include "tools/commands/CommandTable.h"
#include "tools/text/TextForm.h"

void CHelpCommand::Declare(CLI::App& command) {
    command.description("Print the program's help, or a command's");
    command.add_option("COMMAND", m_strCommand, "The command (the program's help when none)")
        ->check(
            [](const std::string& str) {
                // An empty string tells CLI11 that the value passed; any other text is the usage
                // error it shows.
                if (CCommandTable::Find(str) != nullptr) return std::string();
                return "unknown command " + CTextForm::Quoted(str) + "; the commands are " +
                       CCommandTable::ListNames();
            },
            "", "");
}

int CHelpCommand::Run(CCommandContext& context, CCommandLocks& /*locks*/) {
    const CLI::App& program = *context.m_pProgram;
    if (m_strCommand.empty()) {
        // Not program.help(): that would give the help of the command given, this one.
        context.GetOut() << program.get_formatter()->make_help(&program, program.get_name(),
                                                               CLI::AppFormatMode::Normal);
    } else {
        // get_subcommand raises for a name the parser lacks, so the check in Declare has to come
        // first.
        context.GetOut() << program.get_subcommand(m_strCommand)->help(program.get_name());
    }
    return 0;
}
