// Bytes through the chip's byte stream, read and written: one transfer of
// the largest count from the start of the file (the data-port benchmarks, per
// byte, the file in the cache), and the whole 16 MiB file (the stream
// benchmarks, per pass).
//
// The plugin's round repeats a recorded pass through the plugin's entry
// points, and the baseline is the same round made to the empty plugin (the
// same port calls from the same code, bench_replay_ports) plus the host I/O that the
// plugin's work needs: a C stream on the file, one read or write of each
// chunk, a flush at the end of each write transfer (the chip reports a
// transfer complete only once the file holds it), the seek back to the
// start. The floor is the same round made to the floor plugin plus the same
// I/O. What the plugin spends beyond the floor is its own.
#include "bench/bench_rounds.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The chunk of the host I/O: the chip's buffer size.
constexpr size_t HOST_CHUNK = CH376_BUFFER_SIZE;
constexpr mode_t HOST_FILE_MODE = 0644;
// A data-port round: one CMD_BYTE_READ or CMD_BYTE_WRITE of the largest count.
constexpr size_t DATA_PORT_ROUND_BYTES = CH376_LARGEST_COUNT;
constexpr bench_goal DATA_PORT_GOAL{BENCH_OVER_FLOOR, 1.2};
constexpr bench_goal STREAM_GOAL{BENCH_OVER_FLOOR, 1.2};

// The first `length` bytes of the pattern, exactly.
bool holds_pattern(const uint8_t* bytes, size_t got, size_t length) {
    if (got != length) {
        return false;
    }
    for (size_t offset = 0; offset < length; ++offset) {
        if (bytes[offset] != bench_pattern_byte(offset)) {
            return false;
        }
    }
    return true;
}

// A C stream on a host file of the drive, as the plugin keeps one on an open
// file; closed with the object.
class host_stream {
  public:
    host_stream(const std::string& path, int flags, const char* mode) {
        int fd = open(path.c_str(), flags | O_CLOEXEC, HOST_FILE_MODE);
        if (fd >= 0) {
            file_ = fdopen(fd, mode);
            if (file_ == nullptr) {
                close(fd);
            }
        }
    }
    ~host_stream() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    host_stream(const host_stream&) = delete;
    host_stream& operator=(const host_stream&) = delete;

    FILE* file() const { return file_; }

  private:
    FILE* file_ = nullptr;
};

// Back to the start, as CMD_BYTE_LOCATE to 0 does.
bool rewind_stream(FILE* file) {
    return fseeko(file, 0, SEEK_SET) == 0 && ftello(file) == 0;
}

