// The copies between the drive and the host, each all or nothing.
//
// get: the bytes go into a new file beside the host file (host_replacement),
// which takes its place once every byte is there; only a regular file is
// ever replaced, and a directory takes the copy inside it, as cp does.
//
// put: what can be checked goes first (the host file, its size, the drive's
// free space); the bytes go into a new file on the drive under a temporary
// name (drive_put_temporary: NAME~EXT.PUT), which is renamed NAME~EXT.NEW
// once every byte is acknowledged; then the old file is erased and the new
// one takes its name. The renames go through the chip's entry commands,
// which never rename onto an existing name. A failure or a signal before the
// bytes are all there erases the temporary: the old file stays as it was.
// Only a kill that cannot be caught leaves something: the partial .PUT file
// while the bytes go out, the whole .NEW file between the erase and the
// last rename. `ls` and the next `put` of the name tell of either, and
// that put leaves it alone until the user has kept or dropped it.
#include "host/drive/drive_commands.h"

#include "host/drive/drive_look.h"
#include "host/drive/drive_steps.h"
#include "host/system/host_file.h"
#include "host/system/host_signals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The bits of an old entry's attributes a new file takes over.
constexpr uint8_t KEPT_ATTRIBUTES = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;

std::string signal_words(int signal) {
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? std::string("SIG") + name : "a signal";
}

std::string parent_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Why a host file could not be written, in words.
std::string host_write_failure(const std::string& target, int cause) {
    std::string directory = parent_of(target);
    switch (cause) {
    case ENOENT:
        return target + ": the directory " + directory + " does not exist";
    case EACCES:
    case EPERM:
        return target + ": permission denied: you may not create files in " + directory;
    case EROFS:
        return target + ": " + directory + " lies on a read-only file system";
    case ENOSPC:
        return target + ": no space left on the host's disk; make room there first";
    default:
        return target + ": " + std::strerror(cause);
    }
}

