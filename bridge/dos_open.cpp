// Opening and looking at names beneath the mounted drive's root: the one
// place that decides how a name reaches the host.
//
//   no drive mounted   the host resolves the name as it stands (there is
//                      nothing to stay beneath), realpath() tells its path
//   Linux path         one entry of a lock: openat2() with RESOLVE_BENEATH |
//                      RESOLVE_NO_MAGICLINKS resolves it in one call
//   otherwise          the walk (dos_walk.cpp), also for whatever openat2
//                      refuses, such as an absolute link back into the drive
#include "bridge/dos_host.h"
#include "bridge/dos_internal.h"
#include "bridge/dos_path_text.h"

#include <atomic>
#include <cstring>

namespace {

bool mounted(const DOS_CONTEXT* context) {
    return context != nullptr && context->root != nullptr;
}

// Without a mounted drive there is nothing to stay beneath: the host resolves
// a name as it stands and opens what it names in one call, and realpath()
// tells the canonical path. No directory on the way is opened, so resolving a
// drive's own path at the mount touches nothing beside the drive. `*composed`
// receives the name taken relative to the base. False when the name does not
// fit, or it is absolute and the base could not be entered (a base that is
// gone fails every name, as it does beneath a root).
bool unmounted_name(const char* base, const char* name, char* composed) {
    if (!dos_compose_path(name, base, composed, PATH_MAX)) {
        errno = name[0] == '\0' ? ENOENT : ENAMETOOLONG;
        return false;
    }
    return base == nullptr || !dos_is_absolute(name) || dos_base_is_enterable(nullptr, base);
}

// The canonical path of what the open `fd` is, by the `composed` name that
// opened it; false when the name no longer leads to it.
bool unmounted_canonical(int fd, const char* composed, char* out) {
    struct stat opened;
    struct stat named;
    if (dos_realpath(composed, out) == nullptr || dos_fstat(fd, &opened) != 0 ||
        dos_fstatat(AT_FDCWD, out, &named, 0) != 0) {
        return false;
    }
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        errno = ENOENT;
        return false;
    }
    return true;
}

