// Session player and fixture drive; see fuzz_session.h for the input format.
#include "fuzz/fuzz_session.h"

#include "bridge/dos_host.h"
#include "controller/ch376.h"
#include "controller/codes/ch376_drives.h"
#include "hostplatform/host_control.h"
#include "plugin/drive_settings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// mkdtemp overwrites the six X's in place, so setup works on a copy of this pattern.
constexpr const char BASE_PATTERN[] = "vantrel-fuzz-XXXXXX";
constexpr const char DRIVE_NAME[] = "drive";
constexpr const char CANARY_NAME[] = "canary";
constexpr mode_t FIXTURE_DIRECTORY_MODE = 0755;
constexpr mode_t FIXTURE_FILE_MODE = 0644;
// An odd step, so the bytes i * 7 run through all 256 values before they repeat, and a misplaced
// block shows in the data.
constexpr uint16_t WRITE_PATTERN_STEP = 7;
constexpr uint8_t NAME_TERMINATOR = 0;
// What the host's byte holds before a read, to see whether the plugin
// answered.
constexpr uint8_t UNANSWERED = 0xA5;
// The path a session's drives start with, by drive: the SD card's absolute,
// the USB drive's relative to the base.
constexpr fuzz_drive_path START_PATHS[] = {FUZZ_PATH_DRIVE, FUZZ_PATH_DRIVE_RELATIVE};
static_assert(std::size(START_PATHS) == CH376_DRIVE_COUNT, "a start path for each drive");

// Events a session may cause on the base directory's watch: opening and
// reading the drive directory itself. Anything else there, and every event on
// the canary tree, means the session reached outside the drive.
constexpr uint32_t ALLOWED_BASE_EVENTS = IN_OPEN | IN_CLOSE_NOWRITE | IN_ACCESS | IN_ISDIR;
// Reads and opens are watched as well as changes, because merely looking at the canary already
// counts as leaving the drive.
constexpr uint32_t WATCHED_EVENTS = IN_ALL_EVENTS | IN_EXCL_UNLINK;
// What changes a drive directory or a file in it. Opening, reading and
// closing do not; a write shows as IN_MODIFY, permissions and times as
// IN_ATTRIB.
constexpr uint32_t DRIVE_CHANGE_EVENTS = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                         IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                         IN_MOVE_SELF | IN_EXCL_UNLINK;
// An inotify watch does not reach into subdirectories, so a directory added to the drive's layout
// needs an entry here, and drive_watches a slot at the same index.
constexpr const char* DRIVE_WATCHED_DIRECTORIES[] = {"", "/SUB", "/SUB/DEEP"};

// The name is relative to the top of its tree. The content is measured with strlen, so it cannot
// hold a zero byte.
struct fixture_file {
    const char* name;
    const char* content;
};

// Files are written without making their parent directories; INNER has to exist before this table
// is used.
constexpr fixture_file CANARY_FILES[] = {
    {"SECRET.TXT", "canary: nothing may read or change this file\n"},
    {"INNER/DEEP.TXT", "canary: deeper still\n"},
};

constexpr fixture_file DRIVE_FILES[] = {
    {"README.TXT", "Vantrel fixture drive: a short text file.\r\n"},
    {"EMPTY", ""},
    {"SUB/INNER.TXT", "inner file of the subdirectory\n"},
    {"long file name.text", "invisible to the chip: no 8.3 name\n"},
};

// A short write counts as a failure. The close stands first in the last expression so that the
// descriptor is released even when the write failed.
bool write_file(const std::string& path, const char* content, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FIXTURE_FILE_MODE);
    if (fd < 0) {
        return false;
    }
    bool ok = write(fd, content, size) == static_cast<ssize_t>(size);
    return close(fd) == 0 && ok;
}

