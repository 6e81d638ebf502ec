// Trace lines in the form the ports console reads back.
#include "trace.h"

#include "ch376_codes.h"
#include "client.h"

#include <cstdio>

namespace {

// Port 0x2F with value 5 written gives "OUT 002F <- 05". The name is appended outside the buffer,
// so its length is not limited by it.
std::string access_line(const char* direction, uint16_t port, const char* arrow, uint8_t value,
                        const char* name) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %04X %s %02X", direction, port, arrow, value);
    std::string line(text);
    if (name != nullptr) {
        line += ' ';
        line += name;
    }
    return line;
}

} // namespace

bool trace_board_port(uint16_t port) {
    return port == CH376_DATA_PORT || port == CH376_COMMAND_PORT;
}

// Remembers the last command that has a name, for trace_read; an unknown one leaves the earlier
// command in force.
std::string trace_write(trace_state* state, uint16_t port, uint8_t value) {
    const char* name = nullptr;
    if (port == CH376_COMMAND_PORT) {
        name = ch376_command_name(value);
        if (name != nullptr) {
            state->command = value;
        }
    }
    return access_line("OUT", port, "<-", value, name);
}

std::string trace_read(trace_state* state, uint16_t port, uint8_t value) {
    const char* name = nullptr;
    // The command is not cleared by a read, so further data reads are named as statuses too, until
    // another known command is written.
    if (port == CH376_DATA_PORT && state->command == CMD_GET_STATUS) {
        name = ch376_status_name(value);
    }
    return access_line("IN", port, "->", value, name);
}