// The entry the composed name named, its folder canonical and its last
// component as written; the canonical path itself when it ends in ".", ".."
// or '/'.
bool unmounted_named(const char* composed, const char* canonical, char* out) {
    const char* last = strrchr(composed, DOS_SEPARATOR);
    const char* component = last != nullptr ? last + 1 : composed;
    size_t length = strlen(component);
    if (length == 0 || dos_is_dot_or_dot_dot(component, length)) {
        return dos_copy_path(canonical, out, PATH_MAX);
    }
    char folder[PATH_MAX];
    if (last == nullptr) {
        folder[0] = '.';
        folder[1] = '\0';
    } else {
        size_t folder_length = last == composed ? 1 : static_cast<size_t>(last - composed);
        memcpy(folder, composed, folder_length);
        folder[folder_length] = '\0';
    }
    if (dos_realpath(folder, out) == nullptr) {
        return false;
    }
    size_t out_length = strlen(out);
    if (!dos_append_component(out, &out_length, component, length, PATH_MAX)) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

int open_unmounted(const char* base, const char* name, int flags, mode_t mode, char* path,
                   char* entry, size_t path_size) {
    char composed[PATH_MAX];
    char named[PATH_MAX];
    if (!unmounted_name(base, name, composed)) {
        return -1;
    }
    // Where a create would land must have a path first: nothing is made that
    // no handle could name.
    bool creates = (flags & O_CREAT) != 0 && (path != nullptr || entry != nullptr);
    if (creates && !unmounted_named(composed, "", named)) {
        return -1;
    }
    // The last component is followed here, as the walk follows it.
    int fd = dos_openat(AT_FDCWD, composed, (flags & ~O_NOFOLLOW) | O_CLOEXEC, mode);
    if (fd < 0 || (path == nullptr && entry == nullptr)) {
        return fd;
    }
    char canonical[PATH_MAX];
    if (!unmounted_canonical(fd, composed, canonical) ||
        (path != nullptr && !dos_copy_path(canonical, path, path_size)) ||
        (entry != nullptr && (!unmounted_named(composed, canonical, named) ||
                              !dos_copy_path(named, entry, path_size)))) {
        int error = errno;
        dos_close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

#if DOS_LINUX_PATH

// Names the kernel resolves in one call: one entry of a lock, or the lock
// itself.
bool single_entry(const char* base, const char* name) {
    return base != nullptr && strchr(name, DOS_SEPARATOR) == nullptr && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}

// openat2 answers ENOSYS on kernels before 5.6; once seen, the walk alone is
// used for the rest of the process.
std::atomic<bool> openat2_missing{false};

// Errors after which the walk tries what openat2 could not: the kernel or a
// sandbox refuses the call, the resolution met an absolute link or a rename
// under way, or the last component is a link (refused by O_NOFOLLOW).
bool openat2_refused(int error) {
    return error == ENOSYS || error == EPERM || error == E2BIG || error == EINVAL ||
           error == EXDEV || error == EAGAIN || error == ELOOP || error == ENOTDIR;
}

// The kernel's resolution of one entry of `base` (or `base` itself for an
// empty name) beneath the root, without following the last component: the
// joined text is then the canonical path, and the entry's own. -1 with
// `*fall_back` set when the walk must try instead: also for a link, which
// O_PATH with O_NOFOLLOW would open itself.
int open_by_kernel(DOS_CONTEXT* context, const char* base, const char* name, int flags, mode_t mode,
                   char* path, char* entry, size_t path_size, bool* fall_back) {
    *fall_back = true;
    if (openat2_missing.load(std::memory_order_relaxed)) {
        return -1;
    }
    dos_root root;
    if (!dos_root_begin(context, &root)) {
        *fall_back = false;
        return -1;
    }
    const char* from = dos_below_root(root, base);
    char relative[PATH_MAX];
    char joined[PATH_MAX];
    int relative_length = -1;
    int joined_length = -1;
    if (from != nullptr) {
        bool both = from[0] != '\0' && name[0] != '\0';
        relative_length = snprintf(relative, sizeof relative, "%s%s%s", from, both ? "/" : "",
                                   from[0] == '\0' && name[0] == '\0' ? "." : name);
        size_t base_length = strlen(base);
        bool separator =
            name[0] != '\0' && base_length > 0 && base[base_length - 1] != DOS_SEPARATOR;
        joined_length = snprintf(joined, sizeof joined, "%s%s%s", base, separator ? "/" : "", name);
    }
    if (relative_length < 0 || static_cast<size_t>(relative_length) >= sizeof relative ||
        joined_length < 0 || static_cast<size_t>(joined_length) >= sizeof joined) {
        dos_root_end(&root);
        return -1;
    }
    open_how how;
    memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = dos_openat2(root.fd, relative, &how);
    int error = errno;
    dos_root_end(&root);
    if (fd < 0) {
        if (error == ENOSYS) {
            openat2_missing.store(true, std::memory_order_relaxed);
        }
        *fall_back = openat2_refused(error);
        errno = error;
        return -1;
    }
    struct stat status;
    if ((flags & O_PATH) != 0 && (flags & O_DIRECTORY) == 0 &&
        (dos_fstat(fd, &status) != 0 || S_ISLNK(status.st_mode))) {
        dos_close(fd);
        return -1;
    }
    if ((path != nullptr && !dos_copy_path(joined, path, path_size)) ||
        (entry != nullptr && !dos_copy_path(joined, entry, path_size))) {
        dos_close(fd);
        *fall_back = false;
        return -1;
    }
    return fd;
}

#endif

} // namespace

int dos_open_beneath(DOS_CONTEXT* context, const char* base, const char* name, int flags,
                     mode_t mode, char* path, char* entry, size_t path_size) {
    if (name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (!mounted(context)) {
        return open_unmounted(base, name, flags, mode, path, entry, path_size);
    }
#if DOS_LINUX_PATH
    // One entry of a lock, or the lock itself: the kernel resolves it in one
    // call. Anything else, and whatever openat2 refuses, takes the walk.
    if (single_entry(base, name)) {
        bool fall_back = false;
        int fd =
            open_by_kernel(context, base, name, flags, mode, path, entry, path_size, &fall_back);
        if (fd >= 0 || !fall_back) {
            return fd;
        }
    }
#endif
    dos_place place;
    if (!dos_locate(context, base, name, true, &place)) {
        return -1;
    }
    if (!place.exists && (flags & O_CREAT) == 0) {
        dos_place_release(&place);
        errno = ENOENT;
        return -1;
    }
    int fd = dos_open_place(&place, flags, mode);
    int error = errno;
    if (fd >= 0 && ((path != nullptr && !dos_copy_path(place.path, path, path_size)) ||
                    (entry != nullptr && !dos_copy_path(place.named, entry, path_size)))) {
        dos_close(fd);
        fd = -1;
        error = ENAMETOOLONG;
    }
    dos_place_release(&place);
    errno = error;
    return fd;
}

int dos_open_folder(DOS_CONTEXT* context, const char* path, int flags) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
#if DOS_LINUX_PATH
    // No path is handed back, so the kernel may resolve the whole of it
    // beneath the root in one call; whatever it refuses takes the walk.
    if (mounted(context) && dos_is_absolute(path)) {
        bool fall_back = false;
        int fd = open_by_kernel(context, path, "", flags | O_DIRECTORY, 0, nullptr, nullptr, 0,
                                &fall_back);
        if (fd >= 0 || !fall_back) {
            return fd;
        }
    }
#endif
    return dos_open_beneath(context, nullptr, path, flags | O_DIRECTORY, 0, nullptr, nullptr, 0);
}

bool dos_stat_beneath(DOS_CONTEXT* context, const char* base, const char* name,
                      struct stat* status) {
    if (name == nullptr) {
        errno = EINVAL;
        return false;
    }
    if (!mounted(context)) {
        char composed[PATH_MAX];
        return unmounted_name(base, name, composed) &&
               dos_fstatat(AT_FDCWD, composed, status, 0) == 0;
    }
#if DOS_LINUX_PATH
    if (single_entry(base, name)) {
        bool fall_back = false;
        int fd = open_by_kernel(context, base, name, O_PATH, 0, nullptr, nullptr, 0, &fall_back);
        if (fd >= 0) {
            bool known = dos_fstat(fd, status) == 0;
            dos_close(fd);
            return known;
        }
        if (!fall_back) {
            return false;
        }
    }
#endif
    dos_place place;
    if (!dos_locate(context, base, name, true, &place)) {
        return false;
    }
    bool known = false;
    if (!place.exists) {
        errno = ENOENT;
    } else if (place.name[0] == '\0') {
        known = dos_fstat(place.folder, status) == 0;
    } else {
        // A link that took the entry's place since the walk is no entry.
        known = dos_fstatat(place.folder, place.name, status, AT_SYMLINK_NOFOLLOW) == 0;
        if (known && S_ISLNK(status->st_mode)) {
            known = false;
            errno = ELOOP;
        }
    }
    int error = errno;
    dos_place_release(&place);
    errno = error;
    return known;
}
