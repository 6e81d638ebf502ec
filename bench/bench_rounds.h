// How every benchmark measures: rounds of the plugin's path, of its baseline
// and of its floor, run back to back in each iteration and timed on the
// steady clock, so that the three see the same machine (caches, clock speed,
// load from other processes). Each iteration gives one ratio of each pair;
// the medians are reported, so that a burst of load that hits a few rounds
// does not move them. The benchmark's own time is the plugin round's (manual
// time).
//
// Counters: `plugin_op`, `baseline_op`, `floor_op` (median seconds per
// operation), `ratio` (plugin over baseline), `floor` (floor over baseline)
// and `over_floor` (plugin over floor); `goal`, the largest value the goal
// allows for the counter the label names.
//
// Also here: the plugins and the drive every benchmark uses, the sessions
// they start from, and the one round function that makes a recorded plugin
// round's port calls to the plugin, the empty and the floor plugin alike.
#pragma once

#include "bench/bench_drive.h"
#include "bench/bench_host.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// The plugin under measure, the empty plugin (every entry point returns at
// once: the baseline of a port access), the floor plugin (the least work per
// access that any board on these ports must do) and the drive; main loads
// and builds them once.
extern bench_plugin g_plugin;
extern bench_plugin g_empty;
extern bench_plugin g_floor;
extern bench_drive g_drive;

// One round of work; false when the plugin (or the host) answered something
// a driver would not go on with.
using bench_round = std::function<bool()>;

struct bench_rounds {
    bench_round plugin;
    bench_round baseline;
    bench_round floor; // none: the benchmark has no floor
};

// The counters' names.
constexpr char BENCH_PLUGIN_OP[] = "plugin_op";
constexpr char BENCH_BASELINE_OP[] = "baseline_op";
constexpr char BENCH_FLOOR_OP[] = "floor_op";
constexpr char BENCH_RATIO[] = "ratio";
constexpr char BENCH_FLOOR[] = "floor";
constexpr char BENCH_OVER_FLOOR[] = "over_floor";
constexpr char BENCH_GOAL[] = "goal";

// The goal a benchmark is held to: the largest value of one counter.
struct bench_goal {
    const char* counter; // null: no goal
    double most;
};
constexpr bench_goal NO_GOAL{nullptr, 0};

// Runs the rounds once per iteration and reports the counters above.
void bench_measure(benchmark::State& state, double operations_per_round, bench_goal goal,
                   const bench_rounds& rounds);

// Stops the benchmark with an error; the program then exits with a failure.
void bench_fail(benchmark::State& state, const std::string& message);
bool bench_failed();

// The sessions the benchmarks start from; each fails the benchmark and
// returns false when the plugin does not get there: an instance; mounted;
// with the directory `name` (from the root) current; with the stream file
// open; with the written file created and open.
bool bench_created(benchmark::State& state, const bench_chip& chip);
bool bench_mounted(benchmark::State& state, bench_chip& chip);
bool bench_in_directory(benchmark::State& state, bench_chip& chip, const std::string& name);
bool bench_read_file_open(benchmark::State& state, bench_chip& chip);
bool bench_written_file_open(benchmark::State& state, bench_chip& chip);

// The ports of a round that repeats a recorded plugin round: the plugin's,
// the baseline's and the floor's rounds are all made through them, so that
// the three make the same calls through the same record shape, from the same
// driver code with the same loops and the same work around each call, and
// only what happens inside the entry points differs. Every access goes to
// `plugin`'s entry points (the plugin, the empty or the floor plugin) as the
// recorded one went to the plugin's, and every read returns the byte the
// plugin returned at that point, so that the same path is taken whatever the
// entry point answered; what it answered is held against that byte
// (`differed`), which the plugin's round must leave 0. `Site` gives each kind
// of round code of its own: when the empty and the floor plugin's rounds
// shared their call sites, one of the two took half as long again in some
// runs and not in others, depending on where the libraries were loaded.
template <typename Site> struct bench_replay_ports {
    bench_write_io write_io;
    bench_read_io read_io;
    PluginRecord* record;
    const uint8_t* answers;
    size_t answer_count;
    size_t next;      // reads made; past answer_count the driver left the path
    uint8_t differed; // every read's byte XOR its recorded answer, ORed together

    void write_port(uint32_t port, uint8_t value) { write_io(record, port, value); }
    uint8_t read_port(uint32_t port) {
        uint8_t value = 0;
        read_io(record, port, &value);
        size_t at = next++;
        // A driver that left the recorded path reads the floating bus.
        uint8_t answer = at < answer_count ? answers[at] : 0xFF;
        differed = static_cast<uint8_t>(differed | (value ^ answer));
        return answer;
    }
};

