// The CH376's codes as the emulated program and every driver of the board
// use them: the board's two ports, the command codes the chip accepts (in
// every chip mode, or only in the DATASHEET mode) and those of the datasheet
// it refuses, a code no command has, the interrupt statuses it posts, the
// chip's variables and disk states, the modes, the parameters with a fixed
// value and the size of its buffer (datasheet names and values), with the
// lists of their names. The values have their one home in ch376_values.h,
// which the Z80 examples' C takes too; this header adds the lists of their
// names, the checks on them and the values only C++ needs. It needs nothing
// but the standard library, so that the host, the benchmarks, the fuzz
// target and the tests take the codes without the controller.
#pragma once

#include "controller/codes/ch376_values.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

// What CMD_GET_FILE_SIZE reports without an open file: all ones.
constexpr uint32_t CH376_NO_FILE_SIZE = 0xFFFFFFFFu;
// CMD_BYTE_LOCATE's position all ones: the end of the file, as on the real
// chip, in the DATASHEET chip mode (the BOARD mode refuses it).
constexpr uint32_t CH376_LOCATE_TO_END = 0xFFFFFFFFu;

// The chip's variables are named by one byte: one byte of state for each
// number (a 32-bit variable takes four from its number on).
constexpr size_t CH376_VARIABLE_SPACE = 256;
// The most bytes a variable command takes or answers: a number and four
// value bytes.
constexpr size_t CH376_VARIABLE_BYTES = 5;

struct ch376_code_name {
    uint8_t code;
    const char* name;
};

// Every accepted command, in the order of CH376_COMMAND_LIST.
#define CH376_CODE_NAME(name, value) {name, #name},
constexpr ch376_code_name CH376_COMMANDS[] = {CH376_COMMAND_LIST(CH376_CODE_NAME)};
constexpr size_t CH376_COMMAND_COUNT = std::size(CH376_COMMANDS);

// Every command accepted only in the DATASHEET chip mode, in the order of
// CH376_DATASHEET_COMMAND_LIST.
constexpr ch376_code_name CH376_DATASHEET_COMMANDS[] = {
    CH376_DATASHEET_COMMAND_LIST(CH376_CODE_NAME)};
constexpr size_t CH376_DATASHEET_COMMAND_COUNT = std::size(CH376_DATASHEET_COMMANDS);

// Every command of the datasheet that the board refuses in either mode.
constexpr ch376_code_name CH376_NOT_EMULATED[] = {CH376_NOT_EMULATED_LIST(CH376_CODE_NAME)};

// Every status the chip posts.
constexpr ch376_code_name CH376_STATUSES[] = {CH376_STATUS_LIST(CH376_CODE_NAME)};

// The chip's variables by number, and the values of VAR_DISK_STATUS.
constexpr ch376_code_name CH376_VARIABLES[] = {CH376_VARIABLE_LIST(CH376_CODE_NAME)};
constexpr ch376_code_name CH376_DISK_STATUSES[] = {CH376_DISK_STATUS_LIST(CH376_CODE_NAME)};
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
// Whether the code is one of the commands every chip mode accepts (those of
// the DATASHEET mode alone have ch376_datasheet_command_name).
constexpr bool ch376_command_of_every_mode(uint8_t code) {
    return ch376_command_name(code) != nullptr;
}
// The datasheet's name of a command the board refuses in either mode, or
// null.
constexpr const char* ch376_not_emulated_name(uint8_t code) {
    return ch376_name_in(CH376_NOT_EMULATED, code);
}
// The name of a command accepted only in the DATASHEET chip mode, or null.
constexpr const char* ch376_datasheet_command_name(uint8_t code) {
    return ch376_name_in(CH376_DATASHEET_COMMANDS, code);
}
// The name of a chip variable, or null.
constexpr const char* ch376_variable_name(uint8_t number) {
    return ch376_name_in(CH376_VARIABLES, number);
}

// Each code stands in one list at most, once, and the unassigned code in
// none: a command is accepted or refused, never both.
template <size_t N> constexpr bool ch376_codes_distinct(const ch376_code_name (&list)[N]) {
    for (size_t i = 0; i < N; ++i) {
        for (size_t j = i + 1; j < N; ++j) {
            if (list[i].code == list[j].code) {
                return false;
            }
        }
    }
    return true;
}
static_assert(ch376_codes_distinct(CH376_COMMANDS) &&
                  ch376_codes_distinct(CH376_DATASHEET_COMMANDS) &&
                  ch376_codes_distinct(CH376_NOT_EMULATED) &&
                  ch376_codes_distinct(CH376_STATUSES) && ch376_codes_distinct(CH376_VARIABLES) &&
                  ch376_codes_distinct(CH376_DISK_STATUSES),
              "no code stands twice in its list");
// A code stands in one of the three command lists at most.
constexpr bool ch376_command_lists_are_apart() {
    for (const ch376_code_name& refused : CH376_NOT_EMULATED) {
        if (ch376_command_of_every_mode(refused.code) ||
            ch376_datasheet_command_name(refused.code) != nullptr) {
            return false;
        }
    }
    for (const ch376_code_name& datasheet : CH376_DATASHEET_COMMANDS) {
        if (ch376_command_of_every_mode(datasheet.code)) {
            return false;
        }
    }
    return !ch376_command_of_every_mode(CH376_UNASSIGNED_COMMAND) &&
           ch376_datasheet_command_name(CH376_UNASSIGNED_COMMAND) == nullptr &&
           ch376_not_emulated_name(CH376_UNASSIGNED_COMMAND) == nullptr;
}
static_assert(ch376_command_lists_are_apart(),
              "a code stands in one command list at most, and the unassigned one in none");
// A driver's own result is never a status the chip posts.
static_assert(ch376_status_name(CH376_DRIVER_NO_ANSWER) == nullptr &&
                  ch376_status_name(CH376_DRIVER_BAD_NAME) == nullptr &&
                  ch376_status_name(CH376_DRIVER_PROTOCOL) == nullptr &&
                  ch376_status_name(CH376_DRIVER_STOPPED) == nullptr,
              "a driver's own result is never a posted status");
