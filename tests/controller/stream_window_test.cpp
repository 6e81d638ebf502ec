// The stream windows: a data-port access that a host tries through
// ch376_read_stream_byte / ch376_write_stream_byte first, and through the full
// port operation when they decline, gives the same bytes and leaves the same
// chip state as the full port operation alone, whatever the sequence; and so
// does a host that tries them first for some accesses and not for others.
#include "controller/ch376.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace {

constexpr int SEQUENCES = 200;
constexpr int STEPS_PER_SEQUENCE = 3000;
constexpr size_t FILE_BYTES = 1500;

// What a port access can see of the chip, handles aside.
void expect_same_state(const ch376* full, const ch376* windowed, int step) {
    ASSERT_EQ(full->command, windowed->command) << "step " << step;
    ASSERT_EQ(full->int_status, windowed->int_status) << "step " << step;
    ASSERT_EQ(full->port_status, windowed->port_status) << "step " << step;
    ASSERT_EQ(full->data_length, windowed->data_length) << "step " << step;
    ASSERT_EQ(full->data_index, windowed->data_index) << "step " << step;
    ASSERT_EQ(full->remaining, windowed->remaining) << "step " << step;
    ASSERT_EQ(memcmp(full->buffer, windowed->buffer, sizeof full->buffer), 0) << "step " << step;
}

// One chip on a drive of its own, holding the same file as the other's.
struct Board {
    TempDir drive;
    ch376* chip = nullptr;

    explicit Board(const std::string& content) {
        drive.write("DATA.BIN", content);
        chip = ch376_create(nullptr);
        ch376_set_usb_drive_path(chip, drive.str().c_str());
    }
    ~Board() { ch376_destroy(chip); }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;
};

// Commands that set up and drive the streams, and a few others around them
// (no CMD_BYTE_LOCATE: a random position makes the next write fill gigabytes;
// nothing that buffers a directory entry: the two drives' files were made at
// slightly different times).
constexpr uint8_t COMMANDS[] = {
    CMD_SET_USB_MODE, CMD_DISK_MOUNT, CMD_SET_FILE_NAME, CMD_FILE_OPEN,     CMD_FILE_CREATE,
    CMD_BYTE_READ,    CMD_BYTE_RD_GO, CMD_BYTE_WRITE,    CMD_BYTE_WR_GO,    CMD_RD_USB_DATA0,
    CMD_WR_REQ_DATA,  CMD_GET_STATUS, CMD_FILE_CLOSE,    CMD_GET_FILE_SIZE, CMD_CHECK_EXIST,
    CMD_WR_OFS_DATA,  0x00,
};

constexpr uint8_t STREAM_COMMANDS[] = {
    CMD_BYTE_READ,  CMD_BYTE_RD_GO,  CMD_RD_USB_DATA0,
    CMD_BYTE_WRITE, CMD_WR_REQ_DATA, CMD_BYTE_WR_GO,
};

TEST(StreamWindow, AgreesWithTheFullPortOperations) {
    std::string content(FILE_BYTES, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 31 + i / 7);
    }
    std::mt19937 random(2026);
    long window_reads = 0;
    long window_writes = 0;
    for (int sequence = 0; sequence < SEQUENCES; ++sequence) {
        Board full(content);
        Board windowed(content);
        Board mixed(content);
        // Mounted, with the file open, as a driver starts a transfer.
        for (ch376* chip : {full.chip, windowed.chip, mixed.chip}) {
            ch376_write_command_port(chip, CMD_SET_USB_MODE);
            ch376_write_data_port(chip, USB_MODE_USB);
            ch376_write_command_port(chip, CMD_DISK_MOUNT);
            ch376_write_command_port(chip, CMD_SET_FILE_NAME);
            for (const char* c = "DATA.BIN";; ++c) {
                ch376_write_data_port(chip, static_cast<uint8_t>(*c));
                if (*c == '\0') {
                    break;
                }
            }
            ch376_write_command_port(chip, CMD_FILE_OPEN);
        }
        for (int step = 0; step < STEPS_PER_SEQUENCE; ++step) {
            // Mostly data-port traffic, so that windows open and run out.
            unsigned kind = random() % 16;
            uint8_t byte = static_cast<uint8_t>(random());
            if (kind == 0) {
                // Half of the commands are those of the two streams.
                uint8_t code = random() % 2 == 0
                                   ? STREAM_COMMANDS[random() % std::size(STREAM_COMMANDS)]
                                   : COMMANDS[random() % std::size(COMMANDS)];
                ch376_write_command_port(full.chip, code);
                ch376_write_command_port(windowed.chip, code);
                ch376_write_command_port(mixed.chip, code);
            } else if (kind < 6) {
                // Small values steer mode, counts and names towards what works.
                uint8_t value = kind < 3 ? byte : static_cast<uint8_t>(byte % 8);
                if (kind == 3) {
                    value = USB_MODE_USB;
                } else if (kind == 4) {
                    value = static_cast<uint8_t>("DATA.BIN"[byte % 9]);
                }
                ch376_write_data_port(full.chip, value);
                if (ch376_write_stream_byte(windowed.chip, value)) {
                    ++window_writes;
                } else {
                    ch376_write_data_port(windowed.chip, value);
                }
                if (random() % 2 != 0 || !ch376_write_stream_byte(mixed.chip, value)) {
                    ch376_write_data_port(mixed.chip, value);
                }
            } else if (kind < 15) {
                uint8_t expected = ch376_read_data_port(full.chip);
                uint8_t got = 0;
                if (ch376_read_stream_byte(windowed.chip, &got)) {
                    ++window_reads;
                } else {
                    got = ch376_read_data_port(windowed.chip);
                }
                ASSERT_EQ(got, expected) << "sequence " << sequence << " step " << step;
                uint8_t mixed_got = 0;
                if (random() % 2 != 0 || !ch376_read_stream_byte(mixed.chip, &mixed_got)) {
                    mixed_got = ch376_read_data_port(mixed.chip);
                }
                ASSERT_EQ(mixed_got, expected) << "sequence " << sequence << " step " << step;
            } else {
                ASSERT_EQ(ch376_read_command_port(windowed.chip),
                          ch376_read_command_port(full.chip));
            }
            expect_same_state(full.chip, windowed.chip, step);
            expect_same_state(full.chip, mixed.chip, step);
            if (HasFatalFailure()) {
                return;
            }
        }
        EXPECT_EQ(read_host_file(windowed.drive / "DATA.BIN"),
                  read_host_file(full.drive / "DATA.BIN"))
            << "sequence " << sequence;
        EXPECT_EQ(read_host_file(mixed.drive / "DATA.BIN"), read_host_file(full.drive / "DATA.BIN"))
            << "sequence " << sequence;
    }
    // The sequences reach the windows often enough to mean something.
    EXPECT_GT(window_reads, 2000);
    EXPECT_GT(window_writes, 200);
}

} // namespace
