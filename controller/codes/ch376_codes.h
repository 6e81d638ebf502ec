// The CH376's codes as the emulated program and every driver of the board
// use them: the board's two ports, the command codes the chip accepts, the
// interrupt statuses it posts, the modes, the parameters with a fixed value
// and the size of its buffer (datasheet names and values). This header is
// the one home of these facts; it needs nothing but <cstdint>, so that the
// host, the benchmarks, the fuzz target and the tests take them without the
// controller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

// The board decodes its two ports on all 16 bits.
constexpr uint16_t CH376_DATA_PORT = 0xFE80;
constexpr uint16_t CH376_COMMAND_PORT = 0xFE81;

// The chip's one data buffer: every chunk, result and parameter block fits.
constexpr int CH376_BUFFER_SIZE = 255;

// Command codes accepted on the command port.
constexpr uint8_t CMD_GET_IC_VER = 0x01;
constexpr uint8_t CMD_CHECK_EXIST = 0x06;
constexpr uint8_t CMD_GET_FILE_SIZE = 0x0C;
constexpr uint8_t CMD_SET_USB_MODE = 0x15;
constexpr uint8_t CMD_GET_STATUS = 0x22;
constexpr uint8_t CMD_RD_USB_DATA0 = 0x27;
constexpr uint8_t CMD_WR_REQ_DATA = 0x2D;
constexpr uint8_t CMD_WR_OFS_DATA = 0x2E;
constexpr uint8_t CMD_SET_FILE_NAME = 0x2F;
constexpr uint8_t CMD_DISK_MOUNT = 0x31;
constexpr uint8_t CMD_FILE_OPEN = 0x32;
constexpr uint8_t CMD_FILE_ENUM_GO = 0x33;
constexpr uint8_t CMD_FILE_CREATE = 0x34;
constexpr uint8_t CMD_FILE_ERASE = 0x35;
constexpr uint8_t CMD_FILE_CLOSE = 0x36;
constexpr uint8_t CMD_DIR_INFO_READ = 0x37;
constexpr uint8_t CMD_DIR_INFO_SAVE = 0x38;
constexpr uint8_t CMD_BYTE_LOCATE = 0x39;
constexpr uint8_t CMD_BYTE_READ = 0x3A;
constexpr uint8_t CMD_BYTE_RD_GO = 0x3B;
constexpr uint8_t CMD_BYTE_WRITE = 0x3C;
constexpr uint8_t CMD_BYTE_WR_GO = 0x3D;
constexpr uint8_t CMD_DISK_CAPACITY = 0x3E;
constexpr uint8_t CMD_DISK_QUERY = 0x3F;
constexpr uint8_t CMD_DIR_CREATE = 0x40;

// Interrupt status codes the chip posts.
constexpr uint8_t USB_INT_SUCCESS = 0x14;
constexpr uint8_t USB_INT_DISK_READ = 0x1D;
constexpr uint8_t USB_INT_DISK_WRITE = 0x1E;
constexpr uint8_t USB_INT_DISK_ERR = 0x1F;
constexpr uint8_t ERR_OPEN_DIR = 0x41;
constexpr uint8_t ERR_MISS_FILE = 0x42;
constexpr uint8_t ERR_FOUND_NAME = 0x43;
constexpr uint8_t CMD_RET_SUCCESS = 0x51;
constexpr uint8_t CMD_RET_ABORT = 0x5F;

// Command-port byte: 0x7F while a "done" status waits, 0x00 otherwise.
constexpr uint8_t PORT_STATUS_READY = 0x7F;
constexpr uint8_t PORT_STATUS_IDLE = 0x00;

// What CMD_GET_IC_VER answers.
constexpr uint8_t CH376_IC_VERSION = 0x43;
// CMD_SET_USB_MODE's modes of the board's two drives.
constexpr uint8_t USB_MODE_SDCARD = 3;
constexpr uint8_t USB_MODE_USB = 6;
// The one parameter CMD_GET_FILE_SIZE takes.
constexpr uint8_t CH376_FILE_SIZE_KEY = 0x68;
// CMD_DISK_MOUNT's inquiry data: 36 bytes, vendor, product and revision at
// these offsets.
constexpr size_t CH376_INQUIRY_SIZE = 36;
constexpr size_t CH376_INQUIRY_VENDOR = 8;
constexpr size_t CH376_INQUIRY_VENDOR_LENGTH = 8;
constexpr size_t CH376_INQUIRY_PRODUCT = 16;
constexpr size_t CH376_INQUIRY_PRODUCT_LENGTH = 16;
constexpr size_t CH376_INQUIRY_REVISION = 32;
constexpr size_t CH376_INQUIRY_REVISION_LENGTH = 4;

