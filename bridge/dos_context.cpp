// The host file layer's context and its memory helpers: a context without a
// drive, the mount that holds a drive's root for every later name, and the
// unmount that lets go of it and of the name indexes kept for it.
#include "bridge/dos_host.h"
#include "bridge/dos_internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// A new context has no drive mounted.
bool system_init_context(DOS_CONTEXT* context, void*) {
    if (context != nullptr) {
        context->root = nullptr;
        context->root_fd = -1;
        context->root_device = 0;
        context->root_inode = 0;
        context->root_holds = 0;
        context->names = nullptr;
        context->locks_released = 0;
    }
    return true;
}

void system_clean_context(DOS_CONTEXT* context) {
    system_unmount_root(context);
}

void* system_alloc_mem(int size) {
    if (size < 0) {
        return nullptr;
    }
    // malloc(0) may answer null; every caller treats null as exhaustion.
    return malloc(size > 0 ? static_cast<size_t>(size) : 1);
}

void system_free_mem(void* block) {
    free(block);
}

char* system_clone_string(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    size_t length = strlen(text);
    if (length >= static_cast<size_t>(INT_MAX)) {
        return nullptr;
    }
    auto* copy = static_cast<char*>(system_alloc_mem(static_cast<int>(length + 1)));
    if (copy != nullptr) {
        memcpy(copy, text, length + 1);
    }
    return copy;
}

bool system_mount_root(DOS_CONTEXT* context, const char* lock) {
    system_unmount_root(context);
    return dos_root_mount(context, lock);
}

void system_unmount_root(DOS_CONTEXT* context) {
    if (context == nullptr || context->root == nullptr) {
        return;
    }
    dos_name_indexes_release(context);
    dos_root_unmount(context);
}
