// Directory entries of single host objects: the 32-byte FAT entry of the open
// file or of a directory, built from host metadata, and a rewritten entry
// applied back to the host as a new name, permission bits and time stamps.
//
// Mapping between the entry and the host:
//   DIR_Name        last component of the canonical path, as a short name; a
//                   saved name becomes the host name (blanks removed, no case
//                   folding) within the same folder
//   DIR_Attr        read-only = owner write clear, hidden = group read clear,
//                   archive = group write clear, system = group execute set,
//                   directory = the host object is one
//   DIR_Crt*        birth time where the host reports one (statx on the Linux
//                   path, st_crtim where the platform's stat has it), else
//                   the status-change time (as the listing uses)
//   DIR_LstAccDate  access time (saved as midnight of that day)
//   DIR_Wrt*        modification time
//   DIR_FileSize    low 32 bits of the host size, directories included
// Times are local; a saved stamp is taken as local standard time. Creation
// times, clusters and the size are never written back.
#include "dos_host.h"
#include "dos_internal.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long NANOSECONDS_PER_TENTH = 100000000L;

constexpr int TM_YEAR_BASE = 1900;
constexpr uint16_t FAT_MIDNIGHT = 0;

constexpr int SHORT_BASE_LENGTH = FAT_SHORT_BASE_LENGTH;
constexpr int SHORT_EXTENSION_LENGTH = FAT_SHORT_EXTENSION_LENGTH;
// Eight base characters, the dot, three extension characters and the NUL.
constexpr int DOTTED_NAME_SIZE = SHORT_BASE_LENGTH + 1 + SHORT_EXTENSION_LENGTH + 1;

// The part of a path after its last '/'.
const char* priv_last_component(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

uint8_t priv_attributes_of_mode(mode_t mode) {
    uint8_t attributes = 0;
    if ((mode & S_IWUSR) == 0) {
        attributes |= ATTR_READ_ONLY;
    }
    if ((mode & S_IRGRP) == 0) {
        attributes |= ATTR_HIDDEN;
    }
    if ((mode & S_IXGRP) != 0) {
        attributes |= ATTR_SYSTEM;
    }
    if (S_ISDIR(mode)) {
        attributes |= ATTR_DIRECTORY;
    }
    if ((mode & S_IWGRP) == 0) {
        attributes |= ATTR_ARCHIVE;
    }
    return attributes;
}

// The owner can always read; a directory also keeps the owner's search right,
// or nothing inside it could be reached any more after the save.
mode_t priv_mode_of_attributes(uint8_t attributes, bool is_directory) {
    mode_t mode = S_IRUSR;
    if ((attributes & ATTR_READ_ONLY) == 0) {
        mode |= S_IWUSR;
    }
    if ((attributes & ATTR_HIDDEN) == 0) {
        mode |= S_IRGRP;
    }
    if ((attributes & ATTR_ARCHIVE) == 0) {
        mode |= S_IWGRP;
    }
    if ((attributes & ATTR_SYSTEM) != 0) {
        mode |= S_IXGRP;
    }
    if (is_directory) {
        mode |= S_IXUSR;
    }
    return mode;
}

// The creation time a platform's stat carries (Haiku's st_crtim); where it
// carries none, the status-change time, which the directory listing shows as
// well. A template, so that the member is looked for in the platform's type.
template <typename Status> struct timespec priv_recorded_creation(const Status& status) {
    if constexpr (requires { status.st_crtim; }) {
        return status.st_crtim;
    } else {
        return status.st_ctim;
    }
}

// The creation time of the open object `fd`: on the Linux path the birth time
// where the file system reports one, else what its status carries.
struct timespec priv_creation_stamp(int fd, const struct stat* status) {
#if DOS_LINUX_PATH
    struct statx extended;
    if (dos_statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &extended) == 0 &&
        (extended.stx_mask & STATX_BTIME) != 0) {
        struct timespec birth;
        birth.tv_sec = static_cast<time_t>(extended.stx_btime.tv_sec);
        birth.tv_nsec = static_cast<long>(extended.stx_btime.tv_nsec);
        return birth;
    }
#else
    (void)fd;
#endif
    return priv_recorded_creation(*status);
}

