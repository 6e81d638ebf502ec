// vantrel-host: a stand-in for the emulator that hosts the Vantrel plugin. It
// loads the plugin, keeps its settings between runs, and gives it a Z80
// machine to serve, a raw port console, drive commands and its settings view.
#include "drive_commands.h"
#include "host_file.h"
#include "host_plugin.h"
#include "host_window.h"
#include "machine.h"
#include "ports_console.h"
#include "settings_file.h"

#include "client.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char PROGRAM_NAME[] = "vantrel-host";
constexpr int EXIT_OK = 0;
constexpr int EXIT_ERROR = 1;
constexpr int EXIT_USAGE = 2;

constexpr char USAGE[] = R"(usage: vantrel-host [OPTIONS] COMMAND [ARGUMENTS]

Loads the Vantrel plugin, creates its instance with the saved settings, runs
COMMAND, and saves the plugin's settings when it ends. Everything the drive
commands do goes through the board's I/O ports 0xFE80 (data) and 0xFE81
(command), as software in the emulated computer would.

Commands:
  run PROGRAM          run a Z80 program (raw binary loaded at 0x0000, or Intel
                       HEX when the name ends in .ihx or .hex) on a machine with
                       64 KiB of RAM. Port 0x00FF writes a byte to standard
                       output, port 0x00FE ends the run with the byte as exit
                       status (both decoded on all 16 bits); HALT ends it with 0
  ports                read port accesses from standard input, one a line:
                       'out FE81 31', 'in FE80' (prints two hex digits), '#'
                       comments; lines of a --trace are replayed as they stand
  ls [PATTERN]         list a directory, a wildcard pattern ('DOCS/*') or one
                       file: short name, attributes (DRHSAV), size, write date
  cat NAME             write a file of the drive to standard output
  get NAME [HOSTFILE]  copy a file of the drive to the host (default: its name)
  put HOSTFILE [NAME]  copy a host file onto the drive (default: its name)
  mkdir NAME           create a directory
  rm NAME              remove a file or an empty directory
  stat NAME            show the 32-byte directory entry of a file or directory
  df                   show the drive's size and free space
  settings             show the plugin's settings view as text, or with
                       --window in a window, where a row's Choose button opens
                       the directory chooser; closing the window saves

Names on the drive are 8.3 and upper case (lower case is raised); paths
with '/' are walked one directory at a time from the root.

Options:
  --drive usb|sd       the drive the drive commands use (default: usb)
  --usb DIR            choose DIR in the settings view's USB chooser
  --sdcard DIR         choose DIR in the settings view's SD card chooser
  --settings FILE      where the settings are kept (default:
                       $XDG_CONFIG_HOME/vantrel/settings or
                       ~/.config/vantrel/settings)
  --plugin PATH        the plugin to load (default: vantrel.zentrixmod next to
                       this program)
  --max-steps N        instructions 'run' allows before it stops a runaway
                       program (default: 200000000)
  --trace              print every access to the board's ports on standard
                       error, with command and status names
  --window             (with settings) show the settings view in a window;
                       needs a display ($DISPLAY, or run under xvfb-run)
  --help               show this text

Exit status: 0 when the command succeeded ('run': the program's exit byte),
1 when it failed, 2 for a usage error.
)";

struct options {
    std::string command;
    std::vector<std::string> arguments;
    std::string plugin_path;
    std::string settings_path;
    std::string usb_directory;
    std::string sdcard_directory;
    uint8_t mode = USB_MODE_USB;
    uint64_t max_steps = MACHINE_DEFAULT_MAX_STEPS;
    bool trace = false;
    bool window = false;
    bool help = false;
};

struct command_info {
    const char* name;
    size_t least;
    size_t most;
};

constexpr command_info COMMANDS[] = {
    {"run", 1, 1},  {"ports", 0, 0}, {"ls", 0, 1},       {"cat", 1, 1},
    {"get", 1, 2},  {"put", 1, 2},   {"mkdir", 1, 1},    {"rm", 1, 1},
    {"stat", 1, 1}, {"df", 0, 0},    {"settings", 0, 0},
};

void priv_fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, message.c_str());
}

int priv_usage_error(const std::string& message) {
    priv_fail(message + " (see --help)");
    return EXIT_USAGE;
}

bool priv_takes_value(const std::string& option) {
    return option == "--drive" || option == "--usb" || option == "--sdcard" ||
           option == "--settings" || option == "--plugin" || option == "--max-steps";
}

