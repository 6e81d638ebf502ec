// The port trace: one line per access to the board's ports, each byte
// decoded where the chip gives it a meaning. A command code written to the
// command port carries its name, a code of the datasheet that the board does
// not emulate (or not in the chip mode it is in) its name and a note; a status read from the data
// port (the answer of CMD_GET_STATUS, or of CMD_SET_USB_MODE) its name; the command-port byte its
// name; any other data byte its character, when it is a printable one:
//
//   OUT FE81 <- 32 CMD_FILE_OPEN
//   OUT FE81 <- 4A CMD_SEC_LOCATE # not emulated
//   OUT FE81 <- 30 CMD_DISK_CONNECT # datasheet mode only
//   IN FE81 -> 7F PORT_STATUS_READY
//   OUT FE80 <- 41 'A'
//   IN FE80 -> 1D USB_INT_DISK_READ
//
// The tracer follows the command as the chip does, in the chip mode it is
// given: an unrecognised code (and in the BOARD mode a command of the
// DATASHEET mode, which carries its name and a note) leaves the previous
// command current. It also notes which drive the program chose and how the
// chip said it could not reach it, the first change on each drive that the
// chip refused, and the first command the BOARD mode refused that the
// DATASHEET mode answers, so that the host can say why.
#pragma once

#include "controller/codes/ch376_chip_modes.h"
#include "controller/codes/ch376_codes.h"
#include "controller/codes/ch376_drives.h"

#include <cstdint>
#include <string>

struct trace_state {
    ch376_chip_mode chip_mode; // the mode the chip answers in
    uint8_t command;           // the last accepted command code, 0 before the first
    uint8_t asked; // the last accepted command but CMD_GET_STATUS: what a status answers
    uint8_t mode;  // the mode CMD_SET_USB_MODE chose last, 0 before one
    // By drive: the status with which the chip said it could not reach it
    // (USB_INT_DISK_ERR of CMD_DISK_MOUNT, USB_INT_DISCONNECT of
    // CMD_DISK_CONNECT); 0 while it has not.
    uint8_t unreached[CH376_DRIVE_COUNT];
    // By drive: the first command that would have changed it (a create, a
    // write, an erase, an entry save, a close) and the failure status the
    // chip answered it with; both 0 while there is none.
    struct {
        uint8_t command;
        uint8_t status;
    } refused_change[CH376_DRIVE_COUNT];
    // The first command the chip refused that only its DATASHEET mode
    // answers; 0 while there is none.
    uint8_t datasheet_refused;
};

// Whether an access tells the tracer anything it follows: a command write,
// the mode byte written after CMD_SET_USB_MODE, a status read after
// CMD_GET_STATUS. Every other byte (the data of a copy) leaves it as it is,
// so an untraced run notes only these; inline, since it is asked per byte.
inline bool trace_write_noted(const trace_state* state, uint16_t port) {
    return port == CH376_COMMAND_PORT ||
           (port == CH376_DATA_PORT && state->command == CMD_SET_USB_MODE);
}
inline bool trace_read_noted(const trace_state* state, uint16_t port) {
    return port == CH376_DATA_PORT && state->command == CMD_GET_STATUS;
}

// Follow an access without a line (the accesses of an untraced run).
void trace_note_write(trace_state* state, uint16_t port, uint8_t value);
void trace_note_read(trace_state* state, uint16_t port, uint8_t value);

// Follow an access and give its line.
std::string trace_write(trace_state* state, uint16_t port, uint8_t value);
std::string trace_read(trace_state* state, uint16_t port, uint8_t value);
// A read's byte as its line ends: two hex digits and what they mean ("14
// USB_INT_SUCCESS", "41 'A'", "A8"); it follows the read as trace_read does.
std::string trace_read_value(trace_state* state, uint16_t port, uint8_t value);
// True for the two ports of the board, the only ones traced.
bool trace_board_port(uint16_t port);