// Every field but DIR_Name, from the host metadata.
bool priv_feed_dir_info(DOS_CONTEXT*, const struct stat* status, const struct timespec* created,
                        FatDirInfo* out) {
    out->DIR_Attr = priv_attributes_of_mode(status->st_mode);
    out->DIR_NTRes = 0;
    out->DIR_CrtTimeTenth = static_cast<uint8_t>(created->tv_nsec / NANOSECONDS_PER_TENTH);
    // Each stamp is broken down once, for its time and date together.
    uint16_t fat_time = 0;
    uint16_t fat_date = 0;
    dos_fat_time_and_date(created->tv_sec, &fat_time, &fat_date);
    fat_put16(out->DIR_CrtTime, fat_time);
    fat_put16(out->DIR_CrtDate, fat_date);
    fat_put16(out->DIR_LstAccDate, dos_fat_date(status->st_atim.tv_sec));
    fat_put16(out->DIR_FstClusHI, 0);
    dos_fat_time_and_date(status->st_mtim.tv_sec, &fat_time, &fat_date);
    fat_put16(out->DIR_WrtTime, fat_time);
    fat_put16(out->DIR_WrtDate, fat_date);
    fat_put16(out->DIR_FstClusLO, 0);
    fat_put32(out->DIR_FileSize, static_cast<uint32_t>(status->st_size));
    return true;
}

// A FAT date and time as a host stamp, taken as local standard time. mktime
// brings out-of-range fields into range (day 0 is the last day of the month
// before). -1 when the host cannot represent the moment (a 32-bit time_t past
// 19 January 2038): no date from 1979 on yields -1 otherwise.
time_t priv_host_stamp(uint16_t date, uint16_t time) {
    struct tm broken;
    memset(&broken, 0, sizeof broken);
    fat_stamp stamp = fat_unpack(date, time);
    broken.tm_year = stamp.year - TM_YEAR_BASE;
    broken.tm_mon = stamp.month - 1;
    broken.tm_mday = stamp.day;
    broken.tm_hour = stamp.hour;
    broken.tm_min = stamp.minute;
    broken.tm_sec = stamp.second;
    broken.tm_isdst = 0;
    return mktime(&broken);
}

// The new host name of an entry: base, dot and extension with the blanks
// removed. False for a name that is no single entry of a folder (empty, with
// a '/', or "." and "..", which name the folder itself and its parent).
bool priv_host_name_of_entry(const FatDirInfo* entry, char* out) {
    char dotted[DOTTED_NAME_SIZE];
    memcpy(dotted, entry->DIR_Name, SHORT_BASE_LENGTH);
    dotted[SHORT_BASE_LENGTH] = '.';
    memcpy(dotted + SHORT_BASE_LENGTH + 1, entry->DIR_Name + SHORT_BASE_LENGTH,
           SHORT_EXTENSION_LENGTH);
    dotted[DOTTED_NAME_SIZE - 1] = '\0';
    system_trim_file_name(dotted, out);
    return out[0] != '\0' && strchr(out, '/') == nullptr && strcmp(out, ".") != 0 &&
           strcmp(out, "..") != 0;
}

