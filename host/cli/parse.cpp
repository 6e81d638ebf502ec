// Reading the command line.
#include "host/cli/parse.h"

#include "host/cli/help.h"
#include "host/client/client.h"
#include "host/drive/drive_steps.h"
#include "host/run/run_output.h"
#include "plugin/tool_types.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace {

// The options that take a value: name, the value's name in the help, where
// it goes, and what it means.
struct value_option {
    const char* name;
    const char* value;
    // A pointer to member names the field without needing an object; declare_options applies it to
    // the cli_options being filled. Only std::string fields fit, so a number such as --max-steps
    // is stored as text and converted later in check_values.
    std::string cli_options::*member;
    const char* description;
};

constexpr value_option VALUE_OPTIONS[] = {
    {"--settings", "FILE", &cli_options::settings_path,
     "where the settings are kept (default:\n$XDG_CONFIG_HOME/vantrel/settings or\n"
     "~/.config/vantrel/settings)"},
    {"--plugin", "PATH", &cli_options::plugin_path,
     "the plugin to load (default: vantrel.zentrixmod next to\nthis program)"},
    {"--max-steps", "N", &cli_options::max_steps_text,
     "instructions 'run' allows before it stops a runaway\nprogram (default: 200000000)"},
};

// The words --drive takes, the default drive's first: "usb|sd".
std::string drive_words() {
    std::string words = plugin_drive_row(CLI_DEFAULT_DRIVE).row_name;
    for (const plugin_drive& drive : PLUGIN_DRIVES) {
        // The default already opens the list, so it is skipped here; otherwise it would appear
        // twice.
        if (drive.drive != CLI_DEFAULT_DRIVE) {
            words += std::string("|") + drive.row_name;
        }
    }
    return words;
}

// The words --chip-mode takes, the default mode's first: "board|datasheet".
std::string chip_mode_words() {
    std::string words = client_chip_mode_word(ch376_chip_mode_row(CH376_DEFAULT_CHIP_MODE));
    for (const ch376_chip_mode_info& row : CH376_CHIP_MODES) {
        if (row.mode != CH376_DEFAULT_CHIP_MODE) {
            words += "|" + client_chip_mode_word(row);
        }
    }
    return words;
}

