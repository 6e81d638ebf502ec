// Trace lines: the command names on the command port, the command-port
// byte's names, status names on the data port where a status is read, a
// data byte's character, an unrecognised code that leaves the previous
// command current, and the commands the board does not emulate by name; and
// what the tracer notes of a failed mount.
#include "host/bus/trace.h"

#include "controller/codes/ch376_codes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct Access {
    bool write;
    uint16_t port;
    uint8_t value;
    const char* line;
};

TEST(Trace, DecodesASessionAsTheChipFollowsIt) {
    const Access session[] = {
        {false, 0xFE80, 0x1D, "IN FE80 -> 1D"}, // no command yet: plain byte
        {true, 0xFE81, 0x15, "OUT FE81 <- 15 CMD_SET_USB_MODE"},
        {true, 0xFE80, 0x06, "OUT FE80 <- 06"},
        {false, 0xFE80, 0x51, "IN FE80 -> 51 CMD_RET_SUCCESS"}, // the mode's answer
        {true, 0xFE81, 0x2F, "OUT FE81 <- 2F CMD_SET_FILE_NAME"},
        {true, 0xFE80, 0x41, "OUT FE80 <- 41 'A'"},
        {true, 0xFE80, 0x20, "OUT FE80 <- 20 ' '"},
        {true, 0xFE81, 0x32, "OUT FE81 <- 32 CMD_FILE_OPEN"},
        {false, 0xFE81, 0x7F, "IN FE81 -> 7F PORT_STATUS_READY"},
        {false, 0xFE81, 0x00, "IN FE81 -> 00 PORT_STATUS_IDLE"},
        {true, 0xFE81, 0x22, "OUT FE81 <- 22 CMD_GET_STATUS"},
        {false, 0xFE80, 0x1D, "IN FE80 -> 1D USB_INT_DISK_READ"},
        {false, 0xFE80, 0x42, "IN FE80 -> 42 ERR_MISS_FILE"},
        // An unknown code: the chip keeps CMD_GET_STATUS current.
        {true, 0xFE81, CH376_UNASSIGNED_COMMAND, "OUT FE81 <- A5"},
        {false, 0xFE80, 0x5F, "IN FE80 -> 5F CMD_RET_ABORT"},
        // A byte that is no status is shown plain where a status is read.
        {false, 0xFE80, 0x77, "IN FE80 -> 77"},
        {true, 0xFE81, 0x27, "OUT FE81 <- 27 CMD_RD_USB_DATA0"},
        {false, 0xFE80, 0x14, "IN FE80 -> 14"},
        {false, 0xFE80, 0x52, "IN FE80 -> 52 'R'"},
        {true, 0xFE80, 0x00, "OUT FE80 <- 00"},
    };
    trace_state state{};
    for (const Access& each : session) {
        std::string line = each.write ? trace_write(&state, each.port, each.value)
                                      : trace_read(&state, each.port, each.value);
        EXPECT_EQ(line, each.line);
    }
}

// A command of the datasheet that the board refuses shows by its name and a
// note a replay passes over; like any refused code, it leaves the previous
// command current.
TEST(Trace, NamesTheCommandsTheBoardDoesNotEmulate) {
    for (const ch376_code_name& refused : CH376_NOT_EMULATED) {
        trace_state state{};
        trace_write(&state, CH376_COMMAND_PORT, CMD_GET_STATUS);
        char code[3];
        std::snprintf(code, sizeof code, "%02X", refused.code);
        EXPECT_EQ(trace_write(&state, CH376_COMMAND_PORT, refused.code),
                  std::string("OUT FE81 <- ") + code + " " + refused.name + " # not emulated");
        EXPECT_EQ(trace_read(&state, CH376_DATA_PORT, CMD_RET_ABORT),
                  "IN FE80 -> 5F CMD_RET_ABORT");
    }
}

// The tracer notes a mount that failed, by the drive the program chose, with
// the status that said so.
TEST(Trace, NotesAFailedMountOfTheChosenDrive) {
    trace_state state{};
    for (uint8_t mode : {USB_MODE_SDCARD, USB_MODE_USB}) {
        trace_note_write(&state, CH376_COMMAND_PORT, CMD_SET_USB_MODE);
        trace_note_write(&state, CH376_DATA_PORT, mode);
        trace_note_write(&state, CH376_COMMAND_PORT, CMD_DISK_MOUNT);
        trace_note_write(&state, CH376_COMMAND_PORT, CMD_GET_STATUS);
        trace_note_read(&state, CH376_DATA_PORT,
                        mode == USB_MODE_USB ? USB_INT_DISK_ERR : USB_INT_SUCCESS);
    }
    EXPECT_EQ(state.unreached[static_cast<size_t>(ch376_drive::usb)], USB_INT_DISK_ERR);
    EXPECT_EQ(state.unreached[static_cast<size_t>(ch376_drive::sdcard)], 0);
}

