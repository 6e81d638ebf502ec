// Read-only looks at a drive's host directory: stat, access, statvfs and
// directory reads, nothing that changes it.
#include "host/drive/drive_look.h"

#include "controller/driver/chip_driver.h"
#include "host/system/host_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The name as a listing shows it: upper case, no dot at the end.
std::string listed_form(const std::string& name) {
    // The name is raised first and then loses at most one final dot, so "notes." and "NOTES" both
    // become "NOTES". Comparisons in look_host_path pass both sides through here, so neither form
    // counts as a different name.
    std::string shown = chip_driver_upper_case(name);
    if (!shown.empty() && shown.back() == '.') {
        shown.pop_back();
    }
    return shown;
}

std::string joined(const std::string& directory, const std::string& name) {
    // An empty directory yields the bare name, which stays relative instead of turning into an
    // absolute "/name". A directory that already ends in a slash gets no second one: "/USB/" and
    // "A.TXT" give "/USB/A.TXT".
    if (directory.empty() || directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

// Calls `each` with the name of every entry of the directory but "." and
// "..", as long as it answers true; false with errno when it cannot be read.
template <typename Each> bool for_each_entry(const std::string& directory, Each each) {
    DIR* folder = opendir(directory.c_str());
    if (folder == nullptr) {
        return false;
    }
    // readdir returns null both at the end and on a failure, and only errno tells them apart, so
    // it has to be zero before each call.
    errno = 0;
    while (const dirent* entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (!each(std::string(entry->d_name))) {
            break;
        }
        // The callback may make calls of its own that set errno, as look_open_refusal does; left
        // in place, that value would pass for a read failure at the end.
        errno = 0;
    }
    // closedir may overwrite errno, so the cause is kept across it; look_hidden_entries words its
    // error from that value.
    int cause = errno;
    closedir(folder);
    errno = cause;
    return cause == 0;
}

// True when `path`, all links followed, lies inside `root`.
bool inside(const std::string& root, const std::string& path) {
    // Both paths are resolved to absolute ones without links, in buffers that realpath allocates
    // and that are freed below. If either cannot be resolved, the answer is false.
    char* base = realpath(root.c_str(), nullptr);
    char* target = realpath(path.c_str(), nullptr);
    bool within = false;
    if (base != nullptr && target != nullptr) {
        // A shared prefix alone is not enough. With the base "/srv/usb", "/srv/usb2/a" matches 8
        // characters but goes on with '2', so it is outside, while "/srv/usb/a" goes on with '/'.
        // The last case covers a base of "/", which ends in the slash itself.
        size_t length = std::strlen(base);
        within = std::strncmp(base, target, length) == 0 &&
                 (target[length] == '/' || target[length] == '\0' ||
                  (length > 0 && base[length - 1] == '/'));
    }
    std::free(base);
    std::free(target);
    return within;
}

} // namespace

// Goes down one component at a time, each looked up in the host directory found so far. For DOCS
// below "/usb" where the host holds "docs", the exact look fails, the scan finds "docs", and the
// walk goes on from "/usb/docs". Without components the root itself is returned.
std::string look_host_path(const std::string& root, const std::vector<std::string>& components) {
    std::string path = root;
    for (const std::string& component : components) {
        std::string exact = joined(path, component);
        struct stat info;
        // lstat, not stat, so that a link leading nowhere still counts as found and
        // look_open_refusal can explain it.
        if (lstat(exact.c_str(), &info) == 0) {
            path = exact;
            continue;
        }
        std::string found;
        // The first fitting name in the directory's own order wins and ends the scan. A directory
        // that cannot be read leaves `found` empty, which gives the same empty result as a missing
        // entry.
        for_each_entry(path, [&](const std::string& name) {
            if (chip_driver_name_fits(name, false) && listed_form(name) == listed_form(component)) {
                found = name;
                return false;
            }
            return true;
        });
        if (found.empty()) {
            return std::string();
        }
        path = joined(path, found);
    }
    return path;
}

std::string look_relative_note(const std::string& root) {
    if (root.empty() || root[0] == '/') {
        return std::string();
    }
    // getcwd allocates the buffer here, hence the free below. If it fails, the note just leaves
    // the path out.
    char* here = getcwd(nullptr, 0);
    std::string note = std::string(" (relative to the working directory") +
                       (here != nullptr ? std::string(", ") + here : std::string()) + ")";
    std::free(here);
    return note;
}

std::string look_mount_refusal(const std::string& root) {
    if (root.empty()) {
        return "no directory is chosen for it";
    }
    // Built before the stat, because look_relative_note calls getcwd, which may change errno, and
    // the branches below choose their words by errno.
    std::string shown = root + look_relative_note(root);
    struct stat info;
    if (stat(root.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return "its directory " + shown + " does not exist";
        }
        if (errno == EACCES) {
            return "permission denied: its directory " + shown + " cannot be reached";
        }
        return "its directory " + shown + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return shown + " is not a directory";
    }
    // Opening the directory tests the read permission by use; the descriptor serves nothing else
    // and is closed at once. O_CLOEXEC keeps it from a program started meanwhile.
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno == EACCES ? "permission denied: its directory " + shown + " cannot be read"
                               : "its directory " + shown + ": " + std::strerror(errno);
    }
    close(fd);
    return std::string();
}

