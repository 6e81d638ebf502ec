// Reading host files through stdio, block by block.
#include "host/system/host_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t HOST_FILE_BLOCK = 4096; // bytes read from a host file at a time
// The most links followed to find the file a path names.
constexpr int LINK_LIMIT = 40;
// A new file's permissions before the umask takes its share.
constexpr mode_t NEW_FILE_MODE = 0666;
// Permission bits with set-user-ID, set-group-ID and sticky; the mask strips the file type that
// st_mode also holds.
constexpr mode_t PERMISSION_BITS = 07777;
constexpr char TEMPORARY_SUFFIX[] = ".vantrel-";
constexpr char TEMPORARY_LETTERS[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t TEMPORARY_RANDOM = 6;
constexpr int TEMPORARY_TRIES = 100;

// A name beside `target` that nothing holds yet, created and opened for
// writing with `mode` (the umask applies); the descriptor, or -1 with errno.
int create_beside(const std::string& target, mode_t mode, std::string* temporary) {
    std::random_device seed;
    std::minstd_rand random(seed());
    // The range is inclusive and sizeof counts the closing NUL: 62 letters give 63, so the last
    // index is 61, the '9'.
    std::uniform_int_distribution<size_t> letter(0, sizeof TEMPORARY_LETTERS - 2);
    for (int tries = 0; tries < TEMPORARY_TRIES; ++tries) {
        *temporary = target + TEMPORARY_SUFFIX;
        for (size_t i = 0; i < TEMPORARY_RANDOM; ++i) {
            *temporary += TEMPORARY_LETTERS[letter(random)];
        }
        // O_EXCL makes the open fail on a name already taken, even by a dangling link, so no
        // existing file is opened or cut short. Staying in the target's directory keeps both names
        // on one file system, which rename needs.
        int fd =
            open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a taken name is worth another draw; a missing directory or a refused permission
        // would fail the same way each time.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

} // namespace

std::string host_file_beside_program(const char* name) {
    std::error_code failure;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) {
        // The bare name is then looked up from the working directory.
        return name;
    }
    return (self.parent_path() / name).string();
}

// Use `content` only after a 0: a read that fails half-way, or a file that outgrows the limit,
// leaves the blocks read so far in it.
int host_file_read_regular(const std::string& path, size_t limit, std::string* content) {
    content->clear();
    // O_NOCTTY keeps a terminal opened by mistake from becoming the controlling one.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        // errno is saved first, since close may overwrite it.
        int cause = errno;
        close(fd);
        return cause;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return S_ISDIR(info.st_mode) ? EISDIR : HOST_FILE_NOT_REGULAR;
    }
    if (static_cast<unsigned long long>(info.st_size) > limit) {
        close(fd);
        return HOST_FILE_TOO_LARGE;
    }
    char block[HOST_FILE_BLOCK];
    for (;;) {
        ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            int cause = errno;
            close(fd);
            return cause;
        }
        if (got == 0) {
            break;
        }
        // The file may have grown since its size was looked at.
        if (content->size() + static_cast<size_t>(got) > limit) {
            close(fd);
            return HOST_FILE_TOO_LARGE;
        }
        content->append(block, static_cast<size_t>(got));
    }
    close(fd);
    return 0;
}

// Expects the st_mode of an entry already known not to be regular: a regular file would reach the
// default as well.
const char* host_file_kind(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFDIR:
        return "a directory";
    case S_IFIFO:
        return "a FIFO";
    case S_IFCHR:
    case S_IFBLK:
        return "a device";
    case S_IFSOCK:
        return "a socket";
    case S_IFLNK:
        return "a link";
    default:
        return "no regular file";
    }
}

// The negative answers are sorted out before strerror, which knows only errno values.
std::string host_file_reason(int cause) {
    if (cause == HOST_FILE_NOT_REGULAR) {
        return "not a regular file (a device, FIFO or socket)";
    }
    if (cause == EISDIR) {
        return "is a directory";
    }
    if (cause == HOST_FILE_TOO_LARGE) {
        return "too large";
    }
    return std::strerror(cause);
}