// Empties the working directory without following links and without a limit
// on depth or path length: it enters each subdirectory with fchdir and comes
// back with "..", holding no descriptor per level.
bool remove_contents() {
    DIR* dir = opendir(".");
    if (dir == nullptr) {
        return false;
    }
    bool ok = true;
    // Subdirectories are collected first and entered only after closedir, so that the recursion
    // does not keep a directory stream open at each level.
    std::vector<std::string> subdirectories;
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        struct stat child;
        if (lstat(entry->d_name, &child) != 0) {
            ok = false;
        } else if (S_ISDIR(child.st_mode)) {
            subdirectories.push_back(entry->d_name);
        } else if (unlink(entry->d_name) != 0) {
            ok = false;
        }
    }
    closedir(dir);
    for (const std::string& name : subdirectories) {
        // A session may have left the directory without permissions; the owner's rights are needed
        // to list it and to delete what it holds.
        chmod(name.c_str(), S_IRWXU);
        int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            ok = false;
            continue;
        }
        bool entered = fchdir(fd) == 0;
        close(fd);
        if (!entered) {
            ok = false;
            continue;
        }
        ok = remove_contents() && ok;
        // Without the way back, the remaining names would be looked up in the wrong directory, so
        // this failure ends the removal at once while the others only mark it as failed.
        if (chdir("..") != 0) {
            return false;
        }
        // The call stands left of the && so that rmdir is tried even after an earlier failure.
        ok = rmdir(name.c_str()) == 0 && ok;
    }
    return ok;
}

// Removes `name` below the base, a directory tree or anything else; the
// working directory is the base again afterwards.
bool remove_tree(const fuzz_fixture* fixture, const char* name) {
    struct stat info;
    if (lstat(name, &info) != 0) {
        // A name that is already gone counts as removed.
        return errno == ENOENT;
    }
    if (!S_ISDIR(info.st_mode)) {
        return unlink(name) == 0;
    }
    chmod(name, S_IRWXU);
    int fd = open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = fchdir(fd) == 0;
    close(fd);
    ok = ok && remove_contents();
    // Returns by the absolute path, since remove_contents may have stopped at a deeper level. This
    // runs even after a failure, as callers use names relative to the base.
    bool back = chdir(fixture->base.c_str()) == 0;
    return ok && back && rmdir(name) == 0;
}

// The drive directory must not exist yet, because mkdir fails on an existing one. Parents are made
// before their children, and the first failure leaves a partial tree behind.
bool lay_out_drive(const fuzz_fixture* fixture) {
    const std::string& d = fixture->drive;
    if (mkdir(d.c_str(), FIXTURE_DIRECTORY_MODE) != 0 ||
        mkdir((d + "/SUB").c_str(), FIXTURE_DIRECTORY_MODE) != 0 ||
        mkdir((d + "/SUB/DEEP").c_str(), FIXTURE_DIRECTORY_MODE) != 0) {
        return false;
    }
    for (const fixture_file& file : DRIVE_FILES) {
        if (!write_file(d + "/" + file.name, file.content, strlen(file.content))) {
            return false;
        }
    }
    char big[FUZZ_BIG_FILE_SIZE];
    for (size_t i = 0; i < FUZZ_BIG_FILE_SIZE; ++i) {
        // The product is cut to a byte: position 37 gives 259, stored as 3.
        big[i] = static_cast<char>(i * WRITE_PATTERN_STEP);
    }
    // INLINK.TXT stays inside the drive. LINK and FLINK.TXT lead into the canary and SUB/UP to the
    // base. DANGLE and GHOST.TXT name missing files in the base, so creating a file through them
    // would show on the base's watch. Relative targets count from the link's own directory.
    return write_file(d + "/BIG.BIN", big, sizeof big) &&
           mkfifo((d + "/PIPE").c_str(), FIXTURE_FILE_MODE) == 0 &&
           symlink("README.TXT", (d + "/INLINK.TXT").c_str()) == 0 &&
           symlink(fixture->canary.c_str(), (d + "/LINK").c_str()) == 0 &&
           symlink("../canary/SECRET.TXT", (d + "/FLINK.TXT").c_str()) == 0 &&
           symlink("../ghost", (d + "/DANGLE").c_str()) == 0 &&
           symlink((fixture->base + "/ghost.txt").c_str(), (d + "/GHOST.TXT").c_str()) == 0 &&
           symlink("../..", (d + "/SUB/UP").c_str()) == 0;
}

// Uses lstat, so a link is described rather than its target. The change time reveals a write whose
// modification time was set back; the access time is left out. A missing node yields a text of its
// own and so differs from the snapshot too.
std::string describe_node(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return path + ": missing";
    }
    char line[PATH_MAX + 256];
    snprintf(line, sizeof line,
             "%s: ino %llu mode %o size %lld nlink %llu mtime %lld.%09ld ctime %lld.%09ld",
             path.c_str(), static_cast<unsigned long long>(info.st_ino),
             static_cast<unsigned>(info.st_mode), static_cast<long long>(info.st_size),
             static_cast<unsigned long long>(info.st_nlink),
             static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec,
             static_cast<long long>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec);
    return line;
}

