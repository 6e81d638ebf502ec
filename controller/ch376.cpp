// The CH376 record, its lifecycle, the four port operations and the command
// table.
//
// Port protocol:
//   command write   BOARD mode: port_status = 0x00; then the code's row of the
//                   table, if the chip mode accepts it, decides: select it,
//                   prepare the buffer index, or run the command
//   data write      handed to the current command's data handler
//   data read       answered by the current command's read kind
//   command read    port_status, set when a status is posted (ch376.h)
//
// The chip mode is a column of the command table: every row says in which
// modes it is accepted. The rows of CH376_COMMAND_LIST are accepted in both,
// those of CH376_DATASHEET_COMMAND_LIST only in the DATASHEET mode.
//
// Not emulated: the serial and SPI interfaces, USB host mode towards real
// devices, sector-level commands (CMD_DISK_READ and friends), long file names,
// and the timing of the real chip: every command has finished, and posted its
// status, when the port write returns. The interrupt line exists only as the
// command-port byte.
#include "controller/ch376_internal.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace {

constexpr uint8_t PLAIN_READ_PAST_END = 0xFF;

// The record's path field of each drive, in the order of CH376_DRIVES.
#define DRIVE_PATH_FIELD(drive, ...) &ch376::drive##_drive_path,
constexpr char* ch376::*DRIVE_PATHS[] = {CH376_DRIVE_LIST(DRIVE_PATH_FIELD)};
#undef DRIVE_PATH_FIELD
static_assert(std::size(DRIVE_PATHS) == CH376_DRIVE_COUNT, "a path field for each drive");

char** drive_path_slot(ch376* chip, ch376_drive drive) {
    return &(chip->*DRIVE_PATHS[static_cast<size_t>(drive)]);
}

// The chip latches the complement of whatever byte follows CMD_CHECK_EXIST.
void check_exist_data(ch376* chip, uint8_t value) noexcept {
    chip->check_value = static_cast<uint8_t>(~value);
}

// A mode byte drops every handle; the chip's USB host mode reports an attached
// drive with USB_INT_CONNECT (DATASHEET mode only).
void set_usb_mode_data(ch376* chip, uint8_t value) noexcept {
    ch376_release_handles(chip);
    chip->usb_mode = ch376_drive_of_mode(value) != nullptr ? value : 0;
    if (ch376_datasheet(chip) && value == USB_MODE_USB && ch376_drive_present(chip, value)) {
        ch376_post(chip, USB_INT_CONNECT);
    }
}

using on = ch376_on_command;
using rd = ch376_on_read;

// Rows are made by the kind of their command write, so that every row is
// whole: a command that runs at its write has a run function (and its data
// port ignores bytes), one that collects parameter bytes has a data handler;
// only the commands that select themselves may have no data handler.
// A row is accepted in every mode unless made with datasheet_only.
constexpr ch376_command_info runs(uint8_t code, ch376_run_fn run) {
    return {code, CH376_EVERY_MODE, on::run, run, nullptr, rd::buffer_start};
}
constexpr ch376_command_info collects(uint8_t code, ch376_data_fn data, ch376_on_read read) {
    return {code, CH376_EVERY_MODE, on::collect, nullptr, data, read};
}
constexpr ch376_command_info collects_after_header(uint8_t code, ch376_data_fn data,
                                                   ch376_on_read read) {
    return {code, CH376_EVERY_MODE, on::offset_header, nullptr, data, read};
}
constexpr ch376_command_info selects(uint8_t code, ch376_data_fn data, ch376_on_read read) {
    return {code, CH376_EVERY_MODE, on::select, nullptr, data, read};
}
constexpr ch376_command_info selects_with_length(uint8_t code, ch376_data_fn data,
                                                 ch376_on_read read) {
    return {code, CH376_EVERY_MODE, on::expect_length, nullptr, data, read};
}
constexpr ch376_command_info collects_variable(uint8_t code, ch376_data_fn data) {
    return {code, CH376_EVERY_MODE, on::collect_variable, nullptr, data, rd::buffer_start};
}
constexpr ch376_command_info takes_status(uint8_t code) {
    return {code, CH376_EVERY_MODE, on::take_status, nullptr, nullptr, rd::status};
}
constexpr ch376_command_info datasheet_only(ch376_command_info row) {
    row.modes = ch376_mode_bit(ch376_chip_mode::datasheet);
    return row;
}
// A missing function is refused where the row is written.
ch376_command_info runs(uint8_t code, std::nullptr_t) = delete;
ch376_command_info collects(uint8_t code, std::nullptr_t, ch376_on_read read) = delete;
ch376_command_info collects_after_header(uint8_t code, std::nullptr_t, ch376_on_read read) = delete;
ch376_command_info collects_variable(uint8_t code, std::nullptr_t) = delete;

