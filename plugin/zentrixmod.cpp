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
// instance and its choosers sound while the host disposes of either.
#include "zentrixmod.h"

#include "ch376.h"
#include "haiku.h"
#include "platform_host.h"
#include "plugin_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>

namespace {

constexpr uint32_t PLUGIN_VERSION = 5;
constexpr uint32_t PLUGIN_FLAGS = 0x80000070; // bits 31, 6, 5 and 4, as the host defines them
constexpr const char GUIDE_FILE[] = "vantrel.zentrixmod.guide";

constexpr uint32_t PORT_MASK = 0xFFFF;
constexpr uint32_t PORT_DATA = CH376_DATA_PORT;
constexpr uint32_t PORT_COMMAND = CH376_COMMAND_PORT;

constexpr uint32_t BYTE_MASK = 0xFF;
constexpr uint32_t ACTIVATION_MASK = 0xFF; // hosts pass a C boolean: only its low byte counts

constexpr char TOOL_TYPE_DISABLED = '(';
constexpr char TOOL_TYPE_SEPARATOR = '=';
constexpr size_t PREFS_SLOTS = 3; // SD, USB, terminating null

constexpr const char SETTINGS_VIEW_NAME[] = "vantrel settings";
constexpr uint32 SETTINGS_VIEW_FLAGS = B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP;
constexpr const char SDCARD_ROW_NAME[] = "sd";
constexpr const char USB_ROW_NAME[] = "usb";
constexpr uint32 ROW_LABEL_FLAGS = B_WILL_DRAW;
constexpr int32 LABEL_COLUMN = 0;
constexpr int32 CHOOSER_COLUMN = 1;
constexpr int32 SDCARD_ROW = 0;
constexpr int32 USB_ROW = 1;

// The chooser arguments the board does not vary.
constexpr unsigned long CHOOSER_ID = 0;
constexpr const char CHOOSER_LABEL[] = "";
constexpr const char CHOOSER_FILTER[] = "";
constexpr bool CHOOSER_ENABLED = true;

constexpr const char USB_PATH_MESSAGE[] = "Setting USB path to %s\n";

struct PluginInstance;

// A drive's directory chooser. It carries its own hook, so the hook lives
// exactly as long as the chooser can call back, whichever of the plugin and
// the view the host disposes of first.
class DriveChooser : public PopASL {
  public:
    DriveChooser(const char* path, int toolTipId, PluginInstance* owner, int32_t kind);
    ~DriveChooser() override;

    DrivePathHook hook;
};

// The record the host reads comes first. The instance knows its two choosers
// and each chooser its instance until one of them goes: the other is then
// told, under `g_links`. A choice in progress pins the instance, so that
// DeletePlugin never waits for a callback (which may be waiting for the host
// mutex that the host holds around DeletePlugin); the last one out frees it.
struct PluginInstance {
    PluginRecord record;
    DriveChooser* choosers[DRIVE_KINDS];
    int callbacksRunning;
    bool deleted;
};
static_assert(offsetof(PluginInstance, record) == 0);

// Guards the links between instances and choosers and the pin counts; never
// held while anything else is locked or called.
std::mutex g_links;

PluginInstance* instance_of(PluginRecord* record) {
    return reinterpret_cast<PluginInstance*>(record);
}

void free_instance(PluginInstance* instance) {
    ch376_destroy(instance->record.controller);
    std::free(instance);
}

DriveChooser::DriveChooser(const char* path, int toolTipId, PluginInstance* owner, int32_t kind)
    : PopASL(CHOOSER_ID, CHOOSER_LABEL, path, GetString(STRING_CHOOSER_TITLE), CHOOSER_FILTER,
             GetString(toolTipId), B_OPEN_PANEL, CHOOSER_ENABLED, B_DIRECTORY_NODE),
      hook{&owner->record, kind} {
    std::lock_guard<std::mutex> lock(g_links);
    owner->choosers[kind] = this;
}

DriveChooser::~DriveChooser() {
    std::lock_guard<std::mutex> lock(g_links);
    if (hook.plugin != nullptr) {
        instance_of(hook.plugin)->choosers[hook.kind] = nullptr;
    }
}

// A chooser's callback: the user picked a directory for one drive. The path
// is taken as delivered; the chip drops every handle, so the emulated program
// has to mount again. A choice that arrives after DeletePlugin does nothing.
void setDrivePathHandler(void* userData, const char* path) {
    auto* hook = static_cast<DrivePathHook*>(userData);
    if (hook == nullptr) {
        return;
    }
    PluginRecord* plugin = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_links);
        plugin = hook->plugin;
        if (plugin == nullptr) {
            return;
        }
        ++instance_of(plugin)->callbacksRunning;
    }
    const char* chosen = path != nullptr ? path : "";
    pthread_mutex_t* mutex = plugin->hostMutex;
    if (mutex != nullptr) {
        pthread_mutex_lock(mutex);
    }
    if (hook->kind == DRIVE_KIND_SDCARD) {
        ch376_set_sdcard_drive_path(plugin->controller, chosen);
    } else if (hook->kind == DRIVE_KIND_USB) {
        std::printf(USB_PATH_MESSAGE, chosen);
        std::fflush(stdout);
        ch376_set_usb_drive_path(plugin->controller, chosen);
    }
    if (mutex != nullptr) {
        pthread_mutex_unlock(mutex);
    }
    PluginInstance* instance = instance_of(plugin);
    bool last_out = false;
    {
        std::lock_guard<std::mutex> lock(g_links);
        last_out = --instance->callbacksRunning == 0 && instance->deleted;
    }
    if (last_out) {
        free_instance(instance);
    }
}

