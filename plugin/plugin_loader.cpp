#include "plugin_loader.h"

#include <dlfcn.h>

#include <array>
#include <iterator>
#include <type_traits>
#include <utility>

const char* const PLUGIN_IDLE_ENTRY_POINTS[9] = {
    "Emulate",
    "GetAudio",
    "Printer",
    "Cursor",
    "AcknowledgeInterrupt",
    "Joystick",
    "ReturnInterrupt",
    "LightDeviceDiodePulse",
    "LightDeviceButton",
};

namespace {

// Where a resolved symbol goes: one row per name.
struct entry_slot {
    const char* name;
    void (*store)(plugin_entry_points* plugin, void* symbol);
};

template <auto Member> void store(plugin_entry_points* plugin, void* symbol) {
    using slot_type = std::remove_reference_t<decltype(plugin->*Member)>;
    plugin->*Member = reinterpret_cast<slot_type>(symbol);
}

template <size_t Index> void store_idle(plugin_entry_points* plugin, void* symbol) {
    plugin->idle[Index] = reinterpret_cast<decltype(&Emulate)>(symbol);
}

constexpr entry_slot ENTRY_SLOTS[] = {
    {"CreatePlugin", store<&plugin_entry_points::create_plugin>},
    {"DeletePlugin", store<&plugin_entry_points::delete_plugin>},
    {"GetPrefsPlugin", store<&plugin_entry_points::get_prefs_plugin>},
    {"Reset", store<&plugin_entry_points::reset>},
    {"ActivatePlugin", store<&plugin_entry_points::activate_plugin>},
    {"WriteIO", store<&plugin_entry_points::write_io>},
    {"ReadIO", store<&plugin_entry_points::read_io>},
    {"IntuitionBase", store<&plugin_entry_points::intuition_base>},
    {"MUIMasterBase", store<&plugin_entry_points::mui_master_base>},
    {"UtilityBase", store<&plugin_entry_points::utility_base>},
};

template <size_t... Index> constexpr auto idle_slots(std::index_sequence<Index...>) {
    return std::array<void (*)(plugin_entry_points*, void*), sizeof...(Index)>{
        store_idle<Index>...};
}
constexpr auto IDLE_SLOTS =
    idle_slots(std::make_index_sequence<std::size(PLUGIN_IDLE_ENTRY_POINTS)>());

bool resolve(plugin_entry_points* plugin, const char* name,
             void (*store_symbol)(plugin_entry_points*, void*), std::string* error) {
    dlerror();
    void* symbol = dlsym(plugin->library, name);
    if (symbol == nullptr) {
        *error = std::string("not a plugin: the entry point ") + name + " is missing";
        return false;
    }
    store_symbol(plugin, symbol);
    return true;
}

} // namespace

bool plugin_load(const char* path, plugin_entry_points* plugin, std::string* error) {
    *plugin = plugin_entry_points{};
    plugin->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (plugin->library == nullptr) {
        const char* reason = dlerror();
        *error = std::string("cannot load the plugin: ") + (reason != nullptr ? reason : "unknown");
        return false;
    }
    bool resolved = true;
    for (const entry_slot& slot : ENTRY_SLOTS) {
        resolved = resolved && resolve(plugin, slot.name, slot.store, error);
    }
    for (size_t i = 0; i < IDLE_SLOTS.size(); ++i) {
        resolved = resolved && resolve(plugin, PLUGIN_IDLE_ENTRY_POINTS[i], IDLE_SLOTS[i], error);
    }
    if (!resolved) {
        plugin_unload(plugin);
    }
    return resolved;
}

void plugin_unload(plugin_entry_points* plugin) {
    if (plugin->library != nullptr) {
        dlclose(plugin->library);
    }
    *plugin = plugin_entry_points{};
}
