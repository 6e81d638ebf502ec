// The memory of the hooks' tables: the heap. An object of its own, which the
// plugin and its white-box library link and the white-box tests replace.
#include "plugin/hook_registry.h"

#include <cstdlib>

void* plugin_hook_table_memory(size_t size) {
    return std::calloc(1, size);
}
