// A replayable session of host events against the plugin's entry points, and
// the fixture drive it runs on, shared by the libFuzzer target, the corpus
// generator and the regression tests.
//
// Input format: a sequence of events, in the BOARD chip mode; a session whose
// first byte is FUZZ_DATASHEET_SESSION runs in the DATASHEET mode instead,
// its events following that byte. Each event starts with an opcode byte
// whose low nibble picks the event kind and whose high nibble is a small
// argument; some kinds take further bytes. An event whose bytes run past the
// end of the input is dropped, so every byte string is a valid session.
//
//   kind  bytes            what the host does (WriteIO and ReadIO on the ports)
//   0     op, selector     command-port write: the selector picks a command,
//                          FUZZ_COMMAND_SELECTORS[selector], and a selector
//                          past the table a code no command has
//                          (CH376_UNASSIGNED_COMMAND); with the high nibble 0xF
//                          the selector itself is written. Selectors are only
//                          ever appended to the table, so a selector keeps its
//                          meaning when a command is added, up to the one that
//                          the new command takes
//   1     op, byte         data-port write of the byte
//   2     op               data-port write of FUZZ_PARAMETERS[high nibble]
//   3     op               high nibble + 1 data-port reads
//   4     op, n            n + 1 data-port reads
//   5     op [, byte]      high nibble below 8: ReadIO at FUZZ_PORTS[nibble];
//                          from 8: WriteIO of the byte at FUZZ_PORTS[nibble - 8]
//                          (the command and data ports, the same with high
//                          bits set, and neighbouring ports)
//   6     op, selector     CMD_SET_FILE_NAME with FUZZ_NAMES[selector % count]
//                          and its terminator
//   7     op, n, bytes...  CMD_SET_FILE_NAME with n % 24 raw bytes (no
//                          terminator added)
//   8     op               CMD_RD_USB_DATA0, the length byte, that many reads
//   9     op               CMD_GET_STATUS and one data-port read
//   10    op               high nibble 0: Reset; 1 to 15: the host file layer's
//                          host call that many calls from now fails (EIO), as
//                          a failing disk would make it
//   11    op               ActivatePlugin with FUZZ_ACTIVATE_FLAGS[high nibble]
//   12    op, selector     a choice in the settings view: bit 0 of the
//                          selector picks the chooser (0 SD card, 1 USB), the
//                          rest a path from the fixture's path table; then
//                          GetPrefsPlugin must report the new path
//   13    op               CMD_SET_USB_MODE (bit 4 of op: 0 SD card, 1 USB),
//                          a data read, then CMD_DISK_MOUNT
//   14    op               CMD_WR_REQ_DATA, the request length, then that many
//                          data bytes of a pattern seeded by the high nibble
//   15    op, lo, hi       CMD_BYTE_READ with the count, then fetch and
//                          CMD_BYTE_RD_GO while the status is USB_INT_DISK_READ
//                          (at most FUZZ_MAX_READ_STEPS chunks)
//
// The fixture: a base directory (the process's working directory while a
// session runs) holding the drive directory and a canary directory beside it.
// The drive holds files, a subdirectory, a FIFO, links inside the drive, and
// links that lead outside it (to the canary, to a canary file, to the base,
// and a dangling one whose target would land in the base). After each session
// the fixture checks that nothing outside the drive was read, written,
// created or changed, that the working directory is the base again, and that
// the session left no descriptor open. Reads of foreign ports must leave the
// host's byte as it was.
#pragma once

#include "controller/codes/ch376_chip_modes.h"
#include "controller/codes/ch376_codes.h"
#include "plugin/zentrixmod.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum fuzz_event_kind : uint8_t {
    FUZZ_COMMAND = 0,
    FUZZ_DATA = 1,
    FUZZ_DATA_PARAMETER = 2,
    FUZZ_READ_SHORT = 3,
    FUZZ_READ_LONG = 4,
    FUZZ_PORT = 5,
    FUZZ_NAME = 6,
    FUZZ_NAME_RAW = 7,
    FUZZ_FETCH = 8,
    FUZZ_STATUS = 9,
    FUZZ_RESET = 10,
    FUZZ_ACTIVATE = 11,
    FUZZ_DRIVE_PATH = 12,
    FUZZ_MOUNT = 13,
    FUZZ_WRITE_BLOCK = 14,
    FUZZ_READ_FILE = 15,
};

// The first byte of a session in the DATASHEET chip mode. As an event it
// would arm a host-call fault 15 calls ahead; no committed seed of the BOARD
// mode begins with it.
constexpr uint8_t FUZZ_DATASHEET_SESSION = 0xFA;

constexpr uint8_t FUZZ_KIND_MASK = 0x0F;
constexpr int FUZZ_ARGUMENT_SHIFT = 4;
constexpr uint8_t FUZZ_FLAG_BIT = 0x10;
// Port events from this argument on are writes.
constexpr uint8_t FUZZ_PORT_WRITE_FROM = 8;
// A command event with this argument writes its selector as a raw code.
constexpr uint8_t FUZZ_RAW_COMMAND = 0x0F;
constexpr int FUZZ_RAW_NAME_LIMIT = 24;
constexpr int FUZZ_MAX_READ_STEPS = 64;
// The inotify queue is drained this often during a session, so that a long
// session cannot overflow it and hide an event.
constexpr int FUZZ_POLL_INTERVAL = 128;

