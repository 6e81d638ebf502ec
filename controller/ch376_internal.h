// The controller's command table and the handlers it dispatches to. Shared by
// the controller's source files only.
#pragma once

#include "controller/ch376.h"

#include <cstdint>

// What a command-port write of an accepted code does besides selecting it.
enum class ch376_on_command : uint8_t {
    select,           // only selects the command; data bytes or reads do the rest
    expect_length,    // data_index = 0xFF: the next read delivers the length byte
    collect,          // data_index = 0: parameter bytes follow
    offset_header,    // data_index = 0 and the write-offset header flag cleared
    collect_variable, // variable_index = 0: a variable's number and value follow
    run,              // the command runs at once
    take_status,      // selects; in the DATASHEET mode the interrupt line goes
                      // high, as the chip's does when the status is taken
};

// What a data-port read answers while the command is current. Each kind has
// its case in ch376_read_data_port; the build refuses a switch that misses
// one.
enum class ch376_on_read : uint8_t {
    buffer_start,    // buffer byte 0, nothing changes
    ic_version,      // CH376_IC_VERSION
    check_value,     // the complement stored by CMD_CHECK_EXIST
    mode_result,     // CMD_RET_SUCCESS when a drive mode is selected
    status,          // int_status, unchanged
    length_prefixed, // length byte, then the buffered bytes
    plain,           // the buffered bytes without a length byte
    request,         // the number of bytes the chip is ready to take
    variable,        // a variable's bytes without a length byte (DATASHEET; the
                     // BOARD mode's file size reads as plain)
};

// Handlers never throw: the port entry points call them last, as tail calls
// that need no frame of their own.
using ch376_run_fn = void (*)(ch376* chip) noexcept;
using ch376_data_fn = void (*)(ch376* chip, uint8_t value) noexcept;

// The chip modes a row is accepted in, one bit per ch376_chip_mode.
constexpr uint8_t ch376_mode_bit(ch376_chip_mode mode) {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(mode));
}
constexpr uint8_t CH376_EVERY_MODE = (1u << CH376_CHIP_MODE_COUNT) - 1;

// One row says everything about a command: nothing else switches on codes.
struct ch376_command_info {
    uint8_t code;  // its name is in CH376_COMMANDS or CH376_DATASHEET_COMMANDS
    uint8_t modes; // the chip modes that accept it (ch376_mode_bit)
    ch376_on_command on_command;
    ch376_run_fn run;   // called at the command write when on_command is run
    ch376_data_fn data; // called for each data-port write; null: ignored
    ch376_on_read read;
};

// The row of a code accepted in the chip's mode, or null for one the mode
// does not recognise.
const ch376_command_info* ch376_find_command(const ch376* chip, uint8_t code);
// The table as it stands, row by row, for checks that classify commands.
size_t ch376_command_count();
const ch376_command_info& ch376_command_at(size_t row);

// Sets int_status and the command-port byte that goes with the status.
void ch376_post(ch376* chip, uint8_t status);
// Ends the enumeration, closes the file, releases both directory locks and
// clears the byte-stream count.
void ch376_release_handles(ch376* chip);
// The current directory becomes a fresh copy of the root; false when the copy
// could not be made, which leaves no current directory.
bool ch376_return_to_root(ch376* chip);
// The current directory becomes `lock` (null: none), whatever it is; the
// number is the caller's to set.
void ch376_set_current_directory(ch376* chip, char* lock);
// Takes a lock as the new current directory. In the DATASHEET mode the
// directory is given its number first: false, with the lock released and
// nothing changed, when it cannot have one.
bool ch376_enter_directory(ch376* chip, char* lock);
// Stores one byte of a fixed-length parameter at data_index; true when it
// completed the parameter. Bytes after the last one are ignored.
inline bool ch376_collect_parameter(ch376* chip, uint8_t value, uint8_t length) {
    if (chip->data_index >= length) {
        return false;
    }
    chip->buffer[chip->data_index++] = value;
    return chip->data_index == length;
}
// The 32-byte directory entry at the start of the buffer.
inline FatDirInfo* ch376_entry_in_buffer(ch376* chip) {
    return reinterpret_cast<FatDirInfo*>(chip->buffer);
}
// The further behaviour of the DATASHEET chip mode applies.
inline bool ch376_datasheet(const ch376* chip) {
    return chip->chip_mode == ch376_chip_mode::datasheet;
}

