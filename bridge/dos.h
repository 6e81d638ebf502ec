// Host file layer: the operations through which the emulated chip touches the
// host file system.
//
// Directory locks are canonical absolute host paths (as realpath gives them),
// heap strings owned by whoever holds the pointer. Open files are standard I/O
// streams with their canonical path. Enumerations hold an open directory stream
// and an 11-character match pattern. Every operation but the memory helpers
// (system_alloc_mem, system_free_mem, system_clone_string and
// system_new_record) and system_trim_file_name takes the context first.
//
// Failures come back as results, never as a message or an exception: null
// for a lock or a handle, false for an operation that answers whether it
// succeeded, -1 for a position, a size or a listing step that could not read
// on. The stream calls answer how many bytes they moved. A count short of the
// request is an answer a caller can act on: for a read, the end of the file;
// for a write, the bytes the host did not take (a read-only file, the 4 GiB
// limit, a host error), which a caller that asked for more never takes for
// success. -1 answers a null handle, and a read the host failed, which no
// count could tell apart from the end of the file.
//
// Names are resolved against a base lock by composing paths: no operation
// changes the process's working directory, so other threads of the host may
// rely on it while the plugin works.
#pragma once

#include "bridge/fat/fat_format.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <new>
#include <sys/types.h>
#include <type_traits>

struct dos_name_indexes;

// The context is the first argument of every operation; the controller's
// record begins with it. While a drive is mounted it holds the drive's root,
// so that every name is resolved beneath it (system_mount_root), and the name
// index of the directories names were looked up in last, which the layer
// alone reads and writes. A context set to all zeroes, or after
// system_init_context, has no drive: names resolve from "/".
struct DOS_CONTEXT {
    char* root;        // canonical path of the mounted root; null without a drive
    int root_fd;       // descriptor of that root, held for the life of the mount
    dev_t root_device; // what the root path named at the mount
    ino_t root_inode;
    // Operations under way that checked the root once for all their steps.
    int root_holds;
    // The name index (dos_name_index.cpp); null until a drive's first look-up,
    // released when the drive is unmounted.
    dos_name_indexes* names;
    // How many directory locks were released through the context: while it
    // stays the same, a lock pointer handed in again names what it named.
    uint32_t locks_released;
};

// An open host file. `path` always names the file that `stream` has open.
// `entry` is the directory entry the file was opened by, as named: its
// folder's canonical path and its own name, a symbolic link there not
// followed (for any other entry it equals `path`). Erasing the file removes
// that entry and a save renames it, each once it is checked to lead to the
// open file still.
struct _DOS_FILE {
    FILE* stream;
    char path[PATH_MAX];
    char entry[PATH_MAX];
    // Which way the stream moved data last: a C stream needs a seek between
    // output and input, which the layer inserts itself.
    bool last_was_write;
    // The file could only be opened for reading; writes report a short count.
    bool read_only;
    // The stream's position as the layer's own reads, writes and seeks moved
    // it, so that a write need not ask the host where it stands; -1 when it is
    // not known (before the first write, and after a failed call), and asked
    // then.
    off_t position;
    // How much of the file the chip knows of: its size at the open and the
    // end of every byte written through the handle. A cut never takes a byte
    // beyond it that the host added meanwhile.
    off_t known_size;
};

constexpr int DOS_RECENT_STAMPS = 3;

// What a listing step yielded (_DOS_DIR::last_dot).
constexpr uint8_t DOS_HOST_ENTRY = 0;
constexpr uint8_t DOS_DOT_ENTRY = 1;
constexpr uint8_t DOS_DOT_DOT_ENTRY = 2;

// Larger host files than a FAT entry can hold (FAT_LARGEST_FILE) are neither
// listed nor opened.

constexpr int DOS_SPAN_DAYS = 8;
static_assert((DOS_SPAN_DAYS & (DOS_SPAN_DAYS - 1)) == 0 && DOS_SPAN_DAYS <= 8,
              "the days a span remembers are a power of two, at most 8");

// A stretch of host time, from `from` to `to` (both included), in which the
// local zone is `offset` seconds ahead of UTC: stamps inside it convert to
// local time by arithmetic alone. Unknown until the first conversion.
struct dos_zone_span {
    time_t from;
    time_t to;
    long offset;
    bool known;
    // The local days converted last in the span (days since 1970-01-01), by
    // the day's number modulo DOS_SPAN_DAYS, with their FAT dates: the stamps
    // of a listing mostly fall on a few days, in any order. Bit d of
    // days_known tells that slot d holds one.
    uint8_t days_known;
    uint16_t day_fat_date[DOS_SPAN_DAYS];
    long long day[DOS_SPAN_DAYS];
    // The minute converted last (its first second in local time), its day's
    // FAT date and its FAT time at second 0: an entry's stamps often lie
    // seconds apart.
    bool minute_known;
    uint16_t minute_fat_date;
    uint16_t minute_fat_time;
    long long minute_start;
};

