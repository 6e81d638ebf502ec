// The CH376 record, its lifecycle, the four port operations and the command
// table.
//
// Port protocol:
//   command write   port_status = 0x00, then the code's row of the table decides:
//                   select it, prepare the buffer index, or run the command
//   data write      handed to the current command's data handler
//   data read       answered by the current command's read kind
//   command read    port_status (0x7F after a "done" status, else 0x00)
//
// Not emulated: the serial and SPI interfaces, USB host mode towards real
// devices, sector-level commands (CMD_DISK_READ and friends), long file names,
// and the timing of the real chip: every command has finished, and posted its
// status, when the port write returns. The interrupt line exists only as the
// command-port byte.
#include "ch376_internal.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace {

constexpr uint8_t PLAIN_READ_PAST_END = 0xFF;

// The record's path field of each drive, in the order of CH376_DRIVES.
#define DRIVE_PATH_FIELD(drive, ...) &ch376::drive##_drive_path,
constexpr char* ch376::*DRIVE_PATHS[] = {CH376_DRIVE_LIST(DRIVE_PATH_FIELD)};
#undef DRIVE_PATH_FIELD
static_assert(std::size(DRIVE_PATHS) == CH376_DRIVE_COUNT);

char** drive_path_slot(ch376* chip, ch376_drive drive) {
    return &(chip->*DRIVE_PATHS[static_cast<size_t>(drive)]);
}

// The complement is stored whatever the byte: the chip answers ~b for a probe b.
void check_exist_data(ch376* chip, uint8_t value) noexcept {
    chip->check_value = static_cast<uint8_t>(~value);
}

// Selecting a mode drops every handle; the following read tells whether the
// mode is one the board has a drive for (3: SD card, 6: USB drive). Nothing
// is posted.
void set_usb_mode_data(ch376* chip, uint8_t value) noexcept {
    ch376_release_handles(chip);
    chip->usb_mode = ch376_drive_of_mode(value) != nullptr ? value : 0;
}

using on = ch376_on_command;
using rd = ch376_on_read;

// Rows are made by the kind of their command write, so that every row is
// whole: a command that runs at its write has a run function (and its data
// port ignores bytes), one that collects parameter bytes has a data handler;
// only the commands that select themselves may have no data handler.
constexpr ch376_command_info runs(uint8_t code, ch376_run_fn run) {
    return {code, on::run, run, nullptr, rd::buffer_start};
}
constexpr ch376_command_info collects(uint8_t code, ch376_data_fn data, ch376_on_read read) {
    return {code, on::collect, nullptr, data, read};
}
constexpr ch376_command_info collects_after_header(uint8_t code, ch376_data_fn data,
                                                   ch376_on_read read) {
    return {code, on::offset_header, nullptr, data, read};
}
constexpr ch376_command_info selects(uint8_t code, ch376_data_fn data, ch376_on_read read) {
    return {code, on::select, nullptr, data, read};
}
constexpr ch376_command_info selects_with_length(uint8_t code, ch376_data_fn data,
                                                 ch376_on_read read) {
    return {code, on::expect_length, nullptr, data, read};
}
// A missing function is refused where the row is written.
ch376_command_info runs(uint8_t code, std::nullptr_t) = delete;
ch376_command_info collects(uint8_t code, std::nullptr_t, ch376_on_read read) = delete;
ch376_command_info collects_after_header(uint8_t code, std::nullptr_t, ch376_on_read read) = delete;

