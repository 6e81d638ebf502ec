// Loading and driving the plugin as the original host does.
#include "host/plugin_host/host_plugin.h"

#include "host/drive/drive_look.h"
#include "host/system/host_file.h"
#include "hostplatform/host_control.h"
#include "plugin/drive_settings.h"
#include "plugin/settings_layout.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

constexpr char PLUGIN_FILE_NAME[] = "vantrel.zentrixmod";
// What the data lines read when no device drives them.
constexpr uint8_t FLOATING_BUS = 0xFF;
constexpr uint32_t ACTIVATE = 1;

// A thread that may have to wait for the host mutex while a run holds it
// says so first, and says when it has had its turn: the run lets it in at the
// end of the slice under way (host_plugin_slice).
void waiter_comes(host_plugin* plugin) {
    plugin->waiters_come.fetch_add(1, std::memory_order_seq_cst);
}

void waiter_served(host_plugin* plugin) {
    plugin->waiters_served.fetch_add(1, std::memory_order_release);
    plugin->waiters_served.notify_all();
}

// Holds the host mutex for the length of one entry-point call; when a run
// holds it, waits its turn as a waiter.
class plugin_lock {
  public:
    explicit plugin_lock(host_plugin* plugin) : mutex_(&plugin->mutex) {
        if (pthread_mutex_trylock(mutex_) == 0) {
            return;
        }
        waiter_comes(plugin);
        pthread_mutex_lock(mutex_);
        waiter_served(plugin);
    }
    ~plugin_lock() { pthread_mutex_unlock(mutex_); }
    plugin_lock(const plugin_lock&) = delete;
    plugin_lock& operator=(const plugin_lock&) = delete;

  private:
    pthread_mutex_t* mutex_;
};

// The tracer follows every access; a traced run also prints its line.
void trace_access_write(host_plugin* plugin, uint16_t port, uint8_t value) {
    if (plugin->trace != nullptr && trace_board_port(port)) {
        std::fprintf(plugin->trace, "%s\n", trace_write(&plugin->tracer, port, value).c_str());
    } else {
        trace_note_write(&plugin->tracer, port, value);
    }
}

void trace_access_read(host_plugin* plugin, uint16_t port, uint8_t value) {
    if (plugin->trace != nullptr && trace_board_port(port)) {
        std::fprintf(plugin->trace, "%s\n", trace_read(&plugin->tracer, port, value).c_str());
    } else {
        trace_note_read(&plugin->tracer, port, value);
    }
}

void bus_write(void* user, uint16_t port, uint8_t value) {
    host_plugin* plugin = static_cast<host_plugin*>(user);
    {
        plugin_lock lock(plugin);
        plugin->entry.WriteIO(plugin->record, port, value);
    }
    trace_access_write(plugin, port, value);
}

uint8_t bus_read(void* user, uint16_t port) {
    host_plugin* plugin = static_cast<host_plugin*>(user);
    uint8_t value = FLOATING_BUS;
    {
        plugin_lock lock(plugin);
        plugin->entry.ReadIO(plugin->record, port, &value);
    }
    trace_access_read(plugin, port, value);
    return value;
}

// The same accesses for a caller that holds the mutex already, and those of
// them that the tracer follows or prints: out of line, so that the others,
// the bytes of a copy, millions of them, are the entry-point call and a test.
[[gnu::noinline]] void followed_write(host_plugin* plugin, uint16_t port, uint8_t value) {
    plugin->entry.WriteIO(plugin->record, port, value);
    trace_access_write(plugin, port, value);
}

[[gnu::noinline]] uint8_t followed_read(host_plugin* plugin, uint16_t port) {
    uint8_t value = FLOATING_BUS;
    plugin->entry.ReadIO(plugin->record, port, &value);
    trace_access_read(plugin, port, value);
    return value;
}

void held_bus_write(void* user, uint16_t port, uint8_t value) {
    host_plugin* plugin = static_cast<host_plugin*>(user);
    if (plugin->trace != nullptr || trace_write_noted(&plugin->tracer, port)) {
        followed_write(plugin, port, value);
        return;
    }
    plugin->entry.WriteIO(plugin->record, port, value);
}

uint8_t held_bus_read(void* user, uint16_t port) {
    host_plugin* plugin = static_cast<host_plugin*>(user);
    if (plugin->trace != nullptr || trace_read_noted(&plugin->tracer, port)) {
        return followed_read(plugin, port);
    }
    uint8_t value = FLOATING_BUS;
    plugin->entry.ReadIO(plugin->record, port, &value);
    return value;
}

BView* settings_grid(host_plugin* plugin) {
    return host_find_view(plugin->record->settingsView, HOST_VIEW_GRID, 0);
}

