// vantrel-bench: the built plugin driven through its exported entry points as
// a host drives it, each path measured beside the host operation it stands for.
//
// Every benchmark iteration runs one round of the plugin path and then one
// round of its baseline, each timed on the steady clock, so both sides see the
// same machine state. The benchmark's time is the plugin's (manual time); the
// counters give the median times per operation of both sides and `ratio`, the
// median over the rounds of plugin time over baseline time, so one run shows
// where the plugin stands. Pairs with a goal also report it as `target`, and
// `floor`: the same port accesses made through the floor plugin, which does
// the least work per access that any board on these ports must do, over the
// same baseline.
//
// The port accesses are measured against the empty plugin built beside the
// benchmarks (the same entry points, bodies that only return), loaded and
// called through pointers exactly as the plugin is: `ratio` is what a host
// pays for this plugin over any plugin. `direct_ratio` gives the same against
// a plain call inside this program.
//
//   port access to a foreign port   ReadIO / WriteIO   vs the empty plugin's
//   chip accesses (no goal)         status poll, command write, CMD_GET_STATUS
//                                                      vs as many empty-plugin calls
//   data-port bytes of a stream     CMD_RD_USB_DATA0 / CMD_WR_REQ_DATA chunks,
//                                   per byte           vs as many empty-plugin calls
//   16 MiB byte-stream read         CMD_BYTE_READ ...  vs read() in 255-byte chunks
//   16 MiB byte-stream write        CMD_BYTE_WRITE ... vs write() in 255-byte chunks
//   listing of 10,000 entries       "*" + ENUM_GO      vs opendir/readdir/fstatat
//   (shared stamps, and distinct ones under Europe/Berlin)
//   open and close by name          SET_FILE_NAME, FILE_OPEN, FILE_CLOSE vs open/close
#include "bench_drive.h"
#include "bench_host.h"
#include "client.h"
#include "empty_call.h"
#include "machine.h"
#include "support/time_zone.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using bench_clock = std::chrono::steady_clock;

// A port of another device of the host: the plugin sees it and must let it go.
constexpr uint32_t FOREIGN_PORT = 0x00FE;
constexpr uint8_t FOREIGN_VALUE = 0xA5;
// Accesses per round of the port benchmarks, so that the two clock readings
// of a round weigh nothing beside it.
constexpr int PORT_ACCESS_BATCH = 1 << 14;
// Open and close pairs per round.
constexpr int OPEN_CLOSE_BATCH = 64;
// How the plugin opens a file: never blocking on what is no regular file, no
// link as the last component.
constexpr int BARE_OPEN_FLAGS = O_RDWR | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
// The chunk of the baseline reader and writer: the chip's buffer size.
constexpr size_t BASELINE_CHUNK = CH376_BUFFER_SIZE;
constexpr mode_t BASELINE_FILE_MODE = 0644;

constexpr double TARGET_FOREIGN_PORT = 1.1;
constexpr double TARGET_DATA_PORT = 1.25;
constexpr double TARGET_STREAM = 1.5;
constexpr double TARGET_LISTING = 1.15;
constexpr double TARGET_OPEN_CLOSE = 2.0;
// Bytes one round of the data-port benchmarks moves: one CMD_BYTE_READ or
// CMD_BYTE_WRITE of the largest count.
constexpr uint16_t DATA_PORT_ROUND_BYTES = 0xFFFF;
constexpr double TARGET_EMULATED = 1.05;
// The emulated computer's benchmark: a drive of its own in the bench drive,
// holding the file its program reads, and a bound on the program's run.
constexpr char EMULATED_DRIVE_NAME[] = "EMULATED";
constexpr size_t EMULATED_FILE_BYTES = size_t{1} << 20;
constexpr uint64_t EMULATED_MAX_STEPS = 2000000000;
constexpr uint8_t EMULATED_FLOATING_BUS = 0xFF;

bench_plugin g_plugin;
// The empty plugin: the baseline of every port access.
bench_plugin g_empty;
// The floor plugin: the least work per port access.
bench_plugin g_floor;
bench_drive g_drive;

double seconds_between(bench_clock::time_point start, bench_clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                     values.end());
    return values[middle];
}

// One round of work; false when the plugin (or the host) answered something
// a driver would not go on with.
using bench_round = std::function<bool()>;

