// The Z80 machine: its own ports, HALT, the instruction budget, 16-bit port
// forwarding, the frame hook, and both program loaders.
#include "host/machine/machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// One port transaction as the bus saw it. For a read, value is the byte the bus answered with, so
// reads and writes can be compared in the same way.
struct BusAccess {
    bool write;
    uint16_t port;
    uint8_t value;
};

// A bus that records every access and answers reads with a fixed byte.
struct RecordingBus {
    std::vector<BusAccess> accesses;
    // 0x42 is also ASCII 'B', which lets a test send a byte it has read to the console and
    // recognise it there.
    uint8_t answer = 0x42;

    // The callbacks are static because the port_bus is built from plain function pointers; user
    // carries the RecordingBus whose address SetUp passes in.
    static void write(void* user, uint16_t port, uint8_t value) {
        static_cast<RecordingBus*>(user)->accesses.push_back({true, port, value});
    }
    static uint8_t read(void* user, uint16_t port) {
        RecordingBus* self = static_cast<RecordingBus*>(user);
        self->accesses.push_back({false, port, self->answer});
        return self->answer;
    }
};

class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The stream allocates and grows console_text itself, and updates the pointer and the size
        // only on a flush or a close.
        console = open_memstream(&console_text, &console_size);
        ASSERT_NE(console, nullptr);
        computer =
            machine_create(port_bus{RecordingBus::write, RecordingBus::read, &devices}, console);
        ASSERT_NE(computer, nullptr);
    }
    void TearDown() override {
        // The machine goes first because it was given the stream. The buffer is freed last, since
        // fclose may still write to it or move it, and afterwards it belongs to the caller.
        machine_destroy(computer);
        std::fclose(console);
        std::free(console_text);
    }

    void load(const std::vector<uint8_t>& program) {
        std::string error;
        ASSERT_TRUE(machine_load_binary(computer, program, &error)) << error;
    }
    std::string output() {
        // Without the flush, console_text and console_size could be stale or still unset. Taking
        // the length from console_size also keeps any zero bytes the program printed.
        std::fflush(console);
        return std::string(console_text, console_size);
    }

    RecordingBus devices;
    char* console_text = nullptr;
    size_t console_size = 0;
    FILE* console = nullptr;
    machine* computer = nullptr;
};

// Opcodes used by the programs below.
constexpr uint8_t LD_BC = 0x01, LD_A = 0x3E, ED = 0xED, OUT_C_A = 0x79, IN_A_C = 0x78,
                  OUT_N_A = 0xD3, IN_A_N = 0xDB, LD_NN_A = 0x32, HALT = 0x76, JR = 0x18,
                  SELF = 0xFE, DD = 0xDD, LD_IX = 0x21;

TEST_F(MachineTest, ConsolePortPrintsAndHaltEndsTheRun) {
    load({LD_BC, 0xFF, 0x00, LD_A, 'H', ED, OUT_C_A, LD_A, 'i', ED, OUT_C_A, HALT});
    EXPECT_EQ(machine_run(computer, 1000), machine_outcome::halted);
    EXPECT_EQ(output(), "Hi");
    // Three loads, two OUTs and the HALT itself make six. BC is loaded once and serves both OUTs.
    EXPECT_EQ(computer->steps, 6u);
}

TEST_F(MachineTest, ExitPortEndsTheRunWithItsByte) {
    // JR with offset 0xFE (-2) jumps to itself, so a run that ignored the exit port would end as
    // out_of_steps instead.
    load({LD_BC, 0xFE, 0x00, LD_A, 7, ED, OUT_C_A, JR, SELF});
    EXPECT_EQ(machine_run(computer, 1000), machine_outcome::exited);
    EXPECT_EQ(computer->exit_status, 7);
}

// The low bytes match the console and exit ports. Decoding only those eight bits would print "x"
// or end the run as exited.
TEST_F(MachineTest, HostPortsAreDecodedOnAllSixteenBits) {
    // 0x01FF and 0x01FE are neither console nor exit.
    load({LD_BC, 0xFF, 0x01, LD_A, 'x', ED, OUT_C_A, LD_BC, 0xFE, 0x01, ED, OUT_C_A, HALT});
    EXPECT_EQ(machine_run(computer, 1000), machine_outcome::halted);
    EXPECT_EQ(output(), "");
}

TEST_F(MachineTest, RunawayProgramsStopAtTheBudget) {
    load({JR, SELF});
    EXPECT_EQ(machine_run(computer, 5000), machine_outcome::out_of_steps);
    // The loop is a single instruction, so the count must equal the budget exactly, with no step
    // over or under.
    EXPECT_EQ(computer->steps, 5000u);
}