// The plugin's round `moves(chip)` against the baseline (the recorded round
// made to the empty plugin, then `host_io`) and the floor (the same made to
// the floor plugin), `operations` to a round of `bytes` bytes.
template <typename Moves>
void measure_stream(benchmark::State& state, bench_chip& chip, const bench_recording& recording,
                    size_t bytes, double operations, bench_goal goal, Moves moves,
                    const bench_round& host_io) {
    bench_measure(state, operations, goal,
                  {bench_plugin_replay(recording, chip.record(), moves),
                   bench_then(bench_empty_replay(recording, chip.record(), moves), host_io),
                   bench_then(bench_floor_replay(recording, chip.record(), moves), host_io)});
    state.counters["accesses_per_byte"] =
        static_cast<double>(recording.reads + recording.writes) / static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// --- reading ------------------------------------------------------------------

// CMD_BYTE_READ transfers of up to 0xFFFF bytes, every chunk fetched byte by
// byte into `destination` (room for `length` bytes and a chunk more),
// until `length` bytes have come or a transfer comes back short (the end of
// the file); then CMD_BYTE_LOCATE back to the start. The bytes read, or -1.
template <typename Driver> long read_stream(Driver& chip, uint8_t* destination, size_t length) {
    size_t total = 0;
    while (total < length) {
        auto count = static_cast<uint16_t>(std::min<size_t>(CH376_LARGEST_COUNT, length - total));
        chip.cmd(CMD_BYTE_READ);
        chip.count(count);
        size_t streamed = 0;
        uint8_t status = chip.status();
        while (status == USB_INT_DISK_READ) {
            streamed += bench_fetch(chip, destination + total + streamed);
            // More than the transfer asked for: the chip is wrong.
            if (streamed > count) {
                return -1;
            }
            status = chip.run(CMD_BYTE_RD_GO);
        }
        if (status != USB_INT_SUCCESS) {
            return -1;
        }
        total += streamed;
        if (streamed < count) {
            break;
        }
    }
    return chip.locate(0) == USB_INT_SUCCESS ? static_cast<long>(total) : -1;
}

// The plugin's host reads for the same: the stream read a chunk at a time,
// until `length` bytes or a short read, then back to the start.
long host_read_stream(FILE* file, uint8_t* destination, size_t length) {
    size_t total = 0;
    while (total < length) {
        size_t wanted = std::min(HOST_CHUNK, length - total);
        clearerr(file);
        size_t got = std::fread(destination + total, 1, wanted, file);
        if (got < wanted && ferror(file)) {
            return -1;
        }
        total += got;
        if (got < wanted) {
            break;
        }
    }
    return rewind_stream(file) ? static_cast<long>(total) : -1;
}

// Reads `length` bytes of the stream file (or all of it, when it is shorter)
// per round, `operations` to a round.
void measure_read(benchmark::State& state, size_t length, double operations, bench_goal goal) {
    bench_chip chip(g_plugin, g_drive.root);
    if (!bench_read_file_open(state, chip)) {
        return;
    }
    host_stream host(bench_host_path(g_drive, g_drive.read_name), O_RDONLY, "rb");
    if (host.file() == nullptr) {
        bench_fail(state, "the host cannot open the stream file");
        return;
    }
    size_t expected = std::min(length, BENCH_STREAM_BYTES);
    std::vector<uint8_t> plugin_bytes(length + CH376_BUFFER_SIZE);
    std::vector<uint8_t> host_bytes(length);
    // An untimed first pass: both must deliver the bytes exactly.
    chip.start_recording();
    long delivered = read_stream(chip, plugin_bytes.data(), length);
    bench_recording recording = chip.stop_recording();
    if (delivered < 0 ||
        !holds_pattern(plugin_bytes.data(), static_cast<size_t>(delivered), expected)) {
        bench_fail(state, "the plugin did not deliver the file");
        return;
    }
    long host_got = host_read_stream(host.file(), host_bytes.data(), length);
    if (host_got < 0 ||
        !holds_pattern(host_bytes.data(), static_cast<size_t>(host_got), expected)) {
        bench_fail(state, "the host stream did not deliver the file");
        return;
    }
    measure_stream(
        state, chip, recording, expected, operations, goal,
        [&, delivered](auto& driver) {
            return read_stream(driver, plugin_bytes.data(), length) == delivered;
        },
        [&, host_got] {
            return host_read_stream(host.file(), host_bytes.data(), length) == host_got;
        });
}

// --- writing ------------------------------------------------------------------

// CMD_BYTE_WRITE transfers of up to 0xFFFF bytes, and while the chip answers
// USB_INT_DISK_WRITE a chunk: CMD_WR_REQ_DATA, the requested length, the
// bytes and CMD_BYTE_WR_GO; then CMD_BYTE_LOCATE back to the start.
template <typename Driver> bool write_stream(Driver& chip, const uint8_t* source, size_t length) {
    size_t sent = 0;
    while (sent < length) {
        chip.cmd(CMD_BYTE_WRITE);
        chip.count(static_cast<uint16_t>(std::min<size_t>(CH376_LARGEST_COUNT, length - sent)));
        uint8_t status = chip.status();
        while (status == USB_INT_DISK_WRITE) {
            chip.cmd(CMD_WR_REQ_DATA);
            uint8_t wanted = chip.read();
            if (wanted == 0 || sent + wanted > length) {
                return false;
            }
            bench_repeat(wanted, [&](uint64_t i) { chip.data(source[sent + i]); });
            sent += wanted;
            status = chip.run(CMD_BYTE_WR_GO);
        }
        if (status != USB_INT_SUCCESS) {
            return false;
        }
    }
    return chip.locate(0) == USB_INT_SUCCESS;
}

// The plugin's host writes for the same: a chunk at a time, each transfer
// flushed at its end, then back to the start.
bool host_write_stream(FILE* file, const uint8_t* source, size_t length) {
    size_t written = 0;
    while (written < length) {
        size_t transfer_end = std::min(length, written + CH376_LARGEST_COUNT);
        while (written < transfer_end) {
            size_t chunk = std::min(HOST_CHUNK, transfer_end - written);
            if (std::fwrite(source + written, 1, chunk, file) != chunk) {
                return false;
            }
            written += chunk;
        }
        if (std::fflush(file) != 0) {
            return false;
        }
    }
    return rewind_stream(file);
}

// Whether the host file at `path` begins with the first `length` bytes of
// the pattern.
bool host_file_holds_pattern(const std::string& path, size_t length) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::vector<uint8_t> bytes(length);
    size_t total = 0;
    ssize_t got = 0;
    while (total < length && (got = read(fd, bytes.data() + total, length - total)) > 0) {
        total += static_cast<size_t>(got);
    }
    close(fd);
    return holds_pattern(bytes.data(), total, length);
}