// clang-format off
constexpr ch376_command_info COMMANDS[] = {
    selects(CMD_GET_IC_VER, nullptr, rd::ic_version),
    selects(CMD_CHECK_EXIST, check_exist_data, rd::check_value),
    selects(CMD_GET_FILE_SIZE, ch376_get_file_size_data, rd::plain),
    selects(CMD_SET_USB_MODE, set_usb_mode_data, rd::mode_result),
    selects(CMD_GET_STATUS, nullptr, rd::status),
    selects_with_length(CMD_RD_USB_DATA0, nullptr, rd::length_prefixed),
    selects_with_length(CMD_WR_REQ_DATA, ch376_wr_req_data_data, rd::request),
    collects_after_header(CMD_WR_OFS_DATA, ch376_wr_ofs_data_data, rd::buffer_start),
    collects(CMD_SET_FILE_NAME, ch376_set_file_name_data, rd::buffer_start),
    runs(CMD_DISK_MOUNT, ch376_disk_mount),
    runs(CMD_FILE_OPEN, ch376_file_open),
    runs(CMD_FILE_ENUM_GO, ch376_file_enum_go),
    runs(CMD_FILE_CREATE, ch376_file_create),
    runs(CMD_FILE_ERASE, ch376_file_erase),
    selects(CMD_FILE_CLOSE, ch376_file_close_data, rd::buffer_start),
    collects(CMD_DIR_INFO_READ, ch376_dir_info_read_data, rd::buffer_start),
    runs(CMD_DIR_INFO_SAVE, ch376_dir_info_save),
    collects(CMD_BYTE_LOCATE, ch376_byte_locate_data, rd::buffer_start),
    collects(CMD_BYTE_READ, ch376_byte_read_data, rd::buffer_start),
    runs(CMD_BYTE_RD_GO, ch376_byte_rd_go),
    collects(CMD_BYTE_WRITE, ch376_byte_write_data, rd::buffer_start),
    runs(CMD_BYTE_WR_GO, ch376_byte_wr_go),
    runs(CMD_DISK_CAPACITY, ch376_disk_capacity),
    runs(CMD_DISK_QUERY, ch376_disk_query),
    runs(CMD_DIR_CREATE, ch376_dir_create),
};
// clang-format on

// One row per accepted command of the codes header, in its order.
constexpr bool rows_match_the_codes() {
    if (std::size(COMMANDS) != CH376_COMMAND_COUNT) {
        return false;
    }
    for (size_t row = 0; row < std::size(COMMANDS); ++row) {
        if (COMMANDS[row].code != CH376_COMMANDS[row].code) {
            return false;
        }
    }
    return true;
}
static_assert(rows_match_the_codes());

// Row number + 1 of every code, 0 for an unrecognised one: one table look-up
// per command write.
constexpr std::array<uint8_t, 256> COMMAND_INDEX = [] {
    std::array<uint8_t, 256> index{};
    for (size_t row = 0; row < std::size(COMMANDS); ++row) {
        index[COMMANDS[row].code] = static_cast<uint8_t>(row + 1);
    }
    return index;
}();

// The table row of an accepted code, for checks at compile time.
constexpr const ch376_command_info& command_row(uint8_t code) {
    return COMMANDS[COMMAND_INDEX[code] - 1];
}

// The bytes straight from the data port. An index at or past the length (the
// 0xFF "length pending" marker included) answers 0xFF and stays inside the
// buffer. The buffer empties as the last byte leaves, so a result can be
// fetched only once.
uint8_t read_plain(ch376* chip) {
    if (chip->data_length == 0) {
        return 0;
    }
    if (chip->data_index >= chip->data_length) {
        return PLAIN_READ_PAST_END;
    }
    uint8_t value = chip->buffer[chip->data_index++];
    if (chip->data_index == chip->data_length) {
        chip->data_length = 0;
    }
    return value;
}

// The length byte first, then the bytes as a plain read gives them.
uint8_t read_length_prefixed(ch376* chip) {
    if (chip->data_length != 0 && chip->data_index == INDEX_LENGTH_PENDING) {
        chip->data_index = 0;
        chip->read_limit = static_cast<uint8_t>(chip->data_length - 1);
        return chip->data_length;
    }
    return read_plain(chip);
}

// The chip tells how many bytes it will take, once; further reads answer 0xFF.
uint8_t read_request(ch376* chip) {
    if (chip->data_length == 0) {
        return 0;
    }
    if (chip->data_index == INDEX_LENGTH_PENDING) {
        chip->data_index = 0;
        chip->write_limit = static_cast<uint8_t>(chip->data_length - 1);
        return chip->data_length;
    }
    return PLAIN_READ_PAST_END;
}

// The new path is copied before the old one is freed: the caller may hand in
// the very string the slot holds. Without memory for the copy the old path
// stays, so the drive never loses its path.
void replace_path(ch376* chip, char** slot, const char* path) {
    ch376_release_handles(chip);
    char* copy = system_clone_string(path != nullptr ? path : "");
    if (copy == nullptr) {
        return;
    }
    system_free_mem(*slot);
    *slot = copy;
}