// Runs the rounds once per iteration, back to back, and reports the plugin's
// time per round, the times per operation and the ratio. Each iteration's
// pair gives one ratio; the median of them is reported, so that a burst of
// load from elsewhere on the machine, which hits a few rounds, does not move
// it. The optional floor round makes the plugin round's port accesses through
// the floor plugin: `floor` is its ratio to the baseline, below which no
// board that decodes its ports and moves its bytes one access at a time can
// go.
void measure_rounds(benchmark::State& state, double operations_per_round, double target,
                    const bench_round& plugin_round, const bench_round& baseline_round,
                    const bench_round& floor_round, const bench_round& direct_round = nullptr) {
    std::vector<double> plugin_seconds;
    std::vector<double> baseline_seconds;
    std::vector<double> ratios;
    std::vector<double> floors;
    std::vector<double> direct_ratios;
    for (auto _ : state) {
        bench_clock::time_point start = bench_clock::now();
        bool plugin_ok = plugin_round();
        bench_clock::time_point middle = bench_clock::now();
        bool baseline_ok = baseline_round();
        bench_clock::time_point end = bench_clock::now();
        if (!plugin_ok || !baseline_ok) {
            state.SkipWithError(!plugin_ok ? "the plugin's round failed"
                                           : "the baseline's round failed");
            break;
        }
        double plugin_round_seconds = seconds_between(start, middle);
        double baseline_round_seconds = seconds_between(middle, end);
        plugin_seconds.push_back(plugin_round_seconds);
        baseline_seconds.push_back(baseline_round_seconds);
        if (baseline_round_seconds > 0) {
            ratios.push_back(plugin_round_seconds / baseline_round_seconds);
            if (floor_round) {
                bench_clock::time_point floor_start = bench_clock::now();
                bool floor_ok = floor_round();
                double floor_seconds = seconds_between(floor_start, bench_clock::now());
                if (!floor_ok) {
                    state.SkipWithError("the floor's round failed");
                    break;
                }
                floors.push_back(floor_seconds / baseline_round_seconds);
            }
        }
        if (direct_round) {
            bench_clock::time_point direct_start = bench_clock::now();
            direct_round();
            double direct_seconds = seconds_between(direct_start, bench_clock::now());
            if (direct_seconds > 0) {
                direct_ratios.push_back(plugin_round_seconds / direct_seconds);
            }
        }
        state.SetIterationTime(plugin_round_seconds);
    }
    if (ratios.empty()) {
        return;
    }
    state.counters["plugin_op"] = median(plugin_seconds) / operations_per_round;
    state.counters["baseline_op"] = median(baseline_seconds) / operations_per_round;
    state.counters["ratio"] = median(ratios);
    if (!floors.empty()) {
        state.counters["floor"] = median(floors);
    }
    if (!direct_ratios.empty()) {
        state.counters["direct_ratio"] = median(direct_ratios);
    }
    if (target > 0) {
        state.counters["target"] = target;
    }
}

void measure_pair(benchmark::State& state, double operations_per_round, double target,
                  const bench_round& plugin_round, const bench_round& baseline_round) {
    measure_rounds(state, operations_per_round, target, plugin_round, baseline_round, nullptr);
}

// Each kind of round makes its calls from a call site of its own: when the
// empty and the floor plugin's rounds shared one, its target changed every
// round, and depending on where the libraries were loaded one of the two took
// half as long again in some runs and not in others.
struct empty_site {};
struct floor_site {};
struct direct_site {};

// As many calls of `read_io` and `write_io` as a counted pass made port reads
// and writes, from the call site of `Site`.
template <typename Site, typename ReadIo, typename WriteIo>
bench_round calls_like(bench_access_count accesses, PluginRecord* record, ReadIo read_io,
                       WriteIo write_io) {
    return [accesses, record, read_io, write_io] {
        // Local copies, so that the loops hold them in registers as a host's
        // dispatch loop does, instead of reloading them after every call.
        PluginRecord* to = record;
        ReadIo read = read_io;
        WriteIo write = write_io;
        uint64_t reads = accesses.reads;
        uint64_t writes = accesses.writes;
        uint8_t value = 0;
        for (uint64_t i = 0; i < reads; ++i) {
            read(to, CH376_DATA_PORT, &value);
        }
        for (uint64_t i = 0; i < writes; ++i) {
            write(to, CH376_DATA_PORT, value);
        }
        return true;
    };
}

// The same through the empty plugin's entry points, and through the floor
// plugin's.
bench_round empty_calls_like(bench_access_count accesses, PluginRecord* record) {
    return calls_like<empty_site>(accesses, record, g_empty.read_io, g_empty.write_io);
}

bench_round floor_calls_like(bench_access_count accesses, PluginRecord* record) {
    return calls_like<floor_site>(accesses, record, g_floor.read_io, g_floor.write_io);
}

// One plugin round against one baseline round, with the floor of the port
// accesses that the untimed pass counted.
void measure_with_floor(benchmark::State& state, double target, const BenchChip& chip,
                        bench_access_count accesses, const bench_round& plugin_round,
                        const bench_round& baseline_round) {
    measure_rounds(state, 1, target, plugin_round, baseline_round,
                   floor_calls_like(accesses, chip.record()));
}