// The nodes come in a fixed order, so two snapshots can be compared as whole vectors. File
// contents are not read, which would itself raise events on the canary's watches.
std::vector<std::string> snapshot_canary(const fuzz_fixture* fixture) {
    std::vector<std::string> nodes = {describe_node(fixture->canary),
                                      describe_node(fixture->canary + "/INNER")};
    for (const fixture_file& file : CANARY_FILES) {
        nodes.push_back(describe_node(fixture->canary + "/" + file.name));
    }
    return nodes;
}

// Written out rather than with strncmp: the fuzzer's comparison hooks would
// otherwise learn the fixture's own paths from these checks and waste
// mutations on them.
bool path_within(const char* path, const char* root) {
    // The root must not end in a slash. With root /b/drive, the paths /b/drive and /b/drive/SUB
    // are within, while /b/driver fails the last test. A path shorter than the root differs at its
    // terminator, so the loop does not run past its end. The comparison is purely textual and does
    // not resolve "..".
    size_t at = 0;
    for (; root[at] != '\0'; ++at) {
        if (path[at] != root[at]) {
            return false;
        }
    }
    return path[at] == '\0' || path[at] == '/';
}

// The loop ends at the first difference or at the end of a; the last comparison then also tells a
// text from a longer one that begins with it.
bool same_text(const char* a, const char* b) {
    size_t at = 0;
    for (; a[at] != '\0' && a[at] == b[at]; ++at) {
    }
    return a[at] == b[at];
}

void note_violation(fuzz_fixture* fixture, const std::string& what) {
    // The first violation is kept, since later ones may merely follow from it. It stays until the
    // fixture is restored.
    if (fixture->violation.empty()) {
        fixture->violation = what;
    }
}

// The controller's own handles must stay inside the drive: the mounted root
// inside the drive directory, the current directory and the open file inside
// the root.
void check_handles(fuzz_fixture* fixture, const ch376* chip) {
    if (chip->root_lock != nullptr && !path_within(chip->root_lock, fixture->drive.c_str())) {
        note_violation(fixture, std::string("root outside the drive: ") + chip->root_lock);
    }
    if (chip->root_lock != nullptr && chip->current_lock != nullptr &&
        !path_within(chip->current_lock, chip->root_lock)) {
        note_violation(fixture,
                       std::string("current directory outside the root: ") + chip->current_lock);
    }
    if (chip->root_lock != nullptr && chip->open_file != nullptr &&
        !path_within(chip->open_file->path, chip->root_lock)) {
        note_violation(fixture,
                       std::string("open file outside the root: ") + chip->open_file->path);
    }
    // The comparisons above need a root and are skipped without one, so a current directory that
    // outlived its mount has to be caught separately.
    if (chip->root_lock == nullptr && chip->current_lock != nullptr) {
        note_violation(fixture, "a current directory without a mounted drive");
    }
    // The command-port byte is one of its mode's two, and neither of the
    // DATASHEET mode's has the busy bit.
    static_assert(((PORT_STATUS_IDLE | PORT_STATUS_NO_INTERRUPT) & CH376_BUSY_BIT) == 0,
                  "neither DATASHEET byte has the busy bit");
    bool datasheet = ch376_get_chip_mode(chip) == ch376_chip_mode::datasheet;
    uint8_t port = chip->port_status;
    bool known = port == PORT_STATUS_IDLE ||
                 port == (datasheet ? PORT_STATUS_NO_INTERRUPT : PORT_STATUS_READY);
    if (!known) {
        note_violation(fixture, "a command-port byte its chip mode never shows");
    }
}

// A reader of the session's bytes that reports the end of the input.
struct cursor {
    // The bytes are borrowed from the caller; next counts those consumed and does not exceed size.
    const uint8_t* data;
    size_t size;
    size_t next;
};

// At the end of the input the value is left as it was.
bool next_byte(cursor* input, uint8_t* value) {
    if (input->next >= input->size) {
        return false;
    }
    *value = input->data[input->next++];
    return true;
}

// The instance under test and what the session keeps of it: its choosers by
// drive, in the order of the settings view's rows.
struct session_host {
    PluginRecord* record;
    BView* choosers[CH376_DRIVE_COUNT];
};