// A directory chooser for one drive, showing its current path.
DriveChooser* new_chooser(PluginInstance* instance, const char* path, int toolTipId, int32_t kind) {
    return new (std::nothrow) DriveChooser(path, toolTipId, instance, kind);
}

// The settings box: a label and a directory chooser for each drive, in a
// grid. Fills settingsView and the hooks; on a failed allocation deletes what
// it made, leaves settingsView null and answers false.
bool build_settings_view(PluginInstance* instance) {
    PluginRecord* record = &instance->record;
    ch376* chip = record->controller;

    auto* box =
        new (std::nothrow) BBox(SETTINGS_VIEW_NAME, SETTINGS_VIEW_FLAGS, B_FANCY_BORDER, nullptr);
    if (box == nullptr) {
        return false;
    }
    box->SetLabel(GetString(STRING_BOX_LABEL));
    auto* grid = new (std::nothrow) BGridView(B_USE_DEFAULT_SPACING, B_USE_DEFAULT_SPACING);
    if (grid == nullptr) {
        delete box;
        return false;
    }
    box->AddChild(grid);
    record->settingsView = box;
    BGridLayout* layout = grid->GridLayout();
    layout->SetInsets(B_USE_DEFAULT_SPACING);

    // Each view goes into the tree as soon as it exists, so deleting the box
    // removes everything made so far.
    auto fail = [record, box] {
        record->settingsView = nullptr;
        delete box;
        return false;
    };
    auto* sdLabel = new (std::nothrow)
        BStringView(SDCARD_ROW_NAME, GetString(STRING_SD_LABEL), ROW_LABEL_FLAGS);
    if (sdLabel == nullptr) {
        return fail();
    }
    layout->AddView(sdLabel, LABEL_COLUMN, SDCARD_ROW, 1, 1);
    DriveChooser* sdChooser = new_chooser(instance, ch376_get_sdcard_drive_path(chip),
                                          STRING_SD_TOOL_TIP, DRIVE_KIND_SDCARD);
    if (sdChooser == nullptr) {
        return fail();
    }
    layout->AddView(sdChooser, CHOOSER_COLUMN, SDCARD_ROW, 1, 1);
    auto* usbLabel =
        new (std::nothrow) BStringView(USB_ROW_NAME, GetString(STRING_USB_LABEL), ROW_LABEL_FLAGS);
    if (usbLabel == nullptr) {
        return fail();
    }
    layout->AddView(usbLabel, LABEL_COLUMN, USB_ROW, 1, 1);
    DriveChooser* usbChooser =
        new_chooser(instance, ch376_get_usb_drive_path(chip), STRING_USB_TOOL_TIP, DRIVE_KIND_USB);
    if (usbChooser == nullptr) {
        return fail();
    }
    layout->AddView(usbChooser, CHOOSER_COLUMN, USB_ROW, 1, 1);

    // The choosers own their messages from here on.
    auto* sdMessage = new (std::nothrow) BMessage();
    if (sdMessage == nullptr) {
        return fail();
    }
    sdChooser->SetMessage(sdMessage);
    auto* usbMessage = new (std::nothrow) BMessage();
    if (usbMessage == nullptr) {
        return fail();
    }
    usbChooser->SetMessage(usbMessage);

    sdChooser->SetCallback(setDrivePathHandler, &sdChooser->hook);
    usbChooser->SetCallback(setDrivePathHandler, &usbChooser->hook);
    return true;
}

} // namespace

void plugin_parse_tool_types(const char* const* toolTypes, const char** sdcardPath,
                             const char** usbPath) {
    *sdcardPath = SDCARD_DEFAULT_PATH;
    *usbPath = USB_DEFAULT_PATH;
    if (toolTypes == nullptr) {
        return;
    }
    for (const char* const* entry = toolTypes; *entry != nullptr; ++entry) {
        const char* text = *entry;
        if (text[0] == TOOL_TYPE_DISABLED) {
            continue;
        }
        const char* separator = std::strchr(text, TOOL_TYPE_SEPARATOR);
        if (separator == nullptr) {
            continue;
        }
        // The key is compared over its own length only, so any prefix of a
        // name matches it; the empty key ("=path") is a prefix of both and
        // the SD name is tried first.
        auto keyLength = static_cast<size_t>(separator - text);
        const char* value = separator + 1;
        if (strncasecmp(text, SDCARD_TOOL_TYPE, keyLength) == 0) {
            *sdcardPath = value;
        } else if (strncasecmp(text, USB_TOOL_TYPE, keyLength) == 0) {
            *usbPath = value;
        }
    }
}

