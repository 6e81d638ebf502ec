// The plugin as a host sees it: the library loaded with dlopen, its entry
// points resolved by name, one instance created with tool types naming the
// drive directories, and the chip's two ports driven through WriteIO and
// ReadIO as an emulated driver drives them.
#pragma once

#include "ch376.h"
#include "plugin_record.h"

#include <cstdint>
#include <pthread.h>
#include <string>
#include <string_view>

// I/O ports of the board, as the emulated computer addresses them.
constexpr uint32_t BENCH_PORT_DATA = 0xFE80;
constexpr uint32_t BENCH_PORT_COMMAND = 0xFE81;

using bench_create_plugin = PluginRecord* (*)(const char* const* tool_types,
                                              pthread_mutex_t* host_mutex);
using bench_delete_plugin = void (*)(PluginRecord* record);
using bench_write_io = void (*)(PluginRecord* record, uint32_t port, uint32_t value);
using bench_read_io = void (*)(PluginRecord* record, uint32_t port, uint8_t* value);

struct bench_plugin {
    void* library;
    bench_create_plugin create;
    bench_delete_plugin destroy;
    bench_write_io write_io;
    bench_read_io read_io;
};

// Port accesses counted by BenchChip::start_counting.
struct bench_access_count {
    uint64_t reads;
    uint64_t writes;
};

// Loads the plugin (VANTREL_BENCH_PLUGIN in the environment, else the built
// one) once per process; the message says what failed when it returns false.
bool bench_load_plugin(bench_plugin* plugin, std::string* message);

// One plugin instance whose two drives are `drive_directory`, with thin
// wrappers over the port entry points. Like a host, it disposes of the
// settings view itself after DeletePlugin, which leaves the view to the host.
class BenchChip {
  public:
    BenchChip(const bench_plugin& plugin, const std::string& drive_directory);
    ~BenchChip();
    BenchChip(const BenchChip&) = delete;
    BenchChip& operator=(const BenchChip&) = delete;

    bool created() const { return record_ != nullptr; }
    PluginRecord* record() const { return record_; }

    void cmd(uint8_t code) { write_io_(record_, BENCH_PORT_COMMAND, code); }
    void data(uint8_t value) { write_io_(record_, BENCH_PORT_DATA, value); }
    uint8_t read() {
        uint8_t value = 0;
        read_io_(record_, BENCH_PORT_DATA, &value);
        return value;
    }
    uint8_t status() {
        cmd(CMD_GET_STATUS);
        return read();
    }
    uint8_t run(uint8_t code) {
        cmd(code);
        return status();
    }

    // Selects the USB drive and mounts it; true on USB_INT_SUCCESS.
    bool mount();
    // CMD_SET_FILE_NAME with the name and its terminator.
    void set_name(std::string_view name);
    uint8_t open(std::string_view name) {
        set_name(name);
        return run(CMD_FILE_OPEN);
    }
    uint8_t close() {
        cmd(CMD_FILE_CLOSE);
        data(0);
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