// Writes the first `length` bytes of the pattern at the start of the written
// file per round, `operations` to a round.
void measure_write(benchmark::State& state, size_t length, double operations, bench_goal goal) {
    bench_chip chip(g_plugin, g_drive.root);
    if (!bench_written_file_open(state, chip)) {
        return;
    }
    std::vector<uint8_t> source = bench_pattern();
    source.resize(length);
    // An untimed first pass lays out both files (every round then overwrites
    // in place) and proves that the bytes arrive.
    chip.start_recording();
    bool written = write_stream(chip, source.data(), length);
    bench_recording recording = chip.stop_recording();
    written = written && chip.close_file() == USB_INT_SUCCESS &&
              host_file_holds_pattern(bench_host_path(g_drive, g_drive.write_name), length) &&
              chip.open(g_drive.write_name) == USB_INT_SUCCESS;
    if (!written) {
        bench_fail(state, "the plugin did not write the file");
        return;
    }
    host_stream host(g_drive.baseline_path, O_RDWR | O_CREAT | O_TRUNC, "rb+");
    if (host.file() == nullptr || !host_write_stream(host.file(), source.data(), length) ||
        !host_file_holds_pattern(g_drive.baseline_path, length)) {
        bench_fail(state, "the host stream did not write the file");
        return;
    }
    measure_stream(
        state, chip, recording, length, operations, goal,
        [&](auto& driver) { return write_stream(driver, source.data(), length); },
        [&] { return host_write_stream(host.file(), source.data(), length); });
    chip.close_file();
}

// --- the benchmarks -----------------------------------------------------------

void BM_DataPortRead(benchmark::State& state) {
    measure_read(state, DATA_PORT_ROUND_BYTES, DATA_PORT_ROUND_BYTES, DATA_PORT_GOAL);
}
BENCHMARK(BM_DataPortRead)->UseManualTime();

void BM_DataPortWrite(benchmark::State& state) {
    measure_write(state, DATA_PORT_ROUND_BYTES, DATA_PORT_ROUND_BYTES, DATA_PORT_GOAL);
}
BENCHMARK(BM_DataPortWrite)->UseManualTime();

// Room for the file and one chunk more, so that a file that grew shows as an
// error.
void BM_StreamRead16MiB(benchmark::State& state) {
    measure_read(state, BENCH_STREAM_BYTES + CH376_BUFFER_SIZE, 1, STREAM_GOAL);
}
BENCHMARK(BM_StreamRead16MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StreamWrite16MiB(benchmark::State& state) {
    measure_write(state, BENCH_STREAM_BYTES, 1, STREAM_GOAL);
}
BENCHMARK(BM_StreamWrite16MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
