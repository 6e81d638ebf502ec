// Opening what a name of the emulated program names: the regular file, or
// else the directory, by the name as written first and only then by its
// listed spelling, in one hold of the mounted root.
#include "bridge/dos_host.h"
#include "bridge/dos_internal.h"
#include "bridge/dos_path_text.h"

#include <cerrno>
#include <cstring>

namespace {

// The regular file `name` names, opened, or else the directory it names.
bool open_entry(DOS_CONTEXT* context, const char* name, const char* base,
                system_named_entry* entry) {
    entry->file = system_file_open_existing(context, name, base);
    if (entry->file != nullptr) {
        return true;
    }
    // Where nothing of the name exists, no directory of it does either.
    if (errno != ENOENT) {
        entry->lock = system_obtain_directory_lock(context, name, base);
    }
    return entry->lock != nullptr;
}

} // namespace

bool system_open_named_entry(DOS_CONTEXT* context, const char* name, const char* base,
                             system_named_entry* entry) {
    entry->file = nullptr;
    entry->lock = nullptr;
    entry->exists = false;
    entry->spelling[0] = '\0';
    if (name == nullptr || name[0] == '\0') {
        return true;
    }
    if (!dos_root_hold(context)) {
        return dos_folder_not_there(errno) &&
               dos_copy_path(name, entry->spelling, sizeof entry->spelling);
    }
    bool told = true;
    if (open_entry(context, name, base, entry)) {
        entry->exists = true;
        told = dos_copy_path(name, entry->spelling, sizeof entry->spelling);
    } else {
        // Only a listed spelling that differs from the name can open more.
        told = system_match_entry_name(context, name, base, entry->spelling, sizeof entry->spelling,
                                       &entry->exists);
        if (told && entry->exists && strcmp(entry->spelling, name) != 0) {
            open_entry(context, entry->spelling, base, entry);
        }
    }
    int error = errno;
    if (!told) {
        system_file_close(context, entry->file);
        system_release_directory_lock(context, entry->lock);
        entry->file = nullptr;
        entry->lock = nullptr;
    }
    dos_root_release(context);
    errno = error;
    return told;
}
