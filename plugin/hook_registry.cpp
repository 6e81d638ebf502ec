// The choosers' hooks: fixed tables that the library owns, a free list of the
// pairs no chooser got, and the lock that guards the hooks' links.
#include "plugin/hook_registry.h"

namespace {

constexpr size_t HOOK_TABLE_PAIRS = 16;

// Must start zeroed: no constructor runs on a table taken from plugin_hook_table_memory, so `used`
// and `next` rely on that.
struct hook_table {
    plugin_drive_hooks pairs[HOOK_TABLE_PAIRS];
    size_t used;
    hook_table* next;
};

pthread_mutex_t g_links = PTHREAD_MUTEX_INITIALIZER;

hook_table g_first_table;
hook_table* g_last_table = &g_first_table;
plugin_drive_hooks* g_free_pairs = nullptr;
size_t g_pairs_kept = 0;

} // namespace

plugin_links_lock::plugin_links_lock() {
    pthread_mutex_lock(&g_links);
}

plugin_links_lock::~plugin_links_lock() {
    pthread_mutex_unlock(&g_links);
}

// Reuses returned pairs first. Tables are chained, not moved, so a pair's address stays valid. The
// lock is not recursive: the caller must not hold it.
plugin_drive_hooks* plugin_hooks_take() {
    plugin_links_lock lock;
    if (g_free_pairs != nullptr) {
        plugin_drive_hooks* pair = g_free_pairs;
        g_free_pairs = pair->next_free;
        return pair;
    }
    // After 16 pairs the 17th needs a new table; if that fails, null is returned and the chain is
    // unchanged.
    if (g_last_table->used == HOOK_TABLE_PAIRS) {
        auto* table = static_cast<hook_table*>(plugin_hook_table_memory(sizeof(hook_table)));
        if (table == nullptr) {
            return nullptr;
        }
        g_last_table->next = table;
        g_last_table = table;
    }
    return &g_last_table->pairs[g_last_table->used++];
}

void plugin_hooks_give_back(plugin_drive_hooks* pair) {
    plugin_links_lock lock;
    *pair = plugin_drive_hooks{};
    // Linked after the reset, which would otherwise wipe next_free. `pair` must not be null.
    pair->next_free = g_free_pairs;
    g_free_pairs = pair;
}

void plugin_hooks_keep() {
    plugin_links_lock lock;
    ++g_pairs_kept;
}

size_t plugin_hook_pairs_kept() {
    plugin_links_lock lock;
    return g_pairs_kept;
}
