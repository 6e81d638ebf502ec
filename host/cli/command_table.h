// vantrel-host's commands, one row each: its name and arguments as the help
// shows them, how many arguments it takes, its help texts, an example, and
// what runs it. The help (host/cli/help.h) and the parsing
// (host/cli/parse.h) read the rows; the runners are host/run/runners.h's and
// the drive commands host/drive/drive_commands.h's.
#pragma once

#include "host/run/runners.h"

#include <cstddef>
#include <span>
#include <string>

// A row's description has its lines broken where the help breaks them;
// `details` is what its own help adds (or ""). Exactly one of `host` and
// `drive` runs it, but for help, which neither runs.
struct cli_command_row {
    const char* name;
    const char* arguments;
    size_t least;
    size_t most;
    const char* description;
    const char* details;
    const char* example;
    run_host_command host;
    run_drive_command drive;
};

// Every row, in the order the help lists them.
std::span<const cli_command_row> cli_commands();
// The row of the command of that name; null for none.
const cli_command_row* cli_command_named(const std::string& name);