// A list of words "a|b|c" as a sentence ends it: "a, b or c".
std::string either_of(const std::string& words) {
    // For "a|b|c" this is 3: the bar at 1 becomes a comma and the one at 3 becomes " or ". Without
    // a bar it is npos, which no index equals, and the single word is returned unchanged.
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

// The options, which may stand anywhere on the line; "--" ends them. Those
// that take a value are `valued`.
void declare_options(CLI::App* app, cli_options* parsed, std::vector<CLI::Option*>* valued) {
    // The library keeps a reference to the field and writes it during the parse, so the
    // cli_options object must outlive app.parse.
    valued->push_back(app->add_option("--drive", parsed->drive_word,
                                      std::string("the drive the drive commands use (default: ") +
                                          plugin_drive_row(CLI_DEFAULT_DRIVE).row_name + ")")
                          ->type_name(drive_words()));
    // The drive's enum value is the index into directories, so that container needs a slot for
    // each drive in CH376_DRIVES.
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
    // Flags take no text, so they are not put in `valued` and check_empty_values does not look at
    // them.
    app->add_flag("--trace", parsed->trace,
                  "print every access to the board's ports on standard\n"
                  "error, each byte with what it means (command and\n"
                  "status names, characters)");
    app->add_flag("--window", parsed->run.window,
                  "(with settings) show the settings view in a window;\n"
                  "needs a display ($DISPLAY, or run under xvfb-run)");
    app->add_flag("--hidden", parsed->run.hidden,
                  "(with ls) name each host entry of the directory that\n"
                  "the listing cannot show, and why");
}

// The first word no option and no command took: an unknown option, or a word
// before the command that names none.
bool check_leftovers(const CLI::App& app, const CLI::App* command, std::string* error) {
    std::vector<std::string> left = app.remaining();
    // A command keeps its own leftovers, apart from the app's; without this step an unknown option
    // after the command word would go unnoticed.
    if (command != nullptr) {
        std::vector<std::string> own = command->remaining();
        left.insert(left.end(), own.begin(), own.end());
    }
    // "--" ends the options; it is kept among the leftovers.
    left.erase(std::remove(left.begin(), left.end(), "--"), left.end());
    // Options are looked for before other words, so "foo --bar=3" is reported as unknown option
    // --bar, cut at the '=', and not as unknown command foo. A lone "-" is too short to count as
    // an option.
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
bool check_values(cli_options* parsed, std::string* error) {
    const plugin_drive* named = nullptr;
    for (const plugin_drive& drive : PLUGIN_DRIVES) {
        if (parsed->drive_word == drive.row_name) {
            named = &drive;
        }
    }
    // Unlike the chip mode, the drive word is checked even when its option was not given, so the
    // cli_options passed in must already hold one of the row names.
    if (named == nullptr) {
        *error = "--drive takes " + either_of(drive_words()) + ", not '" + parsed->drive_word + "'";
        return false;
    }
    parsed->run.drive = named->drive;
    // Empty can only mean that the option was not given, because check_empty_values has already
    // refused an empty value. chip_mode then keeps the value it came with.
    if (!parsed->chip_mode_word.empty()) {
        // In any case, as the CHIPMODE tool type takes it.
        std::string word = parsed->chip_mode_word;
        for (char& c : word) {
            // The cast to unsigned char is needed because tolower is undefined for negative values
            // other than EOF, and a plain char can be negative.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        for (const ch376_chip_mode_info& row : CH376_CHIP_MODES) {
            if (word == client_chip_mode_word(row)) {
                parsed->chip_mode = &row;
            }
        }
        // This test detects an unmatched word only if chip_mode was null when cli_parse was
        // called.
        if (parsed->chip_mode == nullptr) {
            *error = "--chip-mode takes " + either_of(chip_mode_words()) + ", not '" +
                     parsed->chip_mode_word + "'";
            return false;
        }
    }
    if (!parsed->max_steps_text.empty()) {
        const std::string& value = parsed->max_steps_text;
        char* end = nullptr;
        // strtoull sets errno on overflow but does not clear it on success, so an older error
        // would otherwise make a good number fail.
        errno = 0;
        unsigned long long steps = std::strtoull(value.c_str(), &end, 10);
        // A leading '-' is tested because strtoull accepts it and wraps the result. "12x" stops at
        // the x, "abc" at its first letter, 99999999999999999999 sets errno, and 0 would allow no
        // instruction.
        if (value[0] == '-' || *end != '\0' || errno != 0 || steps == 0) {
            *error = "--max-steps takes a positive number, not '" + value + "'";
            return false;
        }
        parsed->run.max_steps = steps;
    }
    return true;
}

// An option given with an empty value: a usage error, not "keep the saved
// one" or "use none".
bool check_empty_values(const std::vector<CLI::Option*>& valued, std::string* error) {
    for (const CLI::Option* option : valued) {
        // The count tells an option given as "--plugin=" from one left out; both leave an empty
        // string.
        if (option->count() > 0 && option->as<std::string>().empty()) {
            *error =
                option->get_name() + " needs a " + option->get_type_name() + ", not an empty value";
            return false;
        }
    }
    return true;
}

} // namespace

// True means that *row and parsed->run describe a command to run. False means there is nothing to
// run: *shown holds a text to print (help or version) or *error the reason. *row may already be
// set when false is returned, so the result decides, not the pointer.
bool cli_parse(int argc, char** argv, cli_options* parsed, const cli_command_row** row,
               std::string* shown, std::string* error) {
    CLI::App app{CLI_ABOUT, HOST_PROGRAM_NAME};
    // Unknown words are collected instead of making the library throw, so check_leftovers can word
    // the error itself.
    app.allow_extras();
    // Defaults apply to options added afterwards, so this must precede declare_options. With it,
    // "--drive usb --drive sd" chooses sd instead of failing.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::vector<CLI::Option*> valued;
    declare_options(&app, parsed, &valued);
    // Subcommands copy the help flag when they are added, so it is set before the loop below.
    app.set_help_flag("-h,--help", "show this text; after a command, the command's own");
    bool version = false;
    app.add_flag("--version", version, "show the version of vantrel-host");
    std::vector<std::pair<CLI::App*, const cli_command_row*>> commands;
    for (const cli_command_row& each : cli_commands()) {
        CLI::App* command = app.add_subcommand(each.name, each.description);
        // Lets a command pass options it does not know up to the app, so that "ls --trace" works
        // as "--trace ls" does.
        command->fallthrough();
        command->allow_extras();
        // The command takes every word after it; their count is checked
        // against its row below.
        command->add_option("arguments", parsed->run.arguments);
        commands.emplace_back(command, &each);
    }
    // None is allowed so that --version can stand alone and a missing command gets its own message
    // below. The limit of one also makes later command names plain words: in "help put", put
    // becomes an argument of help.
    app.require_subcommand(0, 1);
    try {
        // The first two exceptions derive from ParseError, so their handlers must stand before the
        // general one.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // After a command, its own help; the last command named wins.
        std::vector<CLI::App*> named = app.get_subcommands();
        const cli_command_row* asked =
            named.empty() ? nullptr : cli_command_named(named.back()->get_name());
        *shown = asked != nullptr ? cli_command_help(*asked) : cli_global_help(app);
        return false;
    } catch (const CLI::ArgumentMismatch& mismatch) {
        // Only the part before the first colon, which names the option, is kept: the user reads
        // "--drive needs a value".
        std::string what = mismatch.what();
        *error = what.substr(0, what.find(':')) + " needs a value";
        return false;
    } catch (const CLI::ParseError& other) {
        *error = other.what();
        return false;
    }
    // Answered before any further check, so --version works without a command and even beside
    // unknown words.
    if (version) {
        *shown = std::string(HOST_PROGRAM_NAME) + " " + VANTREL_VERSION + "\n";
        return false;
    }
    const CLI::App* command = nullptr;
    for (const auto& [each, each_row] : commands) {
        if (each->parsed()) {
            command = each;
            *row = each_row;
        }
    }
    // The order matters. Leftovers come first, so that "foo" alone is an unknown command and not a
    // missing one; empty values come before check_values, which takes an empty text to mean "not
    // given".
    if (!check_leftovers(app, command, error) || !check_empty_values(valued, error) ||
        !check_values(parsed, error)) {
        return false;
    }
    if (command == nullptr) {
        *error = "no command given";
        return false;
    }
    parsed->run.command = (*row)->name;
    // Both bounds are inclusive: "mv OLD" has 1 word where least is 2 and is refused. The handlers
    // in the table index their arguments relying on this check.
    if (parsed->run.arguments.size() < (*row)->least ||
        parsed->run.arguments.size() > (*row)->most) {
        *error = "wrong number of arguments for " + parsed->run.command +
                 " (usage: " + HOST_PROGRAM_NAME + " " + parsed->run.command + " " +
                 (*row)->arguments + ")";
        return false;
    }
    // The help row has no handler, so the command is completed here and returns false like the
    // other texts.
    if (parsed->run.command == "help") {
        if (parsed->run.arguments.empty()) {
            *shown = cli_global_help(app);
            return false;
        }
        const cli_command_row* asked = cli_command_named(parsed->run.arguments[0]);
        if (asked == nullptr) {
            *error = "help: unknown command " + parsed->run.arguments[0];
            return false;
        }
        *shown = cli_command_help(*asked);
        return false;
    }
    // The flag is declared on the app and accepted with any command, so its fit can be judged only
    // now that the command is known.
    if (parsed->run.window && parsed->run.command != "settings") {
        *error = "--window goes with the settings command only";
        return false;
    }
    if (parsed->run.hidden && parsed->run.command != "ls") {
        *error = "--hidden goes with the ls command only";
        return false;
    }
    // arguments[0] exists here because run's row requires exactly one argument and the count has
    // been checked above.
    if (parsed->run.command == "run" && !run_check_program_name(parsed->run.arguments[0], error)) {
        return false;
    }
    return true;
}