TEST_F(MachineTest, PrefixBytesDoNotCountAsInstructions) {
    // DD 21 34 12 is one instruction, LD IX,0x1234. With HALT that makes two steps, where counting
    // the prefix separately would give three.
    load({DD, LD_IX, 0x34, 0x12, HALT});
    EXPECT_EQ(machine_run(computer, 1000), machine_outcome::halted);
    EXPECT_EQ(computer->steps, 2u);
}

// A changes along the way: 0x31 is written, 0x42 is read and stored at 0x9000, then 0xFE becomes
// both the value and the high address byte of the short OUT. The short IN puts 0x42 back in A,
// which the console prints as "B".
TEST_F(MachineTest, EveryPortAccessReachesTheBusWithItsFullAddress) {
    load({LD_BC,   0x81, 0xFE,    LD_A, 0x31,    ED, OUT_C_A, // out (c) to 0xFE81
          LD_BC,   0x80, 0xFE,    ED,   IN_A_C,               // in from 0xFE80
          LD_NN_A, 0x00, 0x90,                                // kept at 0x9000
          LD_A,    0xFE, OUT_N_A, 0x80,                       // out (0x80): A is the high byte
          IN_A_N,  0x81,                         // in (0x81): A = 0xFE is the high byte
          LD_BC,   0xFF, 0x00,    ED,   OUT_C_A, // the console is on the bus too
          HALT});
    EXPECT_EQ(machine_run(computer, 1000), machine_outcome::halted);
    // This must be an ASSERT, because the loop below indexes five entries.
    ASSERT_EQ(devices.accesses.size(), 5u);
    struct Row {
        bool write;
        uint16_t port;
        uint8_t value;
    };
    const Row expected[] = {{true, 0xFE81, 0x31},
                            {false, 0xFE80, 0x42},
                            {true, 0xFE80, 0xFE},
                            {false, 0xFE81, 0x42},
                            {true, 0x00FF, 0x42}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(devices.accesses[i].write, expected[i].write) << i;
        EXPECT_EQ(devices.accesses[i].port, expected[i].port) << i;
        EXPECT_EQ(devices.accesses[i].value, expected[i].value) << i;
    }
    EXPECT_EQ(computer->memory[0x9000], 0x42);
    EXPECT_EQ(output(), "B");
}

void count_frame(void* user) {
    ++*static_cast<int*>(user);
}

TEST_F(MachineTest, TheFrameHookRunsOncePerFrame) {
    int frames = 0;
    computer->frame = count_frame;
    computer->frame_user = &frames;
    // Loading comes after the hook is set, so the test also needs the hook to survive a load.
    load({JR, SELF});
    machine_run(computer, 100000);
    EXPECT_EQ(static_cast<uint64_t>(frames), computer->tstates / MACHINE_FRAME_TSTATES);
    // Guards against a run shorter than one frame, where the comparison above would pass as 0 ==
    // 0.
    EXPECT_GT(frames, 0);
}

TEST_F(MachineTest, BinaryImagesMustFitTheMemory) {
    std::string error;
    EXPECT_FALSE(machine_load_binary(computer, {}, &error));
    EXPECT_EQ(error, "the program is empty");
    EXPECT_FALSE(
        machine_load_binary(computer, std::vector<uint8_t>(MACHINE_MEMORY_SIZE + 1), &error));
    // Exactly the memory size is the largest image accepted; one byte more was refused above.
    std::vector<uint8_t> full(MACHINE_MEMORY_SIZE, HALT);
    EXPECT_TRUE(machine_load_binary(computer, full, &error));
    EXPECT_EQ(computer->memory[MACHINE_MEMORY_SIZE - 1], HALT);
}

// One Intel HEX record with its checksum.
std::string record(uint16_t address, uint8_t type, const std::vector<uint8_t>& data) {
    // The length field is one byte, so data may hold at most 255 bytes.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()),
                                  static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                                  type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t byte : bytes) {
        sum = static_cast<uint8_t>(sum + byte);
    }
    // The negated sum makes all the bytes of a record add up to 0 modulo 256. For the end record
    // the sum is 1, so the checksum is FF and the text is ":00000001FF".
    bytes.push_back(static_cast<uint8_t>(-sum));
    std::string text = ":";
    char digits[3];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text + "\r\n";
}

const std::string END = record(0, 0x01, {});

