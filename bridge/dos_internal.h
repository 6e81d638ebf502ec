// Steps shared inside the host file layer (and reachable by its tests); not
// part of the interface the controller uses.
#pragma once

#include "bridge/dos.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include <climits>

#include <sys/stat.h>

// Host name to 11-character short name plus NUL in `out` (12 bytes); null when
// the name does not fit the 8.3 form or holds a character short names refuse.
char* normalize_file_name(const char* name, char* out);

// A host name the listing shows: it converts to a short name (into `out`, 12
// bytes) that is not all blanks, and it holds no blank, which every name the
// emulated program writes loses before it reaches the host, and no asterisk,
// which would make every open of the name a listing. Null otherwise.
char* dos_listed_short_name(const char* name, char* out);

// Errors that tell an entry is not there for the chip: gone, no directory, a
// link that loops or leads outside the drive or into a directory it may not
// search, or stamps the host's time_t cannot hold (a date past 2038 where it
// has 32 bits). 0 (no error recorded) counts as well.
bool dos_not_there(int error);
// The same for a directory to be read: gone, or leading outside. One that may
// not be read is there, and an error, never an empty directory.
bool dos_folder_not_there(int error);
// An entry just read from its directory that cannot be looked at now is not
// there: gone since, or stamps the host's time_t cannot hold.
inline bool dos_entry_gone(int error) {
    return error == ENOENT || error == EOVERFLOW;
}

// Whether a listing shows the entry `name` of the directory `folder` (a path
// resolved beneath the root), its name aside: 1 when the entry, or what a link
// there leads to beneath the root, is a regular file a FAT entry can hold or a
// directory, with its status in `*status`; 0 when it is not there for the
// chip (gone, a FIFO, a device, a link that leads nowhere or outside); -1 on
// a host error. `folder_fd`, when not -1, is `folder` open: the entry is
// looked at through it.
int dos_entry_shown(DOS_CONTEXT* context, int folder_fd, const char* folder, const char* name,
                    struct stat* status);

// The same for an entry whose own status (a link not followed) is `entry`,
// or, when that is null, by what `name` in `folder` leads to beneath the root.
int dos_entry_shown_as(DOS_CONTEXT* context, const char* folder, const char* name,
                       const struct stat* entry, struct stat* status);

// The first entry of the directory `folder` (a path, resolved beneath the
// root) that a listing shows under the eleven-character `short_name`, other
// than the object `except` (may be null), copied into `out`: 1. 0 when there
// is none, also when the folder is not there; -1 when the folder cannot be
// read to the end or the name does not fit.
int dos_find_listed_entry(DOS_CONTEXT* context, const char* folder, const char* short_name,
                          const struct stat* except, char* out, size_t out_size);
// The same in the folder open as `folder_fd` (any descriptor of it that
// entries can be looked up from). While a drive is mounted the answer comes
// from the folder's name index when that can be trusted (dos_name_index.cpp).
int dos_find_listed_entry_at(DOS_CONTEXT* context, int folder_fd, const char* folder,
                             const char* short_name, const struct stat* except, char* out,
                             size_t out_size);

// --- The name index -------------------------------------------------------------

// How many directories keep a name index at a time, per mounted drive.
constexpr int DOS_NAME_INDEX_DIRECTORIES = 4;
// The most names the indexes of one drive hold together (names a listing
// could show, about 20 bytes each, so at most about 40 MiB a drive): a
// directory with more is read at every look-up instead.
constexpr size_t DOS_NAME_INDEX_MOST_NAMES = size_t{1} << 21;
// Without a notification of its changes an index is trusted only when the
// directory's stamps were older than its file system's margin when it was
// built: two changes within one tick of a coarse clock can leave the same
// stamp. The coarsest stamps of common file systems are FAT's 2 s, the margin
// of any file system the platform cannot tell; those whose stamps follow the
// kernel's clock move within a few milliseconds, and take the fine margin.
constexpr time_t DOS_NAME_INDEX_MARGIN_SECONDS = 2;
constexpr long DOS_NAME_INDEX_FINE_MARGIN_NANOSECONDS = 20000000;

// What tests change to reach a case quickly: the bound on the indexes, and
// the directory's status and the clock as the index sees them (a stamp that
// stays the same across changes, a directory unchanged for longer than the
// margin).
inline size_t dos_name_index_most_names = DOS_NAME_INDEX_MOST_NAMES;
using dos_name_index_time_fn = void (*)(struct stat* directory, struct timespec* now);
inline dos_name_index_time_fn dos_name_index_time_hook = nullptr;

// Frees every index of the context (at the unmount).
void dos_name_indexes_release(DOS_CONTEXT* context);
// How many directories the context holds an index of, and how many of them a
// notification of changes keeps current (for tests).
int dos_name_indexes_held(const DOS_CONTEXT* context);
int dos_name_indexes_watched(const DOS_CONTEXT* context);

// FAT time and date of a host time stamp in the local time zone (reentrant).
// No special case for 0: callers that want one apply it.
uint16_t dos_fat_time(time_t stamp);
uint16_t dos_fat_date(time_t stamp);
// Both at once, from one conversion of the stamp.
void dos_fat_time_and_date(time_t stamp, uint16_t* fat_time, uint16_t* fat_date);
// The same, through `spans`: a stamp inside one is converted without the C
// library; one outside all asks the library and replaces the oldest span with
// the span around it. The result is always that of dos_fat_time_and_date.
void dos_fat_time_and_date_in_spans(dos_zone_spans* spans, time_t stamp, uint16_t* fat_time,
                                    uint16_t* fat_date);