// clang-format off
constexpr ch376_command_info COMMANDS[] = {
    selects(CMD_GET_IC_VER, nullptr, rd::ic_version),
    selects(CMD_CHECK_EXIST, check_exist_data, rd::check_value),
    // CMD_READ_VAR32 in the DATASHEET mode: CMD_GET_FILE_SIZE is its reading
    // of VAR_FILE_SIZE.
    selects(CMD_GET_FILE_SIZE, ch376_get_file_size_data, rd::variable),
    selects(CMD_SET_USB_MODE, set_usb_mode_data, rd::mode_result),
    takes_status(CMD_GET_STATUS),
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
    datasheet_only(runs(CMD_RESET_ALL, ch376_reset_all)),
    datasheet_only(selects(CMD_READ_VAR8, ch376_read_var8_data, rd::variable)),
    datasheet_only(collects_variable(CMD_WRITE_VAR8, ch376_write_var8_data)),
    datasheet_only(collects_variable(CMD_WRITE_VAR32, ch376_write_var32_data)),
    datasheet_only(runs(CMD_DISK_CONNECT, ch376_disk_connect)),
};
// clang-format on

// One row for each command of the codes header, in any order, with the modes
// of its list: those of CH376_COMMANDS in every mode, those of
// CH376_DATASHEET_COMMANDS in the DATASHEET mode alone.
template <size_t N>
constexpr bool each_has_its_row(const ch376_code_name (&commands)[N], uint8_t modes) {
    for (const ch376_code_name& command : commands) {
        int rows = 0;
        for (const ch376_command_info& row : COMMANDS) {
            rows += row.code == command.code ? 1 : 0;
            if (row.code == command.code && row.modes != modes) {
                return false;
            }
        }
        if (rows != 1) {
            return false;
        }
    }
    return true;
}
static_assert(each_has_its_row(CH376_COMMANDS, CH376_EVERY_MODE) &&
                  each_has_its_row(CH376_DATASHEET_COMMANDS,
                                   ch376_mode_bit(ch376_chip_mode::datasheet)) &&
                  std::size(COMMANDS) == CH376_COMMAND_COUNT + CH376_DATASHEET_COMMAND_COUNT,
              "a command of the codes header lacks its row, has two, or another list's modes, "
              "or a row has no command of the codes header");

// For each chip mode, row number + 1 of every code it accepts, 0 for one it
// does not recognise: one table look-up per command write.
using command_index = std::array<uint8_t, 256>;
constexpr std::array<command_index, CH376_CHIP_MODE_COUNT> COMMAND_INDEX = [] {
    std::array<command_index, CH376_CHIP_MODE_COUNT> index{};
    for (size_t mode = 0; mode < CH376_CHIP_MODE_COUNT; ++mode) {
        for (size_t row = 0; row < std::size(COMMANDS); ++row) {
            if ((COMMANDS[row].modes & ch376_mode_bit(static_cast<ch376_chip_mode>(mode))) != 0) {
                index[mode][COMMANDS[row].code] = static_cast<uint8_t>(row + 1);
            }
        }
    }
    return index;
}();

// The DATASHEET mode accepts every row: its index serves for the current
// command whatever the mode.
static_assert(
    [] {
        for (const ch376_command_info& row : COMMANDS) {
            if ((row.modes & ch376_mode_bit(ch376_chip_mode::datasheet)) == 0) {
                return false;
            }
        }
        return true;
    }(),
    "a row the DATASHEET mode does not accept");

// The table row of a code accepted in every mode, for checks at compile time.
constexpr const ch376_command_info& command_row(uint8_t code) {
    return COMMANDS[COMMAND_INDEX[static_cast<size_t>(CH376_DEFAULT_CHIP_MODE)][code] - 1];
}

// The command-port byte that goes with each status, in each mode, computed
// once so that posting a status is one look-up.
using port_bytes = std::array<uint8_t, 256>;
constexpr std::array<port_bytes, CH376_CHIP_MODE_COUNT> PORT_BYTE_AFTER = [] {
    std::array<port_bytes, CH376_CHIP_MODE_COUNT> bytes{};
    for (size_t status = 0; status < 256; ++status) {
        bytes[static_cast<size_t>(ch376_chip_mode::board)][status] =
            ch376_status_signals_ready(static_cast<uint8_t>(status)) ? PORT_STATUS_READY
                                                                     : PORT_STATUS_IDLE;
        bytes[static_cast<size_t>(ch376_chip_mode::datasheet)][status] = PORT_STATUS_IDLE;
    }
    return bytes;
}();

