// The port trace: one line per access to the board's ports, with the command
// written to the command port, and the status a data-port read returns while
// CMD_GET_STATUS is current, decoded by name:
//
//   OUT FE81 <- 32 CMD_FILE_OPEN
//   IN FE81 -> 7F
//   OUT FE80 <- 41
//   IN FE80 -> 1D USB_INT_DISK_READ
//
// The tracer follows the command as the chip does: an unrecognised code
// leaves the previous command current.
#pragma once

#include <cstdint>
#include <string>

struct trace_state {
    uint8_t command; // the last accepted command code, 0 before the first
};

std::string trace_write(trace_state* state, uint16_t port, uint8_t value);
std::string trace_read(trace_state* state, uint16_t port, uint8_t value);
// True for the two ports of the board, the only ones traced.
bool trace_board_port(uint16_t port);
