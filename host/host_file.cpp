// Reading host files through stdio, block by block.
#include "host_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t HOST_FILE_BLOCK = 4096; // bytes read from a host file at a time

} // namespace

// Bytes already in `content` stay and count towards `limit`. The size is tested before each
// append, so the result can pass the limit by up to one block: with an empty `content` and a limit
// of 5000, a long file stops at 8192 bytes.
int host_file_read(const std::string& path, size_t limit, std::string* content) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        return errno;
    }
    char block[HOST_FILE_BLOCK];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0 && content->size() <= limit) {
        content->append(block, got);
    }
    bool failed = std::ferror(in) != 0;
    // Taken before fclose, which may overwrite errno.
    int cause = errno;
    std::fclose(in);
    if (!failed) {
        return 0;
    }
    // A failed read always counts as one, even without a cause to name.
    return cause != 0 ? cause : EIO;
}

int host_file_read_regular(const std::string& path, size_t limit, std::string* content) {
    content->clear();
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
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
        // A signal arrived before any byte was read, so nothing is lost by asking again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // Blocks appended before the failure remain in `content`; only an answer of 0 means it
            // is whole.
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
    // The negative answers are no errno values, so they must be handled before this.
    return std::strerror(cause);
}
