// The plugin boundary: the entry points the host calls, the decoding of the
// board's two I/O ports, the tool-type settings, and the settings view with
// the callback through which the user changes a drive path.
//
// The board answers two ports, compared on all 16 bits:
//   0xFE81  command port: a write is a command code, a read the status byte
//   0xFE80  data port:    parameter and result bytes of the current command
// Reads of any other port leave the host's byte as it was, so the machine's
// own value for an unanswered port stands.
//
// Everything runs inside the host's calls: the plugin has no thread, timer or
// interrupt. The host's mutex is taken by the settings view's callback around
// a path change; a lock of the plugin's own only keeps the links between an
// instance and its choosers' hooks sound while the host disposes of either.
#include "plugin/zentrixmod.h"

#include "controller/ch376.h"
#include "plugin/drive_settings.h"
#include "plugin/haiku.h"
#include "plugin/hook_registry.h"
#include "plugin/kits.h"
#include "plugin/plugin_internal.h"
#include "plugin/settings_layout.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <strings.h>

namespace {

constexpr const char GUIDE_FILE[] = "vantrel.zentrixmod.guide";

constexpr uint32_t ACTIVATION_MASK = 0xFF; // hosts pass a C boolean: only its low byte counts

constexpr char TOOL_TYPE_DISABLED = '(';
constexpr char TOOL_TYPE_SEPARATOR = '=';

constexpr uint32 SETTINGS_VIEW_FLAGS = B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP;
constexpr uint32 ROW_LABEL_FLAGS = B_WILL_DRAW;

// Each drive's texts in the settings view: its row's label and its chooser's
// tool tip, in the order of CH376_DRIVES.
struct drive_texts {
    int label;
    int tool_tip;
};
#define DRIVE_TEXTS(drive, tool_type, default_path, row_name, label, tool_tip)                     \
    {STRING_##label, STRING_##tool_tip},
constexpr drive_texts DRIVE_TEXTS_OF[] = {PLUGIN_DRIVE_LIST(DRIVE_TEXTS)};
#undef DRIVE_TEXTS
static_assert(std::size(DRIVE_TEXTS_OF) == CH376_DRIVE_COUNT, "the texts of each drive");

// The chooser arguments the board does not vary.
constexpr unsigned long CHOOSER_ID = 0;
constexpr const char CHOOSER_LABEL[] = "";
constexpr const char CHOOSER_FILTER[] = "";
constexpr bool CHOOSER_ENABLED = true;

constexpr const char USB_PATH_MESSAGE[] = "Setting USB path to %s\n";

// The record the host reads comes first. A choice in progress pins the
// instance, so that DeletePlugin never waits for a callback (which may be
// waiting for the host mutex that the host holds around DeletePlugin); the
// last one out frees it.
struct plugin_instance {
    PluginRecord record;
    plugin_drive_hooks* hooks; // null until the settings view is built
    int callbacks_running;
    bool deleted;
};
static_assert(offsetof(plugin_instance, record) == 0, "the host reads the record at the instance");

plugin_instance* instance_of(PluginRecord* record) {
    return reinterpret_cast<plugin_instance*>(record);
}

void free_instance(plugin_instance* instance) {
    ch376_destroy(instance->record.controller);
    std::free(instance);
}

// A chooser's callback: the user picked a directory for one drive. The path
// is taken as delivered; the chip drops every handle, so the emulated program
// has to mount again. A choice that arrives after DeletePlugin does nothing.
void setDrivePathHandler(void* user_data, const char* path) {
    auto* hook = static_cast<DrivePathHook*>(user_data);
    if (hook == nullptr) {
        return;
    }
    PluginRecord* plugin = nullptr;
    int32_t kind = 0;
    {
        plugin_links_lock lock;
        plugin = hook->plugin;
        if (plugin == nullptr) {
            return;
        }
        kind = hook->kind;
        ++instance_of(plugin)->callbacks_running;
    }
    const char* chosen = path != nullptr ? path : "";
    pthread_mutex_t* mutex = plugin->hostMutex;
    if (mutex != nullptr) {
        pthread_mutex_lock(mutex);
    }
    if (kind >= 0 && kind < static_cast<int32_t>(CH376_DRIVE_COUNT)) {
        if (kind == DRIVE_KIND_USB) {
            std::printf(USB_PATH_MESSAGE, chosen);
            std::fflush(stdout);
        }
        ch376_set_drive_path(plugin->controller, static_cast<ch376_drive>(kind), chosen);
    }
    if (mutex != nullptr) {
        pthread_mutex_unlock(mutex);
    }
    plugin_instance* instance = instance_of(plugin);
    bool last_out = false;
    {
        plugin_links_lock lock;
        last_out = --instance->callbacks_running == 0 && instance->deleted;
    }
    if (last_out) {
        free_instance(instance);
    }
}

// The host's directory chooser for one drive, showing its current path.
PopASL* new_chooser(const char* path, int tool_tip) {
    return plugin_new_view<PopASL>(CHOOSER_ID, CHOOSER_LABEL, path, GetString(STRING_CHOOSER_TITLE),
                                   CHOOSER_FILTER, GetString(tool_tip), B_OPEN_PANEL,
                                   CHOOSER_ENABLED, B_DIRECTORY_NODE);
}

// Puts a new view (null when its allocation failed) into a cell of the grid,
// which owns it from then on. False when there is no view, or when the grid
// cannot take it: the view is then deleted here, since no tree holds it.
bool place(BGridLayout* layout, BView* view, int32 column, int32 row) {
    if (view == nullptr) {
        return false;
    }
    if (layout->AddView(view, column, row, 1, 1) == nullptr) {
        delete view;
        return false;
    }
    return true;
}

// The settings box: a label and a directory chooser for each drive, in a
// grid. Fills settingsView and the instance's hooks; when anything cannot be
// made, deletes what it made, gives the hooks back, leaves settingsView null
// and answers false.
bool build_settings_view(plugin_instance* instance) {
    PluginRecord* record = &instance->record;
    ch376* chip = record->controller;
    plugin_drive_hooks* hooks = plugin_hooks_take();
    if (hooks == nullptr) {
        return false;
    }
    // Each view goes into the tree as soon as it exists, so deleting the box
    // deletes everything made so far; no chooser has the hooks yet.
    BBox* box = nullptr;
    auto fail = [record, hooks, &box] {
        record->settingsView = nullptr;
        delete box;
        plugin_hooks_give_back(hooks);
        return false;
    };

    box = plugin_new_view<BBox>(SETTINGS_VIEW_NAME, SETTINGS_VIEW_FLAGS, B_FANCY_BORDER, nullptr);
    if (box == nullptr) {
        return fail();
    }
    box->SetLabel(GetString(STRING_BOX_LABEL));
    auto* grid = plugin_new_view<BGridView>(B_USE_DEFAULT_SPACING, B_USE_DEFAULT_SPACING);
    if (grid == nullptr) {
        return fail();
    }
    box->AddChild(grid);
    record->settingsView = box;
    BGridLayout* layout = grid->GridLayout();
    layout->SetInsets(B_USE_DEFAULT_SPACING);

    // A row for each drive: its label, then its chooser.
    PopASL* choosers[CH376_DRIVE_COUNT] = {};
    for (const ch376_drive_info& drive : CH376_DRIVES) {
        const drive_texts& texts = DRIVE_TEXTS_OF[static_cast<size_t>(drive.drive)];
        int32 row = settings_row_of(drive.drive);
        auto* label = plugin_new_view<BStringView>(plugin_drive_row(drive.drive).row_name,
                                                   GetString(texts.label), ROW_LABEL_FLAGS);
        if (!place(layout, label, SETTINGS_LABEL_COLUMN, row)) {
            return fail();
        }
        PopASL* chooser = new_chooser(ch376_get_drive_path(chip, drive.drive), texts.tool_tip);
        if (!place(layout, chooser, SETTINGS_CHOOSER_COLUMN, row)) {
            return fail();
        }
        choosers[static_cast<size_t>(drive.drive)] = chooser;
    }

    for (size_t at = 0; at < CH376_DRIVE_COUNT; ++at) {
        hooks->hook[at] = {record, static_cast<int32_t>(at)};
    }

    // The choosers own their messages from here on (an invoker takes the
    // message it is given and answers B_OK). A message takes its memory
    // through its class's own allocation function.
    for (PopASL* chooser : choosers) {
        auto* message = new (std::nothrow_t{}) BMessage();
        if (message == nullptr) {
            return fail();
        }
        chooser->SetMessage(message);
    }

    // From here on the choosers hold the hooks, for as long as the library
    // is loaded.
    {
        plugin_links_lock lock;
        instance->hooks = hooks;
    }
    plugin_hooks_keep();
    for (size_t at = 0; at < CH376_DRIVE_COUNT; ++at) {
        choosers[at]->SetCallback(setDrivePathHandler, &hooks->hook[at]);
    }
    return true;
}

} // namespace

void plugin_parse_tool_types(const char* const* tool_types,
                             const char* values[PLUGIN_TOOL_TYPE_COUNT]) {
    for (size_t at = 0; at < PLUGIN_TOOL_TYPE_COUNT; ++at) {
        values[at] = PLUGIN_TOOL_TYPES[at].default_value;
    }
    if (tool_types == nullptr) {
        return;
    }
    for (const char* const* entry = tool_types; *entry != nullptr; ++entry) {
        const char* text = *entry;
        if (text[0] == TOOL_TYPE_DISABLED) {
            continue;
        }
        const char* separator = std::strchr(text, TOOL_TYPE_SEPARATOR);
        if (separator == nullptr) {
            continue;
        }
        // The key is compared over its own length only, so any prefix of a
        // name matches it; the empty key ("=path") is a prefix of every name
        // and the first one (the SD card's) is tried first.
        auto key_length = static_cast<size_t>(separator - text);
        for (size_t at = 0; at < PLUGIN_TOOL_TYPE_COUNT; ++at) {
            if (strncasecmp(text, PLUGIN_TOOL_TYPES[at].key, key_length) == 0) {
                values[at] = separator + 1;
                break;
            }
        }
    }
}

ch376_chip_mode plugin_chip_mode_named(const char* value) {
    for (const ch376_chip_mode_info& row : CH376_CHIP_MODES) {
        if (strcasecmp(value, row.name) == 0) {
            return row.mode;
        }
    }
    return CH376_DEFAULT_CHIP_MODE;
}

PluginRecord* plugin_create_instance(const char* const* tool_types, pthread_mutex_t* host_mutex,
                                     plugin_controller_factory create) {
    auto* instance = static_cast<plugin_instance*>(std::calloc(1, sizeof(plugin_instance)));
    if (instance == nullptr) {
        return nullptr;
    }
    PluginRecord* record = &instance->record;
    record->controller = create(nullptr);
    record->hostMutex = host_mutex;
    if (record->controller == nullptr) {
        std::free(instance);
        return nullptr;
    }

    // Each drive's path, the SD card's first, then the chip mode.
    const char* values[PLUGIN_TOOL_TYPE_COUNT] = {};
    plugin_parse_tool_types(tool_types, values);
    for (const ch376_drive_info& drive : CH376_DRIVES) {
        ch376_set_drive_path(record->controller, drive.drive,
                             values[plugin_tool_type_of(drive.drive)]);
    }
    ch376_set_chip_mode(record->controller,
                        plugin_chip_mode_named(values[PLUGIN_CHIP_MODE_TOOL_TYPE]));

    record->version = PLUGIN_VERSION;
    record->flags = PLUGIN_FLAGS;
    record->name = GetString(STRING_NAME);
    record->guideFile = GUIDE_FILE;
    record->plugLabel = GetString(STRING_PLUG_LABEL);
    record->settingsLabel = GetString(STRING_SETTINGS_LABEL);

    if (!build_settings_view(instance)) {
        free_instance(instance);
        return nullptr;
    }
    return record;
}

extern "C" {

#define DEFINE_GLOBAL(name) VANTREL_EXPORT_DATA void* name = nullptr;
ZENTRIXMOD_GLOBALS(DEFINE_GLOBAL)
#undef DEFINE_GLOBAL

PluginRecord* CreatePlugin(const char* const* tool_types, pthread_mutex_t* host_mutex) noexcept {
    return plugin_create_instance(tool_types, host_mutex, ch376_create);
}

// The settings view is the host's from creation on and is not deleted here;
// the instance is detached from its choosers' hooks, so that a later choice
// does nothing.
void DeletePlugin(PluginRecord* plugin) noexcept {
    if (plugin == nullptr) {
        return;
    }
    plugin_instance* instance = instance_of(plugin);
    bool free_now = false;
    {
        plugin_links_lock lock;
        if (instance->hooks != nullptr) {
            for (DrivePathHook& hook : instance->hooks->hook) {
                hook.plugin = nullptr;
            }
        }
        instance->deleted = true;
        free_now = instance->callbacks_running == 0;
    }
    if (free_now) {
        free_instance(instance);
    }
}

char** GetPrefsPlugin(PluginRecord* plugin, void* pool) noexcept {
    if (plugin == nullptr) {
        return nullptr;
    }
    // Each drive's path, in the order of the tool types, then the chip mode
    // when it is not the default; and the terminating null.
    ch376_chip_mode mode = ch376_get_chip_mode(plugin->controller);
    bool mode_saved = mode != CH376_DEFAULT_CHIP_MODE;
    size_t count = CH376_DRIVE_COUNT + (mode_saved ? 1 : 0);
    auto* saved = static_cast<char**>(AllocPooled(pool, (count + 1) * sizeof(char*)));
    if (saved == nullptr) {
        return nullptr;
    }
    bool whole = true;
    for (const ch376_drive_info& drive : CH376_DRIVES) {
        size_t at = plugin_tool_type_of(drive.drive);
        saved[at] = MakeToolType(pool, PLUGIN_TOOL_TYPES[at].key,
                                 ch376_get_drive_path(plugin->controller, drive.drive));
        whole = whole && saved[at] != nullptr;
    }
    if (mode_saved) {
        saved[PLUGIN_CHIP_MODE_TOOL_TYPE] =
            MakeToolType(pool, PLUGIN_TOOL_TYPES[PLUGIN_CHIP_MODE_TOOL_TYPE].key,
                         ch376_chip_mode_row(mode).name);
        whole = whole && saved[PLUGIN_CHIP_MODE_TOOL_TYPE] != nullptr;
    }
    saved[count] = nullptr;
    // A list missing a setting would be saved as if that setting had its
    // default: with any string lost there is nothing to save.
    return whole ? saved : nullptr;
}

// The board's reset line: the chip drops its handles and forgets the drive
// it had selected; the chip mode, a setting of the board, stays.
void Reset(PluginRecord* plugin) noexcept {
    if (plugin != nullptr) {
        ch376_reset(plugin->controller);
    }
}

// Activating the board resets it, as powering the slot does.
uint32_t ActivatePlugin(PluginRecord* plugin, uint32_t active) noexcept {
    if ((active & ACTIVATION_MASK) != 0) {
        Reset(plugin);
    }
    return active;
}

// The host forwards the accesses of every device: one that is not the chip's
// leaves after the two port tests. A byte of a stream, most of the chip's
// traffic, is the first thing tested; neither path needs a stack frame, since
// the handlers the command port reaches never throw and are called last.
void WriteIO(PluginRecord* plugin, uint32_t port, uint32_t value) noexcept {
    auto decoded = static_cast<uint16_t>(port & CH376_PORT_MASK);
    auto byte = static_cast<uint8_t>(value); // the low 8 bits
    if (decoded == CH376_DATA_PORT) {
        if (plugin != nullptr && !ch376_write_stream_byte(plugin->controller, byte)) {
            ch376_write_data_port(plugin->controller, byte);
        }
    } else if (decoded == CH376_COMMAND_PORT) {
        if (plugin != nullptr) {
            ch376_write_command_port(plugin->controller, byte);
        }
    }
}

void ReadIO(PluginRecord* plugin, uint32_t port, uint8_t* value) noexcept {
    auto decoded = static_cast<uint16_t>(port & CH376_PORT_MASK);
    if (decoded == CH376_DATA_PORT) {
        if (plugin != nullptr && value != nullptr &&
            !ch376_read_stream_byte(plugin->controller, value)) {
            *value = ch376_read_data_port(plugin->controller);
        }
    } else if (decoded == CH376_COMMAND_PORT) {
        if (plugin != nullptr && value != nullptr) {
            *value = ch376_read_command_port(plugin->controller);
        }
    }
}

// The board has no sound, printer, cursor, joystick, light device or
// interrupt line of its own, and no work between port accesses.
#define DEFINE_IDLE(name)                                                                          \
    void name() noexcept {}
ZENTRIXMOD_IDLE_ENTRY_POINTS(DEFINE_IDLE)
#undef DEFINE_IDLE
}