// PORT_ACCESS_BATCH port accesses of the plugin, `plugin_access(i)` making
// access number i, against as many made by `empty_access` (the empty plugin's
// entry points, called as the plugin's are), with the floor made by
// `floor_access` (the floor plugin's) and, reported as `direct_ratio`, by
// `direct_access` (a plain call inside this program); the plugin's round
// holds when `holds()` does after its last access. All sides are templates,
// so the timed loops make their calls directly.
template <typename PluginAccess, typename EmptyAccess, typename FloorAccess, typename DirectAccess,
          typename Holds>
void measure_port_access(benchmark::State& state, double target, PluginAccess plugin_access,
                         EmptyAccess empty_access, FloorAccess floor_access,
                         DirectAccess direct_access, Holds holds) {
    // The rounds hold copies of the accesses, so that a timed access reaches
    // the entry point through no more references than a loop written in place.
    measure_rounds(
        state, PORT_ACCESS_BATCH, target,
        [plugin_access, holds] {
            for (int i = 0; i < PORT_ACCESS_BATCH; ++i) {
                plugin_access(i);
            }
            return holds();
        },
        [empty_access] {
            for (int i = 0; i < PORT_ACCESS_BATCH; ++i) {
                empty_access(i);
            }
            return true;
        },
        [floor_access] {
            for (int i = 0; i < PORT_ACCESS_BATCH; ++i) {
                floor_access(i);
            }
            return true;
        },
        [direct_access] {
            for (int i = 0; i < PORT_ACCESS_BATCH; ++i) {
                direct_access(i);
            }
            return true;
        });
}

bool created_or_skip(benchmark::State& state, const BenchChip& chip) {
    if (!chip.created()) {
        state.SkipWithError("CreatePlugin returned null");
        return false;
    }
    return true;
}

bool session_or_skip(benchmark::State& state, BenchChip& chip) {
    if (!created_or_skip(state, chip)) {
        return false;
    }
    if (client_mount(chip.bus(), USB_MODE_USB, nullptr) != USB_INT_SUCCESS) {
        state.SkipWithError("the drive does not mount");
        return false;
    }
    return true;
}

// The zone of the listing of distinct stamps: one with summer time.
constexpr char DISTINCT_ZONE[] = "Europe/Berlin";

// A mounted chip whose current directory is the listed one.
bool listing_or_skip(benchmark::State& state, BenchChip& chip, const std::string& name) {
    if (!session_or_skip(state, chip)) {
        return false;
    }
    if (client_open(chip.bus(), "/" + name) != ERR_OPEN_DIR) {
        state.SkipWithError("CMD_FILE_OPEN does not enter the listed directory");
        return false;
    }
    return true;
}

// A mounted chip with the stream file open, or with the written file created
// (and open).
bool read_file_or_skip(benchmark::State& state, BenchChip& chip) {
    if (!session_or_skip(state, chip)) {
        return false;
    }
    if (client_open(chip.bus(), g_drive.read_name) != USB_INT_SUCCESS) {
        state.SkipWithError("CMD_FILE_OPEN of the stream file failed");
        return false;
    }
    return true;
}

bool written_file_or_skip(benchmark::State& state, BenchChip& chip) {
    if (!session_or_skip(state, chip)) {
        return false;
    }
    if (client_create(chip.bus(), g_drive.write_name) != USB_INT_SUCCESS) {
        state.SkipWithError("CMD_FILE_CREATE of the written file failed");
        return false;
    }
    return true;
}

void count_stream_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(BENCH_STREAM_BYTES));
}

// --- 1. A port that is not the chip's ------------------------------------------

// One pattern of port accesses made four ways: `access(write, read, record,
// i)` makes access number i through `write` and `read`, which are the
// plugin's entry points, the empty plugin's, the floor plugin's, and (for
// direct_ratio) plain calls inside this program.
template <typename Access, typename Holds>
void measure_entry_points(benchmark::State& state, double target, PluginRecord* record,
                          Access access, Holds holds) {
    bench_write_io plugin_write = g_plugin.write_io;
    bench_read_io plugin_read = g_plugin.read_io;
    bench_write_io empty_write = g_empty.write_io;
    bench_read_io empty_read = g_empty.read_io;
    bench_write_io floor_write = g_floor.write_io;
    bench_read_io floor_read = g_floor.read_io;
    auto direct_write = [](PluginRecord* to, uint32_t port, uint32_t value) {
        bench_empty_write(to, port, value);
    };
    auto direct_read = [](PluginRecord* to, uint32_t port, uint8_t* value) {
        bench_empty_read(to, port, value);
    };
    measure_port_access(
        state, target, [=](int i) { access(plugin_write, plugin_read, record, i); },
        [=](int i) { access(empty_write, empty_read, record, i); },
        [=](int i) { access(floor_write, floor_read, record, i); },
        [=](int i) { access(direct_write, direct_read, record, i); }, holds);
}