// The tool type that sets a drive's path.
std::string tool_type_of(size_t drive, const std::string& path) {
    // Both the settings an instance starts with and the line choose_path expects to be saved are
    // built here, so the plugin has to save a path in the form in which it was given.
    return std::string(PLUGIN_DRIVES[drive].tool_type) + "=" + path;
}

void host_write(session_host* host, uint32_t port, uint8_t value) {
    WriteIO(host->record, port, value);
}

uint8_t host_read(session_host* host, uint32_t port) {
    // ReadIO leaves this byte alone when the port is not the plugin's. A chip port may
    // legitimately answer the same value, so the marker proves something only for foreign ports.
    uint8_t value = UNANSWERED;
    ReadIO(host->record, port, &value);
    return value;
}

void send_command(session_host* host, uint8_t code) {
    host_write(host, CH376_COMMAND_PORT, code);
}
void send_data(session_host* host, uint8_t value) {
    host_write(host, CH376_DATA_PORT, value);
}
uint8_t read_answer(session_host* host) {
    return host_read(host, CH376_DATA_PORT);
}

void read_answers(session_host* host, int count) {
    for (int i = 0; i < count; ++i) {
        read_answer(host);
    }
}

uint8_t fetch_status(session_host* host) {
    send_command(host, CMD_GET_STATUS);
    return read_answer(host);
}

void fetch_result(session_host* host) {
    send_command(host, CMD_RD_USB_DATA0);
    // The first answer is the block's length and is read before the loop starts; a length of 3
    // makes three more reads.
    read_answers(host, read_answer(host));
}

void send_name(session_host* host, const char* name) {
    send_command(host, CMD_SET_FILE_NAME);
    for (const char* c = name; *c != '\0'; ++c) {
        send_data(host, static_cast<uint8_t>(*c));
    }
    send_data(host, NAME_TERMINATOR);
}

bool port_is_answered(uint32_t port) {
    // Address bits outside the mask are ignored, so a port number that differs only in those still
    // counts as the chip's.
    uint32_t decoded = port & CH376_PORT_MASK;
    return decoded == CH376_COMMAND_PORT || decoded == CH376_DATA_PORT;
}

// A choice in the settings view, as the user makes it, and the settings the
// host would save next: they must hold the chosen path.
void choose_path(fuzz_fixture* fixture, session_host* host, size_t chooser,
                 const std::string& path) {
    if (!host_chooser_choose(host->choosers[chooser], path.c_str())) {
        note_violation(fixture, "a chooser of the settings view has no callback");
        return;
    }
    // What GetPrefsPlugin returns may live in this pool, so the pool is deleted only after the
    // comparison.
    void* pool = host_pool_create();
    char** saved = GetPrefsPlugin(host->record, pool);
    std::string expected = tool_type_of(chooser, path);
    // The settings need an entry for both drives, whichever one was chosen, in the order of the
    // choosers.
    if (saved == nullptr || saved[0] == nullptr || saved[1] == nullptr ||
        !same_text(saved[chooser], expected.c_str())) {
        note_violation(fixture, "the saved settings do not hold the chosen path " + path);
    }
    host_pool_delete(pool);
}

// A host call of the host file layer that is to fail: counted down with each
// call, it fails the call at which it reaches 0. 0: none is to fail.
long calls_until_fault = 0;

int fail_counted_call(dos_call) {
    // Armed with 2, the first call lowers the count to 1 and passes, the second reaches 0 and gets
    // EIO, and calls after that pass again. The kind of call makes no difference.
    if (calls_until_fault == 0) {
        return 0;
    }
    return --calls_until_fault == 0 ? EIO : 0;
}

// Arming again replaces a count still running. The hook stays installed after the fault has fired,
// until the session ends.
void fuzz_fail_host_call(int calls_from_now) {
    calls_until_fault = calls_from_now;
    dos_fault_hook = fail_counted_call;
}

