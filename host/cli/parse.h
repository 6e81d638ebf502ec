// Reading vantrel-host's command line: the options, which may stand anywhere
// on it, the command and its arguments, each checked against its row of the
// command table before anything is loaded.
#pragma once

#include "controller/codes/ch376_chip_modes.h"
#include "controller/codes/ch376_drives.h"
#include "host/cli/command_table.h"
#include "host/run/runners.h"
#include "plugin/drive_settings.h"

#include <string>

// The drive the drive commands use unless --drive names another.
constexpr ch376_drive CLI_DEFAULT_DRIVE = ch376_drive::usb;

// What the command line says.
struct cli_options {
    run_request run; // the command, its arguments, and what the runners read
    std::string plugin_path;
    std::string settings_path;
    // The directory each drive's option chose, by drive; empty: none.
    std::string directories[CH376_DRIVE_COUNT];
    // The drive the drive commands use: its word (the row name of its row in
    // the settings view); run.drive is the drive it names.
    std::string drive_word = plugin_drive_row(CLI_DEFAULT_DRIVE).row_name;
    // The chip mode --chip-mode named: its word, and its row; null when the
    // option is not given and the saved setting stands.
    std::string chip_mode_word;
    const ch376_chip_mode_info* chip_mode = nullptr;
    std::string max_steps_text;
    bool trace = false;
};

// Reads the command line into `parsed`, which names the command's row;
// false with the usage error, or with the text to show in `shown` when help
// or the version was asked for.
bool cli_parse(int argc, char** argv, cli_options* parsed, const cli_command_row** row,
               std::string* shown, std::string* error);
