// The host program's drive copies: `vantrel-host get` and `put` of a 256 MiB
// file, run as the program runs them (drive_get and drive_put on a session
// of host_plugin_drive_session, the host mutex held for the command), each
// against the host's own copy of the same bytes (the baseline) and against
// the same bytes moved through the chip by bare ReadIO and WriteIO calls on
// the same plugin, with the same host file calls (the floor). `over_floor`
// is what the host program spends on a copy beyond the chip's own work.
//
// VANTREL_BENCH_COPY_MIB=N copies N MiB instead (bench-smoke: a few).
#include "bench/bench_rounds.h"

#include "host/drive/drive_commands.h"
#include "host/plugin_host/host_plugin.h"
#include "host/system/host_file.h"
#include "plugin/drive_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr bench_goal COPY_GOAL{BENCH_OVER_FLOOR, 1.5};
constexpr size_t COPY_MIB = 256;
constexpr size_t LARGEST_COPY_MIB = 1024;
constexpr char COPY_MIB_VARIABLE[] = "VANTREL_BENCH_COPY_MIB";
constexpr mode_t HOST_FILE_MODE = 0644;
// The host's chunk: what `put` reads at a time, and one CMD_BYTE_WRITE.
constexpr size_t HOST_CHUNK = CH376_LARGEST_COUNT;
// On the drive: the file `get` copies, and the names `put` and its floor
// write. On the host, beside them in the drive's directory: the file `put`
// copies, and the copies `get`, its floor and the baselines write (names that
// no listing shows: they hold a blank).
constexpr char GET_NAME[] = "COPY.BIN";
constexpr char PUT_NAME[] = "PUT.BIN";
constexpr char FLOOR_PUT_NAME[] = "FLOOR.BIN";
constexpr char SOURCE_FILE[] = "copy source";
constexpr char GOT_FILE[] = "copy got";
constexpr char FLOOR_GOT_FILE[] = "copy floor got";
constexpr char BASELINE_FILE[] = "copy baseline";

// The size of a copy, or 0 when the variable is no size.
size_t copy_bytes() {
    const char* given = std::getenv(COPY_MIB_VARIABLE);
    if (given == nullptr || *given == '\0') {
        return COPY_MIB << 20;
    }
    char* end = nullptr;
    unsigned long mib = std::strtoul(given, &end, 10);
    return *end == '\0' && mib > 0 && mib <= LARGEST_COPY_MIB ? size_t{mib} << 20 : 0;
}

// The host file at `path` holds `bytes` of the pattern (made once per run).
bool make_pattern_file(const std::string& path, size_t bytes) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && static_cast<size_t>(info.st_size) == bytes) {
        return true;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, HOST_FILE_MODE);
    if (fd < 0) {
        return false;
    }
    std::vector<uint8_t> chunk(size_t{1} << 20);
    bool written = true;
    for (size_t done = 0; written && done < bytes; done += chunk.size()) {
        for (size_t i = 0; i < chunk.size(); ++i) {
            chunk[i] = bench_pattern_byte(done + i);
        }
        written = write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
    }
    return close(fd) == 0 && written;
}

// Whether the host file at `path` holds exactly the pattern's first `bytes`.
bool holds_pattern_file(const std::string& path, size_t bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::vector<uint8_t> chunk(size_t{1} << 20);
    size_t done = 0;
    bool same = true;
    ssize_t got = 0;
    while (same && (got = read(fd, chunk.data(), chunk.size())) > 0) {
        for (ssize_t i = 0; same && i < got; ++i) {
            same =
                chunk[static_cast<size_t>(i)] == bench_pattern_byte(done + static_cast<size_t>(i));
        }
        done += static_cast<size_t>(got);
    }
    close(fd);
    return same && got == 0 && done == bytes;
}

size_t host_file_size(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
}

