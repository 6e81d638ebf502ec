// Erasing and renaming one directory entry as one step that the host cannot
// slip into. The entry is first moved aside, by a plain rename within its
// folder, to a private name (DOS_ASIDE_PREFIX and 16 hex digits: no 8.3 name,
// so never listed, and none that a host picks). Only what was moved is then
// looked at, and only once it is the entry the chip meant (the same device and
// inode, and a link that still leads to the chip's object) is it removed, or
// given its new name by a rename that never replaces. Whatever the host does
// to the name in between, it acts on a name the layer no longer uses. What was
// moved but is not the chip's goes back under its name; if the host has taken
// that name meanwhile, it stays under the private name and the step fails:
// nothing is lost.
//
// A rename that never replaces, best first:
//   renameat2(RENAME_NOREPLACE)      the Linux path
//   linkat, then unlinkat of the     anything but a directory, where the file
//   private name                     system keeps hard links
//   a placeholder made exclusively   otherwise (Haiku): an empty directory for
//   under the new name, checked      a directory, an empty file for anything
//   (device, inode, still empty)     else; a host that replaces the
//   right before a plain rename      placeholder between that check (for a
//   onto it                          directory, its making) and the rename
//                                    loses what it put there: the one window
//                                    left
#include "bridge/dos_host.h"
#include "bridge/dos_internal.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace {

constexpr int ASIDE_DIGITS = 16;
constexpr size_t ASIDE_NAME_SIZE = sizeof DOS_ASIDE_PREFIX - 1 + ASIDE_DIGITS + 1;
// Names tried before a move aside gives up: each is fresh, so a second is
// needed only when a host made the first.
constexpr int ASIDE_TRIES = 4;
constexpr mode_t PLACEHOLDER_DIRECTORY_MODE = 0700;
constexpr mode_t PLACEHOLDER_FILE_MODE = 0600;
// splitmix64's constants: every input bit reaches every output bit.
constexpr uint64_t MIX_INCREMENT = 0x9E3779B97F4A7C15u;
constexpr uint64_t MIX_FIRST = 0xBF58476D1CE4E5B9u;
constexpr uint64_t MIX_SECOND = 0x94D049BB133111EBu;
constexpr int MIX_SHIFT_FIRST = 30;
constexpr int MIX_SHIFT_SECOND = 27;
constexpr int MIX_SHIFT_LAST = 31;
constexpr int PROCESS_SHIFT = 32;
constexpr uint64_t NANOSECONDS_PER_SECOND = 1000000000u;

std::atomic<uint64_t> aside_count{0};

uint64_t mixed(uint64_t value) {
    value += MIX_INCREMENT;
    value = (value ^ (value >> MIX_SHIFT_FIRST)) * MIX_FIRST;
    value = (value ^ (value >> MIX_SHIFT_SECOND)) * MIX_SECOND;
    return value ^ (value >> MIX_SHIFT_LAST);
}

// A private name no other process and no earlier step of this one makes: the
// process, a count and the clock, mixed.
void aside_name(char* out) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t seed = static_cast<uint64_t>(getpid()) << PROCESS_SHIFT;
    seed ^= mixed(aside_count.fetch_add(1, std::memory_order_relaxed));
    seed ^= mixed(static_cast<uint64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND +
                  static_cast<uint64_t>(now.tv_nsec));
    snprintf(out, ASIDE_NAME_SIZE, "%s%016llx", DOS_ASIDE_PREFIX,
             static_cast<unsigned long long>(mixed(seed)));
}

#if DOS_LINUX_PATH
// Errors with which renameat2 refuses RENAME_NOREPLACE itself (a file system
// or a kernel without it): the rename then takes the POSIX way.
bool no_replace_refused(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}
#endif

// Errors with which linkat tells that the file system keeps no hard links (or
// no more for this file), so that a second name cannot be made.
bool no_hard_links(int error) {
    return error == EPERM || error == EMLINK || error == EOPNOTSUPP || error == ENOTSUP;
}

