// Wildcard listing of a host directory, one matching entry per step.
//
// A handle holds the open directory stream and an eleven-character pattern: a
// short name in which '?' matches any character. A matching entry is yielded
// as a FAT directory record filled from its host metadata. Only entries the
// chip can open are yielded: host names that do not convert to short names or
// hold a blank or an asterisk (a name the program could not open as written),
// nameless ones (the directory's own "."), and entries that are no regular
// file or directory once links are followed (FIFOs, sockets, devices, dangling
// links, entries gone since the directory was read) are passed over. A
// directory that cannot be read is an error, never an empty listing. A listing
// that shows a subdirectory as FAT keeps it (system_start_examine_with_dots)
// yields the FAT entries "." and ".." first, made from the directory and its
// parent.
//
// Each step is handed a directory lock and looks the yielded entry up in it.
// No step touches the process's working directory: an entry of the listed
// directory is looked up through the open stream's descriptor (fstatat), a link
// there and an entry under another lock beneath the mounted root, so a link
// that leads outside the drive is passed over. So a step costs one readdir per
// entry passed over and one metadata lookup per entry yielded. Files of 4 GiB
// or more, whose size a FAT entry cannot hold, are passed over too.
#include "bridge/dos_host.h"
#include "bridge/dos_internal.h"
#include "bridge/dos_path_text.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <sys/stat.h>

