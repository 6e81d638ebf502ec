// Directory entries of single host objects: the 32-byte FAT entry of the open
// file or of a directory, built from host metadata, and a rewritten entry
// applied back to the host as a new name, permission bits and time stamps.
//
// Mapping between the entry and the host:
//   DIR_Name        the host name of the entry (of a file: the one it was
//                   opened by, a link's own name), as a short name; a saved
//                   name becomes the host name (blanks removed, no case
//                   folding) within the same folder, the entry renamed as it
//                   is (a link as a link) and never onto another entry
//   DIR_Attr        read-only = owner write clear, hidden = group read clear,
//                   archive = group write clear, system = group execute set,
//                   directory = the host object is one
//   DIR_Crt*        birth time where the host reports one (statx on the Linux
//                   path, st_crtim where the platform's stat has it), else
//                   the status-change time (as the listing uses)
//   DIR_LstAccDate  access time (saved as midnight of that day)
//   DIR_Wrt*        modification time
//   DIR_FileSize    low 32 bits of the host size, directories included
// Times are local; a saved stamp is taken as local standard time. The mode and
// times go to the file itself. Creation times, clusters and the size are
// never written back.
#include "bridge/dos_host.h"
#include "bridge/dos_internal.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <strings.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long NANOSECONDS_PER_TENTH = 100000000L;

constexpr uint16_t FAT_MIDNIGHT = 0;

constexpr int SHORT_BASE_LENGTH = FAT_SHORT_BASE_LENGTH;
constexpr int SHORT_EXTENSION_LENGTH = FAT_SHORT_EXTENSION_LENGTH;
// Eight base characters, the dot, three extension characters and the NUL.
constexpr int DOTTED_NAME_SIZE = SHORT_BASE_LENGTH + 1 + SHORT_EXTENSION_LENGTH + 1;
// Eleven characters and the NUL.
constexpr int SHORT_NAME_SIZE = SHORT_BASE_LENGTH + SHORT_EXTENSION_LENGTH + 1;

