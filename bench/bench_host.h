// The plugin as a host sees it: the library loaded with dlopen, its entry
// points resolved by name, one instance created with tool types naming the
// drive directories, and the chip's two ports driven through WriteIO and
// ReadIO as an emulated driver drives them.
//
// The timed rounds call the entry points straight from the accesses below,
// with nothing in between; the untimed set-up (mounting, opening, creating)
// goes through the host's driver on the chip's bus.
#pragma once

#include "ch376_codes.h"
#include "client.h"
#include "plugin_loader.h"
#include "port_bus.h"

#include <cstdint>
#include <pthread.h>
#include <string>
#include <string_view>

constexpr int BENCH_BYTE_BITS = 8;

using bench_write_io = decltype(&WriteIO);
using bench_read_io = decltype(&ReadIO);

// The plugin as the host's loader resolves it.
using bench_plugin = plugin_entry_points;

// Port accesses counted by BenchChip::start_counting.
struct bench_access_count {
    uint64_t reads;
    uint64_t writes;
};

// Loads the plugin (VANTREL_BENCH_PLUGIN in the environment, else the built
// one) once per process; the message says what failed when it returns false.
bool bench_load_plugin(bench_plugin* plugin, std::string* message);
// Loads the empty plugin built beside the benchmarks, the same way.
bool bench_load_empty_plugin(bench_plugin* plugin, std::string* message);

// One plugin instance whose two drives are `drive_directory`, with thin
// wrappers over the port entry points for the timed rounds. Like a host, it
// disposes of the settings view itself after DeletePlugin, which leaves the
// view to the host.
class BenchChip {
  public:
    BenchChip(const bench_plugin& plugin, const std::string& drive_directory);
    ~BenchChip();
    BenchChip(const BenchChip&) = delete;
    BenchChip& operator=(const BenchChip&) = delete;

    bool created() const { return record_ != nullptr; }
    PluginRecord* record() const { return record_; }

    void write_port(uint32_t port, uint8_t value) { write_io_(record_, port, value); }
    uint8_t read_port(uint32_t port) {
        uint8_t value = 0;
        read_io_(record_, port, &value);
        return value;
    }
    void cmd(uint8_t code) { write_port(CH376_COMMAND_PORT, code); }
    void data(uint8_t value) { write_port(CH376_DATA_PORT, value); }
    uint8_t read() { return read_port(CH376_DATA_PORT); }
    // A 16-bit count, low byte first.
    void count(uint16_t value) {
        data(static_cast<uint8_t>(value));
        data(static_cast<uint8_t>(value >> BENCH_BYTE_BITS));
    }
    uint8_t status() {
        cmd(CMD_GET_STATUS);
        return read();
    }
    uint8_t run(uint8_t code) {
        cmd(code);
        return status();
    }

    // The chip's ports as a bus for the host's driver, for the untimed set-up.
    port_bus bus();

    // CMD_SET_FILE_NAME with the name and its terminator.
    void set_name(std::string_view name);
    uint8_t open(std::string_view name) {
        set_name(name);
        return run(CMD_FILE_OPEN);
    }
    uint8_t close() {
        cmd(CMD_FILE_CLOSE);
        data(CLIENT_CLOSE_KEEP);
        return status();
    }
    // CMD_BYTE_LOCATE to an absolute position.
    uint8_t locate(uint32_t position);
    // CMD_RD_USB_DATA0 into `bytes` (room for 255); the length fetched.
    uint8_t fetch(uint8_t* bytes);

    // Until stop_counting, every access also counts (one chip at a time);
    // for untimed passes only.
    void start_counting();
    bench_access_count stop_counting();

  private:
    const bench_plugin& plugin_;
    bench_write_io write_io_;
    bench_read_io read_io_;
    PluginRecord* record_ = nullptr;
    pthread_mutex_t host_mutex_ = PTHREAD_MUTEX_INITIALIZER;
    std::string sdcard_tool_type_;
    std::string usb_tool_type_;
};
