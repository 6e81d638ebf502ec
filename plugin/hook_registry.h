// Where the choosers' hooks live. A chooser belongs to the host, which may
// keep it, and let the user choose in it, after DeletePlugin, and the plugin
// cannot learn when the host deletes it (it is the host's class, not one of
// ours). So a pair of hooks, once handed to choosers, stays where it is for as
// long as the library is loaded: DeletePlugin only detaches it from its
// instance, and it is never given to another instance, whose drive a stale
// chooser would then change. The pairs sit in small fixed tables that the
// library owns, the first one static (a host that makes a few instances
// allocates none), more chained on when an instance finds every pair taken.
// A pair goes back for reuse only when no chooser ever got it: the instance's
// creation failed and the plugin deleted its views itself.
#pragma once

#include "controller/codes/ch376_drives.h"
#include "plugin/plugin_internal.h"

#include <pthread.h>

#include <cstddef>

// The hooks of one instance: its choosers' user data, by drive.
struct plugin_drive_hooks {
    DrivePathHook hook[CH376_DRIVE_COUNT];
    plugin_drive_hooks* next_free; // on the free list: never handed to a chooser
};

// Holds the links lock for the length of a scope. The lock guards the hooks'
// links to their instances, the tables and the instances' pin counts; it is
// never held while anything else is locked or called. A POSIX mutex, so that
// the plugin needs nothing of the C++ runtime on Haiku.
class plugin_links_lock {
  public:
    plugin_links_lock();
    ~plugin_links_lock();
    plugin_links_lock(const plugin_links_lock&) = delete;
    plugin_links_lock& operator=(const plugin_links_lock&) = delete;
};

// A pair of hooks no chooser holds; null when no table can be had.
plugin_drive_hooks* plugin_hooks_take();
// A pair that no chooser got, free for the next instance.
void plugin_hooks_give_back(plugin_drive_hooks* pair);
// One more pair is the choosers' from now on: it is never given back.
void plugin_hooks_keep();
// The pairs handed to choosers in this process.
size_t plugin_hook_pairs_kept();

// Memory for one more table of `size` bytes, zero-filled; null when there is
// none. Its own object (plugin/hook_memory.cpp, the heap), so that the
// white-box tests link one that can refuse in its place.
void* plugin_hook_table_memory(size_t size);