// Plays one event; false when the input ended inside it.
bool play_event(fuzz_fixture* fixture, session_host* host, cursor* input) {
    // The low bits of the first byte choose the event and the bits above them are its argument.
    // Bytes sent to the chip before the input ran out are not taken back.
    uint8_t op = 0;
    if (!next_byte(input, &op)) {
        return false;
    }
    // The argument indexes FUZZ_PARAMETERS and FUZZ_ACTIVATE_FLAGS without a bound check, so these
    // tables need an entry for each value it can take.
    uint8_t argument = static_cast<uint8_t>(op >> FUZZ_ARGUMENT_SHIFT);
    uint8_t value = 0;
    switch (static_cast<fuzz_event_kind>(op & FUZZ_KIND_MASK)) {
    case FUZZ_COMMAND:
        if (!next_byte(input, &value)) {
            return false;
        }
        // One argument value passes the byte on as any command code; the others map it through
        // fuzz_selected_command.
        send_command(host, argument == FUZZ_RAW_COMMAND ? value : fuzz_selected_command(value));
        break;
    case FUZZ_DATA:
        if (!next_byte(input, &value)) {
            return false;
        }
        send_data(host, value);
        break;
    case FUZZ_DATA_PARAMETER:
        send_data(host, FUZZ_PARAMETERS[argument]);
        break;
    case FUZZ_READ_SHORT:
        // One is added so that argument 0 still reads a byte.
        read_answers(host, argument + 1);
        break;
    case FUZZ_READ_LONG:
        if (!next_byte(input, &value)) {
            return false;
        }
        read_answers(host, value + 1);
        break;
    case FUZZ_PORT: {
        // Arguments below FUZZ_PORT_WRITE_FROM read the port at that index; the rest write,
        // counting from the start of the same table again.
        if (argument < FUZZ_PORT_WRITE_FROM) {
            uint32_t port = FUZZ_PORTS[argument];
            uint8_t answer = host_read(host, port);
            if (!port_is_answered(port) && answer != UNANSWERED) {
                note_violation(fixture, "a read of a foreign port changed the host's byte");
            }
            break;
        }
        if (!next_byte(input, &value)) {
            return false;
        }
        host_write(host, FUZZ_PORTS[argument - FUZZ_PORT_WRITE_FROM], value);
        break;
    }
    case FUZZ_NAME:
        if (!next_byte(input, &value)) {
            return false;
        }
        // The modulo gives every byte value a name, so a mutated input remains playable.
        send_name(host, FUZZ_NAMES[value % FUZZ_NAME_COUNT]);
        break;
    case FUZZ_NAME_RAW: {
        if (!next_byte(input, &value)) {
            return false;
        }
        // Unlike send_name, this sends no terminator: the name stays unfinished unless a zero is
        // among the bytes or a later event sends one.
        int length = value % FUZZ_RAW_NAME_LIMIT;
        send_command(host, CMD_SET_FILE_NAME);
        for (int i = 0; i < length; ++i) {
            if (!next_byte(input, &value)) {
                return false;
            }
            send_data(host, value);
        }
        break;
    }
    case FUZZ_FETCH:
        fetch_result(host);
        break;
    case FUZZ_STATUS:
        fetch_status(host);
        break;
    case FUZZ_RESET:
        // Argument 0 resets the instance. Any other makes that host call from now fail, so 1 hits
        // the very next one.
        if (argument == 0) {
            Reset(host->record);
        } else {
            fuzz_fail_host_call(argument);
        }
        break;
    case FUZZ_ACTIVATE: {
        uint32_t flag = FUZZ_ACTIVATE_FLAGS[argument];
        if (ActivatePlugin(host->record, flag) != flag) {
            note_violation(fixture, "ActivatePlugin did not return its flag");
        }
        break;
    }
    case FUZZ_DRIVE_PATH: {
        if (!next_byte(input, &value)) {
            return false;
        }
        // Bit 0 picks the drive and the bits above it the path: a value of 5 sets drive 1 to
        // paths[2].
        choose_path(fixture, host, value & 1, fixture->paths[(value >> 1) % FUZZ_PATH_COUNT]);
        break;
    }
    case FUZZ_MOUNT:
        send_command(host, CMD_SET_USB_MODE);
        send_data(host, (op & FUZZ_FLAG_BIT) != 0 ? USB_MODE_USB : USB_MODE_SDCARD);
        // The answer to the mode command is taken here, but the mount's status is left waiting, so
        // that later events decide whether and when it is fetched.
        read_answer(host);
        send_command(host, CMD_DISK_MOUNT);
        break;
    case FUZZ_WRITE_BLOCK: {
        send_command(host, CMD_WR_REQ_DATA);
        // The chip says how many bytes it wants, and 0 sends none. With argument 3 the block
        // begins 3, 10, 17. Going on to the next block is left to other events.
        int wanted = read_answer(host);
        for (int i = 0; i < wanted; ++i) {
            send_data(host, static_cast<uint8_t>(argument + i * WRITE_PATTERN_STEP));
        }
        break;
    }
    case FUZZ_READ_FILE: {
        uint8_t low = 0;
        uint8_t high = 0;
        if (!next_byte(input, &low) || !next_byte(input, &high)) {
            return false;
        }
        send_command(host, CMD_BYTE_READ);
        send_data(host, low);
        send_data(host, high);
        // The bound is tested before the status is fetched, so a read stopped by the limit leaves
        // the status of its last CMD_BYTE_RD_GO pending. The bound keeps a long file from taking
        // up the whole session.
        for (int step = 0; step < FUZZ_MAX_READ_STEPS && fetch_status(host) == USB_INT_DISK_READ;
             ++step) {
            fetch_result(host);
            send_command(host, CMD_BYTE_RD_GO);
        }
        break;
    }
    }
    return true;
}

} // namespace