namespace {

constexpr int SHORT_NAME_LENGTH = FAT_SHORT_NAME_LENGTH;
constexpr char WILDCARD_ANY = '*';
constexpr char WILDCARD_ONE = '?';
// A lone asterisk lists everything, as "*.*" does.
constexpr const char LIST_EVERYTHING[] = "*.*";
constexpr const char LONE_ASTERISK[] = "*";

// From the first asterisk on, every position matches anything: whatever
// follows it, in the base or in the extension, is overwritten.
void expand_asterisk(char* pattern) {
    for (int at = 0; at < SHORT_NAME_LENGTH; ++at) {
        if (pattern[at] == WILDCARD_ANY) {
            for (; at < SHORT_NAME_LENGTH; ++at) {
                pattern[at] = WILDCARD_ONE;
            }
            return;
        }
    }
}

bool matches_everything(const char* pattern) {
    for (int at = 0; at < SHORT_NAME_LENGTH; ++at) {
        if (pattern[at] != WILDCARD_ONE) {
            return false;
        }
    }
    return true;
}

bool pattern_matches(const char* pattern, const uint8_t* short_name) {
    for (int at = 0; at < SHORT_NAME_LENGTH; ++at) {
        if (pattern[at] != WILDCARD_ONE && pattern[at] != static_cast<char>(short_name[at])) {
            return false;
        }
    }
    return true;
}

// FAT time and date of one host stamp as a listing shows them.
struct listed_stamp {
    time_t stamp;
    uint16_t fat_time;
    uint16_t fat_date;
};

// A stamp none of the recent slots holds, broken down into the slot the
// turn has come to. Out of line: a listing of files written together rarely
// needs it.
[[gnu::noinline]] listed_stamp convert_stamp(_DOS_DIR* handle, time_t stamp) {
    int slot = handle->recent_next;
    handle->recent_next = static_cast<uint8_t>(slot + 1 == DOS_RECENT_STAMPS ? 0 : slot + 1);
    dos_fat_time_and_date_in_spans(&handle->zone, stamp, &handle->recent_fat_time[slot],
                                   &handle->recent_fat_date[slot]);
    handle->recent_stamp[slot] = stamp;
    return listed_stamp{stamp, handle->recent_fat_time[slot], handle->recent_fat_date[slot]};
}

// A host time of exactly 0 shows as FAT time and date 0, without conversion.
// The three stamps of an entry are often equal (a file written once), and
// neighbouring entries often share theirs: each stamp is broken down only when
// it differs from the ones converted last. A stamp found in the slot that the
// next new one would replace moves that turn on, so that a stamp every entry
// shares outlasts those that all differ. Part of the step, as the entry fill
// is.
[[gnu::always_inline]] inline listed_stamp stamp_as_listed(_DOS_DIR* handle, time_t stamp) {
    if (stamp == 0) {
        return listed_stamp{stamp, 0, 0};
    }
    for (int at = 0; at < DOS_RECENT_STAMPS; ++at) {
        if (handle->recent_stamp[at] == stamp) {
            if (at == handle->recent_next) {
                handle->recent_next =
                    static_cast<uint8_t>(at + 1 == DOS_RECENT_STAMPS ? 0 : at + 1);
            }
            return listed_stamp{stamp, handle->recent_fat_time[at], handle->recent_fat_date[at]};
        }
    }
    return convert_stamp(handle, stamp);
}

// Every field after DIR_Name from the entry's host metadata. Only the directory
// and read-only bits are told apart in a listing. Made part of each step that
// calls it: a listing step per entry is the hot path of a listing.
[[gnu::always_inline]] inline void fill_listed_entry(_DOS_DIR* handle, const struct stat* status,
                                                     FatDirInfo* info) {
    uint8_t attributes = 0;
    if (S_ISDIR(status->st_mode)) {
        attributes |= ATTR_DIRECTORY;
    }
    if ((status->st_mode & S_IWUSR) == 0) {
        attributes |= ATTR_READ_ONLY;
    }
    const listed_stamp changed = stamp_as_listed(handle, status->st_ctim.tv_sec);
    const listed_stamp accessed = stamp_as_listed(handle, status->st_atim.tv_sec);
    const listed_stamp modified = stamp_as_listed(handle, status->st_mtim.tv_sec);

    info->DIR_Attr = attributes;
    info->DIR_NTRes = 0;
    info->DIR_CrtTimeTenth = 0;
    fat_put16(info->DIR_CrtTime, changed.fat_time);
    fat_put16(info->DIR_CrtDate, changed.fat_date);
    fat_put16(info->DIR_LstAccDate, accessed.fat_date);
    fat_put16(info->DIR_FstClusHI, 0);
    fat_put16(info->DIR_WrtTime, modified.fat_time);
    fat_put16(info->DIR_WrtDate, modified.fat_date);
    fat_put16(info->DIR_FstClusLO, 0);
    fat_put32(info->DIR_FileSize, static_cast<uint32_t>(status->st_size));
}

// The listed directory is opened beneath the root, as it is at the start.
DIR* open_listed(DOS_CONTEXT* context, const char* lock) {
    if (lock == nullptr) {
        return nullptr;
    }
    int fd = dos_open_beneath(context, nullptr, lock, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0,
                              nullptr, nullptr, 0);
    if (fd < 0) {
        return nullptr;
    }
    DIR* stream = dos_fdopendir(fd);
    if (stream == nullptr) {
        dos_close(fd);
    }
    return stream;
}

// The status of the dot entry `dot` of a listing: the listed directory (its
// open stream) or its parent (looked up beneath the root by path, so that a
// listed directory moved out of the drive has no parent on it). 1 with the
// status, 0 when it is not there for the chip, -1 on a host error.
int dot_status(DOS_CONTEXT* context, _DOS_DIR* handle, uint8_t dot, struct stat* status) {
    if (dot == DOS_DOT_ENTRY) {
        return dos_fstat(dirfd(handle->stream), status) == 0 ? 1 : -1;
    }
    char parent[PATH_MAX];
    const char* last = handle->listed != nullptr ? strrchr(handle->listed, DOS_SEPARATOR) : nullptr;
    if (last == nullptr) {
        return 0;
    }
    size_t length = last == handle->listed ? 1 : static_cast<size_t>(last - handle->listed);
    memcpy(parent, handle->listed, length);
    parent[length] = '\0';
    if (!dos_stat_beneath(context, nullptr, parent, status)) {
        return dos_not_there(errno) ? 0 : -1;
    }
    return S_ISDIR(status->st_mode) ? 1 : 0;
}

// Whether the step's lock names the listed directory, so that its entries
// are looked up through the open stream. A step handed the pointer the last
// one was, with no lock released through the context since, is handed the
// same string: its answer stands, and no strings are compared.
bool lock_is_listed(DOS_CONTEXT* context, const char* lock, _DOS_DIR* handle) {
    if (lock == nullptr || handle->listed == nullptr) {
        return false;
    }
    if (context == nullptr) {
        return strcmp(lock, handle->listed) == 0;
    }
    if (lock != handle->step_lock || context->locks_released != handle->step_releases) {
        handle->step_lock = lock;
        handle->step_releases = context->locks_released;
        handle->step_lock_listed = strcmp(lock, handle->listed) == 0;
    }
    return handle->step_lock_listed;
}

void note_yielded(_DOS_DIR* handle, uint8_t dot, const struct stat* status) {
    handle->last_dot = dot;
    handle->last_device = status->st_dev;
    handle->last_inode = status->st_ino;
}

} // namespace