// data_index while a result's length byte (a chunk's request length) has not
// been read yet.
constexpr uint8_t INDEX_LENGTH_PENDING = 0xFF;

// Buffer bytes 32 to 34 hold the write-offset header behind the entry.
constexpr int WR_OFS_FLAG = 32;
constexpr int WR_OFS_OFFSET = 33;
constexpr int WR_OFS_COUNT = 34;
// Values of the header flag.
constexpr uint8_t WR_OFS_HEADER_AWAITED = 0;
constexpr uint8_t WR_OFS_HEADER_ACCEPTED = 1;

// Disk, directory and file commands.
void ch376_disk_mount(ch376* chip) noexcept;
void ch376_file_open(ch376* chip) noexcept;
void ch376_file_enum_go(ch376* chip) noexcept;
void ch376_file_create(ch376* chip) noexcept;
void ch376_file_erase(ch376* chip) noexcept;
void ch376_dir_create(ch376* chip) noexcept;
void ch376_disk_capacity(ch376* chip) noexcept;
void ch376_disk_query(ch376* chip) noexcept;
void ch376_set_file_name_data(ch376* chip, uint8_t value) noexcept;
void ch376_file_close_data(ch376* chip, uint8_t value) noexcept;
void ch376_get_file_size_data(ch376* chip, uint8_t value) noexcept;

// Byte-stream commands.
void ch376_byte_locate_data(ch376* chip, uint8_t value) noexcept;
void ch376_byte_read_data(ch376* chip, uint8_t value) noexcept;
void ch376_byte_rd_go(ch376* chip) noexcept;
void ch376_byte_write_data(ch376* chip, uint8_t value) noexcept;
void ch376_wr_req_data_data(ch376* chip, uint8_t value) noexcept;
void ch376_byte_wr_go(ch376* chip) noexcept;

// The commands of the chip's variables and its further disk commands (the
// DATASHEET chip mode).
void ch376_reset_all(ch376* chip) noexcept;
void ch376_disk_connect(ch376* chip) noexcept;
void ch376_read_var8_data(ch376* chip, uint8_t value) noexcept;
void ch376_write_var8_data(ch376* chip, uint8_t value) noexcept;
void ch376_write_var32_data(ch376* chip, uint8_t value) noexcept;
// CMD_READ_VAR32 of a variable in the DATASHEET mode: its 4 bytes wait for
// the data port, apart from the buffer.
void ch376_read_var32(ch376* chip, uint8_t number) noexcept;
// A lock on the directory of a drive mode's drive, as the drive's path names
// it now for the host (relative or through links, whatever is mounted); null
// for a mode without a drive or a directory that is not there.
char* ch376_lock_drive(ch376* chip, uint8_t usb_mode);
// Whether the directory of a drive mode is there (CMD_DISK_CONNECT, and
// CMD_SET_USB_MODE's connect status).
bool ch376_drive_present(ch376* chip, uint8_t usb_mode);

