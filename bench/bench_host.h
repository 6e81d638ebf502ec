// The plugin as a host sees it: the library loaded with dlopen, its entry
// points resolved by name, one instance created with tool types naming the
// drive directories, and the chip's two ports driven through WriteIO and
// ReadIO as an emulated driver drives them.
//
// The timed rounds and the untimed set-up (mounting, opening, creating) call
// the entry points through the chip driver's inline steps over bench_ports,
// with nothing in between.
#pragma once

#include "controller/codes/ch376_codes.h"
#include "controller/codes/ch376_drives.h"
#include "controller/driver/chip_driver.h"
#include "plugin/plugin_loader.h"

#include <cstdint>
#include <pthread.h>
#include <string>
#include <vector>

using bench_write_io = decltype(&WriteIO);
using bench_read_io = decltype(&ReadIO);

// The plugin as the host's loader resolves it.
using bench_plugin = plugin_entry_points;

// The port accesses of a recorded pass (bench_chip::start_recording): how
// many reads and writes, and every byte the reads returned, in order.
struct bench_recording {
    uint64_t reads = 0;
    uint64_t writes = 0;
    std::vector<uint8_t> answers;
};

// The plugin's file: VANTREL_BENCH_PLUGIN in the environment, else the built
// one.
std::string bench_plugin_path();
// Loads that plugin once per process; the message says what failed when it
// returns false.
bool bench_load_plugin(bench_plugin* plugin, std::string* message);
// Loads the empty plugin built beside the benchmarks, the same way.
bool bench_load_empty_plugin(bench_plugin* plugin, std::string* message);
// Loads the floor plugin built beside the benchmarks, the same way.
bool bench_load_floor_plugin(bench_plugin* plugin, std::string* message);

// The plugin's two port entry points for one instance, as the chip driver
// reaches them: each access is one call through the pointer, with nothing in
// between. bench_chip::start_recording swaps the pointers.
struct bench_ports {
    bench_write_io write_io;
    bench_read_io read_io;
    PluginRecord* record;

    void write_port(uint32_t port, uint8_t value) { write_io(record, port, value); }
    uint8_t read_port(uint32_t port) {
        uint8_t value = 0;
        read_io(record, port, &value);
        return value;
    }
};

// One plugin instance whose two drives are `drive_directory`, driven through
// its port entry points by the chip driver for the timed rounds. Like a host,
// it disposes of the settings view itself after DeletePlugin, which leaves the
// view to the host.
class bench_chip : public chip_driver<bench_ports> {
  public:
    bench_chip(const bench_plugin& plugin, const std::string& drive_directory);
    ~bench_chip();
    bench_chip(const bench_chip&) = delete;
    bench_chip& operator=(const bench_chip&) = delete;

    bool created() const { return record() != nullptr; }
    PluginRecord* record() const { return ports().record; }

    // Until stop_recording, every access is also recorded (one chip at a
    // time); for untimed passes only.
    void start_recording();
    bench_recording stop_recording();

  private:
    const bench_plugin& plugin_;
    pthread_mutex_t host_mutex_ = PTHREAD_MUTEX_INITIALIZER;
    std::string tool_types_[CH376_DRIVE_COUNT];
};