_DOS_DIR* system_start_examine_directory(DOS_CONTEXT* context, const char* lock, const char* name) {
    auto* handle = system_new_record<_DOS_DIR>();
    if (handle == nullptr) {
        return nullptr;
    }
    errno = 0;
    handle->stream = open_listed(context, lock);
    handle->open_error = handle->stream == nullptr && lock != nullptr ? errno : 0;
    // Without a copy of the lock every step composes paths instead; the
    // results are the same.
    handle->listed = handle->stream != nullptr ? system_clone_string(lock) : nullptr;
    const char* requested = name;
    if (requested != nullptr && strcmp(requested, LONE_ASTERISK) == 0) {
        requested = LIST_EVERYTHING;
    }
    if (normalize_file_name(requested, handle->pattern) == nullptr) {
        // An empty pattern matches no short name.
        handle->pattern[0] = '\0';
        return handle;
    }
    expand_asterisk(handle->pattern);
    handle->matches_all = matches_everything(handle->pattern);
    return handle;
}

_DOS_DIR* system_start_examine_with_dots(DOS_CONTEXT* context, const char* lock, const char* name) {
    _DOS_DIR* handle = system_start_examine_directory(context, lock, name);
    if (handle != nullptr && handle->listed != nullptr && context != nullptr &&
        context->root != nullptr && strcmp(handle->listed, context->root) != 0) {
        handle->dots_left = 2;
    }
    return handle;
}

int system_go_examine_directory(DOS_CONTEXT* context, const char* lock, _DOS_DIR* handle,
                                FatDirInfo* info) {
    // A directory that is not there (any more) lists nothing; one that could
    // not be read is an error. An empty pattern matches nothing, so the listing
    // is over at once.
    if (handle != nullptr && handle->stream == nullptr &&
        !dos_folder_not_there(handle->open_error)) {
        return -1;
    }
    if (handle == nullptr || handle->stream == nullptr || info == nullptr ||
        handle->pattern[0] == '\0') {
        return 0;
    }
    // A subdirectory's "." and ".." come first, where the pattern takes them.
    while (handle->dots_left > 0) {
        auto dot = static_cast<uint8_t>(DOS_DOT_DOT_ENTRY + 1 - handle->dots_left--);
        std::string_view dot_name = dot == DOS_DOT_ENTRY ? FAT_DOT_NAME : FAT_DOT_DOT_NAME;
        memcpy(info->DIR_Name, dot_name.data(), dot_name.size());
        if (!pattern_matches(handle->pattern, info->DIR_Name)) {
            continue;
        }
        struct stat status;
        int shown = dot_status(context, handle, dot, &status);
        if (shown < 0) {
            return -1;
        }
        if (shown == 0) {
            continue;
        }
        handle->last_entry = nullptr;
        fill_listed_entry(handle, &status, info);
        note_yielded(handle, dot, &status);
        return 1;
    }
    char* short_name = reinterpret_cast<char*>(info->DIR_Name);
    for (;;) {
        errno = 0;
        struct dirent* entry = dos_readdir(handle->stream);
        handle->last_entry = entry;
        if (entry == nullptr) {
            // The end of the directory, or an error that must not pass for it.
            return errno != 0 ? -1 : 0;
        }
        // The short name goes straight into the record; its NUL lands on
        // DIR_Attr, which is filled next.
        if (dos_listed_short_name(entry->d_name, short_name) == nullptr ||
            (!handle->matches_all && !pattern_matches(handle->pattern, info->DIR_Name))) {
            continue;
        }
        // Looked up in the directory of the step's lock: through the open
        // stream when that is the listed one.
        struct stat status;
        int shown = dos_entry_shown(
            context, lock_is_listed(context, lock, handle) ? dirfd(handle->stream) : -1, lock,
            entry->d_name, &status);
        if (shown < 0) {
            return -1;
        }
        if (shown == 0) {
            continue;
        }
        fill_listed_entry(handle, &status, info);
        note_yielded(handle, DOS_HOST_ENTRY, &status);
        return 1;
    }
}

void system_finish_examine_directory(DOS_CONTEXT*, _DOS_DIR* handle) {
    if (handle == nullptr) {
        return;
    }
    if (handle->stream != nullptr) {
        dos_closedir(handle->stream);
    }
    system_free_mem(handle->listed);
    system_free_mem(handle);
}
