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

#include "ch376_codes.h"
#include "dos.h"

#include <cstdint>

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
