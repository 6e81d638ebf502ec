// Directories and names: listing 10,000 entries against readdir and fstatat,
// opening and closing a file by name against open and close, and what a
// name that is no exact host name costs in a directory of 100 entries and in
// one of 100,000 (and of 1,000,000): in a still directory, between the
// program's own creates, and while the host changes the directory.
#include "bench/bench_rounds.h"
#include "tests/support/time_zone.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr bench_goal LISTING_GOAL{BENCH_RATIO, 1.15};
constexpr bench_goal OPEN_CLOSE_GOAL{BENCH_OVER_FLOOR, 1.2};
constexpr bench_goal SIZE_GOAL{"size_ratio", 3};
// Open and close pairs per round.
constexpr int OPEN_CLOSE_BATCH = 64;
// How the plugin opens a file: never blocking on what is no regular file, no
// link as the last component.
constexpr int BARE_OPEN_FLAGS = O_RDWR | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
// The zone of the listing of distinct stamps: one with summer time.
constexpr char DISTINCT_ZONE[] = "Europe/Berlin";
// The two directories of the names benchmarks, and the opens of a round.
// VANTREL_BENCH_LARGE_DIRECTORY=N makes the large one N entries (up to
// LARGEST_DIRECTORY), for a quick run: 100,000 files take seconds to create.
constexpr int SMALL_DIRECTORY = 100;
constexpr int LARGE_DIRECTORY = 100000;
constexpr int LARGEST_DIRECTORY = 1000000;
constexpr char LARGE_DIRECTORY_VARIABLE[] = "VANTREL_BENCH_LARGE_DIRECTORY";
// The directory of the look-up at the largest size; VANTREL_BENCH_HUGE_DIRECTORY=N
// makes it N entries, for a quick run.
constexpr char HUGE_DIRECTORY_VARIABLE[] = "VANTREL_BENCH_HUGE_DIRECTORY";
// How often the changing host makes or removes a file.
constexpr auto HOST_CHANGE_INTERVAL = std::chrono::milliseconds(100);
constexpr int OPEN_NAME_BATCH = 8;
// A name that no entry of those directories has, exactly or as listed.
constexpr char MISSING_NAME[] = "MISSING.DAT";

// --- listing 10,000 entries ---------------------------------------------------

// A wildcard CMD_FILE_OPEN in the listed directory, then every entry fetched
// with CMD_RD_USB_DATA0 and the next asked for with CMD_FILE_ENUM_GO, until
// ERR_MISS_FILE. Returns the number of entries, or -1.
template <typename Driver> long list(Driver& chip) {
    uint8_t entry[CH376_BUFFER_SIZE];
    long entries = 0;
    chip.set_name("*");
    uint8_t status = chip.run(CMD_FILE_OPEN);
    while (status == USB_INT_DISK_READ) {
        if (bench_fetch(chip, entry) != sizeof(FatDirInfo)) {
            return -1;
        }
        ++entries;
        status = chip.run(CMD_FILE_ENUM_GO);
    }
    return status == ERR_MISS_FILE ? entries : -1;
}

