// A name of the emulated program matched to its host spelling: each component
// that a listing would not show as written is replaced by the first entry of
// its directory that a listing shows under the same short name (the name
// index answers, dos_name_index.cpp).
#include "bridge/dos_host.h"
#include "bridge/dos_internal.h"
#include "bridge/dos_path_text.h"

#include <cerrno>
#include <cstring>

namespace {

// Appends `text` of `length` characters to `out`, which holds `*used` of
// `out_size`; false when it does not fit.
bool append(char* out, size_t out_size, size_t* used, const char* text, size_t length) {
    if (*used + length + 1 > out_size) {
        return false;
    }
    memcpy(out + *used, text, length);
    *used += length;
    out[*used] = '\0';
    return true;
}

// One component of a name looked up in `folder` (a path beneath the root),
// as a listing would find it: kept when a listing shows it as written ("."
// and ".." when they lead to a directory), else replaced in `component` by the
// entry a listing shows under its short name. `*present` tells whether the
// component names an entry then. False, with errno, when that cannot be told.
bool match_component(DOS_CONTEXT* context, const char* folder, char* component, size_t length,
                     bool* present) {
    *present = false;
    if (dos_is_dot_or_dot_dot(component, length)) {
        dos_place place;
        bool located = dos_locate(context, folder, component, true, &place);
        *present = located && place.exists;
        dos_place_release(&place);
        return located || dos_not_there(errno);
    }
    // A folder that is not there holds nothing: the rest of the name stays as
    // written. A host error tells nothing.
    int folder_fd = dos_open_folder(context, folder, DOS_FOLDER_FLAGS);
    if (folder_fd < 0) {
        return dos_not_there(errno);
    }
    struct stat entry;
    struct stat status;
    bool exists = dos_fstatat(folder_fd, component, &entry, AT_SYMLINK_NOFOLLOW) == 0;
    bool missing = !exists && errno == ENOENT;
    bool told = exists || dos_not_there(errno);
    int shown = exists ? dos_entry_shown_as(context, folder, component, &entry, &status) : 0;
    char short_name[FAT_SHORT_NAME_LENGTH + 1];
    if (!told || shown < 0) {
        told = false;
    } else if (shown == 1) {
        *present = true;
    } else if ((exists || missing) && normalize_file_name(component, short_name) != nullptr) {
        // Missing, or an entry the listing hides (a FIFO, a link that leads
        // nowhere or outside): the entry a listing shows under the same short
        // name is the one the program saw.
        *present = exists;
        char listed[PATH_MAX];
        int found = dos_find_listed_entry_at(context, folder_fd, folder, short_name, nullptr,
                                             listed, sizeof listed);
        if (found < 0) {
            told = false;
        } else if (found == 1) {
            memcpy(component, listed, strlen(listed) + 1);
            *present = true;
        }
    } else {
        *present = exists;
    }
    int error = errno;
    dos_close(folder_fd);
    errno = error;
    return told;
}

// The body of system_match_entry_name, with the root held.
bool match_name(DOS_CONTEXT* context, const char* name, const char* base, char* out,
                size_t out_size, bool* exists) {
    size_t used = 0;
    // The folder each component is looked up in: the base, then the name
    // matched so far below it.
    char folder[PATH_MAX];
    const bool absolute = name[0] == DOS_SEPARATOR;
    if (!dos_compose_path(absolute ? "/" : ".", absolute ? nullptr : base, folder, sizeof folder)) {
        return false;
    }
    bool present = true;
    const char* next = name;
    for (;;) {
        size_t separators = strspn(next, "/");
        if (!append(out, out_size, &used, next, separators)) {
            return false;
        }
        next += separators;
        if (*next == '\0') {
            break;
        }
        size_t length = strcspn(next, "/");
        char component[PATH_MAX];
        if (length >= sizeof component) {
            return false;
        }
        memcpy(component, next, length);
        component[length] = '\0';
        next += length;
        // Once a component names nothing, the rest is kept as written.
        if (present && !match_component(context, folder, component, length, &present)) {
            return false;
        }
        if (!append(out, out_size, &used, component, strlen(component))) {
            return false;
        }
        if (present) {
            char below[PATH_MAX];
            if (!dos_compose_path(component, folder, below, sizeof below)) {
                return false;
            }
            memcpy(folder, below, strlen(below) + 1);
        }
    }
    *exists = present && used > 0;
    return true;
}

} // namespace

bool system_match_entry_name(DOS_CONTEXT* context, const char* name, const char* base, char* out,
                             size_t out_size, bool* exists) {
    *exists = false;
    if (name == nullptr || out == nullptr || out_size == 0) {
        return false;
    }
    out[0] = '\0';
    // A drive that is gone holds nothing: the name stays as written. One that
    // cannot be looked at tells nothing.
    if (!dos_root_hold(context)) {
        return dos_folder_not_there(errno) && dos_copy_path(name, out, out_size);
    }
    bool told = match_name(context, name, base, out, out_size, exists);
    int error = errno;
    dos_root_release(context);
    errno = error;
    return told;
}
