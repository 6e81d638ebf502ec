/*
 * Turns a shared library into a filled record of pointers by walking tables that pair each
 * exported name with a function storing its address. plugin_load clears the record, opens the
 * library, then resolves the named entry points and globals before the idle ones, stopping at the
 * first name not found. The record carries the library handle, which plugin_unload closes.
 */
#include "plugin/plugin_loader.h"

#include <dlfcn.h>

#include <array>
#include <iterator>
#include <utility>

namespace {

// A slot holds a plain function pointer, which cannot carry an index, so each idle position gets
// its own instantiation: store_idle<0> fills idle[0], Emulate.
template <size_t Index> void store_idle(void* record, void* symbol) {
    static_cast<plugin_entry_points*>(record)->idle[Index] =
        reinterpret_cast<decltype(&Emulate)>(symbol);
}

#define ENTRY_SLOT(name) {#name, loader_store<&plugin_entry_points::name>},
constexpr loader_slot ENTRY_SLOTS[] = {ZENTRIXMOD_ENTRY_POINTS(ENTRY_SLOT)
                                           ZENTRIXMOD_GLOBALS(ENTRY_SLOT)};
#undef ENTRY_SLOT

template <size_t... Index> auto idle_slots(std::index_sequence<Index...>) {
    return std::array<loader_slot, sizeof...(Index)>{
        loader_slot{PLUGIN_IDLE_ENTRY_POINTS[Index], store_idle<Index>}...};
}
const auto IDLE_SLOTS = idle_slots(std::make_index_sequence<PLUGIN_IDLE_COUNT>());

} // namespace

void* loader_open(const char* path, bool keep_loaded, std::string* reason) {
    int flags = RTLD_NOW | RTLD_LOCAL;
#ifdef RTLD_NODELETE
    if (keep_loaded) {
        flags |= RTLD_NODELETE;
    }
#endif
    void* library = dlopen(path, flags);
    if (library == nullptr) {
        // The text belongs to the loader and a later call may replace it, so it is copied into the
        // caller's string at once.
        const char* cause = dlerror();
        *reason = cause != nullptr ? cause : "";
        return nullptr;
    }
#ifndef RTLD_NODELETE
    // A loader without RTLD_NODELETE (Haiku's): a second reference, never
    // given back, keeps the library loaded after the caller closes it.
    if (keep_loaded) {
        dlopen(path, flags);
    }
#endif
    return library;
}

const char* loader_resolve(void* library, void* record, const loader_slot* slots, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        dlerror();
        void* symbol = dlsym(library, slots[i].name);
        // A name that resolves to a null address counts as lacking too; slots before it stay
        // stored in the record.
        if (symbol == nullptr) {
            return slots[i].name;
        }
        slots[i].store(record, symbol);
    }
    return nullptr;
}

void loader_close(void* library) {
    dlclose(library);
}

bool plugin_load(const char* path, plugin_entry_points* plugin, std::string* error) {
    *plugin = plugin_entry_points{};
    std::string reason;
    plugin->library = loader_open(path, false, &reason);
    if (plugin->library == nullptr) {
        *error = "cannot load the plugin: " + (reason.empty() ? std::string("unknown") : reason);
        return false;
    }
    const char* missing =
        loader_resolve(plugin->library, plugin, ENTRY_SLOTS, std::size(ENTRY_SLOTS));
    if (missing == nullptr) {
        missing = loader_resolve(plugin->library, plugin, IDLE_SLOTS.data(), IDLE_SLOTS.size());
    }
    if (missing != nullptr) {
        *error = std::string("not a plugin: the entry point ") + missing + " is missing";
        // Also clears the members already resolved, so none is left pointing into the closed
        // library.
        plugin_unload(plugin);
        return false;
    }
    return true;
}

void plugin_unload(plugin_entry_points* plugin) {
    // Null after a failed open or an earlier unload, so a repeated call closes nothing.
    if (plugin->library != nullptr) {
        loader_close(plugin->library);
    }
    *plugin = plugin_entry_points{};
}
