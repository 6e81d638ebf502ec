// The help texts.
#include "host/cli/help.h"

#include "host/run/run_output.h"

#include <CLI/CLI.hpp>

// The extern declaration in help.h gives this constant external linkage, which a const at
// namespace scope otherwise lacks; cli_parse also uses it as the CLI::App description.
const char CLI_ABOUT[] = R"(usage: vantrel-host [OPTIONS] COMMAND [ARGUMENTS]

Loads the Vantrel plugin, creates its instance with the saved settings, runs
COMMAND, and saves the plugin's settings when it ends. Everything the drive
commands do goes through the board's I/O ports 0xFE80 (data) and 0xFE81
(command), as software in the emulated computer would.
)";

namespace {

constexpr char NAMES[] = R"(Names on the drive are 8.3 and upper case (lower case is raised); paths
with '/' are walked one directory at a time from the root.
)";

constexpr char EXIT_STATUS[] =
    R"(Exit status: 0 when the command succeeded ('run': the program's exit byte),
1 when it failed, 2 for a usage error.
)";

// Where the descriptions of the help text start.
constexpr size_t HELP_COLUMN = 23;

// One entry of the help's lists: the name, then the description from
// HELP_COLUMN on, each of its lines indented there.
void help_entry(std::string* text, const std::string& name, const std::string& description) {
    std::string line = "  " + name;
    // "  cat NAME" has 10 characters and gets 13 spaces to reach column 23. "  --chip-mode
    // board|datasheet" has 29, already past the column, so it gets two spaces; there the unsigned
    // subtraction would wrap to a huge count.
    line.append(line.size() + 2 > HELP_COLUMN ? 2 : HELP_COLUMN - line.size(), ' ');
    *text += line;
    for (char c : description) {
        *text += c;
        // Only line breaks inside the text are followed by an indent, so a description ending in a
        // newline would leave a line of blanks.
        if (c == '\n') {
            text->append(HELP_COLUMN, ' ');
        }
    }
    *text += '\n';
}

} // namespace

std::string cli_global_help(const CLI::App& app) {
    std::string text = CLI_ABOUT;
    text += "\nCommands:\n";
    for (const cli_command_row& row : cli_commands()) {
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
        // "-h,--help" becomes "-h, --help". The search resumes two places on, past the comma and
        // the space just inserted.
        for (size_t comma = name.find(','); comma != std::string::npos;
             comma = name.find(',', comma + 2)) {
            name.insert(comma + 1, 1, ' ');
        }
        // Flags have no type name and are listed by name alone.
        if (!option->get_type_name().empty()) {
            name += ' ';
            name += option->get_type_name();
        }
        help_entry(&text, name, option->get_description());
    }
    return text + "\n" + EXIT_STATUS;
}

std::string cli_command_help(const cli_command_row& row) {
    std::string text = std::string("usage: ") + HOST_PROGRAM_NAME + " [OPTIONS] " + row.name;
    if (*row.arguments != '\0') {
        text += std::string(" ") + row.arguments;
    }
    std::string description = row.description;
    // Works on a copy: the table keeps the lower-case start that the command list shows.
    if (description[0] >= 'a' && description[0] <= 'z') {
        description[0] = static_cast<char>(description[0] - 'a' + 'A');
    }
    text += "\n\n" + description + ".\n";
    if (*row.details != '\0') {
        text += std::string("\n") + row.details;
    }
    text += std::string("\nExample:\n  ") + row.example + "\n\nThe options are in '" +
            HOST_PROGRAM_NAME + " --help'.\n";
    return text;
}