bool host_file_follow_links(const std::string& path, std::string* target, std::string* error) {
    *target = path;
    // The last round only checks where the 40th link led: a chain of 40 links passes, one of 41
    // fails, and a loop of links ends here too.
    for (int links = 0; links <= LINK_LIMIT; ++links) {
        struct stat info;
        // A failing lstat also counts as the end of the chain, so a path or link target that does
        // not exist yet can still be created.
        if (lstat(target->c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return true;
        }
        std::error_code failure;
        std::filesystem::path next = std::filesystem::read_symlink(*target, failure);
        if (failure) {
            *error = *target + ": cannot follow the link: " + failure.message();
            return false;
        }
        if (next.is_relative()) {
            // For example, /a/b/settings leading to ../c/s becomes /a/b/../c/s; the dots are left
            // for the system to resolve.
            next = std::filesystem::path(*target).parent_path() / next;
        }
        *target = next.string();
    }
    *error = path + ": too many links to follow";
    return false;
}

int host_replacement_open(host_replacement* file, const std::string& target) {
    file->target = target;
    file->temporary.clear();
    // A file that is replaced keeps its permissions, as one written in place
    // would; a new one gets what the umask leaves of 0666.
    struct stat old;
    bool replaces = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    file->fd = create_beside(target, NEW_FILE_MODE, &file->temporary);
    if (file->fd < 0) {
        int cause = errno;
        // create_beside leaves the last name it tried here; kept, it would let a later discard
        // unlink a file that belongs to someone else.
        file->temporary.clear();
        return cause;
    }
    // The umask does not touch fchmod: with umask 022 the new file starts as 0644, and an old mode
    // of 0664 is restored in full.
    if (replaces && fchmod(file->fd, old.st_mode & PERMISSION_BITS) != 0) {
        int cause = errno;
        host_replacement_discard(file);
        return cause;
    }
    return 0;
}

// write may take fewer bytes than offered, so the rest is offered again: of 10000 bytes with 4096
// taken, 5904 remain. A failure leaves the temporary open and in place, for the caller to discard.
int host_replacement_write(host_replacement* file, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = write(file->fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands for it, and the loop cannot spin
            // without progress.
            return written < 0 ? errno : EIO;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

// The first failure is the one reported; the later steps are skipped, except the close, which is
// always done.
int host_replacement_commit(host_replacement* file, const struct timespec* times) {
    int cause = 0;
    // The times are set after the last write, which would change them again, and before fsync, so
    // that they are flushed too.
    if (times != nullptr && futimens(file->fd, times) != 0) {
        cause = errno;
    }
    // The bytes reach the disk before the name does, so that a crash leaves
    // the old file or the whole new one.
    if (cause == 0 && fsync(file->fd) != 0) {
        cause = errno;
    }
    if (close(file->fd) != 0 && cause == 0) {
        cause = errno;
    }
    // The descriptor is given up even when close failed, so that discard does not close its number
    // a second time.
    file->fd = -1;
    if (cause == 0 && rename(file->temporary.c_str(), file->target.c_str()) != 0) {
        cause = errno;
    }
    if (cause != 0) {
        host_replacement_discard(file);
        return cause;
    }
    // The temporary name no longer exists, so a discard after this has nothing to remove.
    file->temporary.clear();
    return 0;
}

// Does nothing after a commit, a failed open or an earlier discard, because each of them leaves fd
// at -1 and the name empty.
void host_replacement_discard(host_replacement* file) {
    if (file->fd >= 0) {
        close(file->fd);
        file->fd = -1;
    }
    if (!file->temporary.empty()) {
        unlink(file->temporary.c_str());
        file->temporary.clear();
    }
}
