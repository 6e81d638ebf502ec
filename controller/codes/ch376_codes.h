// The CH376's codes as the emulated program and every driver of the board
// use them: the board's two ports, the command codes the chip accepts, the
// interrupt statuses it posts, the modes, the parameters with a fixed value
// and the size of its buffer (datasheet names and values), with the lists of
// their names. The values themselves are written once, in ch376_values.h,
// which the Z80 examples' C takes too. This header is the one home of these
// facts; it needs nothing but the standard library, so that the host, the
// benchmarks, the fuzz target and the tests take them without the
// controller.
#pragma once

#include "ch376_values.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

struct ch376_code_name {
    uint8_t code;
    const char* name;
};

// Every accepted command, in the order of CH376_COMMAND_LIST (append only:
// the fuzz sessions pick a command by its position).
#define CH376_CODE_NAME(name, value) {name, #name},
constexpr ch376_code_name CH376_COMMANDS[] = {CH376_COMMAND_LIST(CH376_CODE_NAME)};
constexpr size_t CH376_COMMAND_COUNT = std::size(CH376_COMMANDS);

// Every status the chip posts.
constexpr ch376_code_name CH376_STATUSES[] = {CH376_STATUS_LIST(CH376_CODE_NAME)};
#undef CH376_CODE_NAME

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
