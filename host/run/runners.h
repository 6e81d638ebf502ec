// What vantrel-host's commands run: those that work on the plugin as a whole
// (a Z80 program, the port console, the settings view) and the frame a drive
// command runs in. The command table (host/cli/command_table.h) names each
// command's runner; each answers the program's exit status, and a failure
// also says what failed on standard error.
#pragma once

#include "controller/codes/ch376_drives.h"
#include "host/drive/drive_session.h"
#include "host/machine/machine.h"
#include "host/plugin_host/host_plugin.h"
#include "host/window/host_window.h"

#include <cstdint>
#include <string>
#include <vector>

// What a runner is given of the command line: the command and its arguments,
// the drive the drive commands use, and the options the runners read.
struct run_request {
    std::string command;
    std::vector<std::string> arguments;
    ch376_drive drive{};
    uint64_t max_steps = MACHINE_DEFAULT_MAX_STEPS;
    bool window = false; // settings: in a window
    bool hidden = false; // ls: name each host entry the listing cannot show
};

// A command that works on the plugin as a whole, or one on its drive (one
// line in `error` when it fails).
using run_host_command = int (*)(host_plugin* plugin, const run_request& request,
                                 const host_window_module& window);
using run_drive_command = bool (*)(const drive_session& session,
                                   const std::vector<std::string>& arguments, std::string* error);

// Runs a Z80 program on the machine, then tells what the program could not:
// why a mount or a change failed, and a command only the other chip mode
// answers.
int run_program(host_plugin* plugin, const run_request& request, const host_window_module& window);
// Replays port accesses from standard input.
int run_ports(host_plugin* plugin, const run_request& request, const host_window_module& window);
// Shows the settings view as text, or in the window.
int run_settings(host_plugin* plugin, const run_request& request, const host_window_module& window);

// Runs a drive command on a session of the request's drive, with the host
// mutex held for the whole command.
int run_on_drive(host_plugin* plugin, const run_request& request, run_drive_command command);

// A program to run is a built image, not its source: false, with what to do
// in `error`, for a name that ends as a source file's.
bool run_check_program_name(const std::string& program, std::string* error);