// Options may stand anywhere; "--" ends them.
bool priv_parse(int argc, char** argv, options* parsed, std::string* error) {
    bool options_end = false;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (options_end || word.size() < 2 || word.compare(0, 2, "--") != 0) {
            words.push_back(word);
            continue;
        }
        if (word == "--") {
            options_end = true;
            continue;
        }
        std::string value;
        size_t equals = word.find('=');
        std::string option = word.substr(0, equals);
        if (option == "--help") {
            parsed->help = true;
            continue;
        }
        if (option == "--trace") {
            parsed->trace = true;
            continue;
        }
        if (option == "--window") {
            parsed->window = true;
            continue;
        }
        if (!priv_takes_value(option)) {
            *error = "unknown option " + option;
            return false;
        }
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            *error = option + " needs a value";
            return false;
        }
        if (option == "--drive") {
            if (value == "usb") {
                parsed->mode = USB_MODE_USB;
            } else if (value == "sd") {
                parsed->mode = USB_MODE_SDCARD;
            } else {
                *error = "--drive takes usb or sd, not '" + value + "'";
                return false;
            }
        } else if (option == "--usb") {
            parsed->usb_directory = value;
        } else if (option == "--sdcard") {
            parsed->sdcard_directory = value;
        } else if (option == "--settings") {
            parsed->settings_path = value;
        } else if (option == "--plugin") {
            parsed->plugin_path = value;
        } else {
            char* end = nullptr;
            errno = 0;
            unsigned long long steps = std::strtoull(value.c_str(), &end, 10);
            if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0 || steps == 0) {
                *error = "--max-steps takes a positive number, not '" + value + "'";
                return false;
            }
            parsed->max_steps = steps;
        }
    }
    if (parsed->help) {
        return true;
    }
    if (words.empty()) {
        *error = "no command given";
        return false;
    }
    parsed->command = words[0];
    parsed->arguments.assign(words.begin() + 1, words.end());
    for (const command_info& command : COMMANDS) {
        if (parsed->command == command.name) {
            if (parsed->arguments.size() < command.least ||
                parsed->arguments.size() > command.most) {
                *error = "wrong number of arguments for " + parsed->command;
                return false;
            }
            if (parsed->window && parsed->command != "settings") {
                *error = "--window goes with the settings command only";
                return false;
            }
            return true;
        }
    }
    *error = "unknown command " + parsed->command;
    return false;
}

// A directory for a chooser, as a file panel hands it over.
bool priv_chooser_directory(const char* option, const std::string& directory, std::string* path,
                            std::string* error) {
    if (!host_chooser_path(directory, path, error)) {
        *error = std::string(option) + ": " + *error;
        return false;
    }
    return true;
}

bool priv_ends_with(const std::string& text, const char* suffix) {
    size_t length = std::strlen(suffix);
    if (text.size() < length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        char c = text[text.size() - length + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != suffix[i]) {
            return false;
        }
    }
    return true;
}

// The program's file: a regular file of at most `limit` bytes (`too_large`
// says why a larger one is refused).
bool priv_read_file(const std::string& path, size_t limit, const char* too_large,
                    std::string* bytes, std::string* error) {
    int cause = host_file_read_regular(path, limit, bytes);
    if (cause == HOST_FILE_TOO_LARGE) {
        *error = path + ": " + too_large;
        return false;
    }
    if (cause != 0) {
        *error = path + ": " + host_file_reason(cause);
        return false;
    }
    return true;
}

int priv_run_program(host_plugin* plugin, const options& parsed) {
    const std::string& program = parsed.arguments[0];
    std::string bytes;
    std::string error;
    bool hex = priv_ends_with(program, ".ihx") || priv_ends_with(program, ".hex");
    // An image is at most the 64 KiB of memory; its Intel HEX text takes more
    // than twice that, up to 15 characters for each byte in records of one.
    bool read =
        hex ? priv_read_file(program, MACHINE_IHEX_TEXT_LIMIT,
                             "the Intel HEX text is larger than 4 MiB", &bytes, &error)
            : priv_read_file(program, MACHINE_MEMORY_SIZE,
                             "the program is larger than the 64 KiB of memory", &bytes, &error);
    if (!read) {
        priv_fail("run: " + error);
        return EXIT_ERROR;
    }
    machine* computer = machine_create(host_plugin_bus(plugin), stdout);
    if (computer == nullptr) {
        priv_fail("run: the Z80 could not be created");
        return EXIT_ERROR;
    }
    computer->frame = host_plugin_frame;
    computer->frame_user = plugin;
    bool loaded = hex ? machine_load_ihex(computer, bytes, &error)
                      : machine_load_binary(
                            computer, std::vector<uint8_t>(bytes.begin(), bytes.end()), &error);
    if (!loaded) {
        machine_destroy(computer);
        priv_fail("run: " + program + ": " + error);
        return EXIT_ERROR;
    }
    machine_outcome outcome = machine_run(computer, parsed.max_steps);
    std::fflush(stdout);
    int status = EXIT_OK;
    if (outcome == machine_outcome::exited) {
        status = computer->exit_status;
    } else if (outcome == machine_outcome::out_of_steps) {
        priv_fail("run: " + program + ": still running after " + std::to_string(parsed.max_steps) +
                  " instructions; stopped (see --max-steps)");
        status = EXIT_ERROR;
    }
    machine_destroy(computer);
    return status;
}