bool look_usable_directory(const std::string& directory, std::string* error) {
    struct stat info;
    // stat needs no permission on the directory itself, only search permission on the ones above
    // it, so EACCES here is put down to the parents.
    if (stat(directory.c_str(), &info) != 0) {
        *error = directory + ": " +
                 (errno == ENOENT ? std::string("no such directory")
                  : errno == EACCES
                      ? std::string("permission denied: you may not reach it (its parents' "
                                    "permissions on the host decide)")
                      : std::string(std::strerror(errno)));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *error = directory + ": not a directory (it is " +
                 (S_ISREG(info.st_mode) ? "a file" : host_file_kind(info.st_mode)) + ")";
        return false;
    }
    // Reading lists the names and searching reaches the entries, so both are required. AT_EACCESS
    // checks with the effective user and group, which later opens go by, instead of the real ones.
    if (faccessat(AT_FDCWD, directory.c_str(), R_OK | X_OK, AT_EACCESS) != 0) {
        *error = directory + ": " +
                 (errno == EACCES ? std::string("permission denied: you may not enter and read it, "
                                                "so the drive could not be mounted")
                                  : std::string(std::strerror(errno)));
        return false;
    }
    return true;
}

std::string look_change_refusal(const std::string& directory) {
    // look_host_path gives an empty path for a directory it did not find; there is nothing to
    // examine then, and the caller goes on to other causes.
    if (directory.empty()) {
        return std::string();
    }
    struct statvfs volume;
    // Asked before the permissions, so that a read-only mount is named as such. If statvfs fails,
    // the check below still runs.
    if (statvfs(directory.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
        return "the drive is read-only: " + directory + " lies on a file system mounted read-only";
    }
    // Adding, removing or renaming an entry needs write and search permission on the directory,
    // not on the entry. Errors other than the three named give an empty answer.
    if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        if (errno == EROFS) {
            return "the drive is read-only: " + directory + " lies on a read-only file system";
        }
        if (errno == EACCES || errno == EPERM) {
            return "permission denied: you may not change the host directory " + directory;
        }
    }
    return std::string();
}

bool look_free_bytes(const std::string& directory, unsigned long long* bytes) {
    struct statvfs volume;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // are 4096000 bytes. It is widened before the multiplication. On false, `bytes` is left as it
    // was.
    if (directory.empty() || statvfs(directory.c_str(), &volume) != 0) {
        return false;
    }
    *bytes = static_cast<unsigned long long>(volume.f_bavail) * volume.f_frsize;
    return true;
}

std::string look_open_refusal(const std::string& root, const std::string& path) {
    struct stat info;
    if (path.empty() || lstat(path.c_str(), &info) != 0) {
        return std::string();
    }
    if (S_ISLNK(info.st_mode)) {
        // This stat replaces the link's own data in `info` with its target's, so the type and size
        // checks below judge what the link leads to.
        if (stat(path.c_str(), &info) != 0) {
            return "the host entry " + path + " is a link that leads nowhere";
        }
        if (!inside(root, path)) {
            return "the host entry " + path + " is a link that leads out of the drive";
        }
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        return "the host entry " + path + " is " + host_file_kind(info.st_mode) +
               ", which the drive does not hold";
    }
    if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > FAT_LARGEST_FILE) {
        return "the host file " + path + " is 4 GiB or larger, more than a FAT entry holds";
    }
    // O_NONBLOCK keeps the open from waiting should a FIFO have taken the entry's place since the
    // check, and O_NOCTTY keeps a terminal from becoming the controlling one. Directories open
    // read-only too.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno == EACCES ? "permission denied: you may not read " + path +
                                     " (its permissions on the host decide)"
                               : path + ": " + std::strerror(errno);
    }
    close(fd);
    return std::string();
}

bool look_hidden_entries(const std::string& root, const std::string& directory,
                         const std::vector<std::string>& shown, look_hidden* hidden,
                         std::string* error) {
    *hidden = look_hidden{0, 0, {}};
    // A copy whose names are crossed off as they are met, so each shown name accounts for one host
    // entry. If "A.TXT" was shown and the host holds "a.txt" and "A.TXT", the first one read takes
    // it and the second is reported as hidden.
    std::vector<std::string> unmatched = shown;
    bool read = for_each_entry(directory, [&](const std::string& name) {
        if (!chip_driver_name_fits(name, false)) {
            ++hidden->unfit_names;
            hidden->entries.push_back(
                {name, "its name does not fit 8.3 (up to 8 characters, a dot and up to 3, no "
                       "blanks)"});
            return true;
        }
        std::string listed = listed_form(name);
        for (std::string& each : unmatched) {
            if (each == listed) {
                each.clear();
                return true;
            }
        }
        ++hidden->others;
        // The reason an open would give, without the path it begins with.
        std::string path = joined(directory, name);
        // Asked for entries that fit 8.3 but were not shown. Each ends up in `entries` and in one
        // of the two counters, so the counters add up to the size of `entries`.
        std::string reason = look_open_refusal(root, path);
        // "the host entry /usb/x is a link that leads nowhere" becomes "a link that leads
        // nowhere". Reasons worded otherwise, such as "permission denied: ...", match neither
        // prefix and stay whole.
        for (const char* kind : {"the host entry ", "the host file "}) {
            std::string prefix = kind + path + " is ";
            if (reason.compare(0, prefix.size(), prefix) == 0) {
                reason = reason.substr(prefix.size());
            }
        }
        if (reason.empty()) {
            reason = "its short name " + listed +
                     " is another host entry's, or its date is one the host cannot tell";
        }
        hidden->entries.push_back({name, reason});
        return true;
    });
    // errno still holds the cause that for_each_entry restored. Entries gathered before a failure
    // remain in `hidden`.
    if (!read) {
        *error = errno == EACCES
                     ? "permission denied: the host directory " + directory + " cannot be read"
                     : directory + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

long look_entry_count(const std::string& directory) {
    long count = 0;
    bool read = for_each_entry(directory, [&count](const std::string&) {
        ++count;
        return true;
    });
    // A count broken off by a read error is dropped, so -1 is never mixed up with a directory that
    // is empty, which gives 0.
    return read ? count : -1;
}
