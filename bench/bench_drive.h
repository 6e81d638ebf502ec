// The temporary drive the benchmarks run on: one host directory that the
// plugin mounts as its USB drive, holding the files of every benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Size of the files that the byte streams move.
constexpr size_t BENCH_STREAM_BYTES = size_t{16} << 20;
// Entries of the listed directory, every one an 8.3 name.
constexpr int BENCH_LISTING_ENTRIES = 10000;
// The distinct stamps of the second listed directory: one entry a minute
// apart, starting a day before Europe/Berlin left summer time in 2023
// (2023-10-28 01:00 UTC), so the listing crosses a change of the offset.
constexpr int64_t BENCH_DISTINCT_FIRST_STAMP = 1698454800;
constexpr int64_t BENCH_DISTINCT_STEP = 60;

struct bench_drive {
    std::string root;          // the drive directory (canonical)
    std::string read_name;     // the file both readers read, on the drive
    std::string write_name;    // the file the plugin writes, on the drive
    std::string baseline_path; // the file the baseline writer writes (host path)
    std::string listing_name;  // the directory of BENCH_LISTING_ENTRIES entries
    std::string distinct_name; // the same number of entries, each with its own stamps
    std::string open_name;     // one file in it, opened and closed by name
};

// The byte at `offset` of the streamed files: a pattern that no chunk size
// repeats, so a lost or doubled chunk shows.
inline uint8_t bench_pattern_byte(size_t offset) {
    return static_cast<uint8_t>((offset * 7 + (offset >> 9)) & 0xFF);
}

// The first BENCH_STREAM_BYTES bytes of the pattern.
std::vector<uint8_t> bench_pattern();

// A directory of `entries` empty files whose host names are lower-case 8.3
// names, so that each opens only through the short name its listing shows:
// its name on the drive, and the short name of the entry it lists last (a
// scan for that name reads every entry).
struct bench_names {
    std::string directory;
    std::string last_listed;
};

// Builds the drive under $TMPDIR (or /tmp); false with a message on failure.
bool bench_make_drive(bench_drive* drive, std::string* message);
// Makes the directory of `entries` names on the drive (once per size: the
// large ones take seconds, so only the benchmarks that use them make them).
bool bench_make_names(const bench_drive& drive, int entries, bench_names* names,
                      std::string* message);
// Removes the drive directory and everything in it.
void bench_remove_drive(const bench_drive& drive);

// A host path on the drive.
std::string bench_host_path(const bench_drive& drive, const std::string& name);