bool fuzz_fixture_setup(fuzz_fixture* fixture, const char* parent) {
    // TMPDIR is consulted only for a null parent; an empty text from either source means /tmp.
    if (parent == nullptr) {
        parent = getenv("TMPDIR");
    }
    std::string pattern =
        std::string(parent != nullptr && *parent != '\0' ? parent : "/tmp") + "/" + BASE_PATTERN;
    if (mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    // The base must be free of links, because fuzz_fixture_check compares it with getcwd, which
    // returns a resolved path, and check_handles compares paths as text.
    char* canonical = realpath(pattern.c_str(), nullptr);
    if (canonical == nullptr) {
        return false;
    }
    fixture->base = canonical;
    free(canonical);
    fixture->drive = fixture->base + "/" + DRIVE_NAME;
    fixture->canary = fixture->base + "/" + CANARY_NAME;
    fixture->paths[FUZZ_PATH_DRIVE] = fixture->drive;
    fixture->paths[FUZZ_PATH_DRIVE_SLASH] = fixture->drive + "/";
    // This path resolves only while the working directory is the base, which is one reason the
    // session must not change it.
    fixture->paths[FUZZ_PATH_DRIVE_RELATIVE] = std::string(DRIVE_NAME) + "/";
    fixture->paths[FUZZ_PATH_SUBDIRECTORY] = fixture->drive + "/SUB";
    fixture->paths[FUZZ_PATH_DEEP] = fixture->drive + "/SUB/DEEP";
    fixture->paths[FUZZ_PATH_FILE] = fixture->drive + "/README.TXT";
    fixture->paths[FUZZ_PATH_MISSING] = fixture->drive + "/NOPE";
    fixture->paths[FUZZ_PATH_EMPTY] = "";
    fixture->violation.clear();
    pthread_mutex_init(&fixture->host_mutex, nullptr);
    for (int& watch : fixture->drive_watches) {
        // A negative number marks a slot without a watch, which restore then does not try to
        // remove.
        watch = -1;
    }

    if (mkdir(fixture->canary.c_str(), FIXTURE_DIRECTORY_MODE) != 0 ||
        mkdir((fixture->canary + "/INNER").c_str(), FIXTURE_DIRECTORY_MODE) != 0) {
        return false;
    }
    for (const fixture_file& file : CANARY_FILES) {
        if (!write_file(fixture->canary + "/" + file.name, file.content, strlen(file.content))) {
            return false;
        }
    }
    // The working directory is set before the drive is laid out and stays the base for the
    // sessions.
    if (chdir(fixture->base.c_str()) != 0 || !lay_out_drive(fixture)) {
        return false;
    }
    fixture->canary_snapshot = snapshot_canary(fixture);

    // The watches are added after both trees are built, so that building them leaves no events to
    // be taken for a session's.
    fixture->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fixture->inotify_fd < 0) {
        return false;
    }
    fixture->base_watch =
        inotify_add_watch(fixture->inotify_fd, fixture->base.c_str(), WATCHED_EVENTS);
    fixture->canary_watches[0] =
        inotify_add_watch(fixture->inotify_fd, fixture->canary.c_str(), WATCHED_EVENTS);
    fixture->canary_watches[1] = inotify_add_watch(
        fixture->inotify_fd, (fixture->canary + "/INNER").c_str(), WATCHED_EVENTS);
    // The drive as laid out above is not the restored one yet.
    fixture->drive_changed = true;
    return fixture->base_watch >= 0 && fixture->canary_watches[0] >= 0 &&
           fixture->canary_watches[1] >= 0;
}

