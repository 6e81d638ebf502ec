// The Z80 examples' driver, timed on the host's machine against the
// controller: the T-states it takes to move one byte of a chunk through the
// data port, reading (STREAM) and writing (COPY). At 3.5 MHz a byte of 30
// T-states is about 117 KB/s while a chunk lasts.
#include "host/machine/machine.h"
#include "tests/host/chip_bus.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string Z80_EXAMPLES = VANTREL_Z80_EXAMPLES;
constexpr double MOST_TSTATES_PER_BYTE = 30;
constexpr size_t STREAMED_BYTES = 16384;
constexpr size_t COPIED_BYTES = 4096;

// T-states over bytes, from one chunk's first byte to its last.
struct ChunkTiming {
    uint64_t tstates = 0;
    uint64_t bytes = 0; // every byte of a chunk but its first
    uint64_t moved = 0; // every byte of a chunk

    double per_byte() const {
        return bytes == 0 ? 0 : static_cast<double>(tstates) / static_cast<double>(bytes);
    }
};

// The chip on the machine's bus, timing the chunks' bytes: the data-port
// reads after CMD_RD_USB_DATA0 and its length, and the data-port writes after
// CMD_WR_REQ_DATA and the length the chip asks for. A chunk counts from the
// instruction that moves its first byte to the one that moves its last, over
// the bytes after the first, so that only the byte loop is timed and not the
// commands around it.
struct TimedChip {
    ChipBus chip;
    machine* computer = nullptr;
    ChunkTiming* chunk = nullptr; // the kind of chunk under way, if any
    bool length_due = false;      // the next data-port read is its length
    uint64_t length = 0;
    uint64_t moved = 0;
    uint64_t first = 0; // T-states at its first byte
    ChunkTiming reads;
    ChunkTiming writes;

    void byte_moved() {
        if (chunk == nullptr || moved == length) {
            return;
        }
        uint64_t now = computer->tstates;
        if (moved == 0) {
            first = now;
        }
        ++moved;
        ++chunk->moved;
        if (moved == length && length > 1) {
            chunk->tstates += now - first;
            chunk->bytes += length - 1;
        }
    }

    static void write(void* user, uint16_t port, uint8_t value) {
        auto* self = static_cast<TimedChip*>(user);
        if (port == CH376_COMMAND_PORT) {
            self->chunk = value == CMD_RD_USB_DATA0  ? &self->reads
                          : value == CMD_WR_REQ_DATA ? &self->writes
                                                     : nullptr;
            self->length_due = self->chunk != nullptr;
        } else if (port == CH376_DATA_PORT && self->chunk == &self->writes && !self->length_due) {
            self->byte_moved();
        }
        ChipBus::write(&self->chip, port, value);
    }
    static uint8_t read(void* user, uint16_t port) {
        auto* self = static_cast<TimedChip*>(user);
        uint8_t value = ChipBus::read(&self->chip, port);
        if (port != CH376_DATA_PORT) {
            return value;
        }
        if (self->length_due) {
            self->length_due = false;
            self->length = value;
            self->moved = 0;
        } else if (self->chunk == &self->reads) {
            self->byte_moved();
        }
        return value;
    }
};

class DriverTimingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (Z80_EXAMPLES.empty()) {
            GTEST_SKIP() << "the Z80 examples are not built (sdcc is missing)";
        }
        ASSERT_NE(timed.chip.chip, nullptr);
        ch376_set_usb_drive_path(timed.chip.chip, drive.str().c_str());
        console = open_memstream(&console_text, &console_size);
        ASSERT_NE(console, nullptr);
    }
    void TearDown() override {
        if (console != nullptr) {
            std::fclose(console);
        }
        std::free(console_text);
    }

    // Runs the example `name` to its end; its exit status.
    int run(const char* name) {
        std::ifstream in(std::filesystem::path(Z80_EXAMPLES) / (std::string(name) + ".bin"),
                         std::ios::binary);
        std::vector<uint8_t> image{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
        machine* computer =
            machine_create(port_bus{TimedChip::write, TimedChip::read, &timed}, console);
        if (computer == nullptr) {
            ADD_FAILURE() << "no machine";
            return -1;
        }
        timed.computer = computer;
        std::string error;
        int status = -1;
        if (!machine_load_binary(computer, image, &error)) {
            ADD_FAILURE() << name << ": " << error;
        } else if (machine_run(computer, MACHINE_DEFAULT_MAX_STEPS) != machine_outcome::exited) {
            ADD_FAILURE() << name << " did not exit";
        } else {
            status = computer->exit_status;
        }
        machine_destroy(computer);
        timed.computer = nullptr;
        return status;
    }

    std::string output() {
        std::fflush(console);
        return std::string(console_text, console_size);
    }

    TempDir drive;
    TimedChip timed;
    FILE* console = nullptr;
    char* console_text = nullptr;
    size_t console_size = 0;
};

std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + (i >> 8)) & 0xFF);
    }
    return bytes;
}

TEST_F(DriverTimingTest, AStreamedByteIsReadInAtMostThirtyTStates) {
    std::string bytes = pattern(STREAMED_BYTES);
    drive.write("STREAM.BIN", bytes);
    ASSERT_EQ(run("stream"), 0) << output();
    unsigned sum = 0;
    for (char c : bytes) {
        sum = (sum + static_cast<uint8_t>(c)) & 0xFF;
    }
    EXPECT_EQ(output(), std::to_string(STREAMED_BYTES) + " " + std::to_string(sum) + "\n");
    // The file, and the identification that the mount fetches the same way.
    EXPECT_EQ(timed.reads.moved, STREAMED_BYTES + CH376_INQUIRY_SIZE);
    RecordProperty("tstates_per_byte", std::to_string(timed.reads.per_byte()));
    EXPECT_GT(timed.reads.per_byte(), 0);
    EXPECT_LE(timed.reads.per_byte(), MOST_TSTATES_PER_BYTE);
}

TEST_F(DriverTimingTest, ACopiedByteIsWrittenInAtMostThirtyTStates) {
    std::string bytes = pattern(COPIED_BYTES);
    drive.write("DATA.BIN", bytes);
    ASSERT_EQ(run("copy"), 0) << output();
    std::ifstream copied(drive / "COPY.BIN", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), bytes);
    EXPECT_EQ(timed.writes.moved, COPIED_BYTES);
    RecordProperty("tstates_per_byte", std::to_string(timed.writes.per_byte()));
    EXPECT_GT(timed.writes.per_byte(), 0);
    EXPECT_LE(timed.writes.per_byte(), MOST_TSTATES_PER_BYTE);
}

} // namespace