// Moves the entry `name` of the folder to a fresh private name, written to
// `aside`: a plain rename, so that whatever is under the name moves, as one.
bool move_aside(int folder, const char* name, char* aside) {
    for (int attempt = 0; attempt < ASIDE_TRIES; ++attempt) {
        aside_name(aside);
#if DOS_LINUX_PATH
        if (dos_renameat2(folder, name, folder, aside, RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (!no_replace_refused(errno)) {
            return false;
        }
#endif
        struct stat taken;
        if (dos_fstatat(folder, aside, &taken, AT_SYMLINK_NOFOLLOW) == 0) {
            continue;
        }
        if (errno != ENOENT) {
            return false;
        }
        return dos_renameat(folder, name, folder, aside) == 0;
    }
    errno = EEXIST;
    return false;
}

// The placeholder under `to`, made by this step, goes again when it is still
// the one made and still empty; anything the host did to it stays.
void drop_placeholder(int folder, const char* to, const struct stat* made) {
    struct stat now;
    if (dos_fstatat(folder, to, &now, AT_SYMLINK_NOFOLLOW) != 0 || !dos_same_object(&now, made)) {
        return;
    }
    // A directory goes only while empty (rmdir refuses any other).
    if (S_ISDIR(now.st_mode)) {
        dos_unlinkat(folder, to, AT_REMOVEDIR);
    } else if (S_ISREG(now.st_mode) && now.st_size == 0) {
        dos_unlinkat(folder, to, 0);
    }
}

// Where there is neither a rename that refuses an existing target nor a hard
// link: the new name is made first, exclusively, as an empty directory (for a
// directory) or an empty file, and the entry renamed onto it. A file
// placeholder is checked right before the rename to be the one made (known by
// the descriptor its creation opened) and still empty; a directory is renamed
// right after it was made, and the rename fails if the host has put anything
// inside it. A host that replaces the placeholder before the rename loses
// what it put there.
bool rename_onto_placeholder(int folder, const char* from, const char* to, bool directory) {
    struct stat made;
    if (directory) {
        if (dos_mkdirat(folder, to, PLACEHOLDER_DIRECTORY_MODE) != 0) {
            return false;
        }
    } else {
        int fd = dos_openat(folder, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            PLACEHOLDER_FILE_MODE);
        if (fd < 0) {
            return false;
        }
        bool known = dos_fstat(fd, &made) == 0;
        dos_close(fd);
        if (!known) {
            int error = errno;
            dos_unlinkat(folder, to, 0);
            errno = error;
            return false;
        }
        // The placeholder is still the one made and still empty, or the host
        // has taken the name and it stays the host's.
        struct stat now;
        if (dos_fstatat(folder, to, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !dos_same_object(&now, &made) || now.st_size != 0) {
            errno = EEXIST;
            return false;
        }
    }
    if (dos_renameat(folder, from, folder, to) == 0) {
        return true;
    }
    int error = errno;
    // A directory placeholder is known by what is there now: it goes only while
    // empty.
    if (!directory || dos_fstatat(folder, to, &made, AT_SYMLINK_NOFOLLOW) == 0) {
        drop_placeholder(folder, to, &made);
    }
    errno = error;
    return false;
}

// Renames the private entry `from` of the folder (whose status is `moving`)
// to `to` in the same folder, never replacing anything under `to`. Afterwards
// the entry has exactly one of the two names.
bool rename_without_replacing(int folder, const char* from, const char* to,
                              const struct stat* moving) {
#if DOS_LINUX_PATH
    if (dos_renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (!no_replace_refused(errno)) {
        return false;
    }
#endif
    bool directory = S_ISDIR(moving->st_mode);
    if (!directory) {
        // A second name never replaces; the private one then goes, or the
        // new one goes again, so that no second name is left.
        if (dos_linkat(folder, from, folder, to) == 0) {
            if (dos_unlinkat(folder, from, 0) == 0) {
                return true;
            }
            int error = errno;
            struct stat now;
            if (dos_fstatat(folder, to, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                dos_same_object(&now, moving)) {
                dos_unlinkat(folder, to, 0);
            }
            errno = error;
            return false;
        }
        if (!no_hard_links(errno)) {
            return false;
        }
    }
    return rename_onto_placeholder(folder, from, to, directory);
}

// The private entry back under the name it had; where the host has taken that
// name meanwhile, it stays under the private one.
void put_back(int folder, const char* aside, const char* name, const struct stat* moved) {
    int error = errno;
    rename_without_replacing(folder, aside, name, moved);
    errno = error;
}

// Whether the entry moved to `aside` is the chip's: the entry `entry` that was
// looked at, and, when that is a symbolic link, one that still leads to
// `object` beneath the root from its folder. Its status goes to `moved`.
bool moved_is_meant(DOS_CONTEXT* context, const dos_place* place, const char* aside,
                    const struct stat* entry, const struct stat* object, struct stat* moved) {
    if (dos_fstatat(place->folder, aside, moved, AT_SYMLINK_NOFOLLOW) != 0) {
        *moved = *entry;
        return false;
    }
    if (!dos_same_object(moved, entry) || (moved->st_mode & S_IFMT) != (entry->st_mode & S_IFMT)) {
        errno = ENOENT;
        return false;
    }
    if (!S_ISLNK(moved->st_mode)) {
        return true;
    }
    // The link's new place: its folder's path and the private name.
    dos_place at = *place;
    const char* slash = strrchr(place->path, '/');
    size_t folder_length = slash != nullptr ? static_cast<size_t>(slash - place->path) + 1 : 0;
    size_t aside_length = strlen(aside);
    if (folder_length + aside_length >= sizeof at.path) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(at.path + folder_length, aside, aside_length + 1);
    memcpy(at.name, aside, aside_length + 1);
    if (!dos_entry_leads_to(context, &at, object)) {
        errno = ENOENT;
        return false;
    }
    return true;
}

// The step itself: the entry moved aside, and only once what moved is the one
// meant, removed (`to` null) or renamed to `to`; else put back.
bool one_step(DOS_CONTEXT* context, const dos_place* place, const char* to,
              const struct stat* entry, const struct stat* object) {
    if (!place->exists || place->name[0] == '\0') {
        errno = ENOENT;
        return false;
    }
    char aside[ASIDE_NAME_SIZE];
    if (!move_aside(place->folder, place->name, aside)) {
        return false;
    }
    struct stat moved;
    bool done = moved_is_meant(context, place, aside, entry, object, &moved);
    if (done && to == nullptr) {
        done = dos_unlinkat(place->folder, aside, S_ISDIR(moved.st_mode) ? AT_REMOVEDIR : 0) == 0;
    } else if (done) {
        done = rename_without_replacing(place->folder, aside, to, &moved);
    }
    if (!done) {
        put_back(place->folder, aside, place->name, &moved);
    }
    return done;
}

} // namespace

bool dos_same_object(const struct stat* one, const struct stat* other) {
    return one->st_dev == other->st_dev && one->st_ino == other->st_ino;
}

bool dos_remove_entry(DOS_CONTEXT* context, const dos_place* place, const struct stat* entry,
                      const struct stat* object) {
    return one_step(context, place, nullptr, entry, object);
}

bool dos_rename_entry(DOS_CONTEXT* context, const dos_place* place, const char* to,
                      const struct stat* entry, const struct stat* object) {
    return one_step(context, place, to, entry, object);
}

bool dos_entry_leads_to(DOS_CONTEXT* context, const dos_place* place, const struct stat* object) {
    struct stat entry;
    if (!place->exists || place->name[0] == '\0' ||
        dos_fstatat(place->folder, place->name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    // A link leads where the walk beneath the root takes it.
    if (S_ISLNK(entry.st_mode) && !dos_stat_beneath(context, nullptr, place->path, &entry)) {
        return false;
    }
    return dos_same_object(&entry, object);
}
