// vantrel-host: a stand-in for the emulator that hosts the Vantrel plugin. It
// loads the plugin, keeps its settings between runs, and gives it a Z80
// machine to serve, a raw port console, drive commands and its settings view.
#include "drive_commands.h"
#include "drive_look.h"
#include "host_file.h"
#include "host_plugin.h"
#include "host_signals.h"
#include "host_window.h"
#include "machine.h"
#include "ports_console.h"
#include "settings_file.h"

#include "drive_steps.h"
#include "plugin/drive_settings.h"
#include "tool_types.h"

#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr char PROGRAM_NAME[] = "vantrel-host";
constexpr int EXIT_OK = 0;
constexpr int EXIT_ERROR = 1;
constexpr int EXIT_USAGE = 2;

constexpr char ABOUT[] = R"(usage: vantrel-host [OPTIONS] COMMAND [ARGUMENTS]

Loads the Vantrel plugin, creates its instance with the saved settings, runs
COMMAND, and saves the plugin's settings when it ends. Everything the drive
commands do goes through the board's I/O ports 0xFE80 (data) and 0xFE81
(command), as software in the emulated computer would.
)";

constexpr char NAMES[] = R"(Names on the drive are 8.3 and upper case (lower case is raised); paths
with '/' are walked one directory at a time from the root.
)";

constexpr char EXIT_STATUS[] =
    R"(Exit status: 0 when the command succeeded ('run': the program's exit byte),
1 when it failed, 2 for a usage error.
)";

// Where the descriptions of the help text start.
constexpr size_t HELP_COLUMN = 23;

// The drive the drive commands use unless --drive names another.
constexpr ch376_drive DEFAULT_DRIVE = ch376_drive::usb;

struct options {
    std::string command;
    std::vector<std::string> arguments;
    std::string plugin_path;
    std::string settings_path;
    // The directory each drive's option chose, by drive; empty: none.
    std::string directories[CH376_DRIVE_COUNT];
    // The drive the drive commands use: its word (the row name of its row in
    // the settings view), and the drive it names.
    std::string drive_word = plugin_drive_row(DEFAULT_DRIVE).row_name;
    ch376_drive drive = DEFAULT_DRIVE;
    // The chip mode --chip-mode named: its word, and its row; null when the
    // option is not given and the saved setting stands.
    std::string chip_mode_word;
    const ch376_chip_mode_info* chip_mode = nullptr;
    std::string max_steps_text;
    uint64_t max_steps = MACHINE_DEFAULT_MAX_STEPS;
    bool trace = false;
    bool window = false;
    bool hidden = false;
};

// A command that works on the plugin as a whole, or one on its drive.
using host_command = int (*)(host_plugin* plugin, const options& parsed,
                             const host_window_module& window);
using drive_command = bool (*)(const drive_session& session,
                               const std::vector<std::string>& arguments, std::string* error);

// One row a command: its name and arguments as the help shows them, how many
// arguments it takes, its description (lines broken where the help breaks
// them), what its own help adds (or ""), an example, and what runs it.
struct command_row {
    const char* name;
    const char* arguments;
    size_t least;
    size_t most;
    const char* description;
    const char* details;
    const char* example;
    host_command host;
    drive_command drive;
};

int run_program(host_plugin* plugin, const options& parsed, const host_window_module& window);
int run_ports(host_plugin* plugin, const options& parsed, const host_window_module& window);
int run_settings(host_plugin* plugin, const options& parsed, const host_window_module& window);

// An optional argument, empty when it is not given.
std::string argument_at(const std::vector<std::string>& arguments, size_t index) {
    return index < arguments.size() ? arguments[index] : std::string();
}