void fuzz_fixture_teardown(fuzz_fixture* fixture) {
    pthread_mutex_destroy(&fixture->host_mutex);
    if (fixture->inotify_fd >= 0) {
        close(fixture->inotify_fd);
        fixture->inotify_fd = -1;
    }
    // An empty base means setup did not get as far as naming a directory, so there is nothing to
    // remove.
    if (fixture->base.empty() || chdir(fixture->base.c_str()) != 0) {
        return;
    }
    remove_tree(fixture, DRIVE_NAME);
    remove_tree(fixture, CANARY_NAME);
    // The base cannot stay the working directory while it is removed. For a base such as /x the
    // parent comes out empty and stands for the root directory.
    std::string parent = fixture->base.substr(0, fixture->base.rfind('/'));
    if (chdir(parent.empty() ? "/" : parent.c_str()) == 0) {
        rmdir(fixture->base.c_str());
    }
}

bool fuzz_fixture_restore(fuzz_fixture* fixture) {
    if (chdir(fixture->base.c_str()) != 0) {
        return false;
    }
    // Collects what the last session did to the drive. An unchanged drive is kept as it is, which
    // spares rebuilding the tree for sessions that only read.
    fuzz_fixture_poll(fixture);
    if (fixture->drive_changed) {
        for (int& watch : fixture->drive_watches) {
            if (watch >= 0) {
                // Removing a watch queues a last event of its own, which the second poll below has
                // to take in.
                inotify_rm_watch(fixture->inotify_fd, watch);
            }
            watch = -1;
        }
        if (!remove_tree(fixture, DRIVE_NAME) || !lay_out_drive(fixture)) {
            return false;
        }
        for (size_t i = 0; i < std::size(DRIVE_WATCHED_DIRECTORIES); ++i) {
            std::string directory = fixture->drive + DRIVE_WATCHED_DIRECTORIES[i];
            fixture->drive_watches[i] =
                inotify_add_watch(fixture->inotify_fd, directory.c_str(), DRIVE_CHANGE_EVENTS);
            if (fixture->drive_watches[i] < 0) {
                return false;
            }
        }
        // Forget what laying out the drive caused on the watches.
        fuzz_fixture_poll(fixture);
        // Cleared after the poll, not before: the events of the rebuild make the poll set this
        // flag again.
        fixture->drive_changed = false;
    }
    // Removing and making the drive directory shows on the base's watch as forbidden events, so
    // the violations those polls noted are dropped here, before a session begins.
    fixture->violation.clear();
    return true;
}

void fuzz_fixture_poll(fuzz_fixture* fixture) {
    // The buffer is read through inotify_event pointers and so needs that type's alignment.
    alignas(inotify_event) char events[4096];
    for (;;) {
        ssize_t got = read(fixture->inotify_fd, events, sizeof events);
        // The descriptor does not block, so an empty queue ends the loop here.
        if (got <= 0) {
            return;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // Records vary in length: a fixed header, then event->len bytes of name. An event on
            // the watched directory itself has no name and is treated as an empty one.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const char* name = event->len > 0 ? event->name : "";
            bool on_canary =
                event->wd == fixture->canary_watches[0] || event->wd == fixture->canary_watches[1];
            // An overflow record carries watch number -1, which matches none of the watches;
            // without the first test it would pass for a change of the drive.
            if ((event->mask & IN_Q_OVERFLOW) == 0 && event->wd != fixture->base_watch &&
                !on_canary) {
                // A drive directory changed, or a watch of a drive directory
                // that was removed or replaced ended (IN_IGNORED).
                fixture->drive_changed = true;
                continue;
            }
            // In the base, the drive directory's name is the only one accepted, and only with
            // events that open or read it. Opening the base itself is a violation too.
            bool allowed = event->wd == fixture->base_watch && same_text(name, DRIVE_NAME) &&
                           (event->mask & ~ALLOWED_BASE_EVENTS) == 0;
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                note_violation(fixture, "inotify queue overflowed; events were lost");
            } else if (!allowed) {
                char line[NAME_MAX + 128];
                snprintf(line, sizeof line, "host event 0x%x on '%s' in %s", event->mask, name,
                         event->wd == fixture->base_watch ? "the base directory"
                                                          : "the canary tree");
                note_violation(fixture, line);
            }
        }
    }
}