// Renames the entry of `from` to `to` (both places beneath the root) without
// ever replacing another host entry. A target that is the same entry (same
// device and inode: a host that folds case, or a second link) is renamed onto
// as usual.
bool priv_rename_without_replacing(const dos_place* from, const dos_place* to,
                                   const struct stat* source) {
    struct stat target;
    if (to->exists) {
        if (dos_fstatat(to->folder, to->name, &target, AT_SYMLINK_NOFOLLOW) != 0 ||
            target.st_dev != source->st_dev || target.st_ino != source->st_ino) {
            return false;
        }
        return dos_renameat(from->folder, from->name, to->folder, to->name) == 0;
    }
#if DOS_LINUX_PATH
    // Atomic where the file system offers it, so an entry that appears
    // between the look-up and the rename is not replaced either.
    if (dos_renameat2(from->folder, from->name, to->folder, to->name, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
#endif
    return dos_renameat(from->folder, from->name, to->folder, to->name) == 0;
}

// True when another entry of the folder (the first `folder_length`
// characters of `target`) lists under the short name of `name`: after the
// rename the listing would show two entries of that name, and the chip's name
// would open the other one. A folder that cannot be read counts as holding one.
bool priv_name_lists_as_another(DOS_CONTEXT* context, const char* target, size_t folder_length,
                                const char* name, const struct stat* source) {
    char short_name[SHORT_BASE_LENGTH + SHORT_EXTENSION_LENGTH + 1];
    char folder[PATH_MAX];
    char other[PATH_MAX];
    if (normalize_file_name(name, short_name) == nullptr) {
        return false;
    }
    memcpy(folder, target, folder_length);
    folder[folder_length] = '\0';
    return dos_find_listed_entry(context, folder, short_name, source, other, sizeof other) != 0;
}

// Writes `entry` back to the host object at the absolute `path` (resolved
// beneath the root; `fd`, when not -1, is that object open): name, permission
// bits, access and modification times, in that order, stopping at the first
// failing step. When the object was renamed, `renamed` (PATH_MAX bytes)
// receives its new path, else it is empty.
bool priv_entry_update(DOS_CONTEXT* context, const char* path, int fd, const FatDirInfo* entry,
                       char* renamed) {
    renamed[0] = '\0';
    char name[DOTTED_NAME_SIZE];
    if (path[0] != '/' || !priv_host_name_of_entry(entry, name)) {
        return false;
    }
    // A moment the host cannot represent (a date past 2038 on a 32-bit
    // time_t) fails the save before anything has changed.
    time_t modified = priv_host_stamp(fat_get16(entry->DIR_WrtDate), fat_get16(entry->DIR_WrtTime));
    time_t accessed = priv_host_stamp(fat_get16(entry->DIR_LstAccDate), FAT_MIDNIGHT);
    if (modified == static_cast<time_t>(-1) || accessed == static_cast<time_t>(-1)) {
        return false;
    }
    dos_place from;
    if (!dos_locate(context, nullptr, path, false, &from)) {
        return false;
    }
    struct stat source;
    if (!from.exists || dos_fstatat(from.folder, from.name, &source, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISLNK(source.st_mode)) {
        dos_place_release(&from);
        return false;
    }
    size_t folder_length = static_cast<size_t>(priv_last_component(path) - path);
    size_t name_length = strlen(name);
    if (folder_length + name_length >= PATH_MAX) {
        dos_place_release(&from);
        return false;
    }
    char target[PATH_MAX];
    memcpy(target, path, folder_length);
    memcpy(target + folder_length, name, name_length + 1);

    dos_place at = from;
    bool ok = true;
    if (strcmp(target, path) != 0) {
        // The new name is an entry of the same folder.
        dos_place to = from;
        memcpy(to.name, name, name_length + 1);
        struct stat existing;
        to.exists = dos_fstatat(from.folder, name, &existing, AT_SYMLINK_NOFOLLOW) == 0;
        if (!to.exists && errno != ENOENT) {
            ok = false;
        }
        ok = ok && !priv_name_lists_as_another(context, target, folder_length, name, &source) &&
             priv_rename_without_replacing(&from, &to, &source);
        if (ok) {
            memcpy(renamed, target, folder_length + name_length + 1);
            at = to;
        }
    }
    if (ok) {
        mode_t mode = priv_mode_of_attributes(entry->DIR_Attr, S_ISDIR(source.st_mode));
        struct timespec stamps[2];
        stamps[0].tv_sec = accessed;
        stamps[0].tv_nsec = 0;
        stamps[1].tv_sec = modified;
        stamps[1].tv_nsec = 0;
        if (fd >= 0) {
            ok = dos_fchmod(fd, mode) == 0;
        } else {
            ok = dos_fchmodat(at.folder, at.name, mode, AT_SYMLINK_NOFOLLOW) == 0;
        }
        if (ok) {
            if (fd >= 0) {
                ok = dos_futimens(fd, stamps) == 0;
            } else {
                ok = dos_utimensat(at.folder, at.name, stamps, AT_SYMLINK_NOFOLLOW) == 0;
            }
        }
    }
    dos_place_release(&from);
    return ok;
}

} // namespace

bool system_file_info_read(DOS_CONTEXT* context, _DOS_FILE* file, FatDirInfo* out) {
    if (file == nullptr || file->stream == nullptr || out == nullptr || file->path[0] != '/') {
        return false;
    }
    // The entry counts every byte written so far, as the size command does;
    // like it, the entry then tells what the host file holds.
    if (!system_file_flush(context, file)) {
        return false;
    }
    int descriptor = fileno(file->stream);
    struct stat status;
    if (dos_fstat(descriptor, &status) != 0) {
        return false;
    }
    if (normalize_file_name(priv_last_component(file->path),
                            reinterpret_cast<char*>(out->DIR_Name)) == nullptr) {
        return false;
    }
    struct timespec created = priv_creation_stamp(descriptor, &status);
    return priv_feed_dir_info(context, &status, &created, out);
}

bool system_directory_info_read(DOS_CONTEXT* context, const char* lock, FatDirInfo* out) {
    if (lock == nullptr || out == nullptr || lock[0] != '/') {
        return false;
    }
    int descriptor =
        dos_open_beneath(context, nullptr, lock, DOS_FOLDER_FLAGS, 0, nullptr, nullptr, 0);
    if (descriptor < 0) {
        return false;
    }
    struct stat status;
    bool read = dos_fstat(descriptor, &status) == 0 &&
                normalize_file_name(priv_last_component(lock),
                                    reinterpret_cast<char*>(out->DIR_Name)) != nullptr;
    if (read) {
        struct timespec created = priv_creation_stamp(descriptor, &status);
        read = priv_feed_dir_info(context, &status, &created, out);
    }
    close(descriptor);
    return read;
}

bool system_file_update(DOS_CONTEXT* context, _DOS_FILE* file, FatDirInfo* entry) {
    if (file == nullptr || entry == nullptr) {
        return false;
    }
    // Bytes still in the stream would reach the file after the new times and
    // stamp it with the moment of the flush instead; bytes that cannot reach it
    // fail the save.
    if (!system_file_flush(context, file)) {
        return false;
    }
    char renamed[PATH_MAX];
    bool updated = priv_entry_update(context, file->path, fileno(file->stream), entry, renamed);
    // The handle names its file under the new name even when a later step failed.
    if (renamed[0] != '\0') {
        strcpy(file->path, renamed);
    }
    return updated;
}

bool system_directory_update(DOS_CONTEXT* context, const char* lock, FatDirInfo* entry) {
    return system_directory_update_relock(context, lock, entry, nullptr);
}

bool system_directory_update_relock(DOS_CONTEXT* context, const char* lock, FatDirInfo* entry,
                                    char** moved) {
    if (moved != nullptr) {
        *moved = nullptr;
    }
    if (lock == nullptr || entry == nullptr) {
        return false;
    }
    char renamed[PATH_MAX];
    bool updated = priv_entry_update(context, lock, -1, entry, renamed);
    if (renamed[0] != '\0' && moved != nullptr) {
        *moved = system_obtain_directory_lock(context, renamed, nullptr);
    }
    return updated;
}