// The row whose label view carries `name`, or -1.
int row_of(BView* grid, const char* name) {
    int cells = host_grid_cell_count(grid);
    for (int i = 0; i < cells; ++i) {
        host_grid_cell cell{};
        if (host_grid_get_cell(grid, i, &cell) && cell.column == SETTINGS_LABEL_COLUMN &&
            std::strcmp(host_view_name(cell.view), name) == 0) {
            return cell.row;
        }
    }
    return -1;
}

BView* chooser_of(host_plugin* plugin, ch376_drive drive) {
    BView* grid = settings_grid(plugin);
    int row = row_of(grid, plugin_drive_row(drive).row_name);
    if (row < 0) {
        return nullptr;
    }
    BView* view = host_grid_view_at(grid, SETTINGS_CHOOSER_COLUMN, row);
    return host_view_kind(view) == HOST_VIEW_CHOOSER ? view : nullptr;
}

} // namespace

std::string host_default_plugin_path() {
    return host_file_beside_program(PLUGIN_FILE_NAME);
}

bool host_plugin_load(host_plugin* plugin, const std::string& path, std::string* error) {
    plugin->path = path;
    if (!std::filesystem::exists(path)) {
        *error = path + ": no plugin there";
        return false;
    }
    if (!plugin_load(path.c_str(), &plugin->entry, error)) {
        *error = path + ": " + *error;
        return false;
    }
    pthread_mutex_init(&plugin->mutex, nullptr);
    return true;
}

bool host_plugin_create(host_plugin* plugin, const std::vector<std::string>& tool_types,
                        std::string* error) {
    std::vector<const char*> array;
    for (const std::string& tool_type : tool_types) {
        array.push_back(tool_type.c_str());
    }
    array.push_back(nullptr);
    {
        plugin_lock lock(plugin);
        plugin->record = plugin->entry.CreatePlugin(array.data(), &plugin->mutex);
        if (plugin->record != nullptr) {
            plugin->entry.ActivatePlugin(plugin->record, ACTIVATE);
        }
    }
    if (plugin->record == nullptr) {
        *error = plugin->path + ": the plugin could not create its instance";
        return false;
    }
    return true;
}

bool host_plugin_prefs(host_plugin* plugin, std::vector<std::string>* tool_types,
                       std::string* error) {
    void* pool = host_pool_create();
    if (pool == nullptr) {
        *error = "out of memory for the settings";
        return false;
    }
    char** saved = nullptr;
    {
        plugin_lock lock(plugin);
        saved = plugin->entry.GetPrefsPlugin(plugin->record, pool);
    }
    if (saved == nullptr) {
        host_pool_delete(pool);
        *error = plugin->path + ": the plugin gave no settings to save";
        return false;
    }
    for (char** each = saved; *each != nullptr; ++each) {
        tool_types->emplace_back(*each);
    }
    host_pool_delete(pool);
    return true;
}

bool host_plugin_choose(host_plugin* plugin, ch376_drive drive, const std::string& directory,
                        std::string* error) {
    BView* chooser = chooser_of(plugin, drive);
    if (chooser == nullptr) {
        *error =
            plugin->path + ": the settings view has no " + ch376_drive_row(drive).name + " chooser";
        return false;
    }
    // The user interface runs on its own thread; the mutex is not held here,
    // since the plugin's callback takes it itself. What the plugin prints
    // meanwhile (its console line for a USB choice) goes to standard error,
    // so that standard output carries only what the command itself writes:
    // `--usb DIR cat FILE > copy` copies the file's bytes and nothing else.
    bool chosen = false;
    std::fflush(stdout);
    int saved_stdout = dup(STDOUT_FILENO);
    bool redirected = saved_stdout >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0;
    // The choice waits for the mutex inside the plugin's callback, where the
    // host cannot see it: it counts as a waiter until it is made.
    waiter_comes(plugin);
    std::thread interface([&] { chosen = host_chooser_choose(chooser, directory.c_str()); });
    interface.join();
    waiter_served(plugin);
    std::fflush(stdout);
    if (redirected) {
        dup2(saved_stdout, STDOUT_FILENO);
    }
    if (saved_stdout >= 0) {
        close(saved_stdout);
    }
    if (!chosen) {
        *error = plugin->path + ": the chooser took no choice";
        return false;
    }
    return true;
}

std::string host_plugin_drive_path(host_plugin* plugin, ch376_drive drive) {
    BView* chooser = chooser_of(plugin, drive);
    const char* path = chooser != nullptr ? host_chooser_path(chooser) : nullptr;
    return path != nullptr ? path : "";
}