// The spans of the stamps converted last: an entry's creation stamp (when it
// was copied) and write stamp (when it was made) are often years apart, and
// each keeps its own span. A new span replaces the oldest.
constexpr int DOS_ZONE_SPANS = 4;
struct dos_zone_spans {
    dos_zone_span span[DOS_ZONE_SPANS];
    uint8_t next;
    uint8_t last; // the span a stamp fell in last, looked at first
};

// A wildcard enumeration in progress.
struct _DOS_DIR {
    DIR* stream;               // null when the directory could not be opened
    struct dirent* last_entry; // entry of the latest step; null before and after
    char pattern[12];          // short name with '?' wildcards; empty: matches nothing
    bool matches_all;          // the pattern is '?' throughout: every name matches
    char* listed;              // the directory the stream lists (a heap copy), so a step
                               // given the same lock can look entries up with fstatat
    int open_error;            // why the stream could not be opened; 0 when it was
    // The lock the latest step was handed, the context's locks_released then,
    // and whether it named the listed directory: a step handed the same
    // pointer with no lock released since compares no strings.
    const char* step_lock;
    uint32_t step_releases;
    bool step_lock_listed;
    // "." and ".." still to come before the host's entries (2, 1, then 0): a
    // listing started by system_start_examine_with_dots of a directory other
    // than the mounted root begins with them, as a FAT subdirectory does.
    uint8_t dots_left;
    // What the latest step yielded: DOS_HOST_ENTRY (last_entry names it),
    // DOS_DOT_ENTRY or DOS_DOT_DOT_ENTRY; and the device and inode of the file
    // or directory it is, links followed.
    uint8_t last_dot;
    dev_t last_device;
    ino_t last_inode;
    // The host stamps broken down last, with their FAT times and dates: an
    // entry's three stamps and those of entries written together often share
    // their second, and the conversion is the dearest part of a step. A new
    // stamp replaces them in turn, but passes over one that was just used, so
    // that stamps that all differ do not push out one that every entry
    // shares. All start as 0, which shows as 0.
    time_t recent_stamp[DOS_RECENT_STAMPS];
    uint16_t recent_fat_time[DOS_RECENT_STAMPS];
    uint16_t recent_fat_date[DOS_RECENT_STAMPS];
    uint8_t recent_next; // the slot the next new stamp replaces
    // The zone's offset around the stamps converted last, so that stamps
    // that all differ still reach the C library only when they leave it.
    dos_zone_spans zone;
};

// --- Context, memory and the mount (dos_context.cpp) ---------------------------

bool system_init_context(DOS_CONTEXT* context, void* user);
void system_clean_context(DOS_CONTEXT* context);
// Holds the directory of `lock` as the mounted drive's root until
// system_unmount_root (or the next mount): from then on every name, lock and
// file path the layer is handed is resolved beneath it as the host file system
// is at that moment, and nothing outside it is opened, created, listed,
// renamed or removed. Once the lock's path no longer names that directory
// (the drive was moved or removed), nothing is found. False when the directory
// cannot be opened.
bool system_mount_root(DOS_CONTEXT* context, const char* lock);
void system_unmount_root(DOS_CONTEXT* context);

void* system_alloc_mem(int size);
void system_free_mem(void* block);
char* system_clone_string(const char* text);

// A record of type T from system_alloc_mem, value-initialised: every field
// zero, false or null, so that only the fields with another start need
// setting. Null without memory; released with system_free_mem.
template <typename T> T* system_new_record() {
    static_assert(std::is_trivially_destructible_v<T>,
                  "a record from system_alloc_mem is freed without a destructor");
    void* memory = system_alloc_mem(static_cast<int>(sizeof(T)));
    return memory != nullptr ? new (memory) T{} : nullptr;
}

// --- Directory locks (dos_locks.cpp) --------------------------------------------

// A new lock when `name`, taken relative to `base` (or to the process's working
// directory without one, or as absolute when it begins with '/'), is an
// existing directory; null otherwise.
char* system_obtain_directory_lock(DOS_CONTEXT* context, const char* name, const char* base);
// The same, with the device and inode of the directory the lock was taken of,
// from the one look-up that made it.
char* system_obtain_directory_identity(DOS_CONTEXT* context, const char* name, const char* base,
                                       dev_t* device, ino_t* inode);
