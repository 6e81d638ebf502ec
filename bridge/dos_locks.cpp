// Directory locks, and the directories themselves: a lock taken of a
// directory beneath the root (or of a drive's own path), its copies, a
// directory made or removed, and a link to one removed as a link.
//
// A lock is a canonical absolute path: a name to resolve beneath the mounted
// root at each use, never trusted as it stands, so a directory swapped for a
// link that leads outside is not followed out of the drive.
#include "bridge/dos_host.h"
#include "bridge/dos_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// mkdir mode of a new directory (rwxrwxr-x, less the creation mask).
constexpr mode_t DIRECTORY_MODE = 0775;

// The directory a lock is taken of, open beneath the root, and its canonical
// path; -1 when `name` names none.
int open_for_lock(DOS_CONTEXT* context, const char* name, const char* base,
                  char (&canonical)[PATH_MAX]) {
    if (name == nullptr || name[0] == '\0') {
        return -1;
    }
    return dos_open_beneath(context, base, name, DOS_FOLDER_FLAGS, 0, canonical, nullptr,
                            sizeof canonical);
}

} // namespace

char* system_obtain_directory_lock(DOS_CONTEXT* context, const char* name, const char* base) {
    char canonical[PATH_MAX];
    int fd = open_for_lock(context, name, base, canonical);
    if (fd < 0) {
        return nullptr;
    }
    dos_close(fd);
    return system_clone_directory_lock(context, canonical);
}

char* system_obtain_directory_identity(DOS_CONTEXT* context, const char* name, const char* base,
                                       dev_t* device, ino_t* inode) {
    char canonical[PATH_MAX];
    int fd =
        device != nullptr && inode != nullptr ? open_for_lock(context, name, base, canonical) : -1;
    if (fd < 0) {
        return nullptr;
    }
    struct stat status;
    bool known = dos_fstat(fd, &status) == 0;
    dos_close(fd);
    if (!known) {
        return nullptr;
    }
    *device = status.st_dev;
    *inode = status.st_ino;
    return system_clone_directory_lock(context, canonical);
}

// The drive's path resolved as without a drive: a context of its own, with
// nothing mounted, resolves it as the host does.
char* system_obtain_drive_lock(DOS_CONTEXT*, const char* path) {
    DOS_CONTEXT unmounted;
    system_init_context(&unmounted, nullptr);
    char* lock = system_obtain_directory_lock(&unmounted, path, nullptr);
    system_clean_context(&unmounted);
    return lock;
}

// Every lock is made by this copy and released by the call below.
// Counted, so that a listing step handed a lock pointer it saw before knows
// whether the string there may have changed since.
void system_release_directory_lock(DOS_CONTEXT* context, char* lock) {
    if (context != nullptr) {
        ++context->locks_released;
    }
    free(lock);
}

char* system_clone_directory_lock(DOS_CONTEXT*, const char* lock) {
    return lock != nullptr ? strdup(lock) : nullptr;
}

bool system_is_root_dir(DOS_CONTEXT*, const char* lock, const char* root) {
    return lock != nullptr && root != nullptr && strcmp(lock, root) == 0;
}

// A link of the name (even one that leads nowhere) is an entry that exists: the
// directory is made only where nothing is.
char* system_create_directory(DOS_CONTEXT* context, const char* name, const char* base) {
    if (name == nullptr || name[0] == '\0') {
        return nullptr;
    }
    dos_place place;
    if (!dos_locate(context, base, name, false, &place)) {
        return nullptr;
    }
    char* lock = nullptr;
    if (!place.exists && dos_mkdirat(place.folder, place.name, DIRECTORY_MODE) == 0) {
        lock = system_clone_directory_lock(context, place.path);
        if (lock == nullptr) {
            dos_unlinkat(place.folder, place.name, AT_REMOVEDIR);
        }
    }
    dos_place_release(&place);
    return lock;
}

namespace {

// Whether the entry of a place (not followed) is a symbolic link.
bool place_is_link(const dos_place* place) {
    struct stat entry;
    return place->exists && place->name[0] != '\0' &&
           dos_fstatat(place->folder, place->name, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(entry.st_mode);
}

} // namespace

bool system_entry_is_link(DOS_CONTEXT* context, const char* name, const char* base) {
    dos_place place;
    if (name == nullptr || name[0] == '\0' || !dos_locate(context, base, name, false, &place)) {
        return false;
    }
    bool link = place_is_link(&place);
    dos_place_release(&place);
    return link;
}

bool system_link_delete(DOS_CONTEXT* context, const char* name, const char* base,
                        const char* lock) {
    struct stat directory;
    dos_place place;
    if (name == nullptr || name[0] == '\0' || lock == nullptr ||
        !dos_stat_beneath(context, nullptr, lock, &directory) ||
        !dos_locate(context, base, name, false, &place)) {
        return false;
    }
    struct stat entry;
    bool removed = place_is_link(&place) &&
                   dos_fstatat(place.folder, place.name, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                   dos_entry_leads_to(context, &place, &directory) &&
                   dos_remove_entry(context, &place, &entry, &directory);
    dos_place_release(&place);
    return removed;
}

namespace {

// The directory of a place, held open while it is removed so that its inode
// stays its own (no directory the host makes meanwhile can pass for it), once
// it is seen to be empty: one that holds anything is refused before it is
// moved. One that may not be read is looked at without a hold, and only its
// removal tells whether it was empty. `*looked_at` tells that `*status` is
// the directory's; false, with errno, when it holds an entry or cannot be
// looked at.
DIR* hold_empty_directory(const dos_place* place, struct stat* status, bool* looked_at) {
    *looked_at = false;
    int fd =
        dos_openat(place->folder, place->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *looked_at = errno == EACCES &&
                     dos_fstatat(place->folder, place->name, status, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(status->st_mode);
        return nullptr;
    }
    DIR* stream = dos_fstat(fd, status) == 0 ? dos_fdopendir(fd) : nullptr;
    if (stream == nullptr) {
        int error = errno;
        dos_close(fd);
        errno = error;
        return nullptr;
    }
    errno = 0;
    while (struct dirent* each = dos_readdir(stream)) {
        if (strcmp(each->d_name, ".") != 0 && strcmp(each->d_name, "..") != 0) {
            dos_closedir(stream);
            errno = ENOTEMPTY;
            return nullptr;
        }
    }
    if (errno != 0) {
        int error = errno;
        dos_closedir(stream);
        errno = error;
        return nullptr;
    }
    *looked_at = true;
    return stream;
}

} // namespace

bool system_directory_delete(DOS_CONTEXT* context, char* lock) {
    if (lock == nullptr) {
        return false;
    }
    dos_place place;
    if (!dos_locate(context, nullptr, lock, false, &place)) {
        return false;
    }
    // A directory that holds anything is refused before it is moved.
    struct stat status;
    bool looked_at = false;
    DIR* held = place.exists ? hold_empty_directory(&place, &status, &looked_at) : nullptr;
    bool removed = looked_at && dos_remove_entry(context, &place, &status, &status);
    if (held != nullptr) {
        dos_closedir(held);
    }
    dos_place_release(&place);
    if (removed) {
        system_release_directory_lock(context, lock);
    }
    return removed;
}