// The host file `get` writes: HOSTFILE as given (a directory takes the copy
// inside it, under the drive's name), its links followed. Only a regular
// file is replaced: a device, FIFO, socket or directory there is an error
// before anything is read.
bool get_target(const std::string& host_file, const std::string& drive_name, std::string* target,
                std::string* error) {
    std::string given = host_file.empty() ? drive_name : host_file;
    struct stat info;
    if (stat(given.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        given += (given.back() == '/' ? "" : "/") + drive_name;
    } else if (given.back() == '/') {
        *error = given + ": no such directory";
        return false;
    }
    if (!host_file_follow_links(given, target, error)) {
        return false;
    }
    if (lstat(target->c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        *error = *target + ": is " + host_file_kind(info.st_mode) +
                 "; get writes regular files only, so give a file's name";
        return false;
    }
    return true;
}

// The access and modification times of a copy: the entry's dates, as cp -p
// keeps them.
void entry_times(const FatDirInfo& entry, struct timespec* times) {
    times[0] = timespec{drive_entry_time(fat_get16(entry.DIR_LstAccDate), 0), 0};
    times[1] =
        timespec{drive_entry_time(fat_get16(entry.DIR_WrtDate), fat_get16(entry.DIR_WrtTime)), 0};
}

// The host file `put` reads: a regular file of less than 4 GiB, opened
// without blocking (a FIFO never hangs) and checked before anything is
// sent. The descriptor, or -1 with the reason.
int open_source(const std::string& host_file, struct stat* info, std::string* error) {
    int fd = open(host_file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = host_file + ": " +
                 (errno == EACCES ? std::string("permission denied: you may not read it")
                                  : std::strerror(errno));
        return -1;
    }
    std::string reason;
    if (fstat(fd, info) != 0) {
        reason = std::strerror(errno);
    } else if (S_ISDIR(info->st_mode)) {
        reason = "is a directory; put copies one file at a time";
    } else if (!S_ISREG(info->st_mode)) {
        reason =
            std::string("is ") + host_file_kind(info->st_mode) + "; put copies regular files only";
    } else if (static_cast<uint64_t>(info->st_size) > FAT_LARGEST_FILE) {
        reason = "is " + std::to_string(info->st_size) +
                 " bytes: a file on the drive holds less than 4 GiB (at most " +
                 std::to_string(FAT_LARGEST_FILE) + " bytes)";
    }
    if (!reason.empty()) {
        close(fd);
        *error = host_file + ": " + reason;
        return -1;
    }
    return fd;
}

// What stands on the drive under a name in the current directory.
enum class found { nothing, file, directory, unknown };

// Opens `name` to see what it is and leaves nothing open; a directory it
// enters is left again for `directories`.
found probe(const drive_session& session, const std::string& name,
            const std::vector<std::string>& directories, FatDirInfo* entry) {
    uint8_t status = session.chip().open(name);
    if (status == USB_INT_SUCCESS) {
        if (entry != nullptr && session.chip().read_entry(entry) != USB_INT_SUCCESS) {
            session.chip().close_file();
            return found::unknown;
        }
        session.chip().close_file();
        return found::file;
    }
    if (status == ERR_OPEN_DIR) {
        session.chip().enter(directories);
        return found::directory;
    }
    return status == ERR_MISS_FILE ? found::nothing : found::unknown;
}

// Opens the file `name` of the current directory and erases it.
uint8_t erase_file(const drive_session& session, const std::string& name) {
    uint8_t status = session.chip().open(name);
    return status == USB_INT_SUCCESS ? session.chip().erase() : status;
}

// Opens the file `name` and saves its entry with what `change` makes of it.
template <typename Change>
uint8_t change_entry(const drive_session& session, const std::string& name, Change change) {
    uint8_t status = session.chip().open(name);
    if (status != USB_INT_SUCCESS) {
        return status;
    }
    FatDirInfo entry{};
    status = session.chip().read_entry(&entry);
    if (status == USB_INT_SUCCESS) {
        change(&entry);
        status = session.chip().save_entry(entry);
    }
    uint8_t closed = session.chip().close_file();
    return status == USB_INT_SUCCESS ? closed : status;
}

// The partial copy goes again after a failure; when even that fails the
// user learns where it is.
std::string erase_partial(const drive_session& session, const std::string& partial) {
    session.chip().close_file();
    if (erase_file(session, partial) == USB_INT_SUCCESS) {
        return "";
    }
    return "; the partial copy " + partial + " is left: remove it with 'vantrel-host rm'";
}

// The bytes of the host file onto the open file on the drive, a round of
// one CMD_BYTE_WRITE at a time; a signal stops it between two rounds.
// USB_INT_SUCCESS when every byte was acknowledged; else the status, with
// `cause` the errno of a failed host read, or `signal` the signal.
uint8_t send_bytes(const drive_session& session, int fd, int* cause, int* signal) {
    std::string buffer(CH376_LARGEST_COUNT, '\0');
    unsigned long long total = 0;
    for (;;) {
        drive_slice(session);
        if ((*signal = host_signals_caught()) != 0) {
            return CH376_DRIVER_STOPPED;
        }
        ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *cause = errno;
            return CH376_DRIVER_STOPPED;
        }
        if (got == 0) {
            return USB_INT_SUCCESS;
        }
        total += static_cast<unsigned long long>(got);
        if (total > FAT_LARGEST_FILE) {
            *cause = EFBIG; // it grew while it was read
            return CH376_DRIVER_STOPPED;
        }
        uint8_t status =
            session.chip().write_all(std::string_view(buffer.data(), static_cast<size_t>(got)));
        if (status != USB_INT_SUCCESS) {
            return status;
        }
    }
}

} // namespace

