// The host's side of loading the plugin: the library opened with dlopen and
// every entry point and exported global resolved by name from one table. The
// host program, the benchmarks and the tests that act as a host all load the
// plugin through here, and the host program its window module, through the
// same {name, member} tables.
#pragma once

#include "plugin/zentrixmod.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

// One name a library must export and the member of a record it goes to.
struct loader_slot {
    const char* name;
    void (*store)(void* record, void* symbol);
};

template <typename> struct loader_member;
template <typename Record, typename Type> struct loader_member<Type Record::*> {
    using record = Record;
    using type = Type;
};

// The store of a slot: `loader_store<&record::member>`.
template <auto Member> void loader_store(void* record, void* symbol) {
    using member = loader_member<decltype(Member)>;
    static_cast<typename member::record*>(record)->*Member =
        reinterpret_cast<typename member::type>(symbol);
}

// Opens a library (RTLD_NOW, RTLD_LOCAL; `keep_loaded`: never unloaded, for
// a library that cannot be); nullptr with the loader's reason (empty when it
// gives none).
void* loader_open(const char* path, bool keep_loaded, std::string* reason);
// Resolves every slot's name in the library into `record`; the first name
// the library lacks, or nullptr when every one was found.
const char* loader_resolve(void* library, void* record, const loader_slot* slots, size_t count);
void loader_close(void* library);

// Every entry point and exported global of one loaded plugin file, each
// member named as the library exports it (ZENTRIXMOD_ENTRY_POINTS and
// ZENTRIXMOD_GLOBALS of zentrixmod.h), and the idle entry points in the order
// of ZENTRIXMOD_IDLE_ENTRY_POINTS.
struct plugin_entry_points {
    void* library;
#define PLUGIN_ENTRY_MEMBER(name) decltype(&::name) name;
    ZENTRIXMOD_ENTRY_POINTS(PLUGIN_ENTRY_MEMBER)
    ZENTRIXMOD_GLOBALS(PLUGIN_ENTRY_MEMBER)
#undef PLUGIN_ENTRY_MEMBER
#define PLUGIN_IDLE_NAME(name) #name,
    static constexpr const char* IDLE_NAMES[] = {ZENTRIXMOD_IDLE_ENTRY_POINTS(PLUGIN_IDLE_NAME)};
#undef PLUGIN_IDLE_NAME
    decltype(&Emulate) idle[std::size(IDLE_NAMES)];
};

// The names of the idle entry points, as `idle` holds them; the first is
// Emulate, the host's per-frame call.
inline constexpr const auto& PLUGIN_IDLE_ENTRY_POINTS = plugin_entry_points::IDLE_NAMES;
constexpr size_t PLUGIN_IDLE_COUNT = std::size(PLUGIN_IDLE_ENTRY_POINTS);
constexpr size_t PLUGIN_IDLE_EMULATE = 0;
static_assert(std::string_view(PLUGIN_IDLE_ENTRY_POINTS[PLUGIN_IDLE_EMULATE]) == "Emulate");

// Opens the file (RTLD_NOW: every platform symbol must resolve from this
// process) and resolves everything. False, with the library closed and one
// line in `error`, when the file cannot be loaded ("cannot load the plugin:
// REASON") or lacks a name ("not a plugin: the entry point NAME is missing").
bool plugin_load(const char* path, plugin_entry_points* plugin, std::string* error);
// Closes the library; the entry points are gone afterwards.
void plugin_unload(plugin_entry_points* plugin);
