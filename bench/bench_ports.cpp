// Single port accesses: to a port that is not the chip's, and the chip's most
// frequent ones, each against the same accesses made to the empty plugin (the
// baseline) and to the floor plugin (the floor), from the same loop.
#include "bench/bench_rounds.h"

#include <cstdint>

namespace {

// A port of another device of the host: the plugin sees it and must let it go.
constexpr uint32_t FOREIGN_PORT = 0x00FE;
constexpr uint8_t FOREIGN_VALUE = 0xA5;
// Accesses per round of the single-access benchmarks, so that the two clock
// readings of a round weigh nothing beside it.
constexpr uint64_t PORT_ACCESS_BATCH = 1 << 14;

constexpr bench_goal FOREIGN_PORT_GOAL{BENCH_OVER_FLOOR, 1.1};

// Each side's round has code of its own (see bench_replay_ports).
struct plugin_site {};
struct empty_site {};
struct floor_site {};

// PORT_ACCESS_BATCH accesses, `access(write, read, record, i)` making access
// number i through the entry points of `plugin`.
template <typename Site, typename Access>
bench_round accesses_through(const bench_plugin& plugin, PluginRecord* record, Access access) {
    bench_write_io write = plugin.WriteIO;
    bench_read_io read = plugin.ReadIO;
    return [write, read, record, access] {
        bench_repeat(PORT_ACCESS_BATCH,
                     [&](uint64_t i) { access(write, read, record, static_cast<uint32_t>(i)); });
        return true;
    };
}

// Whether the chip is mounted before the accesses: a foreign port needs no
// session, the chip's ports are polled and written in one.
enum class session { created, mounted };

// One pattern of accesses made through the plugin, the empty plugin and the
// floor plugin; the plugin's round holds when `holds()` does after it.
template <typename Access, typename Holds>
void measure_entry_points(benchmark::State& state, bench_goal goal, session start, Access access,
                          Holds holds) {
    bench_chip chip(g_plugin, g_drive.root);
    if (start == session::mounted ? !bench_mounted(state, chip) : !bench_created(state, chip)) {
        return;
    }
    PluginRecord* record = chip.record();
    bench_measure(state, PORT_ACCESS_BATCH, goal,
                  {bench_then(accesses_through<plugin_site>(g_plugin, record, access), holds),
                   accesses_through<empty_site>(g_empty, record, access),
                   accesses_through<floor_site>(g_floor, record, access)});
}

template <typename Access>
void measure_entry_points(benchmark::State& state, bench_goal goal, session start, Access access) {
    measure_entry_points(state, goal, start, access, [] { return true; });
}

// --- a port that is not the chip's ------------------------------------------

void BM_ForeignPortRead(benchmark::State& state) {
    uint8_t value = FOREIGN_VALUE;
    measure_entry_points(
        state, FOREIGN_PORT_GOAL, session::created,
        [&value](auto, auto read, PluginRecord* record, uint32_t) {
            read(record, FOREIGN_PORT, &value);
        },
        // The host's own byte must stand.
        [&value] { return value == FOREIGN_VALUE; });
}
BENCHMARK(BM_ForeignPortRead)->UseManualTime();

void BM_ForeignPortWrite(benchmark::State& state) {
    measure_entry_points(
        state, FOREIGN_PORT_GOAL, session::created,
        [](auto write, auto, PluginRecord* record, uint32_t i) { write(record, FOREIGN_PORT, i); });
}
BENCHMARK(BM_ForeignPortWrite)->UseManualTime();

// --- the most frequent chip accesses -----------------------------------------
// No goal: the ratio says how many empty calls each access costs.

// Drivers poll the command port for the interrupt flag after every command.
void BM_CommandPortPoll(benchmark::State& state) {
    uint8_t value = 0;
    measure_entry_points(state, NO_GOAL, session::mounted,
                         [&value](auto, auto read, PluginRecord* record, uint32_t) {
                             read(record, CH376_COMMAND_PORT, &value);
                         });
}
BENCHMARK(BM_CommandPortPoll)->UseManualTime();

void BM_CommandWrite(benchmark::State& state) {
    measure_entry_points(state, NO_GOAL, session::mounted,
                         [](auto write, auto, PluginRecord* record, uint32_t) {
                             write(record, CH376_COMMAND_PORT, CMD_GET_STATUS);
                         });
}
BENCHMARK(BM_CommandWrite)->UseManualTime();

// CMD_GET_STATUS and its answer: two accesses, against two empty calls.
void BM_GetStatus(benchmark::State& state) {
    uint8_t value = 0;
    measure_entry_points(
        state, NO_GOAL, session::mounted,
        [&value](auto write, auto read, PluginRecord* record, uint32_t) {
            write(record, CH376_COMMAND_PORT, CMD_GET_STATUS);
            read(record, CH376_DATA_PORT, &value);
        },
        // The mount posted USB_INT_SUCCESS, and reading it leaves it.
        [&value] { return value == USB_INT_SUCCESS; });
}
BENCHMARK(BM_GetStatus)->UseManualTime();

} // namespace