bool host_plugin_print_settings(host_plugin* plugin, FILE* out, std::string* error) {
    BView* box = plugin->record->settingsView;
    BView* grid = settings_grid(plugin);
    if (host_view_kind(box) != HOST_VIEW_BOX || grid == nullptr) {
        *error = plugin->path + ": the plugin built no settings view";
        return false;
    }
    const char* label = host_box_label(box);
    std::fprintf(out, "%s\n", label != nullptr ? label : "");
    // Rows in order, whatever order the cells were added in.
    int cells = host_grid_cell_count(grid);
    int last_row = -1;
    for (int i = 0; i < cells; ++i) {
        host_grid_cell cell{};
        if (host_grid_get_cell(grid, i, &cell)) {
            last_row = std::max(last_row, static_cast<int>(cell.row));
        }
    }
    for (int row = 0; row <= last_row; ++row) {
        BView* row_label = host_grid_view_at(grid, SETTINGS_LABEL_COLUMN, row);
        BView* chooser = host_grid_view_at(grid, SETTINGS_CHOOSER_COLUMN, row);
        const char* text = host_string_view_text(row_label);
        const char* path = host_chooser_path(chooser);
        // As the window marks it: a path that names no directory.
        std::string marks;
        struct stat info;
        if (path != nullptr && (stat(path, &info) != 0 || !S_ISDIR(info.st_mode))) {
            marks = " (no such directory)";
        }
        if (path != nullptr) {
            marks += look_relative_note(path);
        }
        std::fprintf(out, "  %s %s%s\n", text != nullptr ? text : "",
                     path != nullptr ? path : "(no chooser)", marks.c_str());
    }
    return true;
}

bool host_plugin_settings_window(host_plugin* plugin, const host_window_module& window,
                                 std::string* error) {
    BView* box = plugin->record->settingsView;
    if (host_view_kind(box) != HOST_VIEW_BOX) {
        *error = plugin->path + ": the plugin built no settings view";
        return false;
    }
    if (window.run == nullptr) {
        *error = "the settings window is not loaded";
        return false;
    }
    std::string title = host_window_title(plugin->record->settingsLabel);
    // The window's choosers call back on this thread while the loop runs;
    // the host mutex is not held here, since the plugin's callback takes it.
    host_window_request request{box, title.c_str(), host_window_accept_directory, nullptr};
    char reason[512] = "";
    if (!window.run(&request, reason, sizeof reason)) {
        *error = reason;
        return false;
    }
    return true;
}

void host_plugin_close(host_plugin* plugin) {
    if (plugin->record != nullptr) {
        // The view is the host's to dispose of; it goes first, so that no
        // chooser outlives the instance its callback names.
        delete plugin->record->settingsView;
        plugin->record->settingsView = nullptr;
        plugin_lock lock(plugin);
        plugin->entry.DeletePlugin(plugin->record);
        plugin->record = nullptr;
    }
    if (plugin->entry.library != nullptr) {
        pthread_mutex_destroy(&plugin->mutex);
        plugin_unload(&plugin->entry);
    }
}

port_bus host_plugin_bus(host_plugin* plugin) {
    return port_bus{bus_write, bus_read, plugin};
}

void host_plugin_lock(host_plugin* plugin) {
    pthread_mutex_lock(&plugin->mutex);
}

void host_plugin_unlock(host_plugin* plugin) {
    pthread_mutex_unlock(&plugin->mutex);
}

port_bus host_plugin_held_bus(host_plugin* plugin) {
    return port_bus{held_bus_write, held_bus_read, plugin};
}

void host_plugin_held_frame(void* user) {
    static_cast<host_plugin*>(user)->entry.idle[PLUGIN_IDLE_EMULATE]();
}

// With no thread waiting, the run keeps the mutex: the check is two loads,
// no system call. Otherwise the mutex is released until every thread that
// had come by now has had its turn (the mutex itself promises no order, so
// merely releasing and taking it again could let the run straight back in),
// then taken again.
void host_plugin_slice(void* user) {
    host_plugin* plugin = static_cast<host_plugin*>(user);
    uint32_t come = plugin->waiters_come.load(std::memory_order_seq_cst);
    uint32_t served = plugin->waiters_served.load(std::memory_order_acquire);
    if (served == come) {
        return;
    }
    pthread_mutex_unlock(&plugin->mutex);
    // The counts wrap; a waiter still due keeps the difference negative.
    while (static_cast<int32_t>(served - come) < 0) {
        plugin->waiters_served.wait(served, std::memory_order_acquire);
        served = plugin->waiters_served.load(std::memory_order_acquire);
    }
    pthread_mutex_lock(&plugin->mutex);
}

drive_session host_plugin_drive_session(host_plugin* plugin, ch376_drive drive, FILE* out,
                                        FILE* notes, const std::string& note_prefix) {
    return drive_session{host_plugin_held_bus(plugin),
                         drive,
                         host_plugin_drive_path(plugin, drive),
                         out,
                         notes,
                         note_prefix,
                         host_plugin_slice};
}