// The command of each selector, fixed for good (fuzz_tables.cpp); every
// accepted command has one.
extern const uint8_t FUZZ_COMMAND_SELECTORS[];
extern const size_t FUZZ_COMMAND_SELECTOR_COUNT;
// The command a selector picks; CH376_UNASSIGNED_COMMAND past the table.
uint8_t fuzz_selected_command(uint8_t selector);
// The selector of a code; -1 for a code that has none.
int fuzz_command_selector(uint8_t code);
// Data bytes that mean something to some command: modes, the size probe,
// write-offset ranges, counts.
extern const uint8_t FUZZ_PARAMETERS[16];
// Port numbers the host may pass to WriteIO and ReadIO.
extern const uint32_t FUZZ_PORTS[8];
// Activation flags: only the low byte counts.
extern const uint32_t FUZZ_ACTIVATE_FLAGS[16];
// Names a program would send: fixture names, wildcards, paths that try to
// leave the drive, and odd forms.
extern const char* const FUZZ_NAMES[];
extern const size_t FUZZ_NAME_COUNT;

// The fixture drive's file BIG.BIN: more bytes than three chunks of a read.
constexpr size_t FUZZ_BIG_FILE_SIZE = 600;

// Fixture paths that a drive-path change may select; all lie inside the drive
// directory or name nothing, so that whatever is mounted, the canary stays
// outside it.
enum fuzz_drive_path : uint8_t {
    FUZZ_PATH_DRIVE,          // the drive, absolute
    FUZZ_PATH_DRIVE_SLASH,    // the drive with a trailing slash
    FUZZ_PATH_DRIVE_RELATIVE, // "drive/", relative to the base
    FUZZ_PATH_SUBDIRECTORY,   // the drive's SUB directory
    FUZZ_PATH_DEEP,           // SUB/DEEP, an empty directory
    FUZZ_PATH_FILE,           // a regular file of the drive
    FUZZ_PATH_MISSING,        // a name that does not exist
    FUZZ_PATH_EMPTY,          // ""
    FUZZ_PATH_COUNT,
};

// The fixture's state for one process.
struct fuzz_fixture {
    std::string base;   // canonical; the working directory during sessions
    std::string drive;  // base/drive
    std::string canary; // base/canary
    std::string paths[FUZZ_PATH_COUNT];
    int inotify_fd; // watches the base, the canary tree and the drive
    int base_watch;
    int canary_watches[2];
    // Watches on the drive's directories, for changes only: a session that
    // changed nothing in the drive leaves it as it is for the next one.
    int drive_watches[3];
    bool drive_changed;
    // Where a first violation is kept until the session ends; empty: none.
    std::string violation;
    // The canary tree as it was laid out, compared after each session.
    std::vector<std::string> canary_snapshot;
    // The host mutex the settings view's choosers take.
    pthread_mutex_t host_mutex;
    // The process's descriptors when the session under way began.
    std::vector<int> descriptors_before;
};

// Creates the base directory below `parent` (or TMPDIR) and lays out the
// canary and the drive; false when the host refuses.
bool fuzz_fixture_setup(fuzz_fixture* fixture, const char* parent);
// Removes the base directory and everything in it.
void fuzz_fixture_teardown(fuzz_fixture* fixture);
// Puts the drive back as the fixture laid it out (when a session changed it)
// and forgets past events.
bool fuzz_fixture_restore(fuzz_fixture* fixture);
// Reads pending inotify events; a forbidden one is kept as the violation.
void fuzz_fixture_poll(fuzz_fixture* fixture);
// The violation after a session (events, canary tree, base listing, working
// directory), or an empty string.
std::string fuzz_fixture_check(fuzz_fixture* fixture);

// Creates a plugin instance with the fixture's drive paths as tool types, in
// the session's chip mode, plays the events, deletes the instance and its
// settings view, and checks that every descriptor it opened is closed again.
// Returns the violation of the session, or an empty string.
std::string fuzz_run_session(fuzz_fixture* fixture, const uint8_t* data, size_t size);
// The same in two halves, for a session whose events are made as it runs
// (the corpus generator's): the instance in the chip mode (null when it
// cannot be made), and its end with the session's violation.
PluginRecord* fuzz_session_begin(fuzz_fixture* fixture,
                                 ch376_chip_mode mode = CH376_DEFAULT_CHIP_MODE);
std::string fuzz_session_end(fuzz_fixture* fixture, PluginRecord* record);

// Plays the events on an existing instance (the caller owns it).
void fuzz_play_events(fuzz_fixture* fixture, PluginRecord* record, const uint8_t* data,
                      size_t size);

// The numbers of the process's open descriptors, in order.
std::vector<int> fuzz_open_descriptors();