constexpr command_row COMMANDS[] = {
    {"run", "PROGRAM", 1, 1,
     "run a Z80 program (raw binary loaded at 0x0000, or Intel\n"
     "HEX when the name ends in .ihx or .hex) on a machine with\n"
     "64 KiB of RAM. Port 0x00FF writes a byte to standard\n"
     "output, port 0x00FE ends the run with the byte as exit\n"
     "status (both decoded on all 16 bits); HALT ends it with 0",
     "The program drives the board's ports itself. When it cannot mount a\n"
     "drive, or the chip refused a change because the drive is read-only or\n"
     "full, vantrel-host says why once the run is over, and it says when a\n"
     "program halted without printing anything. A program is a built image:\n"
     "scripts/z80 builds one of your own from C (a .c, .h, .s or .asm file is\n"
     "refused here).\n",
     "vantrel-host run build/examples/z80/list.bin", run_program, nullptr},
    {"ports", "", 0, 0,
     "read port accesses from standard input, one a line:\n"
     "'out FE81 31', 'in FE80' (prints the byte and what it\n"
     "means), '#' comments; lines of a --trace are replayed as\n"
     "they stand",
     "A replayed trace line 'IN FE80 -> 14 USB_INT_SUCCESS' checks that the\n"
     "byte is still 14; the first read that differs stops the run, with the\n"
     "line where it happened. A trace comes from --trace: 'vantrel-host\n"
     "--trace cat README.TXT 2> trace.txt'.\n",
     "vantrel-host ports < trace.txt", run_ports, nullptr},
    {"ls", "[PATTERN]", 0, 1,
     "list a directory, a wildcard pattern ('DOCS/*') or one\n"
     "file: short name, attributes (DRHSAV), size, write date",
     "Every line, a single file's too, is the entry as a program's listing\n"
     "gets it (CMD_FILE_ENUM_GO). The attribute letters, '-' where clear:\n"
     "  D  a directory\n"
     "  R  read-only: the owner may not write the host file\n"
     "  H  hidden: the group may not read it\n"
     "  S  system: the group may execute it\n"
     "  A  archive: the group may not write it\n"
     "  V  a volume label (never set)\n"
     "A listing carries D and R alone. H, S and A are in the entry a program\n"
     "reads for an open file (CMD_DIR_INFO_READ), which 'stat' shows: a\n"
     "plain 0644 file lists as ------ and reads as ----A-. A directory's size\n"
     "is the host's own figure for it (4096 on most Linux file systems).\n"
     "A directory's listing tells on standard error how many of its host\n"
     "files the drive cannot show (names that do not fit 8.3, and the like),\n"
     "and of a copy an interrupted 'put' left; with --hidden it names each\n"
     "of those host files and why it is not shown.\n",
     "vantrel-host ls DOCS", nullptr,
     [](const drive_session& session, const std::vector<std::string>& arguments,
        std::string* error) {
         return drive_ls(session, argument_at(arguments, 0), session.name_hidden, error);
     }},
    {"cat", "NAME", 1, 1, "write a file of the drive to standard output", "",
     "vantrel-host cat README.TXT", nullptr,
     [](const drive_session& session, const std::vector<std::string>& arguments,
        std::string* error) { return drive_cat(session, arguments[0], error); }},
    {"get", "NAME [HOSTFILE]", 1, 2,
     "copy a file of the drive to the host (default: its name;\n"
     "a directory takes it inside)",
     "The host file is replaced only once every byte has arrived, and only a\n"
     "regular file is (a link is followed); an interrupted copy leaves it as\n"
     "it was. A new file gets the mode your umask gives, a replaced one keeps\n"
     "its own; both get the entry's dates.\n",
     "vantrel-host get DOCS/NOTES.TXT notes.txt", nullptr,
     [](const drive_session& session, const std::vector<std::string>& arguments,
        std::string* error) {
         return drive_get(session, arguments[0], argument_at(arguments, 1), error);
     }},
    {"put", "HOSTFILE [NAME]", 1, 2,
     "copy a host file onto the drive (default: its name in\n"
     "upper case)",
     "A file of that name is replaced only once the new one is whole: a copy\n"
     "for KEEP.BIN is written as KEEP~BIN.PUT, renamed KEEP~BIN.NEW when\n"
     "every byte is there, and takes its name once the old file is erased. A\n"
     "failed or interrupted put leaves the drive as it was. The new file gets\n"
     "the host file's dates, and the attributes of the file it replaces. Its\n"
     "permissions on the host are those its attributes give, as for every\n"
     "entry saved through the chip (see 'mv --help'): 0640 for a plain file\n"
     "where your umask is 022, whatever the host file's own mode.\n",
     "vantrel-host put notes.txt DOCS/NOTES.TXT", nullptr,
     [](const drive_session& session, const std::vector<std::string>& arguments,
        std::string* error) {
         return drive_put(session, arguments[0], argument_at(arguments, 1), error);
     }},
    {"mv", "OLD NEW", 2, 2,
     "give a file or directory a new name in its directory\n"
     "(never over an existing one)",
     "The chip renames an entry where it stands, so NEW stays in OLD's\n"
     "directory. A rename saves the entry (CMD_DIR_INFO_SAVE), and the chip\n"
     "then sets the host file's permissions from its attributes (see 'ls\n"
     "--help'): the owner may read, and write unless R; the group may read\n"
     "unless H, write unless A, execute with S; others get nothing, and a\n"
     "directory keeps its owner's right to enter it. So a 0644 file becomes\n"
     "0640, a 0755 program 0650 and a 0755 directory 0750.\n",
     "vantrel-host mv DOCS/NOTES.TXT DOCS/OLDNOTES.TXT", nullptr,
     [](const drive_session& session, const std::vector<std::string>& arguments,
        std::string* error) { return drive_mv(session, arguments[0], arguments[1], error); }},
    {"mkdir", "NAME", 1, 1, "create a directory", "", "vantrel-host mkdir DOCS/NEW", nullptr,
     [](const drive_session& session, const std::vector<std::string>& arguments,
        std::string* error) { return drive_mkdir(session, arguments[0], error); }},
    {"rm", "NAME", 1, 1, "remove a file or an empty directory", "",
     "vantrel-host rm DOCS/OLD/HISTORY.TXT", nullptr,
     [](const drive_session& session, const std::vector<std::string>& arguments,
        std::string* error) { return drive_rm(session, arguments[0], error); }},
    {"stat", "NAME", 1, 1, "show the 32-byte directory entry of a file or directory", "",
     "vantrel-host stat README.TXT", nullptr,
     [](const drive_session& session, const std::vector<std::string>& arguments,
        std::string* error) { return drive_stat(session, arguments[0], error); }},
    {"df", "", 0, 0, "show the drive's size and free space",
     "Sizes are in the chip's 512-byte sectors, as CMD_DISK_QUERY gives\n"
     "them. The type is FAT12 for every drive: the board always reports it,\n"
     "whatever the host's file system and its size.\n",
     "vantrel-host --drive sd df", nullptr,
     [](const drive_session& session, const std::vector<std::string>&, std::string* error) {
         return drive_df(session, error);
     }},
    {"settings", "", 0, 0,
     "show the plugin's settings view as text, or with\n"
     "--window in a window, where a row's Choose button opens\n"
     "the directory chooser; closing the window saves",
     "A path that names no directory is marked '(no such directory)': that\n"
     "drive cannot be mounted until one is chosen. A relative path (the SD\n"
     "card's default, Share/) counts from the working directory, which is\n"
     "named beside it. Only the settings this run changed are saved: a\n"
     "choice another run saved meanwhile stays.\n",
     "vantrel-host settings --window", run_settings, nullptr},
    {"help", "[COMMAND]", 0, 1, "show this text, or a command's own", "", "vantrel-host help put",
     nullptr, nullptr},
};

