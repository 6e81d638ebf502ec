// The hook tables' memory for the white-box tests: the heap's, or none while
// a test refuses it.
#include "tests/plugin/hook_memory_seam.h"

#include "plugin/hook_registry.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> g_refused{false};

} // namespace

void hook_tables_refused(bool refused) {
    g_refused = refused;
}

void* plugin_hook_table_memory(size_t size) {
    return g_refused ? nullptr : std::calloc(1, size);
}