// Everything a reset forgets goes back to its state at creation: the record
// starts again from a value-initialised one, and only what the chip's RAM
// keeps is carried over. A new field is therefore reset unless it is named
// here.
void start_over(ch376* chip) {
    static_assert(PORT_STATUS_IDLE == 0, "a value-initialised record has an idle command port");
    ch376 kept{};
    kept.context = chip->context;
    kept.check_value = chip->check_value;
    kept.read_phase = chip->read_phase;
    std::memcpy(kept.buffer, chip->buffer, sizeof kept.buffer);
    for (char* ch376::*path : DRIVE_PATHS) {
        kept.*path = chip->*path;
    }
    kept.fresh_name = chip->fresh_name;
    kept.chip_mode = chip->chip_mode;
    *chip = kept;
}

} // namespace

const ch376_command_info* ch376_find_command(uint8_t code) {
    uint8_t row = COMMAND_INDEX[code];
    return row == 0 ? nullptr : &COMMANDS[row - 1];
}

size_t ch376_command_count() {
    return std::size(COMMANDS);
}

const ch376_command_info& ch376_command_at(size_t row) {
    return COMMANDS[row];
}

void ch376_post(ch376* chip, uint8_t status) {
    chip->int_status = status;
    chip->port_status = ch376_status_signals_ready(status) ? PORT_STATUS_READY : PORT_STATUS_IDLE;
}

// Only handles that are held are handed back, so that a mode byte with nothing
// open stays a port access that never reaches the host file layer.
void ch376_release_handles(ch376* chip) {
    chip->remaining = 0;
    if (chip->enumeration != nullptr) {
        system_finish_examine_directory(&chip->context, chip->enumeration);
        chip->enumeration = nullptr;
    }
    if (chip->open_file != nullptr) {
        system_file_close(&chip->context, chip->open_file);
        chip->open_file = nullptr;
    }
    if (chip->root_lock != nullptr) {
        system_unmount_root(&chip->context);
        system_release_directory_lock(&chip->context, chip->root_lock);
        chip->root_lock = nullptr;
    }
    if (chip->current_lock != nullptr) {
        system_release_directory_lock(&chip->context, chip->current_lock);
        chip->current_lock = nullptr;
    }
}

ch376* ch376_create(void* user) {
    // Every field starts as zero: no command, no status, an idle command
    // port, no mode, an empty buffer, nothing held. check_value is left open
    // by the hardware model; zero keeps every run reproducible.
    auto* chip = system_new_record<ch376>();
    if (chip == nullptr) {
        return nullptr;
    }
    if (!system_init_context(&chip->context, user)) {
        system_free_mem(chip);
        return nullptr;
    }
    bool copied = true;
    for (const ch376_drive_info& drive : CH376_DRIVES) {
        char** slot = drive_path_slot(chip, drive.drive);
        *slot = system_clone_string(drive.initial_path);
        copied = copied && *slot != nullptr;
    }
    if (!copied) {
        for (char* ch376::*path : DRIVE_PATHS) {
            system_free_mem(chip->*path);
        }
        system_clean_context(&chip->context);
        system_free_mem(chip);
        return nullptr;
    }
    return chip;
}

void ch376_destroy(ch376* chip) {
    if (chip == nullptr) {
        return;
    }
    ch376_release_handles(chip);
    for (char* ch376::*path : DRIVE_PATHS) {
        system_free_mem(chip->*path);
    }
    system_clean_context(&chip->context);
    system_free_mem(chip);
}

// A reset forgets the USB mode, the command and the statuses but keeps the drive
// paths, the chip mode, check_value, read_phase and the buffer content, as the
// chip's RAM and the board's setting do.
void ch376_reset(ch376* chip) {
    ch376_release_handles(chip);
    start_over(chip);
}

void ch376_set_drive_path(ch376* chip, ch376_drive drive, const char* path) {
    replace_path(chip, drive_path_slot(chip, drive), path);
}

const char* ch376_get_drive_path(ch376* chip, ch376_drive drive) {
    return *drive_path_slot(chip, drive);
}