// opendir, then readdir and fstatat of every entry, then closedir.
long host_list(const std::string& path) {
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

// Lists the directory `name` of the drive: the plugin's round repeats a
// recorded listing through the plugin (bench_replay_ports); the baseline is
// the host's listing, the floor the same recorded listing made to the floor
// plugin plus the host's listing.
void measure_listing(benchmark::State& state, const std::string& name) {
    bench_chip chip(g_plugin, g_drive.root);
    if (!bench_in_directory(state, chip, name)) {
        return;
    }
    std::string path = bench_host_path(g_drive, name);
    // Every entry of the directory; the host also sees "." and "..".
    chip.start_recording();
    long plugin_entries = list(chip);
    bench_recording recording = chip.stop_recording();
    long host_entries = host_list(path);
    if (plugin_entries != BENCH_LISTING_ENTRIES) {
        bench_fail(state, "the plugin does not list every entry");
        return;
    }
    if (host_entries < BENCH_LISTING_ENTRIES) {
        bench_fail(state, "the host does not list every entry");
        return;
    }
    auto lists_every_entry = [plugin_entries](auto& driver) {
        return list(driver) == plugin_entries;
    };
    bench_round host_listing = [&] { return host_list(path) == host_entries; };
    bench_measure(state, 1, LISTING_GOAL,
                  {bench_plugin_replay(recording, chip.record(), lists_every_entry), host_listing,
                   bench_then(bench_floor_replay(recording, chip.record(), lists_every_entry),
                              host_listing)});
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

// --- opening and closing a file by name ---------------------------------------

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

// `count` times `step()`; false at the first that fails.
template <typename Step> bool each_of(int count, Step step) {
    for (int i = 0; i < count; ++i) {
        if (!step()) {
            return false;
        }
    }
    return true;
}

void BM_OpenClose(benchmark::State& state) {
    bench_chip chip(g_plugin, g_drive.root);
    if (!bench_in_directory(state, chip, g_drive.listing_name)) {
        return;
    }
    std::string below_root = g_drive.listing_name + "/" + g_drive.open_name;
    std::string path = bench_host_path(g_drive, below_root);
    int root = open(g_drive.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        bench_fail(state, "the drive directory does not open");
        return;
    }
    bench_measure(state, OPEN_CLOSE_BATCH, OPEN_CLOSE_GOAL,
                  {[&] {
                       return each_of(OPEN_CLOSE_BATCH, [&] {
                           return chip.open(g_drive.open_name) == USB_INT_SUCCESS &&
                                  chip.close_file() == USB_INT_SUCCESS;
                       });
                   },
                   [&] {
                       return each_of(OPEN_CLOSE_BATCH, [&] {
                           int fd = open(path.c_str(), O_RDWR);
                           return fd >= 0 && close(fd) == 0;
                       });
                   },
                   [&] {
                       return each_of(OPEN_CLOSE_BATCH, [&] {
                           return bare_open_close(g_drive.root, root, below_root);
                       });
                   }});
    close(root);
}
BENCHMARK(BM_OpenClose)->UseManualTime()->Unit(benchmark::kMicrosecond);

// --- names that are no exact host name, by the directory's size -----------------

// The entries of a large directory: `fallback`, or those the variable names.
int directory_entries(const char* variable, int fallback) {
    const char* given = std::getenv(variable);
    if (given == nullptr || *given == '\0') {
        return fallback;
    }
    char* end = nullptr;
    long entries = std::strtol(given, &end, 10);
    return *end == '\0' && entries > 0 && entries <= LARGEST_DIRECTORY ? static_cast<int>(entries)
                                                                       : -1;
}

// A mounted chip in a names directory of `entries`.
bool in_names(benchmark::State& state, bench_chip& chip, int entries, bench_names* names) {
    std::string message;
    if (!bench_make_names(g_drive, entries, names, &message)) {
        bench_fail(state, message);
        return false;
    }
    return bench_in_directory(state, chip, names->directory);
}

// OPEN_NAME_BATCH opens of `name`, each answering `expected` (and a file that
// opened closed again).
bool open_round(bench_chip& chip, const std::string& name, uint8_t expected) {
    return each_of(OPEN_NAME_BATCH, [&] {
        return chip.open(name) == expected &&
               (expected != USB_INT_SUCCESS || chip.close_file() == USB_INT_SUCCESS);
    });
}

void rename_counter(benchmark::State& state, const char* from, const char* to) {
    auto found = state.counters.find(from);
    if (found != state.counters.end()) {
        state.counters[to] = found->second;
        state.counters.erase(found);
    }
}

// Opens the same kind of name in the small and in the large directory, the
// large one's round in the place of the plugin's and the small one's in the
// place of the baseline: `size_ratio` is the time at 100,000 entries over the
// time at 100, `large_op` and `small_op` the time of one open (and close).
// `name_of` gives the name to open in a directory.
// The same round in the small and in the large directory, the large one's
// round in the place of the plugin's and the small one's in the place of the
// baseline: `size_ratio` is the time at the large size over the time at 100,
// `large_op` and `small_op` the time of one operation. `round(chip, names)`
// makes OPEN_NAME_BATCH operations in a chip mounted in that directory.
template <typename Round>
void measure_sizes(benchmark::State& state, const char* variable, int fallback, Round round) {
    bench_chip small_chip(g_plugin, g_drive.root);
    bench_chip large_chip(g_plugin, g_drive.root);
    bench_names small;
    bench_names large;
    int large_entries = directory_entries(variable, fallback);
    if (large_entries < 0) {
        bench_fail(state, std::string(variable) + " is no number of entries from 1 to " +
                              std::to_string(LARGEST_DIRECTORY));
        return;
    }
    if (!in_names(state, small_chip, SMALL_DIRECTORY, &small) ||
        !in_names(state, large_chip, large_entries, &large)) {
        return;
    }
    state.counters["large_entries"] = large_entries;
    if (!round(small_chip, small) || !round(large_chip, large)) {
        bench_fail(state, "the chip answered otherwise than a driver expects");
        return;
    }
    bench_measure(state, OPEN_NAME_BATCH, SIZE_GOAL,
                  {[&] { return round(large_chip, large); },
                   [&] { return round(small_chip, small); }, nullptr});
    rename_counter(state, BENCH_RATIO, "size_ratio");
    rename_counter(state, BENCH_PLUGIN_OP, "large_op");
    rename_counter(state, "baseline_op", "small_op");
}

// Opens of the same kind of name in a small and a large directory; `name_of`
// gives the name to open in a directory.
template <typename NameOf>
void measure_by_size(benchmark::State& state, NameOf name_of, uint8_t expected,
                     const char* variable = LARGE_DIRECTORY_VARIABLE,
                     int fallback = LARGE_DIRECTORY) {
    measure_sizes(state, variable, fallback, [&](bench_chip& chip, const bench_names& names) {
        return open_round(chip, name_of(names), expected);
    });
}

// A host file whose name is lower case opens by the upper-case name its
// listing shows; the one listed last, so that a scan reads every entry.
void BM_OpenByListedName(benchmark::State& state) {
    measure_by_size(
        state, [](const bench_names& names) { return names.last_listed; }, USB_INT_SUCCESS);
}
BENCHMARK(BM_OpenByListedName)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A name that no entry has, exactly or as listed.
void BM_OpenMissing(benchmark::State& state) {
    measure_by_size(
        state, [](const bench_names&) { return std::string(MISSING_NAME); }, ERR_MISS_FILE);
}
BENCHMARK(BM_OpenMissing)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same at 1,000,000 entries against 100.
void BM_OpenByListedName1M(benchmark::State& state) {
    measure_by_size(
        state, [](const bench_names& names) { return names.last_listed; }, USB_INT_SUCCESS,
        HUGE_DIRECTORY_VARIABLE, LARGEST_DIRECTORY);
}
BENCHMARK(BM_OpenByListedName1M)->UseManualTime()->Unit(benchmark::kMicrosecond);

// --- names while the directory changes ------------------------------------------

// A name of the program's own new files, one of the round's batch.
std::string new_name(int number) {
    return "NEW" + std::to_string(number) + ".TMP";
}

// Back-to-back creates: each a new name (whose check is a miss), and each
// erased again, so that the directory keeps its size; every create and erase
// changes the directory.
void BM_CreateBackToBack(benchmark::State& state) {
    measure_sizes(state, LARGE_DIRECTORY_VARIABLE, LARGE_DIRECTORY,
                  [](bench_chip& chip, const bench_names&) {
                      return each_of(OPEN_NAME_BATCH, [&, number = 0]() mutable {
                          return chip.create(new_name(number++)) == USB_INT_SUCCESS &&
                                 chip.erase() == USB_INT_SUCCESS;
                      });
                  });
}
BENCHMARK(BM_CreateBackToBack)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A listed name opened right after one of the program's own creates.
void BM_OpenAfterOwnCreate(benchmark::State& state) {
    measure_sizes(state, LARGE_DIRECTORY_VARIABLE, LARGE_DIRECTORY,
                  [](bench_chip& chip, const bench_names& names) {
                      return each_of(OPEN_NAME_BATCH, [&, number = 0]() mutable {
                          std::string made = new_name(number++);
                          return chip.create(made) == USB_INT_SUCCESS &&
                                 chip.close_file() == USB_INT_SUCCESS &&
                                 chip.open(names.last_listed) == USB_INT_SUCCESS &&
                                 chip.close_file() == USB_INT_SUCCESS &&
                                 chip.open(made) == USB_INT_SUCCESS &&
                                 chip.erase() == USB_INT_SUCCESS;
                      });
                  });
}
BENCHMARK(BM_OpenAfterOwnCreate)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A host that makes or removes a file in a directory every 100 ms, on a
// thread of its own, while it lives.
class changing_host {
  public:
    explicit changing_host(const std::string& directory)
        : path_(directory + "/host-change.tmp"), thread_([this] { run(); }) {}
    ~changing_host() {
        stop_ = true;
        thread_.join();
        std::remove(path_.c_str());
    }
    changing_host(const changing_host&) = delete;
    changing_host& operator=(const changing_host&) = delete;

  private:
    void run() {
        for (bool made = false; !stop_; made = !made) {
            if (made) {
                std::remove(path_.c_str());
            } else if (FILE* file = std::fopen(path_.c_str(), "w")) {
                std::fclose(file);
            }
            std::this_thread::sleep_for(HOST_CHANGE_INTERVAL);
        }
    }
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Listed names opened while the host changes their directory every 100 ms.
void BM_OpenWhileTheHostChanges(benchmark::State& state) {
    bench_names small;
    bench_names large;
    int large_entries = directory_entries(LARGE_DIRECTORY_VARIABLE, LARGE_DIRECTORY);
    std::string message;
    if (large_entries < 0 || !bench_make_names(g_drive, SMALL_DIRECTORY, &small, &message) ||
        !bench_make_names(g_drive, large_entries, &large, &message)) {
        bench_fail(state, message.empty() ? "no directories to change" : message);
        return;
    }
    changing_host small_host(bench_host_path(g_drive, small.directory));
    changing_host large_host(bench_host_path(g_drive, large.directory));
    measure_by_size(
        state, [](const bench_names& names) { return names.last_listed; }, USB_INT_SUCCESS);
}
BENCHMARK(BM_OpenWhileTheHostChanges)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
