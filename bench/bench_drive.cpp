#include "bench/bench_drive.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char DRIVE_TEMPLATE[] = "vantrel-bench-XXXXXX";
constexpr char READ_NAME[] = "STREAM.BIN";
constexpr char WRITE_NAME[] = "WRITTEN.BIN";
constexpr char BASELINE_NAME[] = "BASELINE.BIN";
constexpr char LISTING_NAME[] = "LISTING";
constexpr char DISTINCT_NAME[] = "DISTINCT";
// The file opened by name sits in the middle of the listed directory.
constexpr int OPEN_ENTRY = BENCH_LISTING_ENTRIES / 2;
constexpr mode_t FILE_MODE = 0644;
// Room for any int, so the name can never be cut short.
constexpr size_t NAME_ROOM = 32;
// How long a directory of names stays still before it is measured, and how
// often the wait looks at the clock.
constexpr time_t STILL_SECONDS = 2;
constexpr useconds_t STILL_POLL_MICROSECONDS = 100000;

// The letter and seven zero-padded digits fill the eight characters an 8.3 base name may have:
// 5000 gives F0005000.DAT. Numbers from 0 to 9999999 keep that shape; a larger one would outgrow
// it.
std::string entry_name(int number) {
    char name[NAME_ROOM];
    std::snprintf(name, sizeof name, "F%07d.DAT", number);
    return name;
}

bool write_pattern_file(const std::string& path, std::string* message) {
    std::vector<uint8_t> bytes = bench_pattern();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, FILE_MODE);
    if (fd < 0) {
        *message = "cannot create " + path;
        return false;
    }
    size_t written = 0;
    // One write may take fewer bytes than asked for, so the loop goes on from `written` until the
    // whole pattern is out.
    while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            close(fd);
            *message = "cannot write " + path;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return close(fd) == 0;
}

bool touch(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, FILE_MODE);
    return fd >= 0 && close(fd) == 0;
}

// A directory of BENCH_LISTING_ENTRIES empty files; with `distinct`, entry n
// is accessed and written at stamps of its own.
bool fill_listing(const std::string& listing, bool distinct, std::string* message) {
    std::error_code error;
    if (!std::filesystem::create_directory(listing, error)) {
        *message = "cannot make " + listing;
        return false;
    }
    for (int number = 0; number < BENCH_LISTING_ENTRIES; ++number) {
        std::string path = listing + "/" + entry_name(number);
        if (!touch(path)) {
            *message = "cannot fill " + listing;
            return false;
        }
        if (distinct) {
            time_t stamp =
                static_cast<time_t>(BENCH_DISTINCT_FIRST_STAMP + number * BENCH_DISTINCT_STEP);
            // utimensat takes the access time first, then the modification time. Entry 1 is
            // written at 1698454860 and accessed at 1698454861, so the two stamps differ within an
            // entry as well as between entries.
            struct timespec times[2] = {{stamp + 1, 0}, {stamp, 0}};
            if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
                *message = "cannot date " + path;
                return false;
            }
        }
    }
    return true;
}

std::string with_case(std::string name, bool upper) {
    for (char& c : name) {
        // toupper and tolower are undefined for most negative values, which a plain char may hold.
        auto letter = static_cast<unsigned char>(c);
        c = static_cast<char>(upper ? std::toupper(letter) : std::tolower(letter));
    }
    return name;
}

// The name readdir hands out last in `path`, "." and ".." aside.
bool last_listed(const std::string& path, std::string* name) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        return false;
    }
    name->clear();
    // The order is readdir's own, unsorted; each name overwrites the one before, so the last one
    // stays.
    while (const struct dirent* entry = readdir(dir)) {
        std::string_view listed = entry->d_name;
        if (listed != "." && listed != "..") {
            *name = listed;
        }
    }
    closedir(dir);
    return !name->empty();
}

} // namespace

std::vector<uint8_t> bench_pattern() {
    std::vector<uint8_t> bytes(BENCH_STREAM_BYTES);
    for (size_t offset = 0; offset < bytes.size(); ++offset) {
        // The shift sets neighbouring 512-byte blocks apart: offset 0 gives 0, while offset 512
        // gives 3584 + 1, whose low byte is 1.
        bytes[offset] = bench_pattern_byte(offset);
    }
    return bytes;
}

std::string bench_host_path(const bench_drive& drive, const std::string& name) {
    return drive.root + "/" + name;
}

bool bench_make_drive(bench_drive* drive, std::string* message) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        base = "/tmp";
    }
    std::string pattern = (base / DRIVE_TEMPLATE).string();
    // mkdtemp replaces the X characters in place, so `pattern` names the real directory from here
    // on.
    if (mkdtemp(pattern.data()) == nullptr) {
        *message = "cannot make a directory like " + pattern;
        return false;
    }
    drive->root = std::filesystem::canonical(pattern, error).string();
    if (error) {
        *message = "cannot resolve " + pattern;
        return false;
    }
    drive->read_name = READ_NAME;
    drive->write_name = WRITE_NAME;
    drive->baseline_path = bench_host_path(*drive, BASELINE_NAME);
    drive->listing_name = LISTING_NAME;
    drive->distinct_name = DISTINCT_NAME;
    drive->open_name = entry_name(OPEN_ENTRY);

    if (!write_pattern_file(bench_host_path(*drive, READ_NAME), message)) {
        return false;
    }
    return fill_listing(bench_host_path(*drive, LISTING_NAME), false, message) &&
           fill_listing(bench_host_path(*drive, DISTINCT_NAME), true, message);
}

bool bench_make_names(const bench_drive& drive, int entries, bench_names* names,
                      std::string* message) {
    static std::map<int, bench_names> made;
    auto found = made.find(entries);
    if (found != made.end()) {
        *names = found->second;
        return true;
    }
    bench_names directory;
    char name[NAME_ROOM];
    std::snprintf(name, sizeof name, "N%d", entries);
    directory.directory = name;
    std::string path = bench_host_path(drive, directory.directory);
    std::error_code error;
    if (!std::filesystem::create_directory(path, error)) {
        *message = "cannot make " + path;
        return false;
    }
    for (int number = 0; number < entries; ++number) {
        if (!touch(path + "/" + with_case(entry_name(number), false))) {
            *message = "cannot fill " + path;
            return false;
        }
    }
    std::string last;
    if (!last_listed(path, &last)) {
        *message = "cannot list " + path;
        return false;
    }
    directory.last_listed = with_case(last, true);
    // Where no notification of its changes keeps an index (the POSIX path),
    // the plugin indexes a directory's names only once the directory has been
    // still for its margin, two seconds where the file system's kind cannot
    // be told; until then every look-up reads it. The benchmarks measure
    // names in a directory that has been still that long, as a drive's
    // directories mostly are.
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        *message = "cannot look at " + path;
        return false;
    }
    time_t changed = std::max(status.st_mtim.tv_sec, status.st_ctim.tv_sec);
    while (time(nullptr) <= changed + STILL_SECONDS) {
        usleep(STILL_POLL_MICROSECONDS);
    }
    made[entries] = directory;
    *names = directory;
    return true;
}

void bench_remove_drive(const bench_drive& drive) {
    if (drive.root.empty()) {
        return;
    }
    // With an error_code, a removal that fails is dropped instead of throwing.
    std::error_code ignored;
    std::filesystem::remove_all(drive.root, ignored);
}
