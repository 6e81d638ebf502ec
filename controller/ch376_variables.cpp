// The chip's variables and its further disk commands, accepted in the
// DATASHEET chip mode only: CMD_RESET_ALL, CMD_DISK_CONNECT and the variable
// commands CMD_READ_VAR8 / CMD_WRITE_VAR8 (also the datasheet's retry
// setting, VAR_RETRY_TIMES) and CMD_READ_VAR32 / CMD_WRITE_VAR32.
//
// Variables (numbers of the chip maker's CH376INC.H):
//   VAR_DISK_STATUS     8-bit, computed from the chip's state: DEF_DISK_DISCONN
//                       without the selected drive's directory, DEF_DISK_CONNECT
//                       before the mount, DEF_DISK_READY after it, then
//                       DEF_DISK_OPEN_ROOT / _DIR / _FILE for what is open
//   VAR_FILE_SIZE       32-bit, the open file's size (CMD_GET_FILE_SIZE reads
//                       it); a smaller value written is the size CMD_FILE_CLOSE
//                       with the update flag cuts the file to
//   VAR_CURRENT_OFFSET  32-bit, the open file's position (0 without one), or
//                       the opened directory's content position
//   VAR_START_CLUSTER   32-bit, with a file open 0; else the current
//                       directory's number (0 the root), and writing a number
//                       makes its directory current (ch376_directories.cpp)
//   any other number    plain chip RAM: kept as written and read back, 0 after
//                       creation, a reset and CMD_RESET_ALL
//
// Writes to the computed variables change nothing: the state they are made
// of moves through the file and stream commands. The variable commands post
// no status, as the chip answers them at once, without an interrupt; their
// parameters and results pass through bytes of their own, never the buffer
// (a name stored before them stays), and the results come straight off the
// data port (no length byte).
//
// Not emulated: what the chip's own variables mean for a FAT volume (sector
// numbers, clusters, the SD bus width, the retry behaviour): a host directory
// has none of them, so they are only kept.
#include "controller/ch376_internal.h"