// A lock of a drive's own directory by its path as the host names it: relative
// to the process's working directory, through any link, whether a drive is
// mounted or not (never beneath the mounted root); null when it is no
// directory.
char* system_obtain_drive_lock(DOS_CONTEXT* context, const char* path);
void system_release_directory_lock(DOS_CONTEXT* context, char* lock);
char* system_clone_directory_lock(DOS_CONTEXT* context, const char* lock);
bool system_is_root_dir(DOS_CONTEXT* context, const char* lock, const char* root);
// mkdir with mode 0775 and the new directory's lock, or null.
char* system_create_directory(DOS_CONTEXT* context, const char* name, const char* base);
// rmdir; on success the lock has been released.
bool system_directory_delete(DOS_CONTEXT* context, char* lock);
// True when the last component of `name`, taken relative to `base`, is a
// symbolic link (inside the drive: the walk to it stays beneath the root).
bool system_entry_is_link(DOS_CONTEXT* context, const char* name, const char* base);
// Removes the symbolic link `name` (relative to `base`) as a link, never its
// target, once it is checked to lead to the directory of `lock`; false,
// touching nothing, when it is no link or leads elsewhere.
bool system_link_delete(DOS_CONTEXT* context, const char* name, const char* base, const char* lock);

// --- Paths as text (dos_paths.cpp) -----------------------------------------------

// Resolves `name` against `base` component by component, following symbolic
// links (a dangling one through its target text), into a canonical absolute
// path in `out`. Components that do not exist are kept as they are, so the
// result also tells where a create would land. False when the result does not
// fit or links loop.
bool system_resolve_path(DOS_CONTEXT* context, const char* name, const char* base, char* out,
                         size_t out_size);
// True when the canonical `path` is `root` or lies beneath it.
bool system_path_is_within(DOS_CONTEXT* context, const char* path, const char* root);

// --- Files (dos_files.cpp) ----------------------------------------------------------

// Only regular files open, without blocking. A file that may be read but not
// written opens read-only.
_DOS_FILE* system_file_open_existing(DOS_CONTEXT* context, const char* name, const char* base);
// Creates the file, or truncates an existing one.
_DOS_FILE* system_file_open_new(DOS_CONTEXT* context, const char* name, const char* base);
// Closes the file and releases the handle, also when that fails. False when
// bytes the stream still held could not reach the file or the host reported
// an error at the close (a full drive, a write-back error of a network file
// system): what was acknowledged may then be lost. A null handle is ignored.
bool system_file_close(DOS_CONTEXT* context, _DOS_FILE* file);
// The new position (the offset from the start), or -1 for a null handle, a
// negative offset or a host error.
int system_file_seek(DOS_CONTEXT* context, _DOS_FILE* file, int offset);
// The bytes read, 0 to count (fewer only at the end of the file); -1 for a
// null handle or when the host failed the read.
int system_file_read(DOS_CONTEXT* context, _DOS_FILE* file, void* buffer, int count);
// The bytes written, 0 to count: fewer when the file may only be read, when
// the file would reach 4 GiB, or when the host took no more; -1 for a null
// handle.
int system_file_write(DOS_CONTEXT* context, _DOS_FILE* file, const void* data, int count);
// Pushes what the stream still buffers to the host file. False on a write error.
bool system_file_flush(DOS_CONTEXT* context, _DOS_FILE* file);
// Removes the entry the file was opened by (`entry`: a link as a link), in
// one step with the check that it leads to the open file still (device and
// inode); false, removing nothing of the host's, when the host replaced,
// moved or removed it meanwhile. The handle stays open and the caller's
// either way.
bool system_file_delete(DOS_CONTEXT* context, _DOS_FILE* file);
// The open file's size: false when it cannot be told (the host's status call
// failed, or buffered bytes could not reach the file).
bool system_file_size(DOS_CONTEXT* context, _DOS_FILE* file, uint32_t* size);
// The same as an int: -1 without a file or on failure (and for a size of
// 4 GiB - 1, which system_file_size tells apart). Part of the layer's
// interface for callers that take the size as an int; the chip takes it
// through system_file_size.
int system_get_file_size(DOS_CONTEXT* context, _DOS_FILE* file);
// The open file's position, the offset from its start: false when it cannot
// be told.
bool system_file_position(DOS_CONTEXT* context, _DOS_FILE* file, uint32_t* position);
// Cuts the open file to `size` bytes, after what the stream still buffers has
// reached it; a file already that short or shorter stays as it is (nothing
// grows it). The position moves to the new end when it lay beyond it. False,
// cutting nothing, for a null handle, a file opened only for reading, a file
// the host has made longer than the handle knows it (`known_size`), or a host
// error.
bool system_file_truncate(DOS_CONTEXT* context, _DOS_FILE* file, uint32_t size);
bool system_get_disk_info(DOS_CONTEXT* context, const char* lock, DiskQuery* query);

