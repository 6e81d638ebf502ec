// Names resolved beneath the mounted drive's root as the host file system is
// at the moment of use, by a walk from the root one component at a time.
//
// While a drive is mounted (system_mount_root) the layer holds a descriptor of
// its root, and every name, and every lock or file path it is handed, is
// resolved relative to that descriptor. Each component is looked at with
// fstatat() without following it, a link is read with readlinkat() in its
// directory and spliced in by hand, and a directory is opened with
// O_DIRECTORY | O_NOFOLLOW, which refuses a link that took its place in the
// meantime: no link is ever opened or followed by the host, on the Linux path
// and on the POSIX path alike (where Haiku refuses to open a link at all).
// Nothing outside the root is ever opened, created, listed, renamed or
// removed, whatever the host changes between two calls or during one: locks
// are names to resolve, not trusted as they stand. Without a mounted drive the
// root is "/".
#include "bridge/dos_host.h"
#include "bridge/dos_internal.h"
#include "bridge/dos_path_text.h"

#include <cstdlib>
#include <cstring>

// --- The root -------------------------------------------------------------------

namespace {

// The drive is the directory its path names: once the path names another
// (the drive was moved or removed), nothing is found on it.
bool root_still_mounted(const DOS_CONTEXT* context) {
    struct stat now;
    if (dos_fstatat(AT_FDCWD, context->root, &now, 0) != 0) {
        return false;
    }
    if (now.st_dev != context->root_device || now.st_ino != context->root_inode) {
        errno = ENOENT;
        return false;
    }
    return true;
}

} // namespace

bool dos_root_begin(DOS_CONTEXT* context, dos_root* root) {
    root->fd = -1;
    root->owned = false;
    root->text = "/";
    if (context != nullptr && context->root != nullptr) {
        if (context->root_holds == 0 && !root_still_mounted(context)) {
            return false;
        }
        root->fd = context->root_fd;
        root->owned = false;
        root->text = context->root;
        return true;
    }
    root->fd = dos_openat(AT_FDCWD, "/", DOS_FOLDER_FLAGS);
    root->owned = true;
    root->text = "/";
    return root->fd >= 0;
}

void dos_root_end(dos_root* root) {
    if (root->owned && root->fd >= 0) {
        dos_close(root->fd);
    }
    root->fd = -1;
}

bool dos_root_hold(DOS_CONTEXT* context) {
    if (context == nullptr || context->root == nullptr) {
        return true;
    }
    if (context->root_holds == 0 && !root_still_mounted(context)) {
        return false;
    }
    ++context->root_holds;
    return true;
}

void dos_root_release(DOS_CONTEXT* context) {
    if (context != nullptr && context->root != nullptr && context->root_holds > 0) {
        --context->root_holds;
    }
}

namespace {

bool root_is_slash(const dos_root& root) {
    return root.text[0] == DOS_SEPARATOR && root.text[1] == '\0';
}

} // namespace

const char* dos_below_root(const dos_root& root, const char* path) {
    if (!dos_is_absolute(path)) {
        return nullptr;
    }
    if (root_is_slash(root)) {
        return path + 1;
    }
    size_t length = strlen(root.text);
    if (strncmp(path, root.text, length) != 0 ||
        (path[length] != '\0' && path[length] != DOS_SEPARATOR)) {
        return nullptr;
    }
    return path[length] == DOS_SEPARATOR ? path + length + 1 : path + length;
}

// --- The mounted root -------------------------------------------------------------

bool dos_root_mount(DOS_CONTEXT* context, const char* lock) {
    if (context == nullptr || lock == nullptr || !dos_is_absolute(lock)) {
        return false;
    }
    int fd = dos_openat(AT_FDCWD, lock, DOS_FOLDER_FLAGS);
    struct stat status;
    if (fd < 0) {
        return false;
    }
    char* text = strdup(lock);
    if (text == nullptr || dos_fstat(fd, &status) != 0) {
        free(text);
        dos_close(fd);
        return false;
    }
    context->root = text;
    context->root_fd = fd;
    context->root_device = status.st_dev;
    context->root_inode = status.st_ino;
    return true;
}

