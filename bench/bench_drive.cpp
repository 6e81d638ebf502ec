#include "bench_drive.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char DRIVE_TEMPLATE[] = "vantrel-bench-XXXXXX";
constexpr char READ_NAME[] = "STREAM.BIN";
constexpr char WRITE_NAME[] = "WRITTEN.BIN";
constexpr char BASELINE_NAME[] = "BASELINE.BIN";
constexpr char LISTING_NAME[] = "LISTING";
// The file opened by name sits in the middle of the listed directory.
constexpr int OPEN_ENTRY = BENCH_LISTING_ENTRIES / 2;
constexpr mode_t FILE_MODE = 0644;
// Room for any int, so the name can never be cut short.
constexpr size_t NAME_ROOM = 32;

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

} // namespace

std::vector<uint8_t> bench_pattern() {
    std::vector<uint8_t> bytes(BENCH_STREAM_BYTES);
    for (size_t offset = 0; offset < bytes.size(); ++offset) {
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
    drive->open_name = entry_name(OPEN_ENTRY);

    if (!write_pattern_file(bench_host_path(*drive, READ_NAME), message)) {
        return false;
    }
    std::string listing = bench_host_path(*drive, LISTING_NAME);
    if (!std::filesystem::create_directory(listing, error)) {
        *message = "cannot make " + listing;
        return false;
    }
    for (int number = 0; number < BENCH_LISTING_ENTRIES; ++number) {
        if (!touch(listing + "/" + entry_name(number))) {
            *message = "cannot fill " + listing;
            return false;
        }
    }
    return true;
}

void bench_remove_drive(const bench_drive& drive) {
    if (drive.root.empty()) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(drive.root, ignored);
}