// The command-port byte with no status waiting, in each mode.
constexpr std::array<uint8_t, CH376_CHIP_MODE_COUNT> PORT_BYTE_AT_REST = [] {
    std::array<uint8_t, CH376_CHIP_MODE_COUNT> bytes{};
    bytes[static_cast<size_t>(ch376_chip_mode::board)] = PORT_STATUS_IDLE;
    bytes[static_cast<size_t>(ch376_chip_mode::datasheet)] = PORT_STATUS_NO_INTERRUPT;
    return bytes;
}();

uint8_t port_byte_at_rest(ch376_chip_mode mode) {
    return PORT_BYTE_AT_REST[static_cast<size_t>(mode)];
}

// Result bytes straight from the data port. An index at or past the length
// (the 0xFF "length pending" marker included) answers 0xFF and stays inside
// the bytes. They empty as the last byte leaves, so a result can be fetched
// only once.
uint8_t read_once(const uint8_t* bytes, uint8_t* index, uint8_t* length) {
    if (*length == 0) {
        return 0;
    }
    if (*index >= *length) {
        return PLAIN_READ_PAST_END;
    }
    uint8_t value = bytes[(*index)++];
    if (*index == *length) {
        *length = 0;
    }
    return value;
}

// The windows' cursor follows the index, so that a host that reads some of a
// window's bytes through the full port operation alone finds the window
// where the index is.
uint8_t read_plain(ch376* chip) {
    uint8_t value = read_once(chip->buffer, &chip->data_index, &chip->data_length);
    chip->window_index = chip->data_index;
    return value;
}

// The DATASHEET mode's variables answer from their own bytes; the BOARD
// mode's file size from the buffer.
uint8_t read_variable(ch376* chip) {
    if (!ch376_datasheet(chip)) {
        return read_plain(chip);
    }
    return read_once(chip->variable_bytes, &chip->variable_index, &chip->variable_length);
}

// The length byte first, then the bytes as a plain read gives them.
uint8_t read_length_prefixed(ch376* chip) {
    if (chip->data_length != 0 && chip->data_index == INDEX_LENGTH_PENDING) {
        chip->data_index = 0;
        chip->read_limit = static_cast<uint8_t>(chip->data_length - 1);
        chip->window_index = 0;
        chip->window_read_limit = chip->read_limit;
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
        chip->window_index = 0;
        chip->window_write_limit = chip->write_limit;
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
    kept.port_status = port_byte_at_rest(chip->chip_mode);
    *chip = kept;
}

} // namespace

const ch376_command_info* ch376_find_command(const ch376* chip, uint8_t code) {
    uint8_t row = COMMAND_INDEX[static_cast<size_t>(chip->chip_mode)][code];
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
    chip->port_status = PORT_BYTE_AFTER[static_cast<size_t>(chip->chip_mode)][status];
}

// Only handles that are held are handed back, so that a mode byte with nothing
// open stays a port access that never reaches the host file layer.
void ch376_release_handles(ch376* chip) {
    chip->remaining = 0;
    chip->directory_open = false;
    chip->size_pending = false;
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
    if (chip->content.listing != nullptr) {
        ch376_end_content(chip);
    }
    if (chip->numbers != nullptr) {
        ch376_forget_numbers(chip);
    }
    chip->current_number = CH376_ROOT_NUMBER;
    chip->current_number_known = true;
}