bool drive_get(const drive_session& session, const std::string& name, const std::string& host_file,
               std::string* error) {
    std::string path = chip_driver_upper_case(name);
    std::vector<std::string> components = chip_driver_split_path(path);
    if (components.empty()) {
        *error = name + ": the root directory is no file; get copies files";
        return false;
    }
    if (!chip_driver_name_fits(components.back(), false)) {
        *error = name + ": " + client_result_text(CH376_DRIVER_BAD_NAME);
        return false;
    }
    std::string target;
    if (!get_target(host_file, components.back(), &target, error) || !drive_mount(session, error)) {
        return false;
    }
    uint8_t status = session.chip().open_path(path);
    if (status == ERR_OPEN_DIR) {
        *error = path + ": is a directory on the drive; get copies files";
        return false;
    }
    if (status != USB_INT_SUCCESS) {
        *error = drive_open_failure(session, path, components, status);
        return false;
    }
    FatDirInfo entry{};
    status = session.chip().read_entry(&entry);
    // Held before the new file exists, so that no signal leaves it behind.
    host_signals_hold();
    host_replacement out;
    int cause = status == USB_INT_SUCCESS ? host_replacement_open(&out, target) : 0;
    if (status != USB_INT_SUCCESS || cause != 0) {
        session.chip().close_file();
        *error = cause != 0 ? host_write_failure(target, cause)
                            : path + ": " + client_result_text(status);
        return false;
    }
    int signal = 0;
    status = session.chip().read_each([&session, &out, &cause, &signal](std::string_view bytes) {
        drive_slice(session);
        signal = host_signals_caught();
        cause = signal == 0 ? host_replacement_write(&out, bytes) : 0;
        return signal == 0 && cause == 0;
    });
    session.chip().close_file();
    if (status != USB_INT_SUCCESS) {
        host_replacement_discard(&out);
        if (signal != 0) {
            *error = "stopped by " + signal_words(signal) + ": " + target + " was left as it was";
        } else {
            *error = cause != 0 ? host_write_failure(target, cause)
                                : path + ": " + client_result_text(status);
        }
        return false;
    }
    struct timespec times[2];
    entry_times(entry, times);
    cause = host_replacement_commit(&out, times);
    if (cause != 0) {
        *error = host_write_failure(target, cause);
        return false;
    }
    return true;
}