template <typename Access>
void measure_entry_points(benchmark::State& state, double target, PluginRecord* record,
                          Access access) {
    measure_entry_points(state, target, record, access, [] { return true; });
}

void BM_ForeignPortRead(benchmark::State& state) {
    BenchChip chip(g_plugin, g_drive.root);
    if (!created_or_skip(state, chip)) {
        return;
    }
    uint8_t value = FOREIGN_VALUE;
    measure_entry_points(
        state, TARGET_FOREIGN_PORT, chip.record(),
        [&value](auto, auto read, PluginRecord* record, int) {
            read(record, FOREIGN_PORT, &value);
        },
        // The host's own byte must stand.
        [&value] { return value == FOREIGN_VALUE; });
}
BENCHMARK(BM_ForeignPortRead)->UseManualTime();

void BM_ForeignPortWrite(benchmark::State& state) {
    BenchChip chip(g_plugin, g_drive.root);
    if (!created_or_skip(state, chip)) {
        return;
    }
    measure_entry_points(state, TARGET_FOREIGN_PORT, chip.record(),
                         [](auto write, auto, PluginRecord* record, int i) {
                             write(record, FOREIGN_PORT, static_cast<uint32_t>(i));
                         });
}
BENCHMARK(BM_ForeignPortWrite)->UseManualTime();

// --- 2. The most frequent chip accesses ------------------------------------------
// No goal for the single accesses: the ratio says how many empty calls each
// access costs. The data-port bytes of the streams have one.

// Drivers poll the command port for the interrupt flag after every command.
void BM_CommandPortPoll(benchmark::State& state) {
    BenchChip chip(g_plugin, g_drive.root);
    if (!session_or_skip(state, chip)) {
        return;
    }
    uint8_t value = 0;
    measure_entry_points(state, 0, chip.record(),
                         [&value](auto, auto read, PluginRecord* record, int) {
                             read(record, CH376_COMMAND_PORT, &value);
                         });
}
BENCHMARK(BM_CommandPortPoll)->UseManualTime();

void BM_CommandWrite(benchmark::State& state) {
    BenchChip chip(g_plugin, g_drive.root);
    if (!session_or_skip(state, chip)) {
        return;
    }
    measure_entry_points(state, 0, chip.record(), [](auto write, auto, PluginRecord* record, int) {
        write(record, CH376_COMMAND_PORT, CMD_GET_STATUS);
    });
}
BENCHMARK(BM_CommandWrite)->UseManualTime();

// CMD_GET_STATUS and its answer: two accesses, against two empty calls.
void BM_GetStatus(benchmark::State& state) {
    BenchChip chip(g_plugin, g_drive.root);
    if (!session_or_skip(state, chip)) {
        return;
    }
    uint8_t value = 0;
    measure_entry_points(
        state, 0, chip.record(),
        [&value](auto write, auto read, PluginRecord* record, int) {
            write(record, CH376_COMMAND_PORT, CMD_GET_STATUS);
            read(record, CH376_DATA_PORT, &value);
        },
        // The mount posted USB_INT_SUCCESS, and reading it leaves it.
        [&value] { return value == USB_INT_SUCCESS; });
}
BENCHMARK(BM_GetStatus)->UseManualTime();

// The bytes of a stream, one port access each, with the chunk commands
// around them: CMD_BYTE_READ of DATA_PORT_ROUND_BYTES from the start of the
// stream file, then for every chunk CMD_RD_USB_DATA0, its length, its bytes,
// CMD_BYTE_RD_GO and the status. Returns the bytes read, or 0.
size_t data_port_read_round(BenchChip& chip) {
    if (chip.locate(0) != USB_INT_SUCCESS) {
        return 0;
    }
    chip.cmd(CMD_BYTE_READ);
    chip.count(DATA_PORT_ROUND_BYTES);
    size_t bytes = 0;
    uint8_t sink = 0;
    uint8_t status = chip.status();
    while (status == USB_INT_DISK_READ) {
        chip.cmd(CMD_RD_USB_DATA0);
        uint8_t length = chip.read();
        for (uint8_t i = 0; i < length; ++i) {
            sink = static_cast<uint8_t>(sink + chip.read());
        }
        bytes += length;
        status = chip.run(CMD_BYTE_RD_GO);
    }
    benchmark::DoNotOptimize(sink);
    return status == USB_INT_SUCCESS ? bytes : 0;
}