TEST_F(MachineTest, IntelHexRecordsLandAtTheirAddresses) {
    // Besides data, this text holds a zero address base, a blank line and a start-address record,
    // all of which must be accepted without disturbing the program.
    std::string text = record(0, 0x04, {0, 0}) + record(0x0000, 0x00, {LD_A, 'Z'}) +
                       record(0x0002, 0x00, {LD_BC, 0xFF, 0x00, ED, OUT_C_A, HALT}) + "\n" +
                       record(0xFFFF, 0x00, {0xAB}) + record(0, 0x05, {0, 0, 0, 0}) + END;
    std::string error;
    ASSERT_TRUE(machine_load_ihex(computer, text, &error)) << error;
    EXPECT_EQ(computer->memory[0xFFFF], 0xAB);
    EXPECT_EQ(machine_run(computer, 100), machine_outcome::halted);
    EXPECT_EQ(output(), "Z");
}

TEST_F(MachineTest, BrokenIntelHexIsRefusedAndLoadsNothing) {
    std::string good = record(0x1000, 0x00, {1, 2, 3});
    std::string bad_sum = good;
    // The text ends in "\r\n", so size() - 3 is the last checksum digit. Swapping '0' for '1' and
    // anything else for '0' guarantees a different digit.
    bad_sum[bad_sum.size() - 3] = bad_sum[bad_sum.size() - 3] == '0' ? '1' : '0';
    struct Row {
        std::string text;
        const char* reason;
    };
    // Whole-text errors carry no line number. Both refused bases come to 0x10000: type 4 gives 1
    // << 16, type 2 gives 0x1000 << 4. The overlap row hits 0x1002, the last byte of the good
    // record.
    const Row rows[] = {
        {good, "the end-of-file record is missing"},
        {END, "the program holds no data"},
        {bad_sum + END, "line 1: the record's checksum is wrong"},
        {"1000\n" + END, "line 1: a record must start with ':'"},
        {":0G\n" + END, "line 1: a record holds a character that is no hex digit"},
        {":0100\n" + END, "line 1: the record's length does not match its data"},
        {":123\n" + END, "line 1: a record has an odd number of hex digits"},
        {record(0xFFFF, 0x00, {1, 2}) + END, "line 1: the data runs past the 64 KiB of memory"},
        {record(0, 0x04, {0, 1}) + END, "line 1: an address base beyond 64 KiB"},
        {record(0, 0x02, {0x10, 0}) + END, "line 1: an address base beyond 64 KiB"},
        {record(0, 0x06, {}) + END, "line 1: an unknown record type"},
        {good + END + good, "line 3: a record after the end-of-file record"},
        {good + record(0x1002, 0x00, {9}) + END, "line 2: the data overlaps an earlier record"},
    };
    for (const Row& each : rows) {
        std::string error;
        EXPECT_FALSE(machine_load_ihex(computer, each.text, &error)) << each.text;
        EXPECT_EQ(error, each.reason) << each.text;
        // The good record would put 1 here, so a zero shows that even valid records ahead of the
        // bad line were not stored. All rows share one machine, so a leak would also show in later
        // rows.
        EXPECT_EQ(computer->memory[0x1000], 0) << each.text;
    }
}

// An image of the whole 64 KiB loads: its text is far larger than the memory.
TEST_F(MachineTest, AFullImageOfSixtyFourKibibytesLoads) {
    std::string text;
    constexpr size_t RECORD_BYTES = 16;
    // The counter is wider than 16 bits because it has to reach 0x10000 to end the loop; a
    // uint16_t would wrap to 0.
    for (size_t address = 0; address < MACHINE_MEMORY_SIZE; address += RECORD_BYTES) {
        std::vector<uint8_t> data(RECORD_BYTES);
        for (size_t i = 0; i < RECORD_BYTES; ++i) {
            // Multiplying by 7 gives neighbouring records different contents, so data landing at a
            // wrong nearby address is noticed.
            data[i] = static_cast<uint8_t>((address + i) * 7);
        }
        text += record(static_cast<uint16_t>(address), 0x00, data);
    }
    text += END;
    // Each record takes 45 characters for 16 bytes, so 4096 of them plus the end record come to
    // 184333, above the 131072 required here.
    ASSERT_GT(text.size(), MACHINE_MEMORY_SIZE * 2);
    std::string error;
    ASSERT_TRUE(machine_load_ihex(computer, text, &error)) << error;
    EXPECT_EQ(computer->memory[0x1234], static_cast<uint8_t>(0x1234 * 7));
    EXPECT_EQ(computer->memory[0xFFFF], static_cast<uint8_t>(0xFFFF * 7));
}

} // namespace
