// Prints the command line's option table for option_table_test.py, one option a line:
// its name, its short form or "-", whether it takes a value (none, needed, joined) and the
// commands it applies to.

#include <cstdio>
#include <string>

#include "app/cli_options.h"

int main() {
    using namespace moheng;
    for (const OptionRow& row : optionTable()) {
        const char* value = row.value == OptionValue::None     ? "none"
                            : row.value == OptionValue::Needed ? "needed"
                                                               : "joined";
        std::string commands;
        for (const CommandRow& command : commandTable()) {
            if ((row.commands & commandBit(command.command)) == 0) continue;
            if (!commands.empty()) commands += ',';
            commands += command.word;
        }
        std::printf("%.*s %c %s %s\n", static_cast<int>(row.name.size()), row.name.data(),
                    row.letter != 0 ? row.letter : '-', value, commands.c_str());
    }
}