// The same for writing: CMD_BYTE_WRITE of DATA_PORT_ROUND_BYTES at the start
// of the written file, and while the chip asks, CMD_WR_REQ_DATA, the length,
// the bytes and CMD_BYTE_WR_GO with its status.
size_t data_port_write_round(BenchChip& chip) {
    if (chip.locate(0) != USB_INT_SUCCESS) {
        return 0;
    }
    chip.cmd(CMD_BYTE_WRITE);
    chip.count(DATA_PORT_ROUND_BYTES);
    size_t bytes = 0;
    uint8_t status = chip.status();
    while (status == USB_INT_DISK_WRITE) {
        chip.cmd(CMD_WR_REQ_DATA);
        uint8_t wanted = chip.read();
        if (wanted == 0) {
            return 0;
        }
        for (uint8_t i = 0; i < wanted; ++i) {
            chip.data(bench_pattern_byte(bytes + i));
        }
        bytes += wanted;
        status = chip.run(CMD_BYTE_WR_GO);
    }
    return status == USB_INT_SUCCESS ? bytes : 0;
}

// One round of `round` against as many calls of the empty plugin's entry
// points as it makes port accesses (as the floor, of the floor plugin's; as
// direct_ratio, of a plain call), per byte moved.
void measure_data_port(benchmark::State& state, BenchChip& chip, size_t (*round)(BenchChip& chip)) {
    chip.start_counting();
    size_t bytes = round(chip);
    bench_access_count accesses = chip.stop_counting();
    if (bytes != DATA_PORT_ROUND_BYTES) {
        state.SkipWithError("the plugin's stream round failed");
        return;
    }
    PluginRecord* record = chip.record();
    // Plain calls inside this program, for direct_ratio.
    bench_round direct = calls_like<direct_site>(
        accesses, record,
        [](PluginRecord* to, uint32_t port, uint8_t* value) { bench_empty_read(to, port, value); },
        [](PluginRecord* to, uint32_t port, uint32_t value) {
            bench_empty_write(to, port, value);
        });
    measure_rounds(
        state, static_cast<double>(bytes), TARGET_DATA_PORT,
        [&chip, round] { return round(chip) == DATA_PORT_ROUND_BYTES; },
        empty_calls_like(accesses, record), floor_calls_like(accesses, record), direct);
    state.counters["accesses_per_byte"] =
        static_cast<double>(accesses.reads + accesses.writes) / static_cast<double>(bytes);
}

void BM_DataPortRead(benchmark::State& state) {
    BenchChip chip(g_plugin, g_drive.root);
    if (!read_file_or_skip(state, chip)) {
        return;
    }
    measure_data_port(state, chip, data_port_read_round);
}
BENCHMARK(BM_DataPortRead)->UseManualTime();

void BM_DataPortWrite(benchmark::State& state) {
    BenchChip chip(g_plugin, g_drive.root);
    if (!written_file_or_skip(state, chip)) {
        return;
    }
    measure_data_port(state, chip, data_port_write_round);
}
BENCHMARK(BM_DataPortWrite)->UseManualTime();

// --- 3. Reading 16 MiB through the byte stream -----------------------------------

// The whole file with CMD_BYTE_READ counts of 0xFFFF, every chunk fetched
// byte by byte into `destination`, until a stream comes back short (the end
// of the file); then CMD_BYTE_LOCATE back to the start.
bool plugin_read_file(BenchChip& chip, uint8_t* destination, size_t capacity, size_t* total) {
    *total = 0;
    for (;;) {
        chip.cmd(CMD_BYTE_READ);
        chip.count(CLIENT_STREAM_LIMIT);
        size_t streamed = 0;
        uint8_t status = chip.status();
        while (status == USB_INT_DISK_READ) {
            if (*total + CH376_BUFFER_SIZE > capacity) {
                return false;
            }
            uint8_t length = chip.fetch_into(destination + *total);
            *total += length;
            streamed += length;
            status = chip.run(CMD_BYTE_RD_GO);
        }
        if (status != USB_INT_SUCCESS) {
            return false;
        }
        if (streamed < CLIENT_STREAM_LIMIT) {
            break;
        }
    }
    return chip.locate(0) == USB_INT_SUCCESS;
}

// read() in chunks of the chip's buffer size until one comes back short.
bool baseline_read_file(int fd, uint8_t* destination, size_t capacity, size_t* total) {
    *total = 0;
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return false;
    }
    for (;;) {
        size_t wanted = std::min(BASELINE_CHUNK, capacity - *total);
        ssize_t got = read(fd, destination + *total, wanted);
        if (got < 0) {
            return false;
        }
        *total += static_cast<size_t>(got);
        if (static_cast<size_t>(got) < wanted || wanted == 0) {
            return true;
        }
    }
}