// The host's own copy: `source` read a chunk at a time into a new file that
// replaces `target` once it is whole (and on the disk, when `durable`, as
// `get` makes its copy). The bytes copied, or -1.
long host_copy(const std::string& source, const std::string& target, bool durable) {
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return -1;
    }
    std::vector<char> chunk(HOST_CHUNK);
    long total = 0;
    host_replacement out;
    int cause = durable ? host_replacement_open(&out, target) : 0;
    int plain =
        durable ? -1
                : open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, HOST_FILE_MODE);
    bool copied = cause == 0 && (durable || plain >= 0);
    ssize_t got = 0;
    while (copied && (got = read(in, chunk.data(), chunk.size())) > 0) {
        std::string_view bytes(chunk.data(), static_cast<size_t>(got));
        copied = durable ? host_replacement_write(&out, bytes) == 0
                         : write(plain, bytes.data(), bytes.size()) == got;
        total += got;
    }
    close(in);
    copied = copied && got == 0;
    if (durable && cause == 0) {
        if (copied) {
            copied = host_replacement_commit(&out, nullptr) == 0;
        } else {
            host_replacement_discard(&out);
        }
    }
    if (plain >= 0) {
        copied = close(plain) == 0 && copied;
    }
    return copied ? total : -1;
}

// The bare chip driver of the floor: the plugin's entry points called
// straight, with nothing of the host program between, and the host's own
// wait for each status.
using bare_chip = chip_driver<bench_ports>;

// `get`'s work made bare: mount, open, the entry (the copy's dates), every
// byte into a new host file that replaces `target`, close.
bool bare_get(bare_chip chip, const std::string& target, size_t bytes) {
    FatDirInfo entry{};
    if (chip.detect_and_mount(USB_MODE_USB) != USB_INT_SUCCESS ||
        chip.open_path(GET_NAME) != USB_INT_SUCCESS || chip.read_entry(&entry) != USB_INT_SUCCESS) {
        return false;
    }
    host_replacement out;
    if (host_replacement_open(&out, target) != 0) {
        chip.close_file();
        return false;
    }
    uint8_t status = chip.read_each(
        [&out](std::string_view chunk) { return host_replacement_write(&out, chunk) == 0; });
    bool closed = chip.close_file() == USB_INT_SUCCESS;
    if (status != USB_INT_SUCCESS || !closed) {
        host_replacement_discard(&out);
        return false;
    }
    struct timespec times[2] = {{0, 0}, {0, 0}};
    return host_replacement_commit(&out, times) == 0 && host_file_size(target) == bytes;
}

// `put`'s work made bare: mount, create, every byte of `source` written a
// chunk at a time, close with the size.
bool bare_put(bare_chip chip, const std::string& source) {
    int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool sent = chip.detect_and_mount(USB_MODE_USB) == USB_INT_SUCCESS &&
                chip.create(FLOOR_PUT_NAME) == USB_INT_SUCCESS;
    std::vector<char> chunk(HOST_CHUNK);
    ssize_t got = 0;
    while (sent && (got = read(fd, chunk.data(), chunk.size())) > 0) {
        sent = chip.write_all(std::string_view(chunk.data(), static_cast<size_t>(got))) ==
               USB_INT_SUCCESS;
    }
    close(fd);
    return sent && got == 0 && chip.close_file(true) == USB_INT_SUCCESS;
}

// The host program's plugin, loaded and created as vantrel-host does, its
// USB drive the benchmarks' drive; closed with the object.
class host_program {
  public:
    host_program() {
        std::string path = bench_plugin_path();
        std::vector<std::string> tool_types;
        for (const plugin_drive& drive : PLUGIN_DRIVES) {
            tool_types.push_back(std::string(drive.tool_type) + "=" + g_drive.root);
        }
        loaded_ = host_plugin_load(&plugin_, path, &error_) &&
                  host_plugin_create(&plugin_, tool_types, &error_);
    }
    ~host_program() { host_plugin_close(&plugin_); }
    host_program(const host_program&) = delete;
    host_program& operator=(const host_program&) = delete;

    bool loaded() const { return loaded_; }
    const std::string& error() const { return error_; }

    // A drive command as vantrel-host runs it.
    template <typename Command> bool run(Command command) {
        drive_session session =
            host_plugin_drive_session(&plugin_, ch376_drive::usb, stdout, stderr, "");
        host_plugin_lock(&plugin_);
        bool done = command(session, &error_);
        host_plugin_unlock(&plugin_);
        return done;
    }

  private:
    host_plugin plugin_{};
    std::string error_;
    bool loaded_ = false;
};