// The part of a path after its last '/'.
const char* last_component(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// The permission bit that stands for each FAT attribute, and whether the
// attribute is set when the bit is (else when it is clear): read-only is the
// owner's write right cleared, hidden the group's read right cleared, archive
// the group's write right cleared, system the group's execute right set.
struct attribute_bit {
    uint8_t attribute;
    mode_t bit;
    bool set_with_bit;
};
constexpr attribute_bit ATTRIBUTE_BITS[] = {
    {ATTR_READ_ONLY, S_IWUSR, false},
    {ATTR_HIDDEN, S_IRGRP, false},
    {ATTR_ARCHIVE, S_IWGRP, false},
    {ATTR_SYSTEM, S_IXGRP, true},
};

uint8_t attributes_of_mode(mode_t mode) {
    uint8_t attributes = S_ISDIR(mode) ? ATTR_DIRECTORY : 0;
    for (const attribute_bit& each : ATTRIBUTE_BITS) {
        if (((mode & each.bit) != 0) == each.set_with_bit) {
            attributes |= each.attribute;
        }
    }
    return attributes;
}

// The owner can always read; a directory also keeps the owner's search right,
// or nothing inside it could be reached any more after the save.
mode_t mode_of_attributes(uint8_t attributes, bool is_directory) {
    mode_t mode = S_IRUSR | (is_directory ? S_IXUSR : 0);
    for (const attribute_bit& each : ATTRIBUTE_BITS) {
        if (((attributes & each.attribute) != 0) == each.set_with_bit) {
            mode |= each.bit;
        }
    }
    return mode;
}

// The creation time a platform's stat carries (Haiku's st_crtim); where it
// carries none, the status-change time, which the directory listing shows as
// well. A template, so that the member is looked for in the platform's type.
template <typename Status> struct timespec recorded_creation(const Status& status) {
    if constexpr (requires { status.st_crtim; }) {
        return status.st_crtim;
    } else {
        return status.st_ctim;
    }
}

// The creation time of the open object `fd`: on the Linux path the birth time
// where the file system reports one, else what its status carries.
struct timespec creation_stamp(int fd, const struct stat* status) {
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
    return recorded_creation(*status);
}

// Every field but DIR_Name, from the host metadata.
bool priv_feed_dir_info(DOS_CONTEXT*, const struct stat* status, const struct timespec* created,
                        FatDirInfo* out) {
    out->DIR_Attr = attributes_of_mode(status->st_mode);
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
time_t host_stamp(uint16_t date, uint16_t time) {
    struct tm broken = fat_broken_down(date, time);
    broken.tm_isdst = 0;
    return mktime(&broken);
}

// The new host name of an entry: base, dot and extension with the blanks
// removed. False for a name a listing could not show, by the rule a create
// follows: empty, "." or "..", a character short names refuse or the
// asterisk, or a name that loses characters on its way to the host (a blank
// inside the base or the extension, which the host name drops together with
// what follows it). The letters may be small: they reach the host as written.
bool host_name_of_entry(const FatDirInfo* entry, char* out) {
    char dotted[DOTTED_NAME_SIZE];
    memcpy(dotted, entry->DIR_Name, SHORT_BASE_LENGTH);
    dotted[SHORT_BASE_LENGTH] = '.';
    memcpy(dotted + SHORT_BASE_LENGTH + 1, entry->DIR_Name + SHORT_BASE_LENGTH,
           SHORT_EXTENSION_LENGTH);
    dotted[DOTTED_NAME_SIZE - 1] = '\0';
    system_trim_file_name(dotted, out);
    char listed[SHORT_NAME_SIZE];
    if (dos_listed_short_name(out, listed) == nullptr) {
        return false;
    }
    for (int at = 0; at < SHORT_BASE_LENGTH + SHORT_EXTENSION_LENGTH; ++at) {
        char written = static_cast<char>(entry->DIR_Name[at]);
        if (written >= 'a' && written <= 'z') {
            written = static_cast<char>(written - ('a' - 'A'));
        }
        if (listed[at] != written) {
            return false;
        }
    }
    return true;
}

// Whether the entry `from` of the folder may take the name `to`: nothing is
// there, or, on a host that folds case, the entry itself under a new spelling
// of its name. Any other entry, a second name of the same file among them,
// stays, and the save fails before anything changes: a name that differs in
// more than case, or a file with another name too. The rename itself never
// replaces either (dos_rename_entry): this refuses early what it would.
bool target_is_free(int folder, const char* from, const char* to, const struct stat* source) {
    struct stat target;
    if (dos_fstatat(folder, to, &target, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    bool itself = dos_same_object(&target, source) && strcasecmp(from, to) == 0 &&
                  (S_ISDIR(target.st_mode) || target.st_nlink == 1);
    if (!itself) {
        errno = EEXIST;
    }
    return itself;
}

// True when another entry of the folder (the first `folder_length`
// characters of `target`) lists under the short name of `name`: after the
// rename the listing would show two entries of that name, and the chip's name
// would open the other one. A folder that cannot be read counts as holding one.
bool name_lists_as_another(DOS_CONTEXT* context, const char* target, size_t folder_length,
                           const char* name, const struct stat* source) {
    char short_name[SHORT_NAME_SIZE];
    char folder[PATH_MAX];
    char other[PATH_MAX];
    if (normalize_file_name(name, short_name) == nullptr) {
        return false;
    }
    memcpy(folder, target, folder_length);
    folder[folder_length] = '\0';
    return dos_find_listed_entry(context, folder, short_name, source, other, sizeof other) != 0;
}

// Writes `entry` back to the host entry at the absolute `path` (resolved
// beneath the root; a link there is the entry, not followed): name, permission
// bits, access and modification times, in that order, stopping at the first
// failing step. `fd`, when not -1, is the open file the entry must lead to,
// and the mode and times go to it; else the entry must be a directory. When
// the entry was renamed, `renamed` (PATH_MAX bytes) receives its new path,
// else it is empty. Whatever can be refused before a change (the name, the
// stamps, an entry that no longer leads to the file, a target that exists) is
// refused with nothing changed.
bool priv_entry_update(DOS_CONTEXT* context, const char* path, int fd, const FatDirInfo* entry,
                       char* renamed) {
    renamed[0] = '\0';
    char name[DOTTED_NAME_SIZE];
    if (path[0] != '/' || !host_name_of_entry(entry, name)) {
        return false;
    }
    // A moment the host cannot represent (a date past 2038 on a 32-bit
    // time_t) fails the save before anything has changed.
    time_t modified = host_stamp(fat_get16(entry->DIR_WrtDate), fat_get16(entry->DIR_WrtTime));
    time_t accessed = host_stamp(fat_get16(entry->DIR_LstAccDate), FAT_MIDNIGHT);
    if (modified == static_cast<time_t>(-1) || accessed == static_cast<time_t>(-1)) {
        return false;
    }
    struct stat opened;
    if (fd >= 0 && dos_fstat(fd, &opened) != 0) {
        return false;
    }
    dos_place from;
    if (!dos_locate(context, nullptr, path, false, &from)) {
        return false;
    }
    struct stat source;
    bool ok = from.exists &&
              dos_fstatat(from.folder, from.name, &source, AT_SYMLINK_NOFOLLOW) == 0 &&
              (fd >= 0 ? dos_entry_leads_to(context, &from, &opened) : S_ISDIR(source.st_mode));
    size_t folder_length = static_cast<size_t>(last_component(path) - path);
    size_t name_length = strlen(name);
    ok = ok && folder_length + name_length < PATH_MAX;
    char target[PATH_MAX];
    if (ok) {
        memcpy(target, path, folder_length);
        memcpy(target + folder_length, name, name_length + 1);
    }
    const char* now_named = from.name;
    int held = -1;
    if (ok && strcmp(target, path) != 0) {
        // A directory is held open until it has its new name, so that its
        // inode stays its own and no directory the host makes meanwhile can
        // pass for it; one that may not be read is looked at by name alone.
        if (fd < 0) {
            held =
                dos_openat(from.folder, from.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = held >= 0 ? dos_fstat(held, &source) == 0 : errno == EACCES;
        }
        // The new name is an entry of the same folder.
        ok = ok && !name_lists_as_another(context, target, folder_length, name, &source) &&
             target_is_free(from.folder, from.name, name, &source) &&
             dos_rename_entry(context, &from, name, &source, fd >= 0 ? &opened : &source);
        if (ok) {
            memcpy(renamed, target, folder_length + name_length + 1);
            now_named = name;
        }
    }
    if (ok) {
        mode_t mode = mode_of_attributes(entry->DIR_Attr, fd < 0);
        struct timespec stamps[2];
        stamps[0].tv_sec = accessed;
        stamps[0].tv_nsec = 0;
        stamps[1].tv_sec = modified;
        stamps[1].tv_nsec = 0;
        if (fd >= 0) {
            ok = dos_fchmod(fd, mode) == 0 && dos_futimens(fd, stamps) == 0;
        } else {
            ok = dos_fchmodat(from.folder, now_named, mode, AT_SYMLINK_NOFOLLOW) == 0 &&
                 dos_utimensat(from.folder, now_named, stamps, AT_SYMLINK_NOFOLLOW) == 0;
        }
    }
    if (held >= 0) {
        dos_close(held);
    }
    dos_place_release(&from);
    return ok;
}

} // namespace

bool system_file_info_read(DOS_CONTEXT* context, _DOS_FILE* file, FatDirInfo* out) {
    if (file == nullptr || file->stream == nullptr || out == nullptr || file->entry[0] != '/') {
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
    // The name is that of the entry the file was opened by (a link's own),
    // so that saving the entry unchanged keeps it.
    if (normalize_file_name(last_component(file->entry), reinterpret_cast<char*>(out->DIR_Name)) ==
        nullptr) {
        return false;
    }
    struct timespec created = creation_stamp(descriptor, &status);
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
                normalize_file_name(last_component(lock), reinterpret_cast<char*>(out->DIR_Name)) !=
                    nullptr;
    if (read) {
        struct timespec created = creation_stamp(descriptor, &status);
        read = priv_feed_dir_info(context, &status, &created, out);
    }
    dos_close(descriptor);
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
    bool updated = priv_entry_update(context, file->entry, fileno(file->stream), entry, renamed);
    // The handle names its entry under the new name even when a later step
    // failed, and its file too unless the entry is a link to it.
    if (renamed[0] != '\0') {
        if (strcmp(file->path, file->entry) == 0) {
            strcpy(file->path, renamed);
        }
        strcpy(file->entry, renamed);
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