void ch376_set_sdcard_drive_path(ch376* chip, const char* path) {
    ch376_set_drive_path(chip, ch376_drive::sdcard, path);
}

void ch376_set_usb_drive_path(ch376* chip, const char* path) {
    ch376_set_drive_path(chip, ch376_drive::usb, path);
}

const char* ch376_get_sdcard_drive_path(ch376* chip) {
    return ch376_get_drive_path(chip, ch376_drive::sdcard);
}

const char* ch376_get_usb_drive_path(ch376* chip) {
    return ch376_get_drive_path(chip, ch376_drive::usb);
}

void ch376_set_chip_mode(ch376* chip, ch376_chip_mode mode) {
    chip->chip_mode = mode;
}

ch376_chip_mode ch376_get_chip_mode(const ch376* chip) {
    return chip->chip_mode;
}

uint8_t ch376_write_command_port(ch376* chip, uint8_t value) {
    chip->port_status = PORT_STATUS_IDLE;
    chip->read_limit = 0;
    chip->write_limit = 0;
    // The chip latches the complement of whatever follows CMD_CHECK_EXIST, a
    // second command byte included.
    if (chip->command == CMD_CHECK_EXIST) {
        chip->check_value = static_cast<uint8_t>(~value);
    }
    const ch376_command_info* info = ch376_find_command(value);
    if (info == nullptr) {
        // Unknown codes abort but keep the previous command answering reads.
        chip->int_status = CMD_RET_ABORT;
        return 0;
    }
    chip->command = value;
    switch (info->on_command) {
    case ch376_on_command::select:
        break;
    case ch376_on_command::expect_length:
        chip->data_index = INDEX_LENGTH_PENDING;
        break;
    case ch376_on_command::collect:
        chip->data_index = 0;
        break;
    case ch376_on_command::offset_header:
        chip->data_index = 0;
        chip->buffer[WR_OFS_FLAG] = WR_OFS_HEADER_AWAITED;
        break;
    case ch376_on_command::run:
        info->run(chip);
        break;
    }
    return 0;
}

// The bytes of a file write arrive one data-port write each, 16 million for
// 16 MiB: they go straight to their handler, without the table look-up that
// every other data write takes. The table row says the same.
static_assert(command_row(CMD_WR_REQ_DATA).data == ch376_wr_req_data_data);

uint8_t ch376_write_data_port(ch376* chip, uint8_t value) {
    if (chip->command == CMD_WR_REQ_DATA) {
        ch376_wr_req_data_data(chip, value);
        return 0;
    }
    const ch376_command_info* info = ch376_find_command(chip->command);
    if (info != nullptr && info->data != nullptr) {
        info->data(chip, value);
    }
    return 0;
}

uint8_t ch376_read_command_port(ch376* chip) {
    return chip->port_status;
}

// Likewise every byte of a file read, a listing entry or any other buffered
// result is one data-port read of CMD_RD_USB_DATA0, and drivers fetch the
// interrupt status with CMD_GET_STATUS after every command that posts one.
static_assert(command_row(CMD_RD_USB_DATA0).read == ch376_on_read::length_prefixed);
static_assert(command_row(CMD_GET_STATUS).read == ch376_on_read::status);

uint8_t ch376_read_data_port(ch376* chip) {
    if (chip->command == CMD_RD_USB_DATA0) {
        return read_length_prefixed(chip);
    }
    if (chip->command == CMD_GET_STATUS) {
        return chip->int_status;
    }
    const ch376_command_info* info = ch376_find_command(chip->command);
    ch376_on_read kind = info != nullptr ? info->read : ch376_on_read::buffer_start;
    switch (kind) {
    case ch376_on_read::buffer_start:
        return chip->buffer[0];
    case ch376_on_read::ic_version:
        return CH376_IC_VERSION;
    case ch376_on_read::check_value:
        return chip->check_value;
    case ch376_on_read::mode_result:
        return chip->usb_mode != 0 ? CMD_RET_SUCCESS : CMD_RET_ABORT;
    case ch376_on_read::status:
        return chip->int_status;
    case ch376_on_read::length_prefixed:
        return read_length_prefixed(chip);
    case ch376_on_read::plain:
        return read_plain(chip);
    case ch376_on_read::request:
        return read_request(chip);
    }
    return chip->buffer[0];
}