struct bench_plugin_site {};
struct bench_empty_site {};
struct bench_floor_site {};

// `round(driver)` made through the ports above: true when it holds and took
// the recorded path to its end, and, when `same_answers`, every read answered
// as recorded.
template <typename Site, typename Round>
bench_round bench_replayed(const bench_recording& recording, PluginRecord* record,
                           const bench_plugin& plugin, bool same_answers, Round round) {
    return [&recording, record, &plugin, same_answers, round] {
        chip_driver<bench_replay_ports<Site>> driver(
            bench_replay_ports<Site>{plugin.WriteIO, plugin.ReadIO, record,
                                     recording.answers.data(), recording.answers.size(), 0, 0});
        return round(driver) && driver.ports().next == recording.answers.size() &&
               (!same_answers || driver.ports().differed == 0);
    };
}

// The recorded round through the plugin (its answers checked), through the
// empty plugin (the baseline's calls) and through the floor plugin (the
// floor's).
template <typename Round>
bench_round bench_plugin_replay(const bench_recording& recording, PluginRecord* record,
                                Round round) {
    return bench_replayed<bench_plugin_site>(recording, record, g_plugin, true, round);
}

template <typename Round>
bench_round bench_empty_replay(const bench_recording& recording, PluginRecord* record,
                               Round round) {
    return bench_replayed<bench_empty_site>(recording, record, g_empty, false, round);
}

template <typename Round>
bench_round bench_floor_replay(const bench_recording& recording, PluginRecord* record,
                               Round round) {
    return bench_replayed<bench_floor_site>(recording, record, g_floor, false, round);
}

// Port calls in a timed loop are made eight to a pass. A loop that makes one
// call per pass ran at one of two speeds (an empty call 2.1 or 2.5 ns here),
// which it kept until the process was next descheduled and then took anew,
// so a round made that way flipped between two times within a run, the
// baselines and floors (whose calls do least) most of all; with eight calls,
// eight call sites, to a pass, the time holds.
constexpr uint64_t BENCH_CALLS_PER_PASS = 8;

// One pass: `call(first + pass)` for each `pass` of the sequence, in order.
template <typename Call, uint64_t... pass>
inline void bench_pass(Call& call, uint64_t first, std::integer_sequence<uint64_t, pass...>) {
    (call(first + pass), ...);
}

// `call(i)` for every i below `count`, in order, BENCH_CALLS_PER_PASS to a
// pass of the loop.
template <typename Call> inline void bench_repeat(uint64_t count, Call call) {
    uint64_t done = 0;
    for (; done + BENCH_CALLS_PER_PASS <= count; done += BENCH_CALLS_PER_PASS) {
        bench_pass(call, done, std::make_integer_sequence<uint64_t, BENCH_CALLS_PER_PASS>{});
    }
    for (; done < count; ++done) {
        call(done);
    }
}

// CMD_RD_USB_DATA0: the length byte, then that many data-port reads into
// `bytes` (room for CH376_BUFFER_SIZE); the length.
template <typename Driver> uint8_t bench_fetch(Driver& chip, uint8_t* bytes) {
    chip.cmd(CMD_RD_USB_DATA0);
    uint8_t length = chip.read();
    bench_repeat(length, [&](uint64_t i) { bytes[i] = chip.read(); });
    return length;
}

// Two rounds, one after the other.
inline bench_round bench_then(bench_round first, bench_round second) {
    return [first = std::move(first), second = std::move(second)] { return first() && second(); };
}