bool holds_pattern(const std::vector<uint8_t>& bytes, size_t length) {
    if (length != BENCH_STREAM_BYTES) {
        return false;
    }
    for (size_t offset = 0; offset < length; ++offset) {
        if (bytes[offset] != bench_pattern_byte(offset)) {
            return false;
        }
    }
    return true;
}

void BM_StreamRead16MiB(benchmark::State& state) {
    BenchChip chip(g_plugin, g_drive.root);
    if (!read_file_or_skip(state, chip)) {
        return;
    }
    int fd = open(bench_host_path(g_drive, g_drive.read_name).c_str(), O_RDONLY);
    if (fd < 0) {
        state.SkipWithError("the baseline cannot open the stream file");
        return;
    }
    // Room for the file and one chunk more, so a file that grew shows as an error.
    size_t capacity = BENCH_STREAM_BYTES + CH376_BUFFER_SIZE;
    std::vector<uint8_t> plugin_bytes(capacity);
    std::vector<uint8_t> baseline_bytes(capacity);
    size_t plugin_total = 0;
    size_t baseline_total = 0;
    // An untimed first pass: both sides must deliver the file exactly.
    chip.start_counting();
    bool delivered = plugin_read_file(chip, plugin_bytes.data(), capacity, &plugin_total);
    bench_access_count accesses = chip.stop_counting();
    if (!delivered || !holds_pattern(plugin_bytes, plugin_total)) {
        state.SkipWithError("the plugin did not deliver the file");
    } else if (!baseline_read_file(fd, baseline_bytes.data(), capacity, &baseline_total) ||
               !holds_pattern(baseline_bytes, baseline_total)) {
        state.SkipWithError("read() did not deliver the file");
    } else {
        measure_with_floor(
            state, TARGET_STREAM, chip, accesses,
            [&] {
                return plugin_read_file(chip, plugin_bytes.data(), capacity, &plugin_total) &&
                       plugin_total == BENCH_STREAM_BYTES;
            },
            [&] {
                return baseline_read_file(fd, baseline_bytes.data(), capacity, &baseline_total) &&
                       baseline_total == BENCH_STREAM_BYTES;
            });
        count_stream_bytes(state);
    }
    close(fd);
}
BENCHMARK(BM_StreamRead16MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- 4. Writing 16 MiB through the byte stream -----------------------------------

// CMD_BYTE_WRITE with counts of 0xFFFF (the rest at the end), and while the
// chip answers USB_INT_DISK_WRITE a chunk: CMD_WR_REQ_DATA, the requested
// length, the bytes and CMD_BYTE_WR_GO; then CMD_BYTE_LOCATE back to the start.
bool plugin_write_file(BenchChip& chip, const uint8_t* source, size_t length) {
    size_t sent = 0;
    while (sent < length) {
        chip.cmd(CMD_BYTE_WRITE);
        chip.count(static_cast<uint16_t>(std::min<size_t>(CLIENT_STREAM_LIMIT, length - sent)));
        uint8_t status = chip.status();
        while (status == USB_INT_DISK_WRITE) {
            chip.cmd(CMD_WR_REQ_DATA);
            uint8_t wanted = chip.read();
            if (wanted == 0 || sent + wanted > length) {
                return false;
            }
            for (uint8_t i = 0; i < wanted; ++i) {
                chip.data(source[sent++]);
            }
            status = chip.run(CMD_BYTE_WR_GO);
        }
        if (status != USB_INT_SUCCESS) {
            return false;
        }
    }
    return chip.locate(0) == USB_INT_SUCCESS;
}

// write() in chunks of the chip's buffer size over the same range.
bool baseline_write_file(int fd, const uint8_t* source, size_t length) {
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return false;
    }
    size_t written = 0;
    while (written < length) {
        size_t chunk = std::min(BASELINE_CHUNK, length - written);
        if (write(fd, source + written, chunk) != static_cast<ssize_t>(chunk)) {
            return false;
        }
        written += chunk;
    }
    return true;
}

bool host_file_holds_pattern(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return false;
    }
    std::vector<uint8_t> bytes(BENCH_STREAM_BYTES + 1);
    size_t total = 0;
    ssize_t got = 0;
    while ((got = read(fd, bytes.data() + total, bytes.size() - total)) > 0) {
        total += static_cast<size_t>(got);
    }
    close(fd);
    return got == 0 && holds_pattern(bytes, total);
}

