// Host paths of the host file layer: canonical paths worked out from their
// text, and names resolved beneath the mounted drive's root as the host file
// system is at the moment of use.
//
// While a drive is mounted (system_mount_root) the layer holds a descriptor of
// its root, and every name, and every lock or file path it is handed, is
// resolved relative to that descriptor. On the Linux path (dos_host.h) the
// kernel resolves one entry of a directory in one call, openat2() with
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS. Everything else, everything openat2
// refuses (such as an absolute link that leads back into the drive), and every
// name on the POSIX path, takes a walk from the root descriptor one component
// at a time: each component is looked at with fstatat() without following it,
// a link is read with readlinkat() in its directory and spliced in by hand,
// and a directory is opened with O_DIRECTORY | O_NOFOLLOW, which refuses a
// link that took its place in the meantime. No link is ever opened or
// followed by the host. Either way nothing outside the root is ever opened,
// created, listed, renamed or removed, whatever the host changes between two
// calls or during one: locks are names to resolve, not trusted as they stand.
// Without a mounted drive the root is "/".
#include "dos_host.h"
#include "dos_internal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

dos_fault_fn dos_fault_hook = nullptr;

namespace {

constexpr char SEPARATOR = '/';
// Linux's own limit on links followed while resolving one path.
constexpr int MAX_SYMBOLIC_LINKS = 40;

bool is_absolute(const char* name) {
    return name[0] == SEPARATOR;
}

// A name that ends in '/' names a directory only.
bool ends_in_separator(const char* name) {
    size_t length = strlen(name);
    return length > 0 && name[length - 1] == SEPARATOR;
}

bool is_dot(const char* component, size_t length) {
    return length == 1 && component[0] == '.';
}

bool is_dot_dot(const char* component, size_t length) {
    return length == 2 && component[0] == '.' && component[1] == '.';
}

// One component of a path as a name of its own, for the *at() calls; false
// (ENAMETOOLONG) when no directory entry can be that long.
using entry_name = char[NAME_MAX + 1];
bool component_entry(const char* component, size_t length, entry_name& entry) {
    if (length > NAME_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(entry, component, length);
    entry[length] = '\0';
    return true;
}

// Appends one component to the absolute path `path` of `length` characters.
bool append_component(char* path, size_t* length, const char* component, size_t component_length,
                      size_t size) {
    size_t separator = (*length == 1 && path[0] == SEPARATOR) || *length == 0 ? 0 : 1;
    if (*length + separator + component_length + 1 > size) {
        return false;
    }
    if (separator != 0) {
        path[(*length)++] = SEPARATOR;
    }
    memcpy(path + *length, component, component_length);
    *length += component_length;
    path[*length] = '\0';
    return true;
}

// Drops the last component of the path; "/" stays "/", a relative path of one
// component becomes empty.
void pop_component(char* path, size_t* length) {
    while (*length > 0 && path[*length - 1] != SEPARATOR) {
        --*length;
    }
    if (*length > 1) {
        --*length; // the separator
    }
    path[*length] = '\0';
}

// Text still to resolve: `text` from `at` on. A link's target takes the link's
// place in front of what is left.
struct pending_text {
    char text[PATH_MAX];
    size_t at;
};

bool pending_start(pending_text* pending, const char* first, const char* second) {
    size_t first_length = strlen(first);
    size_t second_length = second != nullptr ? strlen(second) : 0;
    if (first_length + 1 + second_length + 1 > sizeof pending->text) {
        return false;
    }
    memcpy(pending->text, first, first_length);
    size_t used = first_length;
    if (second_length != 0) {
        pending->text[used++] = SEPARATOR;
        memcpy(pending->text + used, second, second_length);
        used += second_length;
    }
    pending->text[used] = '\0';
    pending->at = 0;
    return true;
}

// The next component, or false when none is left. `*last` tells whether any
// component follows it.
bool pending_next(pending_text* pending, const char** component, size_t* length, bool* last) {
    while (pending->text[pending->at] == SEPARATOR) {
        ++pending->at;
    }
    if (pending->text[pending->at] == '\0') {
        return false;
    }
    *component = pending->text + pending->at;
    *length = strcspn(*component, "/");
    pending->at += *length;
    size_t rest = pending->at;
    while (pending->text[rest] == SEPARATOR) {
        ++rest;
    }
    *last = pending->text[rest] == '\0';
    return true;
}

// The link's target text in front of the rest.
bool pending_splice(pending_text* pending, const char* target, size_t target_length) {
    size_t rest_length = strlen(pending->text + pending->at);
    if (target_length + 1 + rest_length + 1 > sizeof pending->text) {
        return false;
    }
    memmove(pending->text + target_length + 1, pending->text + pending->at, rest_length + 1);
    memcpy(pending->text, target, target_length);
    pending->text[target_length] = SEPARATOR;
    pending->at = 0;
    return true;
}

// --- Canonical paths from their text --------------------------------------------

// The start of a text resolution: the directory the name is taken from.
bool resolve_start(const char* name, const char* base, char* resolved, size_t* length) {
    if (is_absolute(name)) {
        resolved[0] = SEPARATOR;
        resolved[1] = '\0';
        *length = 1;
        return true;
    }
    if (base != nullptr) {
        // Locks are canonical absolute paths; anything else is no base.
        *length = strlen(base);
        if (!is_absolute(base) || *length + 1 > PATH_MAX) {
            return false;
        }
        memcpy(resolved, base, *length + 1);
        while (*length > 1 && resolved[*length - 1] == SEPARATOR) {
            resolved[--*length] = '\0';
        }
        return true;
    }
    if (dos_getcwd(resolved, PATH_MAX) == nullptr) {
        return false;
    }
    *length = strlen(resolved);
    return true;
}

// A link met by the text resolution: its target replaces it. A relative target
// is taken from the link's directory, an absolute one from "/".
bool resolve_splice_link(char* resolved, size_t* length, size_t parent_length,
                         pending_text* pending) {
    char target[PATH_MAX];
    ssize_t target_length = dos_readlinkat(AT_FDCWD, resolved, target, sizeof target);
    if (target_length <= 0 || static_cast<size_t>(target_length) >= sizeof target ||
        !pending_splice(pending, target, static_cast<size_t>(target_length))) {
        return false;
    }
    if (target[0] == SEPARATOR) {
        resolved[0] = SEPARATOR;
        resolved[1] = '\0';
        *length = 1;
    } else {
        *length = parent_length;
        resolved[*length] = '\0';
    }
    return true;
}

// --- Resolution beneath the root -------------------------------------------------

// The root every name is resolved beneath: the mounted drive's, or "/".
struct root_view {
    int fd;           // descriptor of the root
    bool owned;       // closed when the view ends (the "/" of an unmounted layer)
    const char* text; // its canonical path
};

bool root_begin(DOS_CONTEXT* context, root_view* root) {
    root->fd = -1;
    root->owned = false;
    root->text = "/";
    if (context != nullptr && context->root != nullptr) {
        // The drive is the directory its path names: once the path names
        // another (the drive was moved or removed), nothing is found on it.
        struct stat now;
        if (dos_fstatat(AT_FDCWD, context->root, &now, 0) != 0) {
            return false;
        }
        if (now.st_dev != context->root_device || now.st_ino != context->root_inode) {
            errno = ENOENT;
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

void root_end(root_view* root) {
    if (root->owned && root->fd >= 0) {
        close(root->fd);
    }
    root->fd = -1;
}

bool root_is_slash(const root_view& root) {
    return root.text[0] == SEPARATOR && root.text[1] == '\0';
}

// The part of the absolute `path` below the root ("" for the root itself), or
// null when the path's text does not lie at or below the root.
const char* below_root(const root_view& root, const char* path) {
    if (!is_absolute(path)) {
        return nullptr;
    }
    if (root_is_slash(root)) {
        return path + 1;
    }
    size_t length = strlen(root.text);
    if (strncmp(path, root.text, length) != 0 ||
        (path[length] != '\0' && path[length] != SEPARATOR)) {
        return nullptr;
    }
    return path[length] == SEPARATOR ? path + length + 1 : path + length;
}

// A walk from the root, one component at a time.
struct beneath_walk {
    root_view root;
    int folder;         // the directory reached so far (the root's descriptor or owned)
    char rel[PATH_MAX]; // its canonical path below the root, "" for the root
    size_t rel_length;
    pending_text pending; // what is still to walk
    int links;
    // The entry the name named, below the root: the first last component met,
    // before a link there was followed. Empty until then.
    char named[PATH_MAX];
};

void walk_set_folder(beneath_walk* walk, int fd) {
    if (walk->folder >= 0 && walk->folder != walk->root.fd) {
        close(walk->folder);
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
    if (!root_begin(context, &walk->root)) {
        return false;
    }
    walk->folder = walk->root.fd;
    char cwd[PATH_MAX];
    if (base == nullptr && !is_absolute(name)) {
        if (context != nullptr && context->root != nullptr) {
            base = context->root;
        } else if (dos_getcwd(cwd, sizeof cwd) != nullptr) {
            base = cwd;
        } else {
            return false;
        }
    }
    const char* from =
        is_absolute(name) ? below_root(walk->root, name) : below_root(walk->root, base);
    if (from == nullptr) {
        errno = EXDEV;
        return false;
    }
    return pending_start(&walk->pending, from, is_absolute(name) ? nullptr : name);
}

void walk_end(beneath_walk* walk) {
    walk_set_folder(walk, -1);
    root_end(&walk->root);
}

// Back to the root's own descriptor, and down `rel` again, each component a
// directory that is no link: for "..", which never climbs above the root.
bool walk_reopen(beneath_walk* walk) {
    walk_set_folder(walk, walk->root.fd);
    pending_text again;
    if (!pending_start(&again, walk->rel, nullptr)) {
        return false;
    }
    const char* component;
    size_t length;
    bool last;
    while (pending_next(&again, &component, &length, &last)) {
        entry_name entry;
        if (!component_entry(component, length, entry)) {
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
    pop_component(walk->rel, &walk->rel_length);
    return walk_reopen(walk);
}

// The link `entry` of the walk's directory: its target takes its place. A
// relative target goes on from the link's directory; an absolute one must name
// the root or lie below it, by its text or once its own links are resolved,
// and goes on from the root. An entry that is no link any more fails.
bool walk_splice_link(beneath_walk* walk, const char* entry) {
    if (++walk->links > MAX_SYMBOLIC_LINKS) {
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
    if (!is_absolute(target)) {
        return pending_splice(&walk->pending, target, static_cast<size_t>(length));
    }
    const char* inside = below_root(walk->root, target);
    char canonical[PATH_MAX];
    if (inside == nullptr &&
        system_resolve_path(nullptr, target, nullptr, canonical, sizeof canonical)) {
        inside = below_root(walk->root, canonical);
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
    return pending_splice(&walk->pending, copy, inside_length);
}

// One component of the walk that is not the last, or the last one when it is
// followed: a directory to go into, a link to splice, or, for the last one, the
// entry itself. `*reached` is set when the walk has found the entry.
bool walk_step(beneath_walk* walk, const char* component, size_t length, bool last, bool* reached,
               dos_place* place) {
    *reached = false;
    if (is_dot(component, length)) {
        return true;
    }
    if (is_dot_dot(component, length)) {
        return walk_climb(walk);
    }
    entry_name entry;
    if (!component_entry(component, length, entry)) {
        return false;
    }
    if (last && walk->named[0] == '\0') {
        size_t named_length = walk->rel_length;
        memcpy(walk->named, walk->rel, named_length + 1);
        if (!append_component(walk->named, &named_length, entry, length, sizeof walk->named)) {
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
    if (!append_component(walk->rel, &walk->rel_length, entry, length, sizeof walk->rel)) {
        close(fd);
        errno = ENAMETOOLONG;
        return false;
    }
    walk_set_folder(walk, fd);
    return true;
}

// The root's path followed by `below` (a path below the root, "" for the root
// itself) and `name` (may be empty) in `out`.
bool path_below_root(const root_view& root, const char* below, const char* name, char* out,
                     size_t out_size) {
    size_t length = strlen(root.text);
    if (length + 1 > out_size) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(out, root.text, length + 1);
    if ((below[0] != '\0' && !append_component(out, &length, below, strlen(below), out_size)) ||
        (name[0] != '\0' && !append_component(out, &length, name, strlen(name), out_size))) {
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

// --- Canonical paths from their text --------------------------------------------

bool system_resolve_path(DOS_CONTEXT*, const char* name, const char* base, char* out,
                         size_t out_size) {
    if (name == nullptr || out == nullptr || out_size == 0) {
        return false;
    }
    // `resolved` is the canonical directory reached so far.
    char resolved[PATH_MAX];
    size_t resolved_length = 0;
    if (!resolve_start(name, base, resolved, &resolved_length)) {
        return false;
    }
    pending_text pending;
    if (!pending_start(&pending, name, nullptr)) {
        return false;
    }
    int links_followed = 0;
    // Once a component does not exist, nothing below it can be a link: the rest
    // is resolved by its text alone.
    bool lexical = false;
    const char* component;
    size_t length;
    bool last;
    while (pending_next(&pending, &component, &length, &last)) {
        if (is_dot(component, length)) {
            continue;
        }
        if (is_dot_dot(component, length)) {
            pop_component(resolved, &resolved_length);
            if (resolved_length == 0) {
                resolved[resolved_length++] = SEPARATOR;
                resolved[resolved_length] = '\0';
            }
            continue;
        }
        size_t parent_length = resolved_length;
        if (!append_component(resolved, &resolved_length, component, length, sizeof resolved)) {
            return false;
        }
        if (lexical) {
            continue;
        }
        struct stat info;
        if (dos_fstatat(AT_FDCWD, resolved, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) {
                return false;
            }
            lexical = true;
            continue;
        }
        if (!S_ISLNK(info.st_mode)) {
            continue;
        }
        if (++links_followed > MAX_SYMBOLIC_LINKS ||
            !resolve_splice_link(resolved, &resolved_length, parent_length, &pending)) {
            return false;
        }
    }
    if (resolved_length + 1 > out_size) {
        return false;
    }
    memcpy(out, resolved, resolved_length + 1);
    return true;
}

bool system_path_is_within(DOS_CONTEXT*, const char* path, const char* root) {
    if (path == nullptr || root == nullptr || root[0] == '\0') {
        return false;
    }
    size_t root_length = strlen(root);
    while (root_length > 1 && root[root_length - 1] == SEPARATOR) {
        --root_length;
    }
    if (root_length == 1 && root[0] == SEPARATOR) {
        return is_absolute(path);
    }
    return strncmp(path, root, root_length) == 0 &&
           (path[root_length] == '\0' || path[root_length] == SEPARATOR);
}

// --- The mounted root ------------------------------------------------------------

bool system_mount_root(DOS_CONTEXT* context, const char* lock) {
    system_unmount_root(context);
    if (context == nullptr || lock == nullptr || !is_absolute(lock)) {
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
        close(fd);
        return false;
    }
    context->root = text;
    context->root_fd = fd;
    context->root_device = status.st_dev;
    context->root_inode = status.st_ino;
    return true;
}

void system_unmount_root(DOS_CONTEXT* context) {
    if (context == nullptr || context->root == nullptr) {
        return;
    }
    close(context->root_fd);
    free(context->root);
    context->root = nullptr;
    context->root_fd = -1;
}

// --- Resolution beneath the root -------------------------------------------------

namespace {

// Whether the base could be entered: it is a directory beneath the root that
// may be searched (looking up its own "." needs the right to search it). An
// absolute name does not need its base, but fails with one that is gone, as a
// relative name does.
bool base_is_enterable(DOS_CONTEXT* context, const char* base) {
    int fd = dos_open_beneath(context, nullptr, base, DOS_FOLDER_FLAGS, 0, nullptr, nullptr, 0);
    if (fd < 0) {
        return false;
    }
    struct stat status;
    bool searchable = dos_fstatat(fd, ".", &status, 0) == 0;
    close(fd);
    return searchable;
}

} // namespace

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
    place->directory_only = ends_in_separator(name);
    if (base != nullptr && is_absolute(name) && !base_is_enterable(context, base)) {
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
    while (ok && !reached && pending_next(&walk.pending, &component, &length, &last)) {
        if (last && !follow_last && !is_dot(component, length) && !is_dot_dot(component, length)) {
            if (!component_entry(component, length, place->name)) {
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
        close(place->folder);
    }
    place->folder = -1;
}

namespace {

// The open flags for a name that must be a directory (it ended in '/'); false
// (EISDIR) for a create, which makes files only.
bool directory_only_flags(bool directory_only, int* flags) {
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

} // namespace

int dos_open_place(const dos_place* place, int flags, mode_t mode) {
    const char* entry = place->name[0] != '\0' ? place->name : ".";
    if (!directory_only_flags(place->directory_only, &flags)) {
        return -1;
    }
    return dos_openat(place->folder, entry, flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

namespace {

// Copies `text` into `out` of `size` bytes; false (ENAMETOOLONG) when it does
// not fit.
bool copy_path(const char* text, char* out, size_t size) {
    size_t length = strlen(text);
    if (length >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(out, text, length + 1);
    return true;
}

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
    return base == nullptr || !is_absolute(name) || base_is_enterable(nullptr, base);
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
    const char* last = strrchr(composed, SEPARATOR);
    const char* component = last != nullptr ? last + 1 : composed;
    size_t length = strlen(component);
    if (length == 0 || is_dot(component, length) || is_dot_dot(component, length)) {
        return copy_path(canonical, out, PATH_MAX);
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
    if (!append_component(out, &out_length, component, length, PATH_MAX)) {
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
        (path != nullptr && !copy_path(canonical, path, path_size)) ||
        (entry != nullptr && (!unmounted_named(composed, canonical, named) ||
                              !copy_path(named, entry, path_size)))) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

#if DOS_LINUX_PATH

// Names the kernel resolves in one call: one entry of a lock, or the lock
// itself.
bool single_entry(const char* base, const char* name) {
    return base != nullptr && strchr(name, SEPARATOR) == nullptr && strcmp(name, ".") != 0 &&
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
    root_view root;
    if (!root_begin(context, &root)) {
        *fall_back = false;
        return -1;
    }
    const char* from = below_root(root, base);
    char relative[PATH_MAX];
    char joined[PATH_MAX];
    int relative_length = -1;
    int joined_length = -1;
    if (from != nullptr) {
        bool both = from[0] != '\0' && name[0] != '\0';
        relative_length = snprintf(relative, sizeof relative, "%s%s%s", from, both ? "/" : "",
                                   from[0] == '\0' && name[0] == '\0' ? "." : name);
        size_t base_length = strlen(base);
        bool separator = name[0] != '\0' && base_length > 0 && base[base_length - 1] != SEPARATOR;
        joined_length = snprintf(joined, sizeof joined, "%s%s%s", base, separator ? "/" : "", name);
    }
    if (relative_length < 0 || static_cast<size_t>(relative_length) >= sizeof relative ||
        joined_length < 0 || static_cast<size_t>(joined_length) >= sizeof joined) {
        root_end(&root);
        return -1;
    }
    open_how how;
    memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = dos_openat2(root.fd, relative, &how);
    int error = errno;
    root_end(&root);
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
        close(fd);
        return -1;
    }
    if ((path != nullptr && !copy_path(joined, path, path_size)) ||
        (entry != nullptr && !copy_path(joined, entry, path_size))) {
        close(fd);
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
    if (fd >= 0 && ((path != nullptr && !copy_path(place.path, path, path_size)) ||
                    (entry != nullptr && !copy_path(place.named, entry, path_size)))) {
        close(fd);
        fd = -1;
        error = ENAMETOOLONG;
    }
    dos_place_release(&place);
    errno = error;
    return fd;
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
            close(fd);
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