ch376* ch376_create(void* user) {
    // Every field starts as zero: no command, no status, an idle command
    // port, no mode, an empty buffer, nothing held, the BOARD chip mode.
    // check_value is left open by the hardware model; zero keeps every run
    // reproducible.
    static_assert(PORT_STATUS_IDLE == 0 &&
                      PORT_BYTE_AT_REST[static_cast<size_t>(CH376_DEFAULT_CHIP_MODE)] == 0,
                  "a value-initialised record has the default mode's idle command port");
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

// A new mode starts with its command-port byte at rest: the two modes read
// the byte differently, so the old mode's byte would mislead a driver.
void ch376_set_chip_mode(ch376* chip, ch376_chip_mode mode) {
    if (chip->chip_mode != mode) {
        chip->chip_mode = mode;
        chip->port_status = port_byte_at_rest(mode);
        // A command the new mode does not take answers no more.
        if (ch376_find_command(chip, chip->command) == nullptr) {
            chip->command = 0;
        }
    }
}

ch376_chip_mode ch376_get_chip_mode(const ch376* chip) {
    return chip->chip_mode;
}

namespace {

// A command-port write in one chip mode; each mode has its own copy, so that
// the BOARD mode's is the board's and nothing more.
template <ch376_chip_mode Mode> void write_command(ch376* chip, uint8_t value) {
    constexpr bool DATASHEET = Mode == ch376_chip_mode::datasheet;
    // Only the BOARD mode's byte drops with a command write.
    if constexpr (!DATASHEET) {
        chip->port_status = PORT_STATUS_IDLE;
    }
    chip->read_limit = 0;
    chip->write_limit = 0;
    chip->window_read_limit = 0;
    chip->window_write_limit = 0;
    // A command byte after CMD_CHECK_EXIST is latched as a data byte is.
    if (chip->command == CMD_CHECK_EXIST) {
        check_exist_data(chip, value);
    }
    uint8_t row = COMMAND_INDEX[static_cast<size_t>(Mode)][value];
    if (row == 0) {
        // Unknown codes abort but keep the previous command answering reads;
        // the BOARD mode's command-port byte is 0x00 already.
        if constexpr (DATASHEET) {
            ch376_post(chip, CMD_RET_ABORT);
        } else {
            chip->int_status = CMD_RET_ABORT;
        }
        return;
    }
    const ch376_command_info& info = COMMANDS[row - 1];
    chip->command = value;
    switch (info.on_command) {
    case ch376_on_command::select:
        break;
    case ch376_on_command::expect_length:
        chip->data_index = INDEX_LENGTH_PENDING;
        break;
    case ch376_on_command::collect:
        chip->data_index = 0;
        break;
    case ch376_on_command::collect_variable:
        chip->variable_index = 0;
        break;
    case ch376_on_command::offset_header:
        chip->data_index = 0;
        chip->buffer[WR_OFS_FLAG] = WR_OFS_HEADER_AWAITED;
        break;
    case ch376_on_command::run:
        info.run(chip);
        break;
    case ch376_on_command::take_status:
        if constexpr (DATASHEET) {
            chip->port_status = port_byte_at_rest(Mode);
        }
        break;
    }
}

// The row of the current command: it was accepted in the mode it was written
// in, and a mode change drops a command the new mode does not take, so the
// rows of every mode serve.
const ch376_command_info* current_command_row(const ch376* chip) {
    uint8_t row = COMMAND_INDEX[static_cast<size_t>(ch376_chip_mode::datasheet)][chip->command];
    return row == 0 ? nullptr : &COMMANDS[row - 1];
}

} // namespace

uint8_t ch376_write_command_port(ch376* chip, uint8_t value) {
    if (ch376_datasheet(chip)) {
        write_command<ch376_chip_mode::datasheet>(chip, value);
    } else {
        write_command<ch376_chip_mode::board>(chip, value);
    }
    return 0;
}

// A chunk's bytes skip the table look-up (the stream fast path, ch376.h).
static_assert(command_row(CMD_WR_REQ_DATA).data == ch376_wr_req_data_data,
              "the write fast path calls the row's own handler");

uint8_t ch376_write_data_port(ch376* chip, uint8_t value) {
    if (chip->command == CMD_WR_REQ_DATA) {
        ch376_wr_req_data_data(chip, value);
        return 0;
    }
    const ch376_command_info* info = current_command_row(chip);
    if (info != nullptr && info->data != nullptr) {
        info->data(chip, value);
    }
    return 0;
}

uint8_t ch376_read_command_port(ch376* chip) {
    return chip->port_status;
}

// So do a result's bytes and the status every driver reads after a command.
static_assert(command_row(CMD_RD_USB_DATA0).read == ch376_on_read::length_prefixed,
              "the read fast path answers as the row says");
static_assert(command_row(CMD_GET_STATUS).read == ch376_on_read::status,
              "the status fast path answers as the row says");

uint8_t ch376_read_data_port(ch376* chip) {
    if (chip->command == CMD_RD_USB_DATA0) {
        return read_length_prefixed(chip);
    }
    if (chip->command == CMD_GET_STATUS) {
        return chip->int_status;
    }
    const ch376_command_info* info = current_command_row(chip);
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
    case ch376_on_read::variable:
        return read_variable(chip);
    }
    return chip->buffer[0];
}