// The first change the chip refused on each drive is noted with its status:
// a create that made nothing, a write, erase or entry save it aborted. An
// erase of a missing name, a name taken, and what succeeded are no refusal.
TEST(Trace, NotesTheFirstRefusedChangeOfEachDrive) {
    struct Step {
        uint8_t mode;
        uint8_t command;
        uint8_t status;
    };
    const Step steps[] = {
        {USB_MODE_USB, CMD_FILE_ERASE, ERR_MISS_FILE},
        {USB_MODE_USB, CMD_DIR_CREATE, ERR_FOUND_NAME},
        {USB_MODE_USB, CMD_FILE_CREATE, USB_INT_SUCCESS},
        {USB_MODE_USB, CMD_BYTE_WR_GO, CMD_RET_ABORT},
        {USB_MODE_USB, CMD_FILE_CREATE, ERR_MISS_FILE},
        {USB_MODE_SDCARD, CMD_FILE_OPEN, ERR_MISS_FILE},
    };
    trace_state state{};
    for (const Step& step : steps) {
        trace_note_write(&state, CH376_COMMAND_PORT, CMD_SET_USB_MODE);
        trace_note_write(&state, CH376_DATA_PORT, step.mode);
        trace_note_write(&state, CH376_COMMAND_PORT, step.command);
        trace_note_write(&state, CH376_COMMAND_PORT, CMD_GET_STATUS);
        trace_note_read(&state, CH376_DATA_PORT, step.status);
    }
    const auto& usb = state.refused_change[static_cast<size_t>(ch376_drive::usb)];
    EXPECT_EQ(usb.command, CMD_BYTE_WR_GO);
    EXPECT_EQ(usb.status, CMD_RET_ABORT);
    EXPECT_EQ(state.refused_change[static_cast<size_t>(ch376_drive::sdcard)].command, 0);
}

// The commands of the DATASHEET chip mode: in that mode they are followed
// and named as any command; in the BOARD mode they are refused, named with a
// note, and the first of them is noted. The command-port byte has a third
// name, and CMD_DISK_CONNECT's USB_INT_DISCONNECT says the drive is not there.
TEST(Trace, FollowsTheCommandsOfTheChipMode) {
    for (ch376_chip_mode mode : {ch376_chip_mode::board, ch376_chip_mode::datasheet}) {
        bool datasheet = mode == ch376_chip_mode::datasheet;
        SCOPED_TRACE(datasheet ? "datasheet" : "board");
        trace_state state{};
        state.chip_mode = mode;
        const Access session[] = {
            {true, 0xFE81, 0x15, "OUT FE81 <- 15 CMD_SET_USB_MODE"},
            {true, 0xFE80, 0x06, "OUT FE80 <- 06"},
            {true, 0xFE81, 0x30,
             datasheet ? "OUT FE81 <- 30 CMD_DISK_CONNECT"
                       : "OUT FE81 <- 30 CMD_DISK_CONNECT # datasheet mode only"},
            {false, 0xFE81, 0x00, "IN FE81 -> 00 PORT_STATUS_IDLE"},
            {true, 0xFE81, 0x22, "OUT FE81 <- 22 CMD_GET_STATUS"},
            {false, 0xFE80, 0x16, "IN FE80 -> 16 USB_INT_DISCONNECT"},
            {false, 0xFE81, 0x80, "IN FE81 -> 80 PORT_STATUS_NO_INTERRUPT"},
            {true, 0xFE81, 0x0A,
             datasheet ? "OUT FE81 <- 0A CMD_READ_VAR8"
                       : "OUT FE81 <- 0A CMD_READ_VAR8 # datasheet mode only"},
        };
        for (const Access& each : session) {
            std::string line = each.write ? trace_write(&state, each.port, each.value)
                                          : trace_read(&state, each.port, each.value);
            EXPECT_EQ(line, each.line);
        }
        // In the BOARD mode the refused CMD_DISK_CONNECT left CMD_SET_USB_MODE
        // current, so the status read answered nothing.
        EXPECT_EQ(state.unreached[static_cast<size_t>(ch376_drive::usb)],
                  datasheet ? USB_INT_DISCONNECT : 0);
        EXPECT_EQ(state.datasheet_refused, datasheet ? 0 : CMD_DISK_CONNECT);
        EXPECT_EQ(state.command, datasheet ? CMD_READ_VAR8 : CMD_GET_STATUS);
    }
}

TEST(Trace, OnlyTheBoardsPortsAreTraced) {
    EXPECT_TRUE(trace_board_port(0xFE80));
    EXPECT_TRUE(trace_board_port(0xFE81));
    for (uint16_t port : {0x00FF, 0x00FE, 0xFE7F, 0xFE82, 0x0080, 0x0081}) {
        EXPECT_FALSE(trace_board_port(port)) << port;
    }
}

} // namespace
