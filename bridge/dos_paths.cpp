// Canonical host paths worked out from their text: each component looked at
// by its path (lstat), each link's target spliced in, "." and ".." folded, the
// way the kernel resolves a path; components that do not exist are kept as
// they are. Nothing is opened, and nothing is confined: the walk beneath the
// root (dos_walk.cpp) asks it where an absolute link's target lies, and
// whether a path lies within a root is a comparison of whole components.
#include "bridge/dos_host.h"
#include "bridge/dos_internal.h"
#include "bridge/dos_path_text.h"

#include <cstring>

namespace {

// The start of a text resolution: the directory the name is taken from.
bool resolve_start(const char* name, const char* base, char* resolved, size_t* length) {
    if (dos_is_absolute(name)) {
        resolved[0] = DOS_SEPARATOR;
        resolved[1] = '\0';
        *length = 1;
        return true;
    }
    if (base != nullptr) {
        // Locks are canonical absolute paths; anything else is no base.
        *length = strlen(base);
        if (!dos_is_absolute(base) || *length + 1 > PATH_MAX) {
            return false;
        }
        memcpy(resolved, base, *length + 1);
        while (*length > 1 && resolved[*length - 1] == DOS_SEPARATOR) {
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
                         dos_pending_text* pending) {
    char target[PATH_MAX];
    ssize_t target_length = dos_readlinkat(AT_FDCWD, resolved, target, sizeof target);
    if (target_length <= 0 || static_cast<size_t>(target_length) >= sizeof target ||
        !dos_pending_splice(pending, target, static_cast<size_t>(target_length))) {
        return false;
    }
    if (target[0] == DOS_SEPARATOR) {
        resolved[0] = DOS_SEPARATOR;
        resolved[1] = '\0';
        *length = 1;
    } else {
        *length = parent_length;
        resolved[*length] = '\0';
    }
    return true;
}

} // namespace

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
    dos_pending_text pending;
    if (!dos_pending_start(&pending, name, nullptr)) {
        return false;
    }
    int links_followed = 0;
    // Once a component does not exist, nothing below it can be a link: the rest
    // is resolved by its text alone.
    bool lexical = false;
    const char* component;
    size_t length;
    bool last;
    while (dos_pending_next(&pending, &component, &length, &last)) {
        if (dos_is_dot(component, length)) {
            continue;
        }
        if (dos_is_dot_dot(component, length)) {
            dos_pop_component(resolved, &resolved_length);
            if (resolved_length == 0) {
                resolved[resolved_length++] = DOS_SEPARATOR;
                resolved[resolved_length] = '\0';
            }
            continue;
        }
        size_t parent_length = resolved_length;
        if (!dos_append_component(resolved, &resolved_length, component, length, sizeof resolved)) {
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
        if (++links_followed > DOS_MAX_SYMBOLIC_LINKS ||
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
    while (root_length > 1 && root[root_length - 1] == DOS_SEPARATOR) {
        --root_length;
    }
    if (root_length == 1 && root[0] == DOS_SEPARATOR) {
        return dos_is_absolute(path);
    }
    return strncmp(path, root, root_length) == 0 &&
           (path[root_length] == '\0' || path[root_length] == DOS_SEPARATOR);
}