// --- Names (dos_names.cpp, dos_match.cpp, dos_named.cpp) -------------------------

// A name as the emulated program writes it, or as rebuilt from a short name,
// made into a host name without blanks. `out` needs strlen(name) + 1 bytes.
char* system_trim_file_name(const char* name, char* out);

// True when the last component of the host name `name` would be shown by a
// listing (see system_go_examine_directory): a new entry of that name is one
// the emulated program can see.
bool system_name_is_listable(DOS_CONTEXT* context, const char* name);

// The host spelling of `name` taken relative to `base`: each component that a
// listing would not show as written (missing, or an entry the listing hides:
// a FIFO, a link that leads nowhere or outside) is replaced by the first entry
// of its directory that a listing shows under the same short name, as the
// listing shows host names in upper case. Components a listing shows as
// written are kept, so such an exact name always wins; once a component is
// neither, the rest is kept as written. Only directories beneath the mounted
// root are searched. `*exists` tells whether the whole name names an existing
// entry. False, with errno, when the result does not fit into `out` or a
// directory could not be read to the end: the name cannot be told then.
bool system_match_entry_name(DOS_CONTEXT* context, const char* name, const char* base, char* out,
                             size_t out_size, bool* exists);

// What a name of the emulated program names, as one command needs it: the
// regular file or else the directory it names, opened, tried by the name as
// written first and only then by its spelling from system_match_entry_name.
struct system_named_entry {
    _DOS_FILE* file;         // the file it names, opened, or null
    char* lock;              // else the directory it names, a new lock, or null
    bool exists;             // `spelling` names an existing entry, also one that opens as neither
    char spelling[PATH_MAX]; // the host spelling that was used
};
// The entry `name` names relative to `base`, looked up in one resolution of
// the mounted root; the caller owns what it opened. An empty name names
// nothing. False, with errno and nothing opened, when the name cannot be told
// (a directory could not be read to the end, the root could not be looked at).
bool system_open_named_entry(DOS_CONTEXT* context, const char* name, const char* base,
                             system_named_entry* entry);

// --- Enumeration (dos_examine.cpp) --------------------------------------------------

_DOS_DIR* system_start_examine_directory(DOS_CONTEXT* context, const char* lock, const char* name);
// The same, for a listing that shows a subdirectory as FAT keeps it: when
// `lock` is not the mounted root, "." (the directory itself) and ".." (its
// parent) come first, each where the pattern matches its 11-byte name.
_DOS_DIR* system_start_examine_with_dots(DOS_CONTEXT* context, const char* lock, const char* name);
// 1 with the next matching entry in `info`; 0 at the end of the listing; -1
// when the directory could not be read on (an error, never the end).
int system_go_examine_directory(DOS_CONTEXT* context, const char* lock, _DOS_DIR* handle,
                                FatDirInfo* info);
void system_finish_examine_directory(DOS_CONTEXT* context, _DOS_DIR* handle);

// --- Entry information (dos_entry.cpp) ----------------------------------------------

bool system_file_info_read(DOS_CONTEXT* context, _DOS_FILE* file, FatDirInfo* out);
bool system_directory_info_read(DOS_CONTEXT* context, const char* lock, FatDirInfo* out);
// A save renames the entry (never onto an existing one, nor onto another name
// of the same file) and sets the permission bits and times; a new name must be
// one a listing shows, and the stamps ones the host can represent, or nothing
// changes. A file's entry must still lead to the open file; its mode and times
// go to the file itself.
bool system_file_update(DOS_CONTEXT* context, _DOS_FILE* file, FatDirInfo* entry);
// The directory's save without its new lock: part of the layer's interface
// for callers that do not follow the directory (the chip takes the lock with
// system_directory_update_relock).
bool system_directory_update(DOS_CONTEXT* context, const char* lock, FatDirInfo* entry);
// system_directory_update that also hands back, in *moved, a new lock of the
// directory under its new name when the save renamed it (also when a later
// step failed), so that a caller can go on working inside it; null when the
// name stayed. The caller owns the new lock; `lock` itself is left alone.
bool system_directory_update_relock(DOS_CONTEXT* context, const char* lock, FatDirInfo* entry,
                                    char** moved);