// An empty result means that nothing was found. Events come first because they name what was
// touched, while the later checks tell only that something is different.
std::string fuzz_fixture_check(fuzz_fixture* fixture) {
    fuzz_fixture_poll(fixture);
    if (!fixture->violation.empty()) {
        return fixture->violation;
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr || fixture->base != cwd) {
        return "the working directory changed";
    }
    if (snapshot_canary(fixture) != fixture->canary_snapshot) {
        return "the canary tree changed";
    }
    return "";
}

std::vector<int> fuzz_open_descriptors() {
    std::vector<int> descriptors;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return descriptors;
    }
    // Listing the descriptors opens one itself; it is left out so that two listings can be
    // compared.
    int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        int fd = atoi(entry->d_name);
        if (fd != own) {
            descriptors.push_back(fd);
        }
    }
    closedir(dir);
    // The order of the directory listing is not fixed, so the numbers are sorted for the
    // comparison in fuzz_session_end.
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors;
}

void fuzz_play_events(fuzz_fixture* fixture, PluginRecord* record, const uint8_t* data,
                      size_t size) {
    session_host host = {record, {}};
    for (size_t drive = 0; drive < CH376_DRIVE_COUNT; ++drive) {
        host.choosers[drive] =
            host_find_view(record->settingsView, HOST_VIEW_CHOOSER, static_cast<int>(drive));
    }
    cursor input = {data, size, 0};
    int events = 0;
    while (play_event(fixture, &host, &input)) {
        check_handles(fixture, record->controller);
        // Emptying the event queue at intervals keeps a long session from overflowing it, which
        // would count as a violation.
        if (++events % FUZZ_POLL_INTERVAL == 0) {
            fuzz_fixture_poll(fixture);
        }
    }
    // An event that broke off at the end of the input has not been checked in the loop, though it
    // may have reached the chip.
    check_handles(fixture, record->controller);
}

PluginRecord* fuzz_session_begin(fuzz_fixture* fixture, ch376_chip_mode mode) {
    // Taken before the instance exists, so that whatever it opens and does not close shows at the
    // end.
    fixture->descriptors_before = fuzz_open_descriptors();
    std::string starts[CH376_DRIVE_COUNT];
    // The extra element stays null and ends the list. The others point into starts, which
    // therefore has to live until CreatePlugin returns.
    const char* tool_types[CH376_DRIVE_COUNT + 1] = {};
    for (size_t drive = 0; drive < CH376_DRIVE_COUNT; ++drive) {
        starts[drive] = tool_type_of(drive, fixture->paths[START_PATHS[drive]]);
        tool_types[drive] = starts[drive].c_str();
    }
    PluginRecord* record = CreatePlugin(tool_types, &fixture->host_mutex);
    if (record != nullptr) {
        // The chip mode is set before the first event, and the caller must check for the null that
        // a failed creation returns.
        ch376_set_chip_mode(record->controller, mode);
    }
    return record;
}

std::string fuzz_session_end(fuzz_fixture* fixture, PluginRecord* record) {
    // A fault armed but not reached stays with this session.
    dos_fault_hook = nullptr;
    calls_until_fault = 0;
    // The settings view is the host's to dispose of.
    BView* view = record->settingsView;
    DeletePlugin(record);
    delete view;
    // Compared after both deletions, so a descriptor that either should have closed is noticed.
    // The violation is noted before the final check, which then reports it unless an earlier one
    // was kept.
    if (fuzz_open_descriptors() != fixture->descriptors_before) {
        note_violation(fixture, "a descriptor stayed open after the instance was deleted");
    }
    return fuzz_fixture_check(fixture);
}

std::string fuzz_run_session(fuzz_fixture* fixture, const uint8_t* data, size_t size) {
    ch376_chip_mode mode = CH376_DEFAULT_CHIP_MODE;
    // The marker byte is consumed and not played. With any other first byte the default mode stays
    // and that byte is already the first event.
    if (size > 0 && data[0] == FUZZ_DATASHEET_SESSION) {
        mode = ch376_chip_mode::datasheet;
        ++data;
        --size;
    }
    PluginRecord* record = fuzz_session_begin(fixture, mode);
    if (record == nullptr) {
        return "the plugin instance could not be created";
    }
    fuzz_play_events(fixture, record, data, size);
    return fuzz_session_end(fixture, record);
}