namespace {

constexpr uint8_t VAR8_WRITE_BYTES = 2;  // number, value
constexpr uint8_t VAR32_WRITE_BYTES = 5; // number, 4 value bytes
constexpr uint8_t VAR8_LENGTH = 1;
constexpr uint8_t VAR32_LENGTH = 4;

// A variable's byte in the chip's RAM; numbers wrap within one byte.
uint8_t& variable_byte(ch376* chip, unsigned number) {
    return chip->variables[number % CH376_VARIABLE_SPACE];
}

uint32_t plain_var32(ch376* chip, uint8_t number) {
    uint32_t value = 0;
    for (unsigned i = VAR32_LENGTH; i-- > 0;) {
        value = value << 8 | variable_byte(chip, number + i);
    }
    return value;
}

// What the chip's disk status variable holds for the state it is in.
uint8_t disk_status(ch376* chip) {
    if (chip->root_lock == nullptr) {
        return ch376_drive_present(chip, chip->usb_mode) ? DEF_DISK_CONNECT : DEF_DISK_DISCONN;
    }
    if (chip->open_file != nullptr) {
        return DEF_DISK_OPEN_FILE;
    }
    if (!chip->directory_open) {
        return DEF_DISK_READY;
    }
    return system_is_root_dir(&chip->context, chip->current_lock, chip->root_lock)
               ? DEF_DISK_OPEN_ROOT
               : DEF_DISK_OPEN_DIR;
}

// The open file's position, 0 without a file or when the host cannot tell;
// the opened directory's content has a position of its own.
uint32_t current_offset(ch376* chip) {
    if (ch376_content_open(chip)) {
        return chip->content.position;
    }
    uint32_t position = 0;
    if (chip->open_file == nullptr ||
        !system_file_position(&chip->context, chip->open_file, &position)) {
        return 0;
    }
    return position;
}

// The start cluster of the open object: a file has none here, a directory its
// number.
uint32_t start_cluster(ch376* chip) {
    uint32_t number = 0;
    if (chip->open_file != nullptr || !ch376_current_number(chip, &number)) {
        return 0;
    }
    return number;
}

void put_result(ch376* chip, uint32_t value, uint8_t length) {
    for (uint8_t i = 0; i < length; ++i) {
        chip->variable_bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    chip->variable_length = length;
    chip->variable_index = 0;
}

// One byte of a variable write's number and value; true when it completed
// them. Bytes after the last one are ignored.
bool collect_variable(ch376* chip, uint8_t value, uint8_t length) {
    if (chip->variable_index >= length) {
        return false;
    }
    chip->variable_bytes[chip->variable_index++] = value;
    return chip->variable_index == length;
}

// The open file's size as VAR_FILE_SIZE holds it: a smaller size written is
// the size the file will have. Without a file all ones; false when the host
// cannot tell an open file's size.
bool file_size_variable(ch376* chip, uint32_t* size) {
    *size = CH376_NO_FILE_SIZE;
    if (chip->open_file == nullptr) {
        return true;
    }
    if (!system_file_size(&chip->context, chip->open_file, size)) {
        return false;
    }
    if (chip->size_pending && chip->pending_size < *size) {
        *size = chip->pending_size;
    }
    return true;
}

} // namespace

// The chip's full reset: everything closed, no drive mode, nothing mounted and
// its variables back to their reset values, as after power-on; the board's
// settings (the paths, the chip mode) stay.
void ch376_reset_all(ch376* chip) noexcept {
    ch376_reset(chip);
}

// The chip reports whether a drive is attached to the selected mode's port:
// here, whether that drive's directory is there.
void ch376_disk_connect(ch376* chip) noexcept {
    ch376_post(chip,
               ch376_drive_present(chip, chip->usb_mode) ? USB_INT_SUCCESS : USB_INT_DISCONNECT);
}

// The variable number selects the byte that the next data read answers.
void ch376_read_var8_data(ch376* chip, uint8_t number) noexcept {
    uint8_t value = number == VAR_DISK_STATUS ? disk_status(chip) : variable_byte(chip, number);
    put_result(chip, value, VAR8_LENGTH);
}

// The number, then the value: stored in the chip's RAM (VAR_RETRY_TIMES is
// the datasheet's retry setting), except over the computed disk status.
void ch376_write_var8_data(ch376* chip, uint8_t value) noexcept {
    if (!collect_variable(chip, value, VAR8_WRITE_BYTES)) {
        return;
    }
    uint8_t number = chip->variable_bytes[0];
    if (number != VAR_DISK_STATUS) {
        variable_byte(chip, number) = chip->variable_bytes[1];
    }
}

void ch376_read_var32(ch376* chip, uint8_t number) noexcept {
    uint32_t value = 0;
    switch (number) {
    case VAR_FILE_SIZE:
        if (!file_size_variable(chip, &value)) {
            ch376_post(chip, CMD_RET_ABORT);
            return;
        }
        put_result(chip, value, VAR32_LENGTH);
        ch376_post(chip, USB_INT_SUCCESS);
        return;
    case VAR_CURRENT_OFFSET:
        value = current_offset(chip);
        break;
    case VAR_START_CLUSTER:
        value = start_cluster(chip);
        break;
    default:
        value = plain_var32(chip, number);
        break;
    }
    put_result(chip, value, VAR32_LENGTH);
}

// The size comes straight off the data port after the selector byte; without
// an open file the chip reports all ones. The code is the chip's
// CMD_READ_VAR32 with the file size's number: the DATASHEET mode reads every
// other variable too, the BOARD mode takes that number alone, into the buffer.
void ch376_get_file_size_data(ch376* chip, uint8_t value) noexcept {
    if (ch376_datasheet(chip)) {
        ch376_read_var32(chip, value);
        return;
    }
    uint32_t size = 0;
    if (value != CH376_FILE_SIZE_KEY || !file_size_variable(chip, &size)) {
        ch376_post(chip, CMD_RET_ABORT);
        return;
    }
    fat_put32(chip->buffer, size);
    chip->data_length = VAR32_LENGTH;
    chip->data_index = 0;
    ch376_post(chip, USB_INT_SUCCESS);
}

// The number, then four value bytes, little-endian. A file size below the
// open file's own is what the update flag of CMD_FILE_CLOSE cuts it to, as
// the chip maker's examples shorten a file; the offset is the stream's own.
void ch376_write_var32_data(ch376* chip, uint8_t value) noexcept {
    if (!collect_variable(chip, value, VAR32_WRITE_BYTES)) {
        return;
    }
    uint8_t number = chip->variable_bytes[0];
    uint32_t written = fat_get32(chip->variable_bytes + 1);
    if (number == VAR_CURRENT_OFFSET) {
        return;
    }
    if (number == VAR_START_CLUSTER) {
        ch376_write_start_cluster(chip, written);
        return;
    }
    if (number == VAR_FILE_SIZE) {
        uint32_t size = 0;
        if (chip->open_file != nullptr &&
            system_file_size(&chip->context, chip->open_file, &size)) {
            chip->size_pending = written < size;
            chip->pending_size = written;
        }
        return;
    }
    for (unsigned i = 0; i < VAR32_LENGTH; ++i) {
        variable_byte(chip, number + i) = chip->variable_bytes[1 + i];
    }
}
