/*
 * Times a benchmark's rounds and turns them into counters, and brings a chip to the state a
 * benchmark starts from. Each iteration runs the plugin, baseline and, if given, floor round once
 * in that order, and the samples are reduced to medians after the loop. The session helpers build
 * on each other: created, then mounted, then a file or directory opened by name. Failures go
 * through bench_fail, which sets a flag shared by all benchmarks.
 */
#include "bench/bench_rounds.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

namespace {

using bench_clock = std::chrono::steady_clock;

// Set by bench_fail and not cleared here, so one failed benchmark still shows after later ones
// succeed.
bool g_failed = false;

double seconds_between(bench_clock::time_point start, bench_clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

// Takes a copy because nth_element reorders it. With an even count the upper of the two middle
// values is returned, not their mean: 1, 2, 3, 4 gives index 2, so 3.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                     values.end());
    return values[middle];
}

// The seconds one round takes, or a negative number when it failed.
double timed(const bench_round& round) {
    bench_clock::time_point start = bench_clock::now();
    bool done = round();
    double seconds = seconds_between(start, bench_clock::now());
    // A steady clock never runs backwards, so a negative time can only mean failure.
    return done ? seconds : -1;
}

// A mounted chip after CMD_FILE_OPEN, or CMD_FILE_CREATE when `create`, of
// `name` answered `expected`.
bool mounted_then(benchmark::State& state, bench_chip& chip, bool create, const std::string& name,
                  uint8_t expected) {
    if (!bench_mounted(state, chip)) {
        return false;
    }
    if ((create ? chip.create(name) : chip.open(name)) != expected) {
        bench_fail(state,
                   (create ? "CMD_FILE_CREATE of " : "CMD_FILE_OPEN of ") + name + " failed");
        return false;
    }
    return true;
}

} // namespace

void bench_fail(benchmark::State& state, const std::string& message) {
    g_failed = true;
    state.SkipWithError(message.c_str());
}

bool bench_failed() {
    return g_failed;
}

void bench_measure(benchmark::State& state, double operations_per_round, bench_goal goal,
                   const bench_rounds& rounds) {
    std::vector<double> plugin_seconds;
    std::vector<double> baseline_seconds;
    std::vector<double> floor_seconds;
    std::vector<double> ratios;
    std::vector<double> floors;
    std::vector<double> over_floors;
    for (auto _ : state) {
        double plugin = timed(rounds.plugin);
        double baseline = timed(rounds.baseline);
        // A benchmark without a floor gets 0, which passes the failure check below.
        double floor = rounds.floor ? timed(rounds.floor) : 0;
        if (plugin < 0 || baseline < 0 || floor < 0) {
            bench_fail(state, plugin < 0     ? "the plugin's round failed"
                              : baseline < 0 ? "the baseline's round failed"
                                             : "the floor's round failed");
            break;
        }
        state.SetIterationTime(plugin);
        plugin_seconds.push_back(plugin);
        baseline_seconds.push_back(baseline);
        // A round too short for the clock may read 0; it keeps its time sample but gives no ratio.
        if (baseline > 0) {
            ratios.push_back(plugin / baseline);
        }
        if (rounds.floor) {
            floor_seconds.push_back(floor);
            if (baseline > 0) {
                floors.push_back(floor / baseline);
            }
            if (floor > 0) {
                over_floors.push_back(plugin / floor);
            }
        }
    }
    // Without one complete iteration no counters are set.
    if (plugin_seconds.empty()) {
        return;
    }
    state.counters[BENCH_PLUGIN_OP] = median(plugin_seconds) / operations_per_round;
    state.counters[BENCH_BASELINE_OP] = median(baseline_seconds) / operations_per_round;
    // The median of the ratios, not the ratio of the medians: plugin times 2, 4, 9 over baselines
    // 1, 4, 3 give 2, 1, 3, so 2, where the medians would give 4/3.
    state.counters[BENCH_RATIO] = median(ratios);
    if (rounds.floor) {
        state.counters[BENCH_FLOOR_OP] = median(floor_seconds) / operations_per_round;
        state.counters[BENCH_FLOOR] = median(floors);
        state.counters[BENCH_OVER_FLOOR] = median(over_floors);
    }
    // The goal is only reported here, not compared with the result.
    if (goal.counter != nullptr) {
        state.counters[BENCH_GOAL] = goal.most;
        state.SetLabel(std::string("goal: ") + goal.counter);
    }
}

bool bench_created(benchmark::State& state, const bench_chip& chip) {
    if (!chip.created()) {
        bench_fail(state, "CreatePlugin returned null");
        return false;
    }
    return true;
}

bool bench_mounted(benchmark::State& state, bench_chip& chip) {
    if (!bench_created(state, chip)) {
        return false;
    }
    if (chip.mount(USB_MODE_USB) != USB_INT_SUCCESS) {
        bench_fail(state, "the drive does not mount");
        return false;
    }
    return true;
}

bool bench_in_directory(benchmark::State& state, bench_chip& chip, const std::string& name) {
    // ERR_OPEN_DIR is the wanted answer here: the open reached a directory, not a file.
    return mounted_then(state, chip, false, "/" + name, ERR_OPEN_DIR);
}

bool bench_read_file_open(benchmark::State& state, bench_chip& chip) {
    return mounted_then(state, chip, false, g_drive.read_name, USB_INT_SUCCESS);
}

bool bench_written_file_open(benchmark::State& state, bench_chip& chip) {
    return mounted_then(state, chip, true, g_drive.write_name, USB_INT_SUCCESS);
}