void dos_root_unmount(DOS_CONTEXT* context) {
    if (context == nullptr || context->root == nullptr) {
        return;
    }
    dos_close(context->root_fd);
    free(context->root);
    context->root = nullptr;
    context->root_fd = -1;
    context->root_holds = 0;
}

// --- The walk --------------------------------------------------------------------

namespace {

// A walk from the root, one component at a time.
struct beneath_walk {
    dos_root root;
    int folder;         // the directory reached so far (the root's descriptor or owned)
    char rel[PATH_MAX]; // its canonical path below the root, "" for the root
    size_t rel_length;
    dos_pending_text pending; // what is still to walk
    int links;
    // The entry the name named, below the root: the first last component met,
    // before a link there was followed. Empty until then.
    char named[PATH_MAX];
};

void walk_set_folder(beneath_walk* walk, int fd) {
    if (walk->folder >= 0 && walk->folder != walk->root.fd) {
        dos_close(walk->folder);
    }
    walk->folder = fd;
}

// The walk's start: the text of `name` taken relative to `base` (a lock or any
// absolute path at or below the root; the root without one), from the root.
bool walk_start(DOS_CONTEXT* context, beneath_walk* walk, const char* base, const char* name) {
    walk->folder = -1;
    walk->rel[0] = '\0';
    walk->rel_length = 0;
    walk->links = 0;
    walk->named[0] = '\0';
    if (!dos_root_begin(context, &walk->root)) {
        return false;
    }
    walk->folder = walk->root.fd;
    char cwd[PATH_MAX];
    if (base == nullptr && !dos_is_absolute(name)) {
        if (context != nullptr && context->root != nullptr) {
            base = context->root;
        } else if (dos_getcwd(cwd, sizeof cwd) != nullptr) {
            base = cwd;
        } else {
            return false;
        }
    }
    const char* from =
        dos_is_absolute(name) ? dos_below_root(walk->root, name) : dos_below_root(walk->root, base);
    if (from == nullptr) {
        errno = EXDEV;
        return false;
    }
    return dos_pending_start(&walk->pending, from, dos_is_absolute(name) ? nullptr : name);
}

void walk_end(beneath_walk* walk) {
    walk_set_folder(walk, -1);
    dos_root_end(&walk->root);
}

// Back to the root's own descriptor, and down `rel` again, each component a
// directory that is no link: for "..", which never climbs above the root.
bool walk_reopen(beneath_walk* walk) {
    walk_set_folder(walk, walk->root.fd);
    dos_pending_text again;
    if (!dos_pending_start(&again, walk->rel, nullptr)) {
        return false;
    }
    const char* component;
    size_t length;
    bool last;
    while (dos_pending_next(&again, &component, &length, &last)) {
        dos_entry_name entry;
        if (!dos_component_entry(component, length, entry)) {
            return false;
        }
        int fd = dos_openat(walk->folder, entry, DOS_FOLDER_FLAGS);
        if (fd < 0) {
            return false;
        }
        walk_set_folder(walk, fd);
    }
    return true;
}

bool walk_climb(beneath_walk* walk) {
    if (walk->rel_length == 0) {
        // Above the root: "/" has itself as parent; a drive's root has none
        // the emulated program may reach.
        if (root_is_slash(walk->root)) {
            return true;
        }
        errno = EXDEV;
        return false;
    }
    dos_pop_component(walk->rel, &walk->rel_length);
    return walk_reopen(walk);
}

// The link `entry` of the walk's directory: its target takes its place. A
// relative target goes on from the link's directory; an absolute one must name
// the root or lie below it, by its text or once its own links are resolved,
// and goes on from the root. An entry that is no link any more fails.
bool walk_splice_link(beneath_walk* walk, const char* entry) {
    if (++walk->links > DOS_MAX_SYMBOLIC_LINKS) {
        errno = ELOOP;
        return false;
    }
    char target[PATH_MAX];
    ssize_t length = dos_readlinkat(walk->folder, entry, target, sizeof target - 1);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target - 1) {
        errno = length == 0 ? ENOENT : errno;
        return false;
    }
    target[length] = '\0';
    if (!dos_is_absolute(target)) {
        return dos_pending_splice(&walk->pending, target, static_cast<size_t>(length));
    }
    const char* inside = dos_below_root(walk->root, target);
    char canonical[PATH_MAX];
    if (inside == nullptr &&
        system_resolve_path(nullptr, target, nullptr, canonical, sizeof canonical)) {
        inside = dos_below_root(walk->root, canonical);
    }
    if (inside == nullptr) {
        errno = EXDEV;
        return false;
    }
    char copy[PATH_MAX];
    size_t inside_length = strlen(inside);
    memcpy(copy, inside, inside_length + 1);
    walk->rel[0] = '\0';
    walk->rel_length = 0;
    walk_set_folder(walk, walk->root.fd);
    if (inside_length == 0) {
        return true;
    }
    return dos_pending_splice(&walk->pending, copy, inside_length);
}