struct ch376_code_name {
    uint8_t code;
    const char* name;
};

// Every accepted command. The fuzz sessions pick a command by its position
// here, so a new command is appended at the end and none is ever moved or
// removed: a committed seed keeps its meaning. The controller's command
// table holds one row per entry, in this order (checked where it is built).
constexpr ch376_code_name CH376_COMMANDS[] = {
    {CMD_GET_IC_VER, "CMD_GET_IC_VER"},       {CMD_CHECK_EXIST, "CMD_CHECK_EXIST"},
    {CMD_GET_FILE_SIZE, "CMD_GET_FILE_SIZE"}, {CMD_SET_USB_MODE, "CMD_SET_USB_MODE"},
    {CMD_GET_STATUS, "CMD_GET_STATUS"},       {CMD_RD_USB_DATA0, "CMD_RD_USB_DATA0"},
    {CMD_WR_REQ_DATA, "CMD_WR_REQ_DATA"},     {CMD_WR_OFS_DATA, "CMD_WR_OFS_DATA"},
    {CMD_SET_FILE_NAME, "CMD_SET_FILE_NAME"}, {CMD_DISK_MOUNT, "CMD_DISK_MOUNT"},
    {CMD_FILE_OPEN, "CMD_FILE_OPEN"},         {CMD_FILE_ENUM_GO, "CMD_FILE_ENUM_GO"},
    {CMD_FILE_CREATE, "CMD_FILE_CREATE"},     {CMD_FILE_ERASE, "CMD_FILE_ERASE"},
    {CMD_FILE_CLOSE, "CMD_FILE_CLOSE"},       {CMD_DIR_INFO_READ, "CMD_DIR_INFO_READ"},
    {CMD_DIR_INFO_SAVE, "CMD_DIR_INFO_SAVE"}, {CMD_BYTE_LOCATE, "CMD_BYTE_LOCATE"},
    {CMD_BYTE_READ, "CMD_BYTE_READ"},         {CMD_BYTE_RD_GO, "CMD_BYTE_RD_GO"},
    {CMD_BYTE_WRITE, "CMD_BYTE_WRITE"},       {CMD_BYTE_WR_GO, "CMD_BYTE_WR_GO"},
    {CMD_DISK_CAPACITY, "CMD_DISK_CAPACITY"}, {CMD_DISK_QUERY, "CMD_DISK_QUERY"},
    {CMD_DIR_CREATE, "CMD_DIR_CREATE"},
};
constexpr size_t CH376_COMMAND_COUNT = std::size(CH376_COMMANDS);

// Every status the chip posts.
constexpr ch376_code_name CH376_STATUSES[] = {
    {USB_INT_SUCCESS, "USB_INT_SUCCESS"},
    {USB_INT_DISK_READ, "USB_INT_DISK_READ"},
    {USB_INT_DISK_WRITE, "USB_INT_DISK_WRITE"},
    {USB_INT_DISK_ERR, "USB_INT_DISK_ERR"},
    {ERR_OPEN_DIR, "ERR_OPEN_DIR"},
    {ERR_MISS_FILE, "ERR_MISS_FILE"},
    {ERR_FOUND_NAME, "ERR_FOUND_NAME"},
    {CMD_RET_SUCCESS, "CMD_RET_SUCCESS"},
    {CMD_RET_ABORT, "CMD_RET_ABORT"},
};

// The statuses after which the command-port byte reads PORT_STATUS_READY;
// every other status leaves PORT_STATUS_IDLE.
constexpr bool ch376_status_signals_ready(uint8_t status) {
    return status == USB_INT_SUCCESS || status == USB_INT_DISK_READ ||
           status == USB_INT_DISK_WRITE || status == ERR_OPEN_DIR;
}

// The name of a code in one of the lists above, or null.
template <size_t N>
constexpr const char* ch376_name_in(const ch376_code_name (&list)[N], uint8_t code) {
    for (const ch376_code_name& entry : list) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return nullptr;
}

// Names of codes for traces and tests: the command or status name, or null.
constexpr const char* ch376_command_name(uint8_t code) {
    return ch376_name_in(CH376_COMMANDS, code);
}
constexpr const char* ch376_status_name(uint8_t code) {
    return ch376_name_in(CH376_STATUSES, code);
}
constexpr bool ch376_command_accepted(uint8_t code) {
    return ch376_command_name(code) != nullptr;
}
