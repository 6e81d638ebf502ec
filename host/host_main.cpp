// The course of one run of vantrel-host: the command line read, the chosen
// directories checked, the settings read, the plugin loaded and created, the
// command run, the settings saved.
#include "host/host_main.h"

#include "host/cli/command_table.h"
#include "host/cli/parse.h"
#include "host/drive/drive_steps.h"
#include "host/plugin_host/host_plugin.h"
#include "host/run/run_output.h"
#include "host/run/runners.h"
#include "host/settings/settings_file.h"
#include "host/system/host_signals.h"
#include "host/window/host_window.h"
#include "plugin/tool_types.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int usage_error(const std::string& message) {
    host_fail(message + " (see --help)");
    return HOST_EXIT_USAGE;
}

// A directory for a chooser, as a file panel hands it over.
bool chooser_directory(const char* option, const std::string& directory, std::string* path,
                       std::string* error) {
    if (!host_chooser_path(directory, path, error)) {
        *error = std::string(option) + ": " + *error;
        return false;
    }
    return true;
}

// The tool type that sets the chip mode, as the plugin saves it.
std::string chip_mode_tool_type(const ch376_chip_mode_info& row) {
    return std::string(PLUGIN_CHIP_MODE_KEY) + "=" + row.name;
}

// The mode the plugin answers in, as its saved settings give it: the mode
// whose tool type they hold, else the default one.
ch376_chip_mode chip_mode_saved(const std::vector<std::string>& saved) {
    for (const ch376_chip_mode_info& row : CH376_CHIP_MODES) {
        if (std::find(saved.begin(), saved.end(), chip_mode_tool_type(row)) != saved.end()) {
            return row.mode;
        }
    }
    return CH376_DEFAULT_CHIP_MODE;
}

// Saves what the run changed in the settings file: the whole set when there
// is no file yet, else only the settings that differ from those the run
// began with, so that a choice another run saved meanwhile stays, and the
// chip mode as the plugin saves it when --chip-mode set it.
bool save_settings(host_plugin* plugin, const std::string& path,
                   const std::vector<std::string>& at_start, bool chip_mode_set,
                   std::string* error) {
    std::vector<std::string> at_end;
    if (!host_plugin_prefs(plugin, &at_end, error)) {
        return false;
    }
    std::vector<std::string> lines;
    bool found = false;
    if (!settings_read(path, &lines, error, &found)) {
        return false;
    }
    if (!found) {
        return settings_write(path, at_end, error);
    }
    std::vector<std::string> merged = settings_merge(lines, settings_changed(at_start, at_end));
    if (chip_mode_set) {
        merged = settings_take(merged, PLUGIN_CHIP_MODE_KEY, at_end);
    }
    return merged == lines || settings_write(path, merged, error);
}

} // namespace

int host_main(int argc, char** argv) {
    cli_options parsed;
    const cli_command_row* row = nullptr;
    std::string shown;
    std::string error;
    if (!cli_parse(argc, argv, &parsed, &row, &shown, &error)) {
        if (shown.empty()) {
            return usage_error(error);
        }
        std::fputs(shown.c_str(), stdout);
        if (!host_output_written(&error)) {
            host_fail(error);
            return HOST_EXIT_ERROR;
        }
        return HOST_EXIT_OK;
    }
    // A window needs a display, which is looked for before anything else;
    // the toolkit is loaded only then.
    host_window_module window{};
    if (parsed.run.window) {
        if (!host_window_display_named()) {
            host_fail("no display: set DISPLAY, or run under xvfb-run");
            return HOST_EXIT_USAGE;
        }
        if (!host_window_load(&window, host_default_window_module_path(), &error)) {
            host_fail(error);
            return HOST_EXIT_ERROR;
        }
        char reason[512] = "";
        if (!window.open_display(reason, sizeof reason)) {
            host_fail(std::string("no display: ") + reason +
                      "; set DISPLAY, or run under xvfb-run");
            return HOST_EXIT_USAGE;
        }
    }
    std::string settings_path = parsed.settings_path;
    if (settings_path.empty()) {
        settings_path = settings_default_path(&error);
        if (settings_path.empty()) {
            host_fail(error);
            return HOST_EXIT_ERROR;
        }
    }
    // The chosen directories are checked before anything is loaded.
    std::string chosen[CH376_DRIVE_COUNT];
    for (const ch376_drive_info& drive : CH376_DRIVES) {
        size_t at = static_cast<size_t>(drive.drive);
        if (!parsed.directories[at].empty() &&
            !chooser_directory(drive_option_of(drive.drive), parsed.directories[at], &chosen[at],
                               &error)) {
            host_fail(error);
            return HOST_EXIT_ERROR;
        }
    }
    std::vector<std::string> tool_types;
    if (!settings_read(settings_path, &tool_types, &error)) {
        host_fail(error);
        return HOST_EXIT_ERROR;
    }
    // The mode --chip-mode names comes last, so it is the one the plugin
    // takes, whatever the settings say.
    if (parsed.chip_mode != nullptr) {
        tool_types.push_back(chip_mode_tool_type(*parsed.chip_mode));
    }

    host_plugin plugin{};
    plugin.trace = parsed.trace ? stderr : nullptr;
    std::string plugin_path =
        parsed.plugin_path.empty() ? host_default_plugin_path() : parsed.plugin_path;
    if (!host_plugin_load(&plugin, plugin_path, &error)) {
        // A copy of the program looks beside itself, where the build left
        // no plugin.
        if (parsed.plugin_path.empty()) {
            error += " (vantrel-host looks for it beside itself; name the plugin with --plugin "
                     "PATH, such as build/vantrel.zentrixmod)";
        }
        host_fail(error);
        return HOST_EXIT_ERROR;
    }
    std::vector<std::string> at_start;
    if (!host_plugin_create(&plugin, tool_types, &error) ||
        !host_plugin_prefs(&plugin, &at_start, &error)) {
        host_fail(error);
        host_plugin_close(&plugin);
        return HOST_EXIT_ERROR;
    }
    plugin.tracer.chip_mode = chip_mode_saved(at_start);
    int status = HOST_EXIT_OK;
    bool chose = true;
    for (const ch376_drive_info& drive : CH376_DRIVES) {
        size_t at = static_cast<size_t>(drive.drive);
        chose = chose && (chosen[at].empty() ||
                          host_plugin_choose(&plugin, drive.drive, chosen[at], &error));
    }
    if (!chose) {
        host_fail(error);
        status = HOST_EXIT_ERROR;
    } else {
        std::fflush(stdout);
        status = row->host != nullptr ? row->host(&plugin, parsed.run, window)
                                      : run_on_drive(&plugin, parsed.run, row->drive);
        if (status == HOST_EXIT_OK && !host_output_written(&error)) {
            host_fail(parsed.run.command + ": " + error);
            status = HOST_EXIT_ERROR;
        }
    }
    // The settings are kept whatever the command's outcome, as the host
    // keeps them when it quits.
    if (!save_settings(&plugin, settings_path, at_start, parsed.chip_mode != nullptr, &error)) {
        host_fail(error);
        status = status == HOST_EXIT_OK ? HOST_EXIT_ERROR : status;
    }
    host_plugin_close(&plugin);
    // A signal a copy held ends the program now, as it would have at once.
    host_signals_release();
    return status;
}