// One component of the walk that is not the last, or the last one when it is
// followed: a directory to go into, a link to splice, or, for the last one, the
// entry itself. `*reached` is set when the walk has found the entry.
bool walk_step(beneath_walk* walk, const char* component, size_t length, bool last, bool* reached,
               dos_place* place) {
    *reached = false;
    if (dos_is_dot(component, length)) {
        return true;
    }
    if (dos_is_dot_dot(component, length)) {
        return walk_climb(walk);
    }
    dos_entry_name entry;
    if (!dos_component_entry(component, length, entry)) {
        return false;
    }
    if (last && walk->named[0] == '\0') {
        size_t named_length = walk->rel_length;
        memcpy(walk->named, walk->rel, named_length + 1);
        if (!dos_append_component(walk->named, &named_length, entry, length, sizeof walk->named)) {
            errno = ENAMETOOLONG;
            return false;
        }
    }
    // The entry is looked at where it is, never opened while it may be a link.
    struct stat status;
    if (dos_fstatat(walk->folder, entry, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT && last) {
            place->exists = false;
            memcpy(place->name, entry, length + 1);
            *reached = true;
            return true;
        }
        return false;
    }
    if (S_ISLNK(status.st_mode)) {
        return walk_splice_link(walk, entry);
    }
    if (last) {
        place->exists = true;
        memcpy(place->name, entry, length + 1);
        *reached = true;
        return true;
    }
    if (!S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    // A link that took the directory's place since it was looked at is
    // refused by the open, not followed.
    int fd = dos_openat(walk->folder, entry, DOS_FOLDER_FLAGS);
    if (fd < 0) {
        return false;
    }
    if (!dos_append_component(walk->rel, &walk->rel_length, entry, length, sizeof walk->rel)) {
        dos_close(fd);
        errno = ENAMETOOLONG;
        return false;
    }
    walk_set_folder(walk, fd);
    return true;
}

// The root's path followed by `below` (a path below the root, "" for the root
// itself) and `name` (may be empty) in `out`.
bool path_below_root(const dos_root& root, const char* below, const char* name, char* out,
                     size_t out_size) {
    size_t length = strlen(root.text);
    if (length + 1 > out_size) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(out, root.text, length + 1);
    if ((below[0] != '\0' && !dos_append_component(out, &length, below, strlen(below), out_size)) ||
        (name[0] != '\0' && !dos_append_component(out, &length, name, strlen(name), out_size))) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// The entry a walk has reached, handed over as a place: its folder's
// descriptor, its canonical path and the path of the entry that was named.
bool walk_finish(beneath_walk* walk, dos_place* place) {
    if (!path_below_root(walk->root, walk->rel, place->name, place->path, sizeof place->path)) {
        return false;
    }
    if (walk->named[0] == '\0') {
        memcpy(place->named, place->path, strlen(place->path) + 1);
    } else if (!path_below_root(walk->root, walk->named, "", place->named, sizeof place->named)) {
        return false;
    }
    if (walk->folder == walk->root.fd) {
        // The place outlives the walk and the root view.
        place->folder = fcntl(walk->root.fd, F_DUPFD_CLOEXEC, 0);
        if (place->folder < 0) {
            return false;
        }
    } else {
        place->folder = walk->folder;
        walk->folder = -1;
    }
    return true;
}

} // namespace

// --- Places beneath the root ------------------------------------------------------

// The base is walked to as any name is, and looked into.
bool dos_base_is_enterable(DOS_CONTEXT* context, const char* base) {
    dos_place place;
    if (base == nullptr || !dos_locate(context, nullptr, base, true, &place)) {
        return false;
    }
    bool searchable = false;
    int fd = place.exists ? dos_open_place(&place, DOS_FOLDER_FLAGS, 0) : -1;
    if (!place.exists) {
        errno = ENOENT;
    }
    if (fd >= 0) {
        struct stat status;
        searchable = dos_fstatat(fd, ".", &status, 0) == 0;
        int error = errno;
        dos_close(fd);
        errno = error;
    }
    int error = errno;
    dos_place_release(&place);
    errno = error;
    return searchable;
}

bool dos_locate(DOS_CONTEXT* context, const char* base, const char* name, bool follow_last,
                dos_place* place) {
    place->folder = -1;
    place->name[0] = '\0';
    place->path[0] = '\0';
    place->named[0] = '\0';
    place->exists = false;
    place->directory_only = false;
    if (name == nullptr) {
        errno = EINVAL;
        return false;
    }
    place->directory_only = dos_ends_in_separator(name);
    if (base != nullptr && dos_is_absolute(name) && !dos_base_is_enterable(context, base)) {
        return false;
    }
    beneath_walk walk;
    if (!walk_start(context, &walk, base, name)) {
        walk_end(&walk);
        return false;
    }
    bool reached = false;
    bool ok = true;
    const char* component;
    size_t length;
    bool last;
    while (ok && !reached && dos_pending_next(&walk.pending, &component, &length, &last)) {
        if (last && !follow_last && !dos_is_dot_or_dot_dot(component, length)) {
            if (!dos_component_entry(component, length, place->name)) {
                ok = false;
                break;
            }
            struct stat status;
            place->exists =
                dos_fstatat(walk.folder, place->name, &status, AT_SYMLINK_NOFOLLOW) == 0;
            if (!place->exists && errno != ENOENT) {
                ok = false;
                break;
            }
            reached = true;
            break;
        }
        ok = walk_step(&walk, component, length, last, &reached, place);
    }
    if (ok && !reached) {
        // The name ends in a directory reached by the walk ("", ".", "..", or a
        // link to one): the place is that directory itself, named "" in it.
        place->exists = true;
        place->name[0] = '\0';
        if (!follow_last) {
            // Work on a directory's own entry needs its parent: never the root's.
            errno = walk.rel_length == 0 ? EBUSY : EINVAL;
            ok = false;
        }
    }
    ok = ok && walk_finish(&walk, place);
    walk_end(&walk);
    if (!ok) {
        dos_place_release(place);
    }
    return ok;
}

void dos_place_release(dos_place* place) {
    if (place->folder >= 0) {
        dos_close(place->folder);
    }
    place->folder = -1;
}

bool dos_directory_only_flags(bool directory_only, int* flags) {
    if (!directory_only) {
        return true;
    }
    if ((*flags & O_CREAT) != 0) {
        errno = EISDIR;
        return false;
    }
    *flags |= O_DIRECTORY;
    return true;
}

int dos_open_place(const dos_place* place, int flags, mode_t mode) {
    const char* entry = place->name[0] != '\0' ? place->name : ".";
    if (!dos_directory_only_flags(place->directory_only, &flags)) {
        return -1;
    }
    return dos_openat(place->folder, entry, flags | O_NOFOLLOW | O_CLOEXEC, mode);
}