PluginRecord* plugin_create_instance(const char* const* toolTypes, pthread_mutex_t* hostMutex,
                                     plugin_controller_factory create) {
    auto* instance = static_cast<PluginInstance*>(std::calloc(1, sizeof(PluginInstance)));
    if (instance == nullptr) {
        return nullptr;
    }
    PluginRecord* record = &instance->record;
    record->controller = create(nullptr);
    record->hostMutex = hostMutex;
    if (record->controller == nullptr) {
        std::free(instance);
        return nullptr;
    }

    const char* sdcardPath = nullptr;
    const char* usbPath = nullptr;
    plugin_parse_tool_types(toolTypes, &sdcardPath, &usbPath);
    ch376_set_sdcard_drive_path(record->controller, sdcardPath);
    ch376_set_usb_drive_path(record->controller, usbPath);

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

VANTREL_EXPORT_DATA void* IntuitionBase = nullptr;
VANTREL_EXPORT_DATA void* MUIMasterBase = nullptr;
VANTREL_EXPORT_DATA void* UtilityBase = nullptr;

PluginRecord* CreatePlugin(const char* const* toolTypes, pthread_mutex_t* hostMutex) noexcept {
    return plugin_create_instance(toolTypes, hostMutex, ch376_create);
}

// The settings view is the host's from creation on and is not deleted here;
// its choosers are cut loose, so that a later choice does nothing.
void DeletePlugin(PluginRecord* plugin) noexcept {
    if (plugin == nullptr) {
        return;
    }
    PluginInstance* instance = instance_of(plugin);
    bool free_now = false;
    {
        std::lock_guard<std::mutex> lock(g_links);
        for (DriveChooser*& chooser : instance->choosers) {
            if (chooser != nullptr) {
                chooser->hook.plugin = nullptr;
                chooser = nullptr;
            }
        }
        instance->deleted = true;
        free_now = instance->callbacksRunning == 0;
    }
    if (free_now) {
        free_instance(instance);
    }
}

char** GetPrefsPlugin(PluginRecord* plugin, void* pool) noexcept {
    if (plugin == nullptr) {
        return nullptr;
    }
    auto* saved = static_cast<char**>(AllocPooled(pool, PREFS_SLOTS * sizeof(char*)));
    if (saved == nullptr) {
        return nullptr;
    }
    saved[0] =
        MakeToolType(pool, SDCARD_TOOL_TYPE, ch376_get_sdcard_drive_path(plugin->controller));
    saved[1] = MakeToolType(pool, USB_TOOL_TYPE, ch376_get_usb_drive_path(plugin->controller));
    saved[2] = nullptr;
    // A list missing a drive would be saved as if that drive had its default:
    // with either string lost there is nothing to save.
    if (saved[0] == nullptr || saved[1] == nullptr) {
        return nullptr;
    }
    return saved;
}

// The board's reset line: the chip drops its handles and forgets the mode.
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
    auto decoded = static_cast<uint16_t>(port & PORT_MASK);
    auto byte = static_cast<uint8_t>(value & BYTE_MASK);
    if (decoded == PORT_DATA) {
        if (plugin != nullptr && !ch376_write_stream_byte(plugin->controller, byte)) {
            ch376_write_data_port(plugin->controller, byte);
        }
    } else if (decoded == PORT_COMMAND) {
        if (plugin != nullptr) {
            ch376_write_command_port(plugin->controller, byte);
        }
    }
}

void ReadIO(PluginRecord* plugin, uint32_t port, uint8_t* value) noexcept {
    auto decoded = static_cast<uint16_t>(port & PORT_MASK);
    if (decoded == PORT_DATA) {
        if (plugin != nullptr && value != nullptr &&
            !ch376_read_stream_byte(plugin->controller, value)) {
            *value = ch376_read_data_port(plugin->controller);
        }
    } else if (decoded == PORT_COMMAND) {
        if (plugin != nullptr && value != nullptr) {
            *value = ch376_read_command_port(plugin->controller);
        }
    }
}

// The board has no sound, printer, cursor, joystick, light device or
// interrupt line of its own, and no work between port accesses.
void Emulate() noexcept {}
void GetAudio() noexcept {}
void Printer() noexcept {}
void Cursor() noexcept {}
void AcknowledgeInterrupt() noexcept {}
void Joystick() noexcept {}
void ReturnInterrupt() noexcept {}
void LightDeviceDiodePulse() noexcept {}
void LightDeviceButton() noexcept {}
}
