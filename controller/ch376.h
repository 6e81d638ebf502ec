// The emulated WCH CH376 file-manager chip as the emulated computer sees it.
//
// Registers (the plugin maps them to I/O ports):
//   command port, write   a command code; the command starts, or waits for data
//   command port, read    the command-port byte: BOARD 0x7F after a "done"
//                         status, else 0x00; DATASHEET the interrupt line,
//                         0x00 until CMD_GET_STATUS, then 0x80 (the rule in
//                         full: docs/chip.md, "Which chip mode a program needs")
//   data port, write      parameter bytes of the current command
//   data port, read       result bytes of the current command
//
// The chip's FAT volumes are two host directories, one for the SD card (mode 3)
// and one for the USB drive (mode 6). All work happens synchronously inside the
// port call that triggers it; there is no thread, timer or interrupt.
#pragma once

#include "bridge/dos.h"
#include "controller/codes/ch376_chip_modes.h"
#include "controller/codes/ch376_codes.h"
#include "controller/codes/ch376_drives.h"

#include <cstdint>

struct ch376_directory_numbers;

// The DATASHEET mode's opened directory as a byte stream: the entries of a
// "*" listing of it, 32 bytes each, then zero bytes to the end of the sector,
// made by a listing that runs along with the position.
struct ch376_directory_content {
    _DOS_DIR* listing; // null until the content is read, and after a restart
    uint32_t position; // the next byte
    uint32_t entries;  // entries the listing has yielded
    bool ended;        // the listing ran out: `entries` is the whole count
    FatDirInfo entry;  // the entry yielded last (number entries - 1)
};

// The chip's whole state. `context` comes first: the record's address is the
// context of every host file layer call.
struct ch376 {
    DOS_CONTEXT context;
    uint8_t command;     // the last accepted command code
    uint8_t int_status;  // interrupt status, answered by CMD_GET_STATUS
    uint8_t port_status; // what a command-port read returns
    uint8_t usb_mode;    // a drive's mode (3 = SD card, 6 = USB drive), 0 = none
    uint8_t check_value; // answer of CMD_CHECK_EXIST
    uint8_t buffer[CH376_BUFFER_SIZE];
    uint8_t data_length; // bytes waiting to be read, or expected to arrive
    uint8_t data_index;  // next position; 0xFF: length byte not yet delivered
    uint8_t read_phase;  // chunk counter of a byte read, modulo 3
    // The stream windows: while data_index is below one, a data-port read
    // (write) is a plain buffer read (store) at data_index and nothing else.
    // Opened when a result's length byte (a chunk's request length) has been
    // read, closed by every command-port write; 0 is closed.
    uint8_t read_limit;
    uint8_t write_limit;
    // The same windows as the per-byte path reads them: the cursor (a copy of
    // data_index, set where a window opens and moved with it by the stream
    // byte path and by the full accesses of the two stream commands) and the
    // two limits, 32 bits wide, so that a stream byte never has to load back
    // the 8-bit index the byte before it stored.
    uint32_t window_index;
    uint32_t window_read_limit;
    uint32_t window_write_limit;
    uint16_t remaining; // bytes still to transfer in a byte stream
    char* root_lock;    // root of the mounted drive; null when unmounted
    char* current_lock; // current directory; set whenever root_lock is
    _DOS_FILE* open_file;
    _DOS_DIR* enumeration;
    // Each drive's path (CH376_DRIVE_LIST names the field drive_drive_path).
    char* sdcard_drive_path;
    char* usb_drive_path;
    // The stored name arrived after the current directory was last entered:
    // CMD_FILE_ERASE with no file open then erases that name, not the
    // current directory.
    bool fresh_name;
    // BOARD or DATASHEET: a setting of the board, kept across resets.
    ch376_chip_mode chip_mode;
    // The current directory was opened (CMD_FILE_OPEN answered ERR_OPEN_DIR,
    // or CMD_DIR_CREATE entered it) and not closed since: VAR_DISK_STATUS
    // then tells the root or a directory open, and CMD_FILE_CLOSE closes it.
    bool directory_open;
    // A smaller VAR_FILE_SIZE written for the open file: CMD_FILE_CLOSE with
    // the update flag cuts the file to it. Dropped when another file opens.
    bool size_pending;
    uint32_t pending_size;
    // The chip's variables by number, as CMD_WRITE_VAR8 / CMD_WRITE_VAR32
    // left them (32-bit ones little-endian from their number on; a number
    // near the end wraps to the start). All 0 after creation and reset.
    uint8_t variables[CH376_VARIABLE_SPACE];
    // The variable commands' own parameter and result bytes: the chip keeps
    // them apart from its buffer, so a name stored before them stays.
    uint8_t variable_bytes[CH376_VARIABLE_BYTES];
    uint8_t variable_index;  // next parameter or result byte
    uint8_t variable_length; // result bytes waiting; 0 when none
    // The DATASHEET mode's directory numbers (the chip's start clusters) of
    // the directories reached since the mount: 0 the root, from 2 up the
    // others (ch376_directories.cpp); null until the first is needed.
    ch376_directory_numbers* numbers;
    // The current directory's number, VAR_START_CLUSTER with no file open;
    // not known until asked when the directory was entered by its path.
    uint32_t current_number;
    bool current_number_known;
    uint32_t listing_number; // the number of the directory being listed
    // The opened directory read as a file of its entries.
    ch376_directory_content content;
};

