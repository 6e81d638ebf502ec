// The raw port console: port accesses read as text lines and carried out on
// the bus, so that a script, or a trace taken earlier, can be replayed.
//
//   out FE81 31          write 0x31 to port 0xFE81
//   in FE80              read port 0xFE80; prints the byte as two hex digits
//   # comment            '#' starts a comment anywhere on a line
//
// Keywords ignore case, numbers are hex (an optional 0x prefix). The lines of
// the port trace are accepted as they stand: "OUT FE81 <- 32 CMD_FILE_OPEN"
// writes, and "IN FE80 -> 1D USB_INT_DISK_READ" reads and checks that the
// byte is still 0x1D; what the trace decoded after the byte (a name, or a
// character in quotes) is ignored.
//
// Each read prints its byte as the trace ends its line: two hex digits and
// what they mean ("51 CMD_RET_SUCCESS", "41 'A'").
#pragma once

#include "controller/codes/ch376_chip_modes.h"
#include "host/bus/port_bus.h"

#include <cstdio>
#include <string>
#include <string_view>

// One parsed line.
struct ports_line {
    enum class kind { empty, write, read } action;
    uint16_t port;
    uint8_t value;     // the byte to write, or the byte a read expects
    bool has_expected; // a read with an expected byte
};

// Parses one line; false with the reason in `error`.
bool ports_parse_line(std::string_view text, ports_line* line, std::string* error);

// Runs every line of `in`; answers go to `out`. A malformed line, or a read
// that differs from the byte a trace line expects, stops the run: false,
// with one line in `error` that says where ("line 57: ...").
// The bytes read are decoded as the chip answers in `chip_mode`. The first
// access to each port that is not the board's gets a line on `notes`, which
// begins with `note_prefix`: the board decodes all 16 bits of a port number,
// so 81 reaches nothing (the command port is FE81).
bool ports_run(const port_bus& bus, ch376_chip_mode chip_mode, FILE* in, FILE* out, FILE* notes,
               const std::string& note_prefix, std::string* error);
