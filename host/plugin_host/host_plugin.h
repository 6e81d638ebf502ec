// The host's side of the plugin boundary: loading the library, resolving its
// entry points by name, the host mutex held around every entry-point call,
// the port accesses (with the optional trace), the saved tool types, and the
// settings view the plugin built (shown as text, and its directory choosers
// used as a user would).
#pragma once

#include "controller/codes/ch376_drives.h"
#include "host/bus/port_bus.h"
#include "host/bus/trace.h"
#include "host/drive/drive_session.h"
#include "host/window/host_window.h"
#include "plugin/plugin_loader.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct host_plugin {
    plugin_entry_points entry; // the loaded library and what it exports
    std::string path;
    PluginRecord* record;
    pthread_mutex_t mutex; // the host mutex the plugin's settings view takes
    FILE* trace;           // where trace lines go; null: no trace
    trace_state tracer;    // follows every access, traced or not
    // Threads that have come to wait for the mutex while a run holds it, and
    // how many of them have had their turn: a slice lets them in only then.
    std::atomic<uint32_t> waiters_come;
    std::atomic<uint32_t> waiters_served;
};

// The plugin file next to the running executable.
std::string host_default_plugin_path();

// Opens the library and resolves every entry point; false with one line in
// `error` when the file cannot be loaded or an entry point is missing.
bool host_plugin_load(host_plugin* plugin, const std::string& path, std::string* error);
// CreatePlugin with the tool types, then ActivatePlugin, as a host plugging
// the board in.
bool host_plugin_create(host_plugin* plugin, const std::vector<std::string>& tool_types,
                        std::string* error);
// GetPrefsPlugin from a fresh pool: the tool types to keep.
bool host_plugin_prefs(host_plugin* plugin, std::vector<std::string>* tool_types,
                       std::string* error);
// Chooses `directory` in the drive's chooser of the settings view, on a
// thread of its own as the host's user interface would; the plugin's
// callback takes the host mutex.
bool host_plugin_choose(host_plugin* plugin, ch376_drive drive, const std::string& directory,
                        std::string* error);
// The directory the drive's chooser shows: the path the plugin mounts for
// it (a relative one counts from the working directory). Empty when the
// view has no chooser for the drive.
std::string host_plugin_drive_path(host_plugin* plugin, ch376_drive drive);
// The settings view as text: the box label, then one line per row with its
// label and the chooser's path.
bool host_plugin_print_settings(host_plugin* plugin, FILE* out, std::string* error);
// The settings view in the host's window (a loaded window module whose
// display is open), with the settings label as its title, until the user
// closes it. A directory chosen there is taken as host_chooser_path makes it.
bool host_plugin_settings_window(host_plugin* plugin, const host_window_module& window,
                                 std::string* error);
// Disposes of the settings view, deletes the instance and closes the library.
void host_plugin_close(host_plugin* plugin);

// The board's ports as a bus: every access goes to WriteIO or ReadIO under
// the host mutex; reads of ports the plugin does not answer float high.
port_bus host_plugin_bus(host_plugin* plugin);

// A machine that runs with the host mutex held for a slice of instructions
// at a time, rather than taken around every access: the caller locks before
// the run and unlocks after it; the bus and the frame call below take no lock
// of their own, and the slice call lets a thread that waits for the mutex (a
// settings choice) in between two slices, and costs nothing when none waits.
void host_plugin_lock(host_plugin* plugin);
void host_plugin_unlock(host_plugin* plugin);
port_bus host_plugin_held_bus(host_plugin* plugin);
void host_plugin_held_frame(void* plugin);
void host_plugin_slice(void* plugin);

// A drive command's session on the board's drive `drive`, run as a machine
// runs: the caller holds the host mutex for the whole command
// (host_plugin_lock), the bus is the held one, and the session's slice lets
// a waiting thread in between two chunks of a copy.
drive_session host_plugin_drive_session(host_plugin* plugin, ch376_drive drive, FILE* out,
                                        FILE* notes, const std::string& note_prefix);
