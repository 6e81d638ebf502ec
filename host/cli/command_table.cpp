// The command table.
#include "host/cli/command_table.h"

#include "host/drive/drive_commands.h"

#include <vector>

namespace {

// An optional argument, empty when it is not given.
std::string argument_at(const std::vector<std::string>& arguments, size_t index) {
    // The parser has checked the count against the row's least and most before a handler gets the
    // words, so an index past the end means an optional word left out, not an error. For "get
    // README.TXT" the vector holds one word: index 1 fails 1 < 1 and the empty string is returned,
    // where arguments[1] would read beyond the vector.
    return index < arguments.size() ? arguments[index] : std::string();
}

// Each row is filled by position, in the order of cli_command_row's members; the last two are the
// host runner and the drive runner, with null for the one not used. cli_parse enforces the two
// counts, so a handler may index arguments below its least count without a test. A handler lambda
// must capture nothing, or it would not convert to the pointer a constexpr row holds. Texts follow
// the help's joins: a description ends without a full stop, because cli_command_help adds one, and
// non-empty details end with a newline.
constexpr cli_command_row COMMANDS[] = {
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
         // PATTERN is optional (least is 0), so the word goes through argument_at: a plain "ls"
         // comes with an empty vector, and arguments[0] would read outside it.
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
         // NAME is certain to be there, as least is 1; HOSTFILE may be missing. "get
         // DOCS/NOTES.TXT" passes an empty second name and leaves the choice of the default to
         // drive_get, while "get DOCS/NOTES.TXT notes.txt" passes notes.txt.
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
         // The order is the reverse of get's: the host file comes first and the name on the drive
         // second. Both are plain strings, so swapping them would still compile.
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
         // The row allows no arguments (0 to 0), which is why the lambda leaves its vector
         // unnamed.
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
    for (const cli_command_row& row : COMMANDS) {
        // Equal bounds are valid and mean an exact count, as mv's 2 and 2. With least 2 and most
        // 1, cli_parse would refuse every count, since each number is either below 2 or above 1,
        // and the command could not be run at all.
        if (row.least > row.most) {
            return false;
        }
    }
    return true;
}
// The check runs while compiling, so a row with its bounds swapped stops the build instead of
// turning up as a usage error. It needs COMMANDS to stay constexpr.
static_assert(commands_take_ranges(), "every command takes a range of arguments");

} // namespace

// The span refers to the static table and copies nothing, so rows reached through it stay valid
// for the whole run. cli_parse relies on this when it keeps pointers to them and hands one to its
// caller.
std::span<const cli_command_row> cli_commands() {
    return COMMANDS;
}

// A search from the top that compares the characters exactly: "put" finds its row, "PUT" finds
// none. The first match wins, so a second row of the same name would be out of reach here.
const cli_command_row* cli_command_named(const std::string& name) {
    for (const cli_command_row& row : COMMANDS) {
        if (name == row.name) {
            // This is the address of the row in the table, which holds only because the loop
            // variable is a reference; with a copy it would point at a local that is gone after
            // the return.
            return &row;
        }
    }
    // Callers must test for null before they use the row. cli_parse does so for "help foo", which
    // it answers with an "unknown command" error.
    return nullptr;
}