int priv_drive_command(host_plugin* plugin, const options& parsed) {
    drive_session session{host_plugin_bus(plugin), parsed.mode, stdout};
    const std::vector<std::string>& args = parsed.arguments;
    auto arg = [&args](size_t index) { return index < args.size() ? args[index] : std::string(); };
    std::string error;
    bool done = false;
    const std::string& command = parsed.command;
    if (command == "ls") {
        done = drive_ls(session, arg(0), &error);
    } else if (command == "cat") {
        done = drive_cat(session, arg(0), &error);
    } else if (command == "get") {
        done = drive_get(session, arg(0), arg(1), &error);
    } else if (command == "put") {
        done = drive_put(session, arg(0), arg(1), &error);
    } else if (command == "mkdir") {
        done = drive_mkdir(session, arg(0), &error);
    } else if (command == "rm") {
        done = drive_rm(session, arg(0), &error);
    } else if (command == "stat") {
        done = drive_stat(session, arg(0), &error);
    } else {
        done = drive_df(session, &error);
    }
    std::fflush(stdout);
    if (!done) {
        priv_fail(command + ": " + error);
        return EXIT_ERROR;
    }
    return EXIT_OK;
}

int priv_command(host_plugin* plugin, const options& parsed, const host_window_module& window) {
    if (parsed.command == "run") {
        return priv_run_program(plugin, parsed);
    }
    if (parsed.command == "ports") {
        bool matched = ports_run(host_plugin_bus(plugin), stdin, stdout, stderr);
        return matched ? EXIT_OK : EXIT_ERROR;
    }
    if (parsed.command == "settings" && parsed.window) {
        std::string error;
        if (!host_plugin_settings_window(plugin, window, &error)) {
            priv_fail("settings: " + error);
            return EXIT_ERROR;
        }
        return EXIT_OK;
    }
    if (parsed.command == "settings") {
        std::string error;
        if (!host_plugin_print_settings(plugin, stdout, &error)) {
            priv_fail("settings: " + error);
            return EXIT_ERROR;
        }
        return EXIT_OK;
    }
    return priv_drive_command(plugin, parsed);
}

int priv_main(int argc, char** argv) {
    options parsed;
    std::string error;
    if (!priv_parse(argc, argv, &parsed, &error)) {
        return priv_usage_error(error);
    }
    if (parsed.help) {
        std::fputs(USAGE, stdout);
        return EXIT_OK;
    }
    // A window needs a display, which is looked for before anything else;
    // the toolkit is loaded only then.
    host_window_module window{};
    if (parsed.window) {
        if (!host_window_display_named()) {
            priv_fail("no display: set DISPLAY, or run under xvfb-run");
            return EXIT_USAGE;
        }
        if (!host_window_load(&window, host_default_window_module_path(), &error)) {
            priv_fail(error);
            return EXIT_ERROR;
        }
        char reason[512] = "";
        if (!window.open_display(reason, sizeof reason)) {
            priv_fail(std::string("no display: ") + reason +
                      "; set DISPLAY, or run under xvfb-run");
            return EXIT_USAGE;
        }
    }
    std::string settings_path = parsed.settings_path;
    if (settings_path.empty()) {
        settings_path = settings_default_path(&error);
        if (settings_path.empty()) {
            priv_fail(error);
            return EXIT_ERROR;
        }
    }
    // The chosen directories are checked before anything is loaded.
    std::string usb_path;
    std::string sdcard_path;
    if ((!parsed.usb_directory.empty() &&
         !priv_chooser_directory("--usb", parsed.usb_directory, &usb_path, &error)) ||
        (!parsed.sdcard_directory.empty() &&
         !priv_chooser_directory("--sdcard", parsed.sdcard_directory, &sdcard_path, &error))) {
        priv_fail(error);
        return EXIT_ERROR;
    }
    std::vector<std::string> tool_types;
    if (!settings_read(settings_path, &tool_types, &error)) {
        priv_fail(error);
        return EXIT_ERROR;
    }

    host_plugin plugin{};
    plugin.trace = parsed.trace ? stderr : nullptr;
    std::string plugin_path =
        parsed.plugin_path.empty() ? host_default_plugin_path() : parsed.plugin_path;
    if (!host_plugin_load(&plugin, plugin_path, &error)) {
        priv_fail(error);
        return EXIT_ERROR;
    }
    if (!host_plugin_create(&plugin, tool_types, &error)) {
        priv_fail(error);
        host_plugin_close(&plugin);
        return EXIT_ERROR;
    }
    int status = EXIT_OK;
    if ((!sdcard_path.empty() &&
         !host_plugin_choose(&plugin, host_drive::sdcard, sdcard_path, &error)) ||
        (!usb_path.empty() && !host_plugin_choose(&plugin, host_drive::usb, usb_path, &error))) {
        priv_fail(error);
        status = EXIT_ERROR;
    } else {
        std::fflush(stdout);
        status = priv_command(&plugin, parsed, window);
    }
    // The settings are kept whatever the command's outcome, as the host
    // keeps them when it quits.
    std::vector<std::string> saved;
    if (!host_plugin_prefs(&plugin, &saved, &error) ||
        !settings_write(settings_path, saved, &error)) {
        priv_fail(error);
        status = status == EXIT_OK ? EXIT_ERROR : status;
    }
    host_plugin_close(&plugin);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    return priv_main(argc, argv);
}
