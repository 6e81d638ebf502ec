// vantrel-host's help: the whole program's, from the command table and the
// options as they are declared, and each command's own.
#pragma once

#include "host/cli/command_table.h"

#include <string>

namespace CLI {
class App;
}

// What the program does, as the help begins.
extern const char CLI_ABOUT[];

// The help text: what the program does, its commands, names on the drive,
// the options of `app` and the exit status.
std::string cli_global_help(const CLI::App& app);
// A command's own help: its usage, what it does, an example.
std::string cli_command_help(const cli_command_row& row);