// The root every name is resolved beneath: the mounted drive's, or "/"
// without one. A mounted root is the directory its path names at the moment:
// once the path names another (the drive was moved or removed), the view
// cannot begin and nothing is found on it.
struct dos_root {
    int fd;           // descriptor of the root
    bool owned;       // closed when the view ends (the "/" of an unmounted layer)
    const char* text; // its canonical path
};
// Holds the directory of `lock` as the mounted root (system_mount_root, which
// lets go of an earlier one first); lets go of it, and of nothing else.
bool dos_root_mount(DOS_CONTEXT* context, const char* lock);
void dos_root_unmount(DOS_CONTEXT* context);
bool dos_root_begin(DOS_CONTEXT* context, dos_root* root);
void dos_root_end(dos_root* root);
// Checks the mounted root once for the several steps of one operation: until
// the matching dos_root_release, dos_root_begin trusts that check. Holds nest.
// False, with errno and nothing held, when the root is not what was mounted;
// true at once without a drive.
bool dos_root_hold(DOS_CONTEXT* context);
void dos_root_release(DOS_CONTEXT* context);
// The part of the absolute `path` below the root ("" for the root itself), or
// null when the path's text does not lie at or below the root.
const char* dos_below_root(const dos_root& root, const char* path);

// Whether `base` could be entered: a directory beneath the root that may be
// searched (looking up its own "." needs the right to search it). An absolute
// name does not need its base, but fails with one that is gone, as a relative
// name does.
bool dos_base_is_enterable(DOS_CONTEXT* context, const char* base);
// The open flags for a name that must be a directory (it ended in '/'); false
// (EISDIR) for a create, which makes files only.
bool dos_directory_only_flags(bool directory_only, int* flags);

// Where a name lands beneath the root: the directory that holds the entry, the
// entry's name in it ("" when the place is that directory itself) and the
// entry's canonical path. `exists` tells whether the entry is there.
struct dos_place {
    int folder;
    char name[NAME_MAX + 1];
    char path[PATH_MAX];
    // The entry the name named: its folder's canonical path and its last
    // component as named, before a link there was followed. The same as
    // `path` when no link was followed at the end.
    char named[PATH_MAX];
    bool exists;
    bool directory_only; // the name ended in '/': only a directory will do
};

// Resolves `name` relative to `base` (a lock, or any absolute path at or below
// the root; the root itself, or the working directory without a drive, when
// null) beneath the root, following every link on the way and the last
// component too when `follow_last`. A missing last component is a place that
// does not exist. False, with errno, when the name leads outside the root, a
// component on the way is missing or no directory, or links loop.
bool dos_locate(DOS_CONTEXT* context, const char* base, const char* name, bool follow_last,
                dos_place* place);
void dos_place_release(dos_place* place);
// Opens the entry of a place (never following a link there).
int dos_open_place(const dos_place* place, int flags, mode_t mode);
// Opens `name` relative to `base` beneath the root, following links that stay
// inside. Its canonical path goes to `path`, and the path of the entry that
// was named (a link at the end not followed) to `entry`, each when not null
// (`path_size` bytes each). -1 with errno on failure.
int dos_open_beneath(DOS_CONTEXT* context, const char* base, const char* name, int flags,
                     mode_t mode, char* path, char* entry, size_t path_size);
// Opens the directory `path` (an absolute path at or below the root, as a
// lock is) with `flags`, following links that stay inside. -1 with errno.
int dos_open_folder(DOS_CONTEXT* context, const char* path, int flags);
// True when the entry of `place` (which exists) is the host object `object`
// describes, or a symbolic link that leads to it beneath the root: the same
// device and inode.
bool dos_entry_leads_to(DOS_CONTEXT* context, const dos_place* place, const struct stat* object);
// The status of what `name` relative to `base` leads to beneath the root,
// following links that stay inside, without opening it. False with errno.
bool dos_stat_beneath(DOS_CONTEXT* context, const char* base, const char* name,
                      struct stat* status);

// --- One-step erase and rename (dos_aside.cpp) ------------------------------------

// The start of the private name an entry is moved aside to while it is erased
// or renamed, followed by 16 hex digits: no 8.3 name, so never listed.
constexpr char DOS_ASIDE_PREFIX[] = ".vantrel-aside-";

// Two statuses are of the same host object: the same device and inode.
bool dos_same_object(const struct stat* one, const struct stat* other);

// Removes the entry of `place` (which exists, a link as a link, a directory
// only while empty) as one step: it is moved aside to a private name, and
// removed only once what was moved is `entry` (its status, not followed, as
// the caller checked it) and, for a link, still leads to `object` beneath the
// root. Anything else goes back under its name, or stays under the private
// one where the host has taken the name meanwhile. False, with errno, when
// nothing was removed.
bool dos_remove_entry(DOS_CONTEXT* context, const dos_place* place, const struct stat* entry,
                      const struct stat* object);
// Gives the entry of `place` the name `to` in the same folder in the same
// step, never replacing an entry under `to`; checked as dos_remove_entry
// checks. False, with errno, when the entry kept its name (or, where the host
// took that name meanwhile, was left under the private one).
bool dos_rename_entry(DOS_CONTEXT* context, const dos_place* place, const char* to,
                      const struct stat* entry, const struct stat* object);
