// Trace lines: the command names on the command port, status names on the
// data port while CMD_GET_STATUS is current, and an unrecognised code that
// leaves the previous command current.
#include "trace.h"

#include <gtest/gtest.h>

namespace {

struct access {
    bool write;
    uint16_t port;
    uint8_t value;
    const char* line;
};

TEST(Trace, DecodesASessionAsTheChipFollowsIt) {
    const access session[] = {
        {false, 0xFE80, 0x1D, "IN FE80 -> 1D"}, // no command yet: plain byte
        {true, 0xFE81, 0x32, "OUT FE81 <- 32 CMD_FILE_OPEN"},
        {false, 0xFE81, 0x7F, "IN FE81 -> 7F"},
        {true, 0xFE81, 0x22, "OUT FE81 <- 22 CMD_GET_STATUS"},
        {false, 0xFE80, 0x1D, "IN FE80 -> 1D USB_INT_DISK_READ"},
        {false, 0xFE80, 0x42, "IN FE80 -> 42 ERR_MISS_FILE"},
        // An unknown code: the chip keeps CMD_GET_STATUS current.
        {true, 0xFE81, 0x30, "OUT FE81 <- 30"},
        {false, 0xFE80, 0x5F, "IN FE80 -> 5F CMD_RET_ABORT"},
        // A byte that is no status is shown plain.
        {false, 0xFE80, 0x77, "IN FE80 -> 77"},
        {true, 0xFE81, 0x27, "OUT FE81 <- 27 CMD_RD_USB_DATA0"},
        {false, 0xFE80, 0x14, "IN FE80 -> 14"},
        {true, 0xFE80, 0x00, "OUT FE80 <- 00"},
    };
    trace_state state{};
    for (const access& each : session) {
        std::string line = each.write ? trace_write(&state, each.port, each.value)
                                      : trace_read(&state, each.port, each.value);
        EXPECT_EQ(line, each.line);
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
