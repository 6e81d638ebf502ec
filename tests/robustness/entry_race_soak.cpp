// A soak of erase and entry save against a host that races each of them: for
// every pair of a chip step and a host action, rounds in which a host thread
// acts at a random moment while the chip's command runs (the delay spread over
// the command's own duration, measured first), each round on a fresh drive.
// Not a ctest test (a race is no verdict a run can repeat); run it by hand:
//
//   build/entry_race_soak [--rounds N] [--no-hard-links]
//
// build/ takes the Linux path, build-posix/ (scripts/test-posix) the POSIX
// path; --no-hard-links refuses linkat (EPERM) and the no-replace rename, as
// on a file system without hard links such as Haiku's.
//
// The steps, the host's actions and the check of a round are those of
// tests/support/host_race.h. The counts of each pair are printed; the exit
// status is 1 when any count of a fault is not 0.
#include "bridge/dos_host.h"
#include "tests/support/host_race.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace host_race;

constexpr long DEFAULT_ROUNDS = 2000;
constexpr int CALIBRATION_ROUNDS = 50;
// The host acts from a little before the command's start to a little past
// its end: in hundredths of the command's measured duration, from -EARLY to
// LATE (a negative delay holds the chip back instead).
constexpr long EARLY_PERCENT = 30;
constexpr long LATE_PERCENT = 130;
constexpr long PERCENT = 100;

bool links_refused = false;
int refuse_links(dos_call call) {
    if (call == dos_call::link) {
        return EPERM;
    }
    return call == dos_call::rename_noreplace ? EINVAL : 0;
}

using Clock = std::chrono::steady_clock;

struct Race {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
};

long busy_wait_until(Clock::time_point when) {
    long spins = 0;
    while (Clock::now() < when) {
        ++spins;
    }
    return spins;
}

// The chip's command alone, on fresh drives: its median duration.
Clock::duration command_duration(const fs::path& top, Step step) {
    std::vector<Clock::duration> taken;
    for (int round = 0; round < CALIBRATION_ROUNDS; ++round) {
        fs::path drive = top / ("calibrate" + std::to_string(round));
        lay_out(drive, step);
        ChipSide side;
        if (!prepare(&side, drive, step)) {
            fprintf(stderr, "%s: the chip's step cannot be prepared\n", step_name(step));
            exit(2);
        }
        Clock::time_point start = Clock::now();
        finish(&side, step);
        taken.push_back(Clock::now() - start);
        ch376_destroy(side.chip);
        fs::remove_all(drive);
    }
    std::sort(taken.begin(), taken.end());
    return taken[taken.size() / 2];
}

// The host's action alone, on fresh drives: its median duration.
Clock::duration action_duration(const fs::path& top, Step step, Action action) {
    std::vector<Clock::duration> taken;
    for (int round = 0; round < CALIBRATION_ROUNDS; ++round) {
        fs::path drive = top / ("calibrate" + std::to_string(round));
        Layout layout = lay_out(drive, step);
        Clock::time_point start = Clock::now();
        act(layout, step, action);
        taken.push_back(Clock::now() - start);
        fs::remove_all(drive);
    }
    std::sort(taken.begin(), taken.end());
    return taken[taken.size() / 2];
}

Figures soak(const fs::path& top, Step step, Action action, long rounds, std::mt19937_64* random) {
    Figures figures;
    Clock::duration command = command_duration(top, step);
    Clock::duration host = action_duration(top, step, action);
    std::uniform_int_distribution<long long> delay(
        -((host + command) * EARLY_PERCENT / PERCENT).count() - host.count(),
        (command * LATE_PERCENT / PERCENT).count());
    for (long round = 0; round < rounds; ++round) {
        fs::path drive = top / ("round" + std::to_string(round));
        Layout layout = lay_out(drive, step);
        ChipSide side;
        if (!prepare(&side, drive, step)) {
            fprintf(stderr, "%s: the chip's step cannot be prepared\n", step_name(step));
            exit(2);
        }
        Clock::duration wait(delay(*random));
        Placed placed;
        Race race;
        std::thread host([&] {
            ++race.ready;
            while (!race.go.load()) {
            }
            busy_wait_until(Clock::now() + std::max(wait, Clock::duration::zero()));
            placed = act(layout, step, action);
        });
        while (race.ready.load() == 0) {
        }
        race.go.store(true);
        busy_wait_until(Clock::now() - std::min(wait, Clock::duration::zero()));
        uint8_t status = finish(&side, step);
        host.join();
        ch376_destroy(side.chip);
        bool chip_ok = status == USB_INT_SUCCESS;
        ++figures.rounds;
        figures.acted += placed.acted ? 1 : 0;
        figures.chip_ok += chip_ok ? 1 : 0;
        check(layout, step, action, placed, chip_ok, &figures);
        fs::remove_all(drive);
    }
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    long rounds = DEFAULT_ROUNDS;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = strtol(argv[++i], nullptr, 10);
        } else if (arg == "--no-hard-links") {
            links_refused = true;
        } else {
            fprintf(stderr, "usage: %s [--rounds N] [--no-hard-links]\n", argv[0]);
            return 2;
        }
    }
    if (links_refused) {
        dos_fault_hook = refuse_links;
    }
    char pattern[] = "/tmp/vantrel-soak-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        perror("mkdtemp");
        return 2;
    }
    fs::path top = fs::canonical(pattern);
    std::mt19937_64 random(std::random_device{}());
    printf("%s path%s, %ld rounds each\n", DOS_LINUX_PATH ? "Linux" : "POSIX",
           links_refused ? ", linkat refused" : "", rounds);
    printf("%-19s %-15s %6s %6s %5s %7s %7s %5s %5s %6s\n", "chip step", "host action", "acted",
           "chipok", "lost", "unnamed", "renamed", "stray", "false", "rounds");
    long faults = 0;
    for (const auto& [step, action] : every_pair()) {
        Figures f = soak(top, step, action, rounds, &random);
        printf("%-19s %-15s %6ld %6ld %5ld %7ld %7ld %5ld %5ld %6ld\n", step_name(step),
               action_name(action), f.acted, f.chip_ok, f.lost, f.unnamed, f.renamed, f.stray,
               f.false_ok, f.rounds);
        fflush(stdout);
        faults += f.lost + f.unnamed + f.renamed + f.stray + f.false_ok;
    }
    fs::remove_all(top);
    return faults == 0 ? 0 : 1;
}
