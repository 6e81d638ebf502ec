/*
 * Loads plugin libraries and drives one plugin instance as a chip whose port accesses can be
 * counted. The constructor stores the created instance in the ports that the driver steps use;
 * recording swaps the two port pointers for forwarders and back. The forwarders' signature has no
 * room for a context, so their targets and tally are globals shared by all chips.
 */
#include "bench/bench_host.h"

#include "hostplatform/platform_interface.h"
#include "plugin/drive_settings.h"

#include <cstdlib>
#include <utility>

namespace {

constexpr char PLUGIN_PATH_VARIABLE[] = "VANTREL_BENCH_PLUGIN";

// The entry points that recorded accesses are forwarded to.
bench_write_io g_recorded_write = nullptr;
bench_read_io g_recorded_read = nullptr;
bench_recording g_recording;

void recording_write(PluginRecord* record, uint32_t port, uint32_t value) noexcept {
    ++g_recording.writes;
    g_recorded_write(record, port, value);
}

void recording_read(PluginRecord* record, uint32_t port, uint8_t* value) noexcept {
    ++g_recording.reads;
    g_recorded_read(record, port, value);
    // Read only after the forwarded call, which is what fills in the byte.
    g_recording.answers.push_back(*value);
}

bool load_bench_plugin(const char* path, bench_plugin* plugin, std::string* message) {
    std::string error;
    if (!plugin_load(path, plugin, &error)) {
        *message = std::string(path) + ": " + error;
        return false;
    }
    return true;
}

} // namespace

std::string bench_plugin_path() {
    const char* path = std::getenv(PLUGIN_PATH_VARIABLE);
    // A variable set to nothing counts as unset.
    return path != nullptr && *path != '\0' ? path : VANTREL_PLUGIN_PATH;
}

bool bench_load_plugin(bench_plugin* plugin, std::string* message) {
    return load_bench_plugin(bench_plugin_path().c_str(), plugin, message);
}

bool bench_load_empty_plugin(bench_plugin* plugin, std::string* message) {
    return load_bench_plugin(VANTREL_EMPTY_PLUGIN_PATH, plugin, message);
}

bool bench_load_floor_plugin(bench_plugin* plugin, std::string* message) {
    return load_bench_plugin(VANTREL_FLOOR_PLUGIN_PATH, plugin, message);
}

// The extra null slot ends the tool type list. The strings live in a member, so the pointers
// handed to CreatePlugin outlast the constructor.
bench_chip::bench_chip(const bench_plugin& plugin, const std::string& drive_directory)
    : chip_driver(bench_ports{plugin.WriteIO, plugin.ReadIO, nullptr}), plugin_(plugin) {
    // Every drive is the same directory.
    const char* tool_types[CH376_DRIVE_COUNT + 1] = {};
    for (size_t drive = 0; drive < CH376_DRIVE_COUNT; ++drive) {
        tool_types_[drive] = std::string(PLUGIN_DRIVES[drive].tool_type) + "=" + drive_directory;
        tool_types[drive] = tool_types_[drive].c_str();
    }
    ports().record = plugin_.CreatePlugin(tool_types, &host_mutex_);
}

bench_chip::~bench_chip() {
    PluginRecord* instance = record();
    if (instance == nullptr) {
        return;
    }
    // Fetched first, because the record must not be touched after DeletePlugin.
    BView* settings_view = instance->settingsView;
    plugin_.DeletePlugin(instance);
    delete settings_view;
}

void bench_chip::start_recording() {
    // Taken from plugin_, not ports(), so a second start without a stop cannot make a forwarder
    // call itself.
    g_recorded_write = plugin_.WriteIO;
    g_recorded_read = plugin_.ReadIO;
    g_recording = bench_recording{};
    ports().write_io = recording_write;
    ports().read_io = recording_read;
}

bench_recording bench_chip::stop_recording() {
    ports().write_io = plugin_.WriteIO;
    ports().read_io = plugin_.ReadIO;
    // Moving spares a copy of the answers; the next start resets what is left.
    return std::move(g_recording);
}