// The DATASHEET mode's directories as the chip keeps them
// (ch376_directories.cpp): numbers, the dot names, the directory content.
// The most directory numbers one mount gives; what would need another
// answers CMD_RET_ABORT. Tests lower it to reach the bound.
constexpr uint32_t CH376_DIRECTORY_NUMBERS = 65536;
inline uint32_t ch376_directory_number_limit = CH376_DIRECTORY_NUMBERS;
// The root's number, as on a FAT12/16 volume; the others start above the two
// cluster numbers FAT reserves.
constexpr uint32_t CH376_ROOT_NUMBER = 0;
constexpr uint32_t CH376_FIRST_NUMBER = 2;
// The number of the directory `lock` (the root or beneath it), given now when
// it has none; false when the table is full or the directory is not there.
bool ch376_number_of(ch376* chip, const char* lock, uint32_t* number);
// The number the directory `lock` has already, if any.
bool ch376_known_number(ch376* chip, const char* lock, uint32_t* number);
// The program erased the directory of a number: it names nothing from now on,
// and a directory made there later is another, even on the same inode.
void ch376_retire_number(ch376* chip, uint32_t number);
// The current directory's number; false when it cannot be given one.
bool ch376_current_number(ch376* chip, uint32_t* number);
// A lock on the directory a number was given to, while the number's path
// still leads to that directory (device and inode) beneath the root; null
// for a number this mount never gave, or a directory gone or replaced.
char* ch376_lock_number(ch376* chip, uint32_t number);
// Releases the table: the numbers start anew at the next mount.
void ch376_forget_numbers(ch376* chip);
// The listing entry in `entry`, just yielded by `listing` in the directory of
// number `parent`, given its directory number in the cluster fields (a file
// keeps 0); false when it would need a number past the bound.
bool ch376_number_listed_entry(ch376* chip, const _DOS_DIR* listing, uint32_t parent,
                               FatDirInfo* entry);
// The current directory's number follows a save that renamed it.
void ch376_directory_renamed(ch376* chip, const char* moved);
// What a new mount of the mounted drive keeps: the numbers and the current
// directory's, while the drive's path names the directory mounted (its
// device and inode).
struct ch376_kept_directories {
    ch376_directory_numbers* numbers;
    uint32_t current;
    dev_t device;
    ino_t inode;
    bool kept;
};
// Taken from the chip before the mount releases its handles (nothing in the
// BOARD mode or without a drive)...
ch376_kept_directories ch376_keep_directories(ch376* chip);
// ... and given back once the drive is mounted again, when it is the same
// directory; what is not given back is released.
void ch376_restore_directories(ch376* chip, ch376_kept_directories* kept);
void ch376_drop_kept_directories(ch376_kept_directories* kept);
// CMD_FILE_OPEN and CMD_DIR_CREATE of "." or "..": 1 and 2, 0 for any other
// name. The names are FAT's entries in a subdirectory, so the trimming of a
// trailing dot does not apply to them.
int ch376_dot_name(const char* name);
// Enters the directory a dot name names: "." the current one, ".." its
// parent; the status CMD_FILE_OPEN posts (ERR_MISS_FILE at the root, which
// has neither entry).
uint8_t ch376_open_dot_name(ch376* chip, int dot);
// VAR_START_CLUSTER written: its directory becomes current; 0 is the root,
// and a number that names no directory leaves none.
void ch376_write_start_cluster(ch376* chip, uint32_t number);
// The opened directory's content let go of: at each open (it is read from its
// start) and when the directory closes.
void ch376_end_content(ch376* chip);
// The opened directory closes: its content is read no more.
inline void ch376_close_directory(ch376* chip) {
    chip->directory_open = false;
    if (chip->content.listing != nullptr) {
        ch376_end_content(chip);
    }
}
// Whether the byte-stream commands work on the opened directory's content:
// the DATASHEET mode, a directory opened and no file open.
inline bool ch376_content_open(const ch376* chip) {
    return chip->open_file == nullptr && chip->directory_open &&
           chip->chip_mode == ch376_chip_mode::datasheet;
}
// Up to `count` content bytes from the position into `out`: how many (fewer
// at the end), -1 when the directory could not be read.
int ch376_content_read(ch376* chip, uint8_t* out, int count);
// The content's length; false when the directory could not be read.
bool ch376_content_length(ch376* chip, uint32_t* length);
// Bytes written over the content at the position: true, moving the position,
// when each equals what is there or lies in a cluster field of "." or "..";
// false, changing nothing, for any other byte or one beyond the end.
bool ch376_content_write(ch376* chip, const uint8_t* bytes, int count);

// Directory-entry commands.
void ch376_dir_info_read_data(ch376* chip, uint8_t value) noexcept;
void ch376_wr_ofs_data_data(ch376* chip, uint8_t value) noexcept;
void ch376_dir_info_save(ch376* chip) noexcept;