ch376* ch376_create(void* user);
void ch376_destroy(ch376* chip);
void ch376_reset(ch376* chip);

// Setting a path drops every handle (the emulated program must mount again).
void ch376_set_drive_path(ch376* chip, ch376_drive drive, const char* path);
const char* ch376_get_drive_path(ch376* chip, ch376_drive drive);
// The same for each drive by name: the controller's interface for callers
// that name the drive (the plugin and the host take the drive as a value).
void ch376_set_sdcard_drive_path(ch376* chip, const char* path);
void ch376_set_usb_drive_path(ch376* chip, const char* path);
const char* ch376_get_sdcard_drive_path(ch376* chip);
const char* ch376_get_usb_drive_path(ch376* chip);

// The chip mode takes effect from the next command on; nothing open is
// dropped. A change of mode starts the command-port byte at the new mode's
// rest (BOARD 0x00, DATASHEET 0x80) and drops a current command that the new
// mode does not accept.
void ch376_set_chip_mode(ch376* chip, ch376_chip_mode mode);
ch376_chip_mode ch376_get_chip_mode(const ch376* chip);

uint8_t ch376_write_command_port(ch376* chip, uint8_t value);
uint8_t ch376_write_data_port(ch376* chip, uint8_t value);
uint8_t ch376_read_command_port(ch376* chip);
uint8_t ch376_read_data_port(ch376* chip);

// The fast path of a byte stream, which a host's port call tries first: a
// data-port read (write) inside a stream window is a plain buffer read
// (store). A byte stream is millions of data-port accesses per file, and
// every byte but the last of a result or chunk needs only the buffer and the
// index; the last changes more (the buffer empties, the chunk completes), so
// a window ends one byte short of it. False outside a window: the full port
// operation then answers, with the same bytes and states either way.
inline bool ch376_read_stream_byte(ch376* chip, uint8_t* value);
inline bool ch376_write_stream_byte(ch376* chip, uint8_t value);

inline bool ch376_read_stream_byte(ch376* chip, uint8_t* value) {
    const uint32_t index = chip->window_index;
    if (index >= chip->window_read_limit) {
        return false;
    }
    const uint32_t next = index + 1;
    *value = chip->buffer[index];
    chip->window_index = next;
    chip->data_index = static_cast<uint8_t>(next);
    return true;
}

inline bool ch376_write_stream_byte(ch376* chip, uint8_t value) {
    const uint32_t index = chip->window_index;
    if (index >= chip->window_write_limit) {
        return false;
    }
    const uint32_t next = index + 1;
    chip->buffer[index] = value;
    chip->window_index = next;
    chip->data_index = static_cast<uint8_t>(next);
    return true;
}
