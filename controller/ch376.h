// The emulated WCH CH376 file-manager chip as the emulated computer sees it.
//
// Registers (the plugin maps them to I/O ports):
//   command port, write   a command code; the command starts, or waits for data
//   command port, read    0x7F while a "done" status waits (interrupt line low
//                         on the real chip), 0x00 otherwise
//   data port, write      parameter bytes of the current command
//   data port, read       result bytes of the current command
//
// The chip's FAT volumes are two host directories, one for the SD card (mode 3)
// and one for the USB drive (mode 6). All work happens synchronously inside the
// port call that triggers it; there is no thread, timer or interrupt.
#pragma once

#include "dos.h"

#include <cstdint>

constexpr int CH376_BUFFER_SIZE = 255;

// The chip's whole state. `context` comes first: the record's address is the
// context of every host file layer call.
struct ch376 {
    DOS_CONTEXT context;
    uint8_t command;     // the last accepted command code
    uint8_t int_status;  // interrupt status, answered by CMD_GET_STATUS
    uint8_t port_status; // what a command-port read returns
    uint8_t usb_mode;    // 3 = SD card, 6 = USB drive, 0 = none
    uint8_t check_value; // answer of CMD_CHECK_EXIST
    uint8_t buffer[CH376_BUFFER_SIZE];
    uint8_t data_length; // bytes waiting to be read, or expected to arrive
    uint8_t data_index;  // next position; 0xFF: length byte not yet delivered
    uint8_t read_phase;  // chunk counter of a byte read, modulo 3
    uint16_t remaining;  // bytes still to transfer in a byte stream
    char* root_lock;     // root of the mounted drive; null when unmounted
    char* current_lock;  // current directory; set whenever root_lock is
    _DOS_FILE* open_file;
    _DOS_DIR* enumeration;
    char* sdcard_drive_path;
    char* usb_drive_path;
    // The stored name arrived after the current directory was last entered:
    // CMD_FILE_ERASE with no file open then erases that name, not the
    // current directory.
    bool fresh_name;
};

ch376* ch376_create(void* user);
void ch376_destroy(ch376* chip);
void ch376_reset(ch376* chip);

// Setting a path drops every handle (the emulated program must mount again).
void ch376_set_sdcard_drive_path(ch376* chip, const char* path);
void ch376_set_usb_drive_path(ch376* chip, const char* path);
const char* ch376_get_sdcard_drive_path(ch376* chip);
const char* ch376_get_usb_drive_path(ch376* chip);

uint8_t ch376_write_command_port(ch376* chip, uint8_t value);
uint8_t ch376_write_data_port(ch376* chip, uint8_t value);
uint8_t ch376_read_command_port(ch376* chip);
uint8_t ch376_read_data_port(ch376* chip);

// Command codes accepted on the command port (datasheet names and values).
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

// Interrupt status codes the chip posts (datasheet names and values).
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

constexpr uint8_t CH376_IC_VERSION = 0x43;
constexpr uint8_t USB_MODE_SDCARD = 3;
constexpr uint8_t USB_MODE_USB = 6;

// Names of codes for traces and tests: the command or status name, or null.
const char* ch376_command_name(uint8_t code);
const char* ch376_status_name(uint8_t code);