// The files and the host program a copy benchmark starts from; false, the
// benchmark failed, when one is missing.
bool copy_set_up(benchmark::State& state, size_t bytes, host_program& program) {
    if (bytes == 0) {
        bench_fail(state, std::string(COPY_MIB_VARIABLE) + " is no size from 1 to " +
                              std::to_string(LARGEST_COPY_MIB) + " MiB");
        return false;
    }
    if (!make_pattern_file(bench_host_path(g_drive, GET_NAME), bytes) ||
        !make_pattern_file(bench_host_path(g_drive, SOURCE_FILE), bytes)) {
        bench_fail(state, "the files to copy cannot be made");
        return false;
    }
    if (!program.loaded()) {
        bench_fail(state, "the host program's plugin: " + program.error());
        return false;
    }
    return true;
}

void BM_DriveGet256MiB(benchmark::State& state) {
    size_t bytes = copy_bytes();
    host_program program;
    bench_chip chip(g_plugin, g_drive.root);
    if (!copy_set_up(state, bytes, program) || !bench_created(state, chip)) {
        return;
    }
    std::string got = bench_host_path(g_drive, GOT_FILE);
    std::string floor_got = bench_host_path(g_drive, FLOOR_GOT_FILE);
    std::string baseline = bench_host_path(g_drive, BASELINE_FILE);
    std::string source = bench_host_path(g_drive, GET_NAME);
    auto get = [&] {
        return program.run([&](const drive_session& session, std::string* error) {
            return drive_get(session, GET_NAME, got, error);
        });
    };
    // An untimed first pass: each copy must arrive whole.
    if (!get() || !holds_pattern_file(got, bytes)) {
        bench_fail(state, "get did not copy the file: " + program.error());
        return;
    }
    if (!bare_get(bare_chip(chip.ports(), chip_wait::interrupt), floor_got, bytes) ||
        !holds_pattern_file(floor_got, bytes)) {
        bench_fail(state, "the bare calls did not copy the file");
        return;
    }
    if (host_copy(source, baseline, true) != static_cast<long>(bytes)) {
        bench_fail(state, "the host did not copy the file");
        return;
    }
    bench_measure(state, 1, COPY_GOAL,
                  {[&] { return get() && host_file_size(got) == bytes; },
                   [&] { return host_copy(source, baseline, true) == static_cast<long>(bytes); },
                   [&] {
                       return bare_get(bare_chip(chip.ports(), chip_wait::interrupt), floor_got,
                                       bytes);
                   }});
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    for (const std::string& path : {got, floor_got, baseline}) {
        unlink(path.c_str());
    }
}
BENCHMARK(BM_DriveGet256MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DrivePut256MiB(benchmark::State& state) {
    size_t bytes = copy_bytes();
    host_program program;
    bench_chip chip(g_plugin, g_drive.root);
    if (!copy_set_up(state, bytes, program) || !bench_created(state, chip)) {
        return;
    }
    std::string source = bench_host_path(g_drive, SOURCE_FILE);
    std::string baseline = bench_host_path(g_drive, BASELINE_FILE);
    auto put = [&] {
        return program.run([&](const drive_session& session, std::string* error) {
            return drive_put(session, source, PUT_NAME, error);
        });
    };
    if (!put() || !holds_pattern_file(bench_host_path(g_drive, PUT_NAME), bytes)) {
        bench_fail(state, "put did not copy the file: " + program.error());
        return;
    }
    if (!bare_put(bare_chip(chip.ports(), chip_wait::interrupt), source) ||
        !holds_pattern_file(bench_host_path(g_drive, FLOOR_PUT_NAME), bytes)) {
        bench_fail(state, "the bare calls did not copy the file");
        return;
    }
    if (host_copy(source, baseline, false) != static_cast<long>(bytes)) {
        bench_fail(state, "the host did not copy the file");
        return;
    }
    bench_measure(
        state, 1, COPY_GOAL,
        {put, [&] { return host_copy(source, baseline, false) == static_cast<long>(bytes); },
         [&] { return bare_put(bare_chip(chip.ports(), chip_wait::interrupt), source); }});
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    for (const char* name : {PUT_NAME, FLOOR_PUT_NAME, BASELINE_FILE}) {
        unlink(bench_host_path(g_drive, name).c_str());
    }
}
BENCHMARK(BM_DrivePut256MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