// Each row takes a range of arguments. (That it has exactly one handler is
// not checked here: a comparison of a function with null is no constant
// under the sanitizers.)
constexpr bool commands_take_ranges() {
    for (const command_row& row : COMMANDS) {
        if (row.least > row.most) {
            return false;
        }
    }
    return true;
}
static_assert(commands_take_ranges(), "every command takes a range of arguments");

void fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, message.c_str());
}

int usage_error(const std::string& message) {
    fail(message + " (see --help)");
    return EXIT_USAGE;
}

// One entry of the help's lists: the name, then the description from
// HELP_COLUMN on, each of its lines indented there.
void help_entry(std::string* text, const std::string& name, const std::string& description) {
    std::string line = "  " + name;
    line.append(line.size() + 2 > HELP_COLUMN ? 2 : HELP_COLUMN - line.size(), ' ');
    *text += line;
    for (char c : description) {
        *text += c;
        if (c == '\n') {
            text->append(HELP_COLUMN, ' ');
        }
    }
    *text += '\n';
}

// The help text, from the command table and the options as they are
// declared.
std::string global_help(const CLI::App& app) {
    std::string text = ABOUT;
    text += "\nCommands:\n";
    for (const command_row& row : COMMANDS) {
        std::string name = row.name;
        if (*row.arguments != '\0') {
            name += ' ';
            name += row.arguments;
        }
        help_entry(&text, name, row.description);
    }
    text += std::string("\n") + NAMES + "\nOptions:\n";
    for (const CLI::Option* option : app.get_options()) {
        std::string name = option->get_name(false, true);
        for (size_t comma = name.find(','); comma != std::string::npos;
             comma = name.find(',', comma + 2)) {
            name.insert(comma + 1, 1, ' ');
        }
        if (!option->get_type_name().empty()) {
            name += ' ';
            name += option->get_type_name();
        }
        help_entry(&text, name, option->get_description());
    }
    return text + "\n" + EXIT_STATUS;
}

