// Paths as text, for the host file layer's two resolvers (dos_paths.cpp by
// text, dos_walk.cpp beneath the root): components, and the text still to
// resolve, into which a link's target is spliced.
#pragma once

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

constexpr char DOS_SEPARATOR = '/';
// Linux's own limit on links followed while resolving one path.
constexpr int DOS_MAX_SYMBOLIC_LINKS = 40;

inline bool dos_is_absolute(const char* name) {
    return name[0] == DOS_SEPARATOR;
}

// A name that ends in '/' names a directory only.
inline bool dos_ends_in_separator(const char* name) {
    size_t length = strlen(name);
    return length > 0 && name[length - 1] == DOS_SEPARATOR;
}

inline bool dos_is_dot(const char* component, size_t length) {
    return length == 1 && component[0] == '.';
}

inline bool dos_is_dot_dot(const char* component, size_t length) {
    return length == 2 && component[0] == '.' && component[1] == '.';
}

// "." or "..": a component that names a directory by where it stands.
inline bool dos_is_dot_or_dot_dot(const char* component, size_t length) {
    return dos_is_dot(component, length) || dos_is_dot_dot(component, length);
}

// One component of a path as a name of its own, for the *at() calls; false
// (ENAMETOOLONG) when no directory entry can be that long.
using dos_entry_name = char[NAME_MAX + 1];
inline bool dos_component_entry(const char* component, size_t length, dos_entry_name& entry) {
    if (length > NAME_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(entry, component, length);
    entry[length] = '\0';
    return true;
}

// Appends one component to the absolute path `path` of `length` characters.
inline bool dos_append_component(char* path, size_t* length, const char* component,
                                 size_t component_length, size_t size) {
    size_t separator = (*length == 1 && path[0] == DOS_SEPARATOR) || *length == 0 ? 0 : 1;
    if (*length + separator + component_length + 1 > size) {
        return false;
    }
    if (separator != 0) {
        path[(*length)++] = DOS_SEPARATOR;
    }
    memcpy(path + *length, component, component_length);
    *length += component_length;
    path[*length] = '\0';
    return true;
}

// Drops the last component of the path; "/" stays "/", a relative path of one
// component becomes empty.
inline void dos_pop_component(char* path, size_t* length) {
    while (*length > 0 && path[*length - 1] != DOS_SEPARATOR) {
        --*length;
    }
    if (*length > 1) {
        --*length; // the separator
    }
    path[*length] = '\0';
}

// Text still to resolve: `text` from `at` on. A link's target takes the link's
// place in front of what is left.
struct dos_pending_text {
    char text[PATH_MAX];
    size_t at;
};

inline bool dos_pending_start(dos_pending_text* pending, const char* first, const char* second) {
    size_t first_length = strlen(first);
    size_t second_length = second != nullptr ? strlen(second) : 0;
    if (first_length + 1 + second_length + 1 > sizeof pending->text) {
        return false;
    }
    memcpy(pending->text, first, first_length);
    size_t used = first_length;
    if (second_length != 0) {
        pending->text[used++] = DOS_SEPARATOR;
        memcpy(pending->text + used, second, second_length);
        used += second_length;
    }
    pending->text[used] = '\0';
    pending->at = 0;
    return true;
}

// The next component, or false when none is left. `*last` tells whether any
// component follows it.
inline bool dos_pending_next(dos_pending_text* pending, const char** component, size_t* length,
                             bool* last) {
    while (pending->text[pending->at] == DOS_SEPARATOR) {
        ++pending->at;
    }
    if (pending->text[pending->at] == '\0') {
        return false;
    }
    *component = pending->text + pending->at;
    *length = strcspn(*component, "/");
    pending->at += *length;
    size_t rest = pending->at;
    while (pending->text[rest] == DOS_SEPARATOR) {
        ++rest;
    }
    *last = pending->text[rest] == '\0';
    return true;
}

// The link's target text in front of the rest.
inline bool dos_pending_splice(dos_pending_text* pending, const char* target,
                               size_t target_length) {
    size_t rest_length = strlen(pending->text + pending->at);
    if (target_length + 1 + rest_length + 1 > sizeof pending->text) {
        return false;
    }
    memmove(pending->text + target_length + 1, pending->text + pending->at, rest_length + 1);
    memcpy(pending->text, target, target_length);
    pending->text[target_length] = DOS_SEPARATOR;
    pending->at = 0;
    return true;
}

// Copies `text` into `out` of `size` bytes; false (ENAMETOOLONG) when it does
// not fit.
inline bool dos_copy_path(const char* text, char* out, size_t size) {
    size_t length = strlen(text);
    if (length >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(out, text, length + 1);
    return true;
}

// `name` taken relative to `base` as one path in `out`: the name itself when it
// is absolute or there is no base, else base + "/" + name. False when it does
// not fit.
inline bool dos_compose_path(const char* name, const char* base, char* out, size_t out_size) {
    // An empty name names nothing, also not the base itself.
    if (name == nullptr || name[0] == '\0' || out == nullptr || out_size == 0) {
        return false;
    }
    size_t name_length = strlen(name);
    if (base == nullptr || name[0] == '/') {
        if (name_length + 1 > out_size) {
            return false;
        }
        memcpy(out, name, name_length + 1);
        return true;
    }
    size_t base_length = strlen(base);
    // The root "/" (or any base that already ends in a slash) takes no second one.
    bool needs_separator = base_length == 0 || base[base_length - 1] != '/';
    size_t total = base_length + (needs_separator ? 1 : 0) + name_length;
    if (total + 1 > out_size) {
        return false;
    }
    memcpy(out, base, base_length);
    size_t at = base_length;
    if (needs_separator) {
        out[at++] = '/';
    }
    memcpy(out + at, name, name_length + 1);
    return true;
}