bool drive_put(const drive_session& session, const std::string& host_file, const std::string& name,
               std::string* error) {
    struct stat source {};
    int fd = open_source(host_file, &source, error);
    if (fd < 0) {
        return false;
    }
    std::string path = chip_driver_upper_case(name.empty() ? drive_base_name(host_file) : name);
    std::vector<std::string> directories;
    std::string last;
    if (!drive_split(path, &directories, &last)) {
        close(fd);
        *error = (path.empty() ? host_file : path) + ": " +
                 client_result_text(CH376_DRIVER_BAD_NAME) +
                 (name.empty() ? "; give the drive's name after the host file" : "");
        return false;
    }
    std::string prefix = drive_joined(directories);
    prefix += prefix.empty() ? "" : "/";
    std::string partial = drive_put_temporary(last, false);
    std::string complete = drive_put_temporary(last, true);
    auto fail = [&](const std::string& reason) {
        if (fd >= 0) {
            close(fd);
        }
        *error = reason;
        return false;
    };
    if (!drive_mount(session, error) || !drive_enter(session, directories, path, error)) {
        return fail(*error);
    }

    // What is there already: the old file, and what an earlier put left.
    FatDirInfo old{};
    found there = probe(session, last, directories, &old);
    if (there == found::directory) {
        return fail(path + ": is a directory on the drive; name the file: put " + host_file + " " +
                    path + "/NAME");
    }
    if (probe(session, complete, directories, nullptr) != found::nothing) {
        return fail(path + ": " + prefix + complete +
                    " is there, the whole new copy of an earlier put that was killed before it "
                    "could take its name; keep it with 'vantrel-host mv " +
                    prefix + complete + " " + path + "' (after 'vantrel-host rm " + path +
                    "', if there is one), or drop it with 'vantrel-host rm " + prefix + complete +
                    "', then put again");
    }
    if (probe(session, partial, directories, nullptr) != found::nothing) {
        return fail(path + ": " + prefix + partial +
                    " is there, a partial copy of an earlier put that was killed while it "
                    "wrote (or a file of that name); drop it with 'vantrel-host rm " +
                    prefix + partial + "', then put again");
    }
    // The new copy needs room of its own: the old file goes only once it is
    // whole.
    unsigned long long free_bytes = 0;
    auto size = static_cast<unsigned long long>(source.st_size);
    if (drive_free_bytes(session, &free_bytes) && size > free_bytes) {
        return fail(path + ": drive full: the copy needs " + std::to_string(size) +
                    " bytes and the " + drive_label(session) + " has " +
                    std::to_string(free_bytes) + " free" +
                    (there == found::file && size <= free_bytes + fat_get32(old.DIR_FileSize)
                         ? " (the old " + last + " stays until the new copy is whole)"
                         : "") +
                    "; make room with 'vantrel-host rm'");
    }

    host_signals_hold();
    uint8_t status = session.chip().create(partial);
    if (status != USB_INT_SUCCESS) {
        return fail(drive_change_failure(session, path, directories, status));
    }
    int cause = 0;
    int signal = 0;
    status = send_bytes(session, fd, &cause, &signal);
    close(fd);
    fd = -1;
    if (status == USB_INT_SUCCESS) {
        status = session.chip().close_file(true);
    }
    if (status != USB_INT_SUCCESS) {
        std::string reason;
        unsigned long long left = 0;
        if (signal != 0) {
            reason = "stopped by " + signal_words(signal) + ": the drive was left as it was";
        } else if (cause != 0) {
            reason = host_file + ": " + std::strerror(cause) + "; the drive was left as it was";
        } else if (drive_free_bytes(session, &left) && left < DISK_SECTOR_SIZE) {
            reason = path + ": drive full: the " + std::string(drive_label(session)) +
                     " ran out of space while the copy was written; the drive was left as it was";
        } else {
            reason = path + ": the chip refused a write (" + client_result_name(status) +
                     "); the drive was left as it was";
        }
        return fail(reason + erase_partial(session, partial));
    }

    // Every byte is there: from here on the steps run to their end, a
    // signal or not. The whole copy takes its .NEW name, the host file's
    // dates and the old file's attributes.
    uint16_t access_date = 0;
    uint16_t write_date = 0;
    uint16_t write_time = 0;
    uint16_t unused_time = 0;
    drive_stamp_for_save(source.st_atim.tv_sec, &access_date, &unused_time);
    drive_stamp_for_save(source.st_mtim.tv_sec, &write_date, &write_time);
    status = change_entry(session, partial, [&](FatDirInfo* entry) {
        fat_put_short_name(entry, complete);
        drive_set_stamps(entry, access_date, write_date, write_time);
        if (there == found::file) {
            entry->DIR_Attr = static_cast<uint8_t>((entry->DIR_Attr & ~KEPT_ATTRIBUTES) |
                                                   (old.DIR_Attr & KEPT_ATTRIBUTES));
        }
    });
    if (status != USB_INT_SUCCESS) {
        *error = drive_change_failure(session, path, directories, status) +
                 "; the drive was left as it was" + erase_partial(session, partial);
        return false;
    }
    if (there == found::file) {
        status = erase_file(session, last);
        if (status != USB_INT_SUCCESS) {
            *error = drive_change_failure(session, path, directories, status) + "; " + path +
                     " was left as it was" + erase_partial(session, complete);
            return false;
        }
    }
    status = change_entry(session, complete, [&](FatDirInfo* entry) {
        fat_put_short_name(entry, last);
        drive_set_stamps(entry, access_date, write_date, write_time);
    });
    if (status != USB_INT_SUCCESS) {
        *error = drive_change_failure(session, path, directories, status) + "; the new copy is " +
                 prefix + complete + ": give it its name with 'vantrel-host mv " + prefix +
                 complete + " " + path + "'";
        return false;
    }
    return true;
}