// A command's own help: its usage, what it does, an example.
std::string command_help(const command_row& row) {
    std::string text = std::string("usage: ") + PROGRAM_NAME + " [OPTIONS] " + row.name;
    if (*row.arguments != '\0') {
        text += std::string(" ") + row.arguments;
    }
    std::string description = row.description;
    if (description[0] >= 'a' && description[0] <= 'z') {
        description[0] = static_cast<char>(description[0] - 'a' + 'A');
    }
    text += "\n\n" + description + ".\n";
    if (*row.details != '\0') {
        text += std::string("\n") + row.details;
    }
    text += std::string("\nExample:\n  ") + row.example + "\n\nThe options are in '" +
            PROGRAM_NAME + " --help'.\n";
    return text;
}

const command_row* command_named(const std::string& name) {
    for (const command_row& row : COMMANDS) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

// The options that take a value: name, the value's name in the help, where
// it goes, and what it means.
struct value_option {
    const char* name;
    const char* value;
    std::string options::*member;
    const char* description;
};

constexpr value_option VALUE_OPTIONS[] = {
    {"--settings", "FILE", &options::settings_path,
     "where the settings are kept (default:\n$XDG_CONFIG_HOME/vantrel/settings or\n"
     "~/.config/vantrel/settings)"},
    {"--plugin", "PATH", &options::plugin_path,
     "the plugin to load (default: vantrel.zentrixmod next to\nthis program)"},
    {"--max-steps", "N", &options::max_steps_text,
     "instructions 'run' allows before it stops a runaway\nprogram (default: 200000000)"},
};

// The words --drive takes, the default drive's first: "usb|sd".
std::string drive_words() {
    std::string words = plugin_drive_row(DEFAULT_DRIVE).row_name;
    for (const plugin_drive& drive : PLUGIN_DRIVES) {
        if (drive.drive != DEFAULT_DRIVE) {
            words += std::string("|") + drive.row_name;
        }
    }
    return words;
}

// The word --chip-mode takes for a mode: its name in lower case.
std::string chip_mode_word(const ch376_chip_mode_info& row) {
    std::string word = row.name;
    for (char& c : word) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return word;
}

// The words --chip-mode takes, the default mode's first: "board|datasheet".
std::string chip_mode_words() {
    std::string words = chip_mode_word(ch376_chip_mode_row(CH376_DEFAULT_CHIP_MODE));
    for (const ch376_chip_mode_info& row : CH376_CHIP_MODES) {
        if (row.mode != CH376_DEFAULT_CHIP_MODE) {
            words += "|" + chip_mode_word(row);
        }
    }
    return words;
}

// A list of words "a|b|c" as a sentence ends it: "a, b or c".
std::string either_of(const std::string& words) {
    size_t last = words.rfind('|');
    std::string text;
    for (size_t at = 0; at < words.size(); ++at) {
        if (words[at] != '|') {
            text += words[at];
        } else {
            text += at == last ? " or " : ", ";
        }
    }
    return text;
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

// The options, which may stand anywhere on the line; "--" ends them. Those
// that take a value are `valued`.
void declare_options(CLI::App* app, options* parsed, std::vector<CLI::Option*>* valued) {
    valued->push_back(app->add_option("--drive", parsed->drive_word,
                                      std::string("the drive the drive commands use (default: ") +
                                          plugin_drive_row(DEFAULT_DRIVE).row_name + ")")
                          ->type_name(drive_words()));
    for (const ch376_drive_info& drive : CH376_DRIVES) {
        std::string description = std::string("choose DIR in the settings view's ") + drive.name +
                                  " chooser\n(kept for the next runs)";
        valued->push_back(app->add_option(drive_option_of(drive.drive),
                                          parsed->directories[static_cast<size_t>(drive.drive)],
                                          description)
                              ->type_name("DIR"));
    }
    valued->push_back(app->add_option("--chip-mode", parsed->chip_mode_word,
                                      "board: the chip as the board is described (the\n"
                                      "default); datasheet: with the CH376 datasheet's\n"
                                      "further commands (in any case; kept for the next\n"
                                      "runs, as the tool type " +
                                          std::string(PLUGIN_CHIP_MODE_KEY) + ")")
                          ->type_name(chip_mode_words()));
    for (const value_option& each : VALUE_OPTIONS) {
        valued->push_back(app->add_option(each.name, parsed->*each.member, each.description)
                              ->type_name(each.value));
    }
    app->add_flag("--trace", parsed->trace,
                  "print every access to the board's ports on standard\n"
                  "error, each byte with what it means (command and\n"
                  "status names, characters)");
    app->add_flag("--window", parsed->window,
                  "(with settings) show the settings view in a window;\n"
                  "needs a display ($DISPLAY, or run under xvfb-run)");
    app->add_flag("--hidden", parsed->hidden,
                  "(with ls) name each host entry of the directory that\n"
                  "the listing cannot show, and why");
}

// The first word no option and no command took: an unknown option, or a word
// before the command that names none.
bool check_leftovers(const CLI::App& app, const CLI::App* command, std::string* error) {
    std::vector<std::string> left = app.remaining();
    if (command != nullptr) {
        std::vector<std::string> own = command->remaining();
        left.insert(left.end(), own.begin(), own.end());
    }
    // "--" ends the options; it is kept among the leftovers.
    left.erase(std::remove(left.begin(), left.end(), "--"), left.end());
    for (const std::string& word : left) {
        if (word.size() > 1 && word[0] == '-') {
            *error = "unknown option " + word.substr(0, word.find('='));
            return false;
        }
    }
    if (!left.empty()) {
        *error = "unknown command " + left[0];
        return false;
    }
    return true;
}

// The values of the options, checked once the line is read.
bool check_values(options* parsed, std::string* error) {
    const plugin_drive* named = nullptr;
    for (const plugin_drive& drive : PLUGIN_DRIVES) {
        if (parsed->drive_word == drive.row_name) {
            named = &drive;
        }
    }
    if (named == nullptr) {
        *error = "--drive takes " + either_of(drive_words()) + ", not '" + parsed->drive_word + "'";
        return false;
    }
    parsed->drive = named->drive;
    if (!parsed->chip_mode_word.empty()) {
        // In any case, as the CHIPMODE tool type takes it.
        std::string word = parsed->chip_mode_word;
        for (char& c : word) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        for (const ch376_chip_mode_info& row : CH376_CHIP_MODES) {
            if (word == chip_mode_word(row)) {
                parsed->chip_mode = &row;
            }
        }
        if (parsed->chip_mode == nullptr) {
            *error = "--chip-mode takes " + either_of(chip_mode_words()) + ", not '" +
                     parsed->chip_mode_word + "'";
            return false;
        }
    }
    if (!parsed->max_steps_text.empty()) {
        const std::string& value = parsed->max_steps_text;
        char* end = nullptr;
        errno = 0;
        unsigned long long steps = std::strtoull(value.c_str(), &end, 10);
        if (value[0] == '-' || *end != '\0' || errno != 0 || steps == 0) {
            *error = "--max-steps takes a positive number, not '" + value + "'";
            return false;
        }
        parsed->max_steps = steps;
    }
    return true;
}

// An option given with an empty value: a usage error, not "keep the saved
// one" or "use none".
bool check_empty_values(const std::vector<CLI::Option*>& valued, std::string* error) {
    for (const CLI::Option* option : valued) {
        if (option->count() > 0 && option->as<std::string>().empty()) {
            *error =
                option->get_name() + " needs a " + option->get_type_name() + ", not an empty value";
            return false;
        }
    }
    return true;
}

bool ends_with(const std::string& text, const char* suffix) {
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

// Names of source files, which a run would execute as bytes of code.
constexpr const char* SOURCE_SUFFIXES[] = {".c", ".h", ".s", ".asm"};

// A program to run is a built image, not its source.
bool check_program_name(const std::string& program, std::string* error) {
    for (const char* suffix : SOURCE_SUFFIXES) {
        if (ends_with(program, suffix)) {
            std::string image = program.substr(0, program.size() - std::strlen(suffix)) + ".bin";
            *error = "run: " + program + " is a source file, not a program: build it with " +
                     "'scripts/z80 " + program + "' and run " + image;
            return false;
        }
    }
    return true;
}

// Reads the command line into `parsed`, which names the command's row;
// false with the usage error, or with the text to show in `shown` when help
// or the version was asked for.
bool parse(int argc, char** argv, options* parsed, const command_row** row, std::string* shown,
           std::string* error) {
    CLI::App app{ABOUT, PROGRAM_NAME};
    app.allow_extras();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::vector<CLI::Option*> valued;
    declare_options(&app, parsed, &valued);
    app.set_help_flag("-h,--help", "show this text; after a command, the command's own");
    bool version = false;
    app.add_flag("--version", version, "show the version of vantrel-host");
    std::vector<std::pair<CLI::App*, const command_row*>> commands;
    for (const command_row& each : COMMANDS) {
        CLI::App* command = app.add_subcommand(each.name, each.description);
        command->fallthrough();
        command->allow_extras();
        // The command takes every word after it; their count is checked
        // against its row below.
        command->add_option("arguments", parsed->arguments);
        commands.emplace_back(command, &each);
    }
    app.require_subcommand(0, 1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // After a command, its own help; the last command named wins.
        std::vector<CLI::App*> named = app.get_subcommands();
        const command_row* asked =
            named.empty() ? nullptr : command_named(named.back()->get_name());
        *shown = asked != nullptr ? command_help(*asked) : global_help(app);
        return false;
    } catch (const CLI::ArgumentMismatch& mismatch) {
        std::string what = mismatch.what();
        *error = what.substr(0, what.find(':')) + " needs a value";
        return false;
    } catch (const CLI::ParseError& other) {
        *error = other.what();
        return false;
    }
    if (version) {
        *shown = std::string(PROGRAM_NAME) + " " + VANTREL_VERSION + "\n";
        return false;
    }
    const CLI::App* command = nullptr;
    for (const auto& [each, each_row] : commands) {
        if (each->parsed()) {
            command = each;
            *row = each_row;
        }
    }
    if (!check_leftovers(app, command, error) || !check_empty_values(valued, error) ||
        !check_values(parsed, error)) {
        return false;
    }
    if (command == nullptr) {
        *error = "no command given";
        return false;
    }
    parsed->command = (*row)->name;
    if (parsed->arguments.size() < (*row)->least || parsed->arguments.size() > (*row)->most) {
        *error = "wrong number of arguments for " + parsed->command + " (usage: " + PROGRAM_NAME +
                 " " + parsed->command + " " + (*row)->arguments + ")";
        return false;
    }
    if (parsed->command == "help") {
        if (parsed->arguments.empty()) {
            *shown = global_help(app);
            return false;
        }
        const command_row* asked = command_named(parsed->arguments[0]);
        if (asked == nullptr) {
            *error = "help: unknown command " + parsed->arguments[0];
            return false;
        }
        *shown = command_help(*asked);
        return false;
    }
    if (parsed->window && parsed->command != "settings") {
        *error = "--window goes with the settings command only";
        return false;
    }
    if (parsed->hidden && parsed->command != "ls") {
        *error = "--hidden goes with the ls command only";
        return false;
    }
    if (parsed->command == "run" && !check_program_name(parsed->arguments[0], error)) {
        return false;
    }
    return true;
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

// The program's file: a regular file of at most `limit` bytes (`too_large`
// says why a larger one is refused).
bool read_program_file(const std::string& path, size_t limit, const char* too_large,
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

// Standard output took everything it was given: a full disk or a closed
// file behind it is a failure like any other.
bool standard_output_written(std::string* error) {
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return true;
    }
    *error = std::string("cannot write to standard output: ") +
             (errno != 0 ? std::strerror(errno) : "the write failed");
    return false;
}

// What the program said by failing a change it asked of a drive, when the
// drive itself tells why: read-only, not the user's to change, or full.
std::string change_refusal(host_plugin* plugin, ch376_drive drive) {
    const auto& refused = plugin->tracer.refused_change[static_cast<size_t>(drive)];
    if (refused.command == 0) {
        return std::string();
    }
    const char* label = ch376_drive_row(drive).name;
    std::string root = host_plugin_drive_path(plugin, drive);
    std::string reason = look_change_refusal(root);
    unsigned long long free_bytes = 0;
    if (!reason.empty()) {
        reason += std::string("; choose a directory you may change with ") +
                  drive_option_of(drive) + " DIR";
    } else if (look_free_bytes(root, &free_bytes) && free_bytes == 0) {
        reason = std::string("drive full: the ") + label +
                 " has no free space left; make room with 'vantrel-host rm'";
    } else {
        return std::string();
    }
    const char* command = ch376_command_name(refused.command);
    return std::string("run: the chip refused the program's ") +
           (command != nullptr ? command : "change") + " on the " + label + " (" +
           client_result_name(refused.status) + "): " + reason;
}

int run_program(host_plugin* plugin, const options& parsed, const host_window_module&) {
    const std::string& program = parsed.arguments[0];
    std::string bytes;
    std::string error;
    bool hex = ends_with(program, ".ihx") || ends_with(program, ".hex");
    // An image is at most the 64 KiB of memory; its Intel HEX text takes more
    // than twice that, up to 15 characters for each byte in records of one.
    bool read =
        hex ? read_program_file(program, MACHINE_IHEX_TEXT_LIMIT,
                                "the Intel HEX text is larger than 4 MiB", &bytes, &error)
            : read_program_file(program, MACHINE_MEMORY_SIZE,
                                "the program is larger than the 64 KiB of memory", &bytes, &error);
    if (!read) {
        fail("run: " + error);
        return EXIT_ERROR;
    }
    // The host mutex is held a slice of instructions at a time, not around
    // every port access: a settings choice gets in between two slices.
    machine* computer = machine_create(host_plugin_held_bus(plugin), stdout);
    if (computer == nullptr) {
        fail("run: the Z80 could not be created");
        return EXIT_ERROR;
    }
    computer->frame = host_plugin_held_frame;
    computer->frame_user = plugin;
    computer->slice = host_plugin_slice;
    computer->slice_user = plugin;
    bool loaded = hex ? machine_load_ihex(computer, bytes, &error)
                      : machine_load_binary(
                            computer, std::vector<uint8_t>(bytes.begin(), bytes.end()), &error);
    if (!loaded) {
        machine_destroy(computer);
        fail("run: " + program + ": " + error);
        return EXIT_ERROR;
    }
    host_plugin_lock(plugin);
    machine_outcome outcome = machine_run(computer, parsed.max_steps);
    host_plugin_unlock(plugin);
    std::fflush(stdout);
    int status = EXIT_OK;
    if (outcome == machine_outcome::exited) {
        status = computer->exit_status;
    } else if (outcome == machine_outcome::out_of_steps) {
        fail("run: " + program + ": still running after " + std::to_string(parsed.max_steps) +
             " instructions; stopped (see --max-steps)");
        status = EXIT_ERROR;
    } else if (computer->console_bytes == 0) {
        // A run that shows nothing at all may be no program for this machine.
        fail("run: " + program + ": the program halted after " + std::to_string(computer->steps) +
             (computer->steps == 1 ? " instruction" : " instructions") +
             " without printing anything (exit status 0); a program for this machine prints "
             "through port 0x00FF");
    }
    machine_destroy(computer);
    // The console's bytes went to standard output: whatever the program's
    // status, losing them is an error.
    if (!standard_output_written(&error)) {
        fail("run: " + error);
        status = status == EXIT_OK ? EXIT_ERROR : status;
    }
    // The program says only that its mount failed; the host can tell why.
    for (const ch376_drive_info& drive : CH376_DRIVES) {
        uint8_t unreached = plugin->tracer.unreached[static_cast<size_t>(drive.drive)];
        std::string reason =
            unreached != 0 ? look_mount_refusal(host_plugin_drive_path(plugin, drive.drive)) : "";
        if (!reason.empty()) {
            fail(std::string("run: the program could not mount the ") + drive.name + " (" +
                 ch376_status_name(unreached) + "): " + reason + "; choose its directory with " +
                 drive_option_of(drive.drive) + " DIR");
        }
    }
    // Nor why the chip refused a change it asked for.
    for (const ch376_drive_info& drive : CH376_DRIVES) {
        std::string reason = change_refusal(plugin, drive.drive);
        if (!reason.empty()) {
            fail(reason);
        }
    }
    // Nor can it tell that the chip answers a command it refused in the
    // other mode.
    uint8_t refused = plugin->tracer.datasheet_refused;
    if (refused != 0) {
        fail(std::string("run: the program sent ") + ch376_datasheet_command_name(refused) +
             ", which the chip answers only in its datasheet mode (--chip-mode " +
             chip_mode_word(ch376_chip_mode_row(ch376_chip_mode::datasheet)) + ")");
    }
    return status;
}

int run_ports(host_plugin* plugin, const options&, const host_window_module&) {
    std::string error;
    if (!ports_run(host_plugin_bus(plugin), plugin->tracer.chip_mode, stdin, stdout, stderr,
                   std::string(PROGRAM_NAME) + ": ports: ", &error)) {
        fail("ports: " + error);
        return EXIT_ERROR;
    }
    return EXIT_OK;
}

int run_settings(host_plugin* plugin, const options& parsed, const host_window_module& window) {
    std::string error;
    bool shown = parsed.window ? host_plugin_settings_window(plugin, window, &error)
                               : host_plugin_print_settings(plugin, stdout, &error);
    if (!shown) {
        fail("settings: " + error);
        return EXIT_ERROR;
    }
    return EXIT_OK;
}

int run_command(host_plugin* plugin, const options& parsed, const command_row& row,
                const host_window_module& window) {
    if (row.host != nullptr) {
        return row.host(plugin, parsed, window);
    }
    // The host mutex is held for the whole command, as a run holds it for a
    // slice: taken once rather than around every port access of a copy.
    drive_session session =
        host_plugin_drive_session(plugin, parsed.drive, stdout, stderr,
                                  std::string(PROGRAM_NAME) + ": " + parsed.command + ": ");
    session.name_hidden = parsed.hidden;
    std::string error;
    host_plugin_lock(plugin);
    bool done = row.drive(session, parsed.arguments, &error);
    host_plugin_unlock(plugin);
    if (!done) {
        std::fflush(stdout);
        fail(parsed.command + ": " + error);
        return EXIT_ERROR;
    }
    return EXIT_OK;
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

int host_main(int argc, char** argv) {
    options parsed;
    const command_row* row = nullptr;
    std::string shown;
    std::string error;
    if (!parse(argc, argv, &parsed, &row, &shown, &error)) {
        if (shown.empty()) {
            return usage_error(error);
        }
        std::fputs(shown.c_str(), stdout);
        if (!standard_output_written(&error)) {
            fail(error);
            return EXIT_ERROR;
        }
        return EXIT_OK;
    }
    // A window needs a display, which is looked for before anything else;
    // the toolkit is loaded only then.
    host_window_module window{};
    if (parsed.window) {
        if (!host_window_display_named()) {
            fail("no display: set DISPLAY, or run under xvfb-run");
            return EXIT_USAGE;
        }
        if (!host_window_load(&window, host_default_window_module_path(), &error)) {
            fail(error);
            return EXIT_ERROR;
        }
        char reason[512] = "";
        if (!window.open_display(reason, sizeof reason)) {
            fail(std::string("no display: ") + reason + "; set DISPLAY, or run under xvfb-run");
            return EXIT_USAGE;
        }
    }
    std::string settings_path = parsed.settings_path;
    if (settings_path.empty()) {
        settings_path = settings_default_path(&error);
        if (settings_path.empty()) {
            fail(error);
            return EXIT_ERROR;
        }
    }
    // The chosen directories are checked before anything is loaded.
    std::string chosen[CH376_DRIVE_COUNT];
    for (const ch376_drive_info& drive : CH376_DRIVES) {
        size_t at = static_cast<size_t>(drive.drive);
        if (!parsed.directories[at].empty() &&
            !chooser_directory(drive_option_of(drive.drive), parsed.directories[at], &chosen[at],
                               &error)) {
            fail(error);
            return EXIT_ERROR;
        }
    }
    std::vector<std::string> tool_types;
    if (!settings_read(settings_path, &tool_types, &error)) {
        fail(error);
        return EXIT_ERROR;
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
        fail(error);
        return EXIT_ERROR;
    }
    std::vector<std::string> at_start;
    if (!host_plugin_create(&plugin, tool_types, &error) ||
        !host_plugin_prefs(&plugin, &at_start, &error)) {
        fail(error);
        host_plugin_close(&plugin);
        return EXIT_ERROR;
    }
    plugin.tracer.chip_mode = chip_mode_saved(at_start);
    int status = EXIT_OK;
    bool chose = true;
    for (const ch376_drive_info& drive : CH376_DRIVES) {
        size_t at = static_cast<size_t>(drive.drive);
        chose = chose && (chosen[at].empty() ||
                          host_plugin_choose(&plugin, drive.drive, chosen[at], &error));
    }
    if (!chose) {
        fail(error);
        status = EXIT_ERROR;
    } else {
        std::fflush(stdout);
        status = run_command(&plugin, parsed, *row, window);
        if (status == EXIT_OK && !standard_output_written(&error)) {
            fail(parsed.command + ": " + error);
            status = EXIT_ERROR;
        }
    }
    // The settings are kept whatever the command's outcome, as the host
    // keeps them when it quits.
    if (!save_settings(&plugin, settings_path, at_start, parsed.chip_mode != nullptr, &error)) {
        fail(error);
        status = status == EXIT_OK ? EXIT_ERROR : status;
    }
    host_plugin_close(&plugin);
    // A signal a copy held ends the program now, as it would have at once.
    host_signals_release();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    return host_main(argc, argv);
}