void BM_StreamWrite16MiB(benchmark::State& state) {
    BenchChip chip(g_plugin, g_drive.root);
    if (!written_file_or_skip(state, chip)) {
        return;
    }
    std::vector<uint8_t> source = bench_pattern();
    port_bus bus = chip.bus();
    // An untimed first pass lays out the file (both rounds then overwrite in
    // place) and proves that the bytes arrive.
    chip.start_counting();
    bool written = plugin_write_file(chip, source.data(), source.size());
    bench_access_count accesses = chip.stop_counting();
    written = written && client_close(bus, false) == USB_INT_SUCCESS &&
              host_file_holds_pattern(bench_host_path(g_drive, g_drive.write_name)) &&
              client_open(bus, g_drive.write_name) == USB_INT_SUCCESS;
    if (!written) {
        state.SkipWithError("the plugin did not write the file");
        return;
    }
    int fd = open(g_drive.baseline_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, BASELINE_FILE_MODE);
    if (fd < 0 || !baseline_write_file(fd, source.data(), source.size())) {
        state.SkipWithError("write() did not write the file");
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    measure_with_floor(
        state, TARGET_STREAM, chip, accesses,
        [&] { return plugin_write_file(chip, source.data(), source.size()); },
        [&] { return baseline_write_file(fd, source.data(), source.size()); });
    count_stream_bytes(state);
    close(fd);
    client_close(bus, false);
}
BENCHMARK(BM_StreamWrite16MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- 5. Listing a directory of 10,000 entries ------------------------------------

// A wildcard CMD_FILE_OPEN in the listed directory, then every entry fetched
// with CMD_RD_USB_DATA0 and the next asked for with CMD_FILE_ENUM_GO, until
// ERR_MISS_FILE. Returns the number of entries, or -1.
long plugin_list(BenchChip& chip) {
    uint8_t entry[CH376_BUFFER_SIZE];
    long entries = 0;
    chip.set_name("*");
    uint8_t status = chip.run(CMD_FILE_OPEN);
    while (status == USB_INT_DISK_READ) {
        if (chip.fetch_into(entry) != sizeof(FatDirInfo)) {
            return -1;
        }
        ++entries;
        status = chip.run(CMD_FILE_ENUM_GO);
    }
    return status == ERR_MISS_FILE ? entries : -1;
}

// opendir, then readdir and fstatat of every entry, then closedir.
long baseline_list(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        return -1;
    }
    long entries = 0;
    int dir_fd = dirfd(dir);
    struct stat info;
    while (const struct dirent* entry = readdir(dir)) {
        if (fstatat(dir_fd, entry->d_name, &info, 0) == 0) {
            ++entries;
        }
    }
    closedir(dir);
    return entries;
}

// Lists the directory `name` of the drive, beside the baseline's listing.
void measure_listing(benchmark::State& state, const std::string& name) {
    BenchChip chip(g_plugin, g_drive.root);
    if (!listing_or_skip(state, chip, name)) {
        return;
    }
    std::string path = bench_host_path(g_drive, name);
    // Every entry of the directory; the baseline also sees "." and "..".
    chip.start_counting();
    long plugin_entries = plugin_list(chip);
    bench_access_count accesses = chip.stop_counting();
    long baseline_entries = baseline_list(path);
    if (plugin_entries != BENCH_LISTING_ENTRIES) {
        state.SkipWithError("the plugin does not list every entry");
        return;
    }
    if (baseline_entries < BENCH_LISTING_ENTRIES) {
        state.SkipWithError("the baseline does not list every entry");
        return;
    }
    measure_with_floor(
        state, TARGET_LISTING, chip, accesses, [&] { return plugin_list(chip) == plugin_entries; },
        [&] { return baseline_list(path) == baseline_entries; });
    state.counters["entries"] = benchmark::Counter(static_cast<double>(plugin_entries));
}

// Entries written together: they share their stamps.
void BM_Listing10000(benchmark::State& state) {
    measure_listing(state, g_drive.listing_name);
}
BENCHMARK(BM_Listing10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every entry with stamps of its own, in a zone with summer time: the stamps
// cross a change of the zone's offset.
void BM_Listing10000Distinct(benchmark::State& state) {
    ScopedTimeZone zone(DISTINCT_ZONE);
    measure_listing(state, g_drive.distinct_name);
}
BENCHMARK(BM_Listing10000Distinct)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- 6. Opening and closing a file by name ---------------------------------------

// The system calls of the plugin's open and close by name, made bare: the look
// at the drive's path (it must still name the mounted directory), the open
// beneath the root's descriptor, the look at what opened (a regular file that
// a FAT entry can hold) and the C stream the file is read and written through.
bool bare_open_close(const std::string& root_path, int root, const std::string& below_root) {
    struct stat status;
    if (stat(root_path.c_str(), &status) != 0) {
        return false;
    }
    open_how how{};
    how.flags = BARE_OPEN_FLAGS;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    auto fd = static_cast<int>(syscall(SYS_openat2, root, below_root.c_str(), &how, sizeof how));
    if (fd < 0) {
        fd = openat(root, below_root.c_str(), BARE_OPEN_FLAGS);
    }
    if (fd < 0 || fstat(fd, &status) != 0) {
        return false;
    }
    FILE* stream = fdopen(fd, "rb+");
    if (stream == nullptr) {
        close(fd);
        return false;
    }
    return std::fclose(stream) == 0;
}

void BM_OpenClose(benchmark::State& state) {
    BenchChip chip(g_plugin, g_drive.root);
    if (!listing_or_skip(state, chip, g_drive.listing_name)) {
        return;
    }
    std::string path = bench_host_path(g_drive, g_drive.listing_name + "/" + g_drive.open_name);
    std::string below_root = g_drive.listing_name + "/" + g_drive.open_name;
    int root = open(g_drive.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        state.SkipWithError("the drive directory does not open");
        return;
    }
    measure_rounds(
        state, OPEN_CLOSE_BATCH, TARGET_OPEN_CLOSE,
        [&] {
            for (int i = 0; i < OPEN_CLOSE_BATCH; ++i) {
                if (chip.open(g_drive.open_name) != USB_INT_SUCCESS ||
                    chip.close() != USB_INT_SUCCESS) {
                    return false;
                }
            }
            return true;
        },
        [&] {
            for (int i = 0; i < OPEN_CLOSE_BATCH; ++i) {
                int fd = open(path.c_str(), O_RDWR);
                if (fd < 0 || close(fd) != 0) {
                    return false;
                }
            }
            return true;
        },
        [&] {
            for (int i = 0; i < OPEN_CLOSE_BATCH; ++i) {
                if (!bare_open_close(g_drive.root, root, below_root)) {
                    return false;
                }
            }
            return true;
        });
    close(root);
}
BENCHMARK(BM_OpenClose)->UseManualTime()->Unit(benchmark::kMicrosecond);

// --- 7. What the chip costs the emulated computer --------------------------------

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

// The Z80 reads a 1 MiB file through the chip with the examples' driver
// (CMD_BYTE_READ with 0xFFFF, CMD_RD_USB_DATA0, CMD_BYTE_RD_GO); the baseline
// runs the same program with the port accesses answered from a recording of
// that very session. The ratio is what the board costs the emulated computer.
void BM_EmulatedStreamRead(benchmark::State& state) {
#ifdef VANTREL_STREAM_PROGRAM
    std::vector<uint8_t> image;
    {
        std::ifstream in(VANTREL_STREAM_PROGRAM, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (image.empty()) {
        state.SkipWithError("the Z80 program stream.bin is not built");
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
    BenchChip chip(g_plugin, root);
    if (!created_or_skip(state, chip)) {
        return;
    }
    FILE* console = std::fopen("/dev/null", "w");
    if (console == nullptr) {
        state.SkipWithError("cannot open /dev/null for the console");
        return;
    }
    std::vector<uint8_t> recording;
    emulated_bus live{g_plugin.write_io, g_plugin.read_io, chip.record(), &recording};
    if (!run_program(port_bus{emulated_write, emulated_read, &live}, image, console)) {
        std::fclose(console);
        state.SkipWithError("the Z80 program did not read the file");
        return;
    }
    live.recording = nullptr;
    measure_pair(
        state, 1, TARGET_EMULATED,
        [&] {
            return run_program(port_bus{emulated_write, emulated_read, &live}, image, console);
        },
        [&] {
            replayed_bus replay{&recording, 0};
            return run_program(port_bus{replayed_write, replayed_read, &replay}, image, console);
        });
    state.counters["port_reads"] = static_cast<double>(recording.size());
    std::fclose(console);
#else
    state.SkipWithError("built without sdcc: no Z80 program");
#endif
}
BENCHMARK(BM_EmulatedStreamRead)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::string message;
    if (!bench_load_plugin(&g_plugin, &message) || !bench_load_empty_plugin(&g_empty, &message) ||
        !bench_load_floor_plugin(&g_floor, &message)) {
        std::fprintf(stderr, "vantrel-bench: %s\n", message.c_str());
        return 1;
    }
    if (!bench_make_drive(&g_drive, &message)) {
        std::fprintf(stderr, "vantrel-bench: %s\n", message.c_str());
        bench_remove_drive(g_drive);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench_remove_drive(g_drive);
    return 0;
}
