// What the chip costs the emulated computer: the stand-in host's Z80 machine
// runs examples/z80/stream.c, which reads a 256 KiB file through the chip with
// the examples' driver, against the same machine and program with every port
// read answered from a recording of that very session.
#include "bench/bench_rounds.h"
#include "host/machine/machine.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr bench_goal EMULATED_GOAL{BENCH_RATIO, 1.05};
// The emulated computer's drive of its own in the bench drive, holding the
// file its program reads, and a bound on the program's run.
constexpr char EMULATED_DRIVE_NAME[] = "EMULATED";
constexpr size_t EMULATED_FILE_BYTES = size_t{256} << 10;
constexpr uint64_t EMULATED_MAX_STEPS = 2000000000;
constexpr uint8_t EMULATED_FLOATING_BUS = 0xFF;

// The bus of the emulated computer: every access goes to the plugin's entry
// points; with `recording`, every byte a read returns is kept in order.
struct emulated_bus {
    bench_write_io write_io;
    bench_read_io read_io;
    PluginRecord* record;
    std::vector<uint8_t>* recording;
};

void emulated_write(void* user, uint16_t port, uint8_t value) {
    auto* bus = static_cast<emulated_bus*>(user);
    bus->write_io(bus->record, port, value);
}

uint8_t emulated_read(void* user, uint16_t port) {
    auto* bus = static_cast<emulated_bus*>(user);
    uint8_t value = EMULATED_FLOATING_BUS;
    bus->read_io(bus->record, port, &value);
    if (bus->recording != nullptr) {
        bus->recording->push_back(value);
    }
    return value;
}

// The same session answered from its recording: every read returns the byte
// the plugin returned, so the Z80 executes the very same instructions.
struct replayed_bus {
    const std::vector<uint8_t>* recording;
    size_t next;
};

void replayed_write(void*, uint16_t, uint8_t) {}

uint8_t replayed_read(void* user, uint16_t) {
    auto* bus = static_cast<replayed_bus*>(user);
    return bus->next < bus->recording->size() ? (*bus->recording)[bus->next++]
                                              : EMULATED_FLOATING_BUS;
}

// Runs the program to its end on a fresh machine over `bus`; true when it
// exited with status 0.
bool run_program(const port_bus& bus, const std::vector<uint8_t>& image, FILE* console) {
    machine* computer = machine_create(bus, console);
    if (computer == nullptr) {
        return false;
    }
    std::string error;
    bool ran = machine_load_binary(computer, image, &error) &&
               machine_run(computer, EMULATED_MAX_STEPS) == machine_outcome::exited &&
               computer->exit_status == 0;
    machine_destroy(computer);
    return ran;
}

// The Z80 reads a 256 KiB file through the chip with the examples' driver
// (CMD_BYTE_READ with 0xFFFF, CMD_RD_USB_DATA0, CMD_BYTE_RD_GO); the baseline
// runs the same program with the port accesses answered from a recording of
// that very session. The ratio is what the board costs the emulated computer.
void BM_EmulatedStreamRead(benchmark::State& state) {
    std::vector<uint8_t> image;
    {
        std::ifstream in(VANTREL_STREAM_PROGRAM, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (image.empty()) {
        bench_fail(state, "the Z80 program stream.bin is not built");
        return;
    }
    std::string root = g_drive.root + "/" + EMULATED_DRIVE_NAME;
    std::error_code ignored;
    std::filesystem::create_directory(root, ignored);
    {
        std::ofstream out(root + "/STREAM.BIN", std::ios::binary | std::ios::trunc);
        for (size_t offset = 0; offset < EMULATED_FILE_BYTES; ++offset) {
            out.put(static_cast<char>(bench_pattern_byte(offset)));
        }
    }
    bench_chip chip(g_plugin, root);
    if (!bench_created(state, chip)) {
        return;
    }
    FILE* console = std::fopen("/dev/null", "w");
    if (console == nullptr) {
        bench_fail(state, "cannot open /dev/null for the console");
        return;
    }
    std::vector<uint8_t> recording;
    emulated_bus live{g_plugin.WriteIO, g_plugin.ReadIO, chip.record(), &recording};
    if (!run_program(port_bus{emulated_write, emulated_read, &live}, image, console)) {
        std::fclose(console);
        bench_fail(state, "the Z80 program did not read the file");
        return;
    }
    live.recording = nullptr;
    bench_measure(
        state, 1, EMULATED_GOAL,
        {[&] {
             return run_program(port_bus{emulated_write, emulated_read, &live}, image, console);
         },
         [&] {
             replayed_bus replay{&recording, 0};
             return run_program(port_bus{replayed_write, replayed_read, &replay}, image, console);
         },
         nullptr});
    state.counters["port_reads"] = static_cast<double>(recording.size());
    std::fclose(console);
}
BENCHMARK(BM_EmulatedStreamRead)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
