// Open files and the disk size query.
//
// Every name is resolved beneath the mounted drive's root at the moment of use
// (dos_open.cpp, dos_walk.cpp): a lock or a file's path is a name to resolve,
// never trusted as it stands, so a directory swapped for a link that leads
// outside is not followed out of the drive. The process's working directory is
// never touched.
//
// Open files are C streams over a descriptor opened here, so that only regular
// files ever become files: the descriptor is opened without blocking and its
// type checked before a stream is made. A C stream needs a positioning call or a
// flush when it turns from output to input or back; the layer inserts one only
// when the direction changes. Files of 4 GiB or more, whose size the FAT size
// field cannot hold, never open, and no write makes a file reach that size.
#include "bridge/dos_host.h"
#include "bridge/dos_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Mode of a new file (rw-rw-rw-, less the creation mask), as fopen gives it.
constexpr mode_t NEW_FILE_MODE = 0666;
// Opening never waits (a FIFO without a writer), never makes a terminal the
// controlling one, and leaves no descriptor behind in a program the host runs.
constexpr int OPEN_FLAGS = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Sector counts travel as their low 32 bits.
constexpr uint64_t SECTOR_COUNT_MASK = 0xFFFFFFFFu;

// Errors of an open for writing after which the file may still be read: no
// write permission, an immutable file, a read-only file system, a running
// program's image.
bool write_refused(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// Opens `name` for reading and writing, or for reading alone when writing is
// refused, filling the record's two paths; -1 on failure with errno set.
int open_existing_descriptor(DOS_CONTEXT* context, const char* name, const char* base,
                             _DOS_FILE* file, bool* read_only) {
    *read_only = false;
    int fd = dos_open_beneath(context, base, name, O_RDWR | OPEN_FLAGS, 0, file->path, file->entry,
                              PATH_MAX);
    if (fd < 0 && write_refused(errno)) {
        fd = dos_open_beneath(context, base, name, O_RDONLY | OPEN_FLAGS, 0, file->path,
                              file->entry, PATH_MAX);
        *read_only = fd >= 0;
    }
    return fd;
}

// A regular file whose size a FAT entry can hold, its size in `*size`; else
// false, with errno telling a directory (EISDIR) from anything else.
bool is_fat_file_descriptor(int fd, off_t* size) {
    struct stat info;
    if (dos_fstat(fd, &info) != 0) {
        return false;
    }
    if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= FAT_LARGEST_FILE) {
        *size = info.st_size;
        return true;
    }
    errno = S_ISDIR(info.st_mode) ? EISDIR : S_ISREG(info.st_mode) ? EFBIG : EINVAL;
    return false;
}

// Releases what a failed open made; errno stays that of the failure.
_DOS_FILE* fail_open(_DOS_FILE* file, int fd) {
    int error = errno;
    if (fd >= 0) {
        dos_close(fd);
    }
    system_free_mem(file);
    errno = error;
    return nullptr;
}

// Wraps a descriptor that is open on a regular file of `size` bytes into a new
// _DOS_FILE whose path is already filled in; closes the descriptor and frees
// the record on failure.
_DOS_FILE* finish_open(_DOS_FILE* file, int fd, bool read_only, off_t size) {
    file->stream = dos_fdopen(fd, read_only ? "rb" : "rb+");
    if (file->stream == nullptr) {
        return fail_open(file, fd);
    }
    file->read_only = read_only;
    // A fresh stream may go either way. Counting it as written makes the first
    // read pay only for a flush of nothing, and the first write for nothing.
    file->last_was_write = true;
    file->position = -1;
    file->known_size = size;
    return file;
}

_DOS_FILE* new_file_record() {
    return system_new_record<_DOS_FILE>();
}

} // namespace

_DOS_FILE* system_file_open_existing(DOS_CONTEXT* context, const char* name, const char* base) {
    if (name == nullptr || name[0] == '\0') {
        return nullptr;
    }
    _DOS_FILE* file = new_file_record();
    if (file == nullptr) {
        return nullptr;
    }
    bool read_only = false;
    off_t size = 0;
    int fd = open_existing_descriptor(context, name, base, file, &read_only);
    if (fd < 0 || !is_fat_file_descriptor(fd, &size)) {
        return fail_open(file, fd);
    }
    return finish_open(file, fd, read_only, size);
}

_DOS_FILE* system_file_open_new(DOS_CONTEXT* context, const char* name, const char* base) {
    if (name == nullptr || name[0] == '\0') {
        return nullptr;
    }
    _DOS_FILE* file = new_file_record();
    if (file == nullptr) {
        return nullptr;
    }
    // Something that exists but is no regular file (a directory, FIFO, socket or
    // device) is never opened, let alone truncated, and neither is a file of
    // 4 GiB or more, which the emulated program cannot see: both are checked
    // on the open descriptor before the file is cut to nothing.
    int fd = dos_open_beneath(context, base, name, O_RDWR | O_CREAT | OPEN_FLAGS, NEW_FILE_MODE,
                              file->path, file->entry, sizeof file->path);
    off_t size = 0;
    if (fd < 0 || !is_fat_file_descriptor(fd, &size) || dos_ftruncate(fd, 0) != 0) {
        return fail_open(file, fd);
    }
    return finish_open(file, fd, false, 0);
}

bool system_file_close(DOS_CONTEXT*, _DOS_FILE* file) {
    if (file == nullptr) {
        return true;
    }
    // fclose pushes what the stream holds and closes the descriptor; either
    // failing means bytes acknowledged to the program may not be in the file.
    bool closed = file->stream == nullptr || dos_fclose(file->stream) == 0;
    system_free_mem(file);
    return closed;
}

int system_file_seek(DOS_CONTEXT*, _DOS_FILE* file, int offset) {
    if (file == nullptr || offset < 0) {
        return -1;
    }
    // A failed seek may have pushed part of what the stream held: where it
    // stands is asked anew.
    if (dos_fseek(file->stream, offset, SEEK_SET) != 0) {
        file->position = -1;
        return -1;
    }
    file->position = offset;
    return offset;
}

int system_file_read(DOS_CONTEXT*, _DOS_FILE* file, void* buffer, int count) {
    if (file == nullptr) {
        return -1;
    }
    if (buffer == nullptr || count <= 0) {
        return 0;
    }
    // Output followed by input needs a flush in between. Bytes that cannot
    // reach the file make the read fail: an empty read would pass for the end
    // of the file.
    if (file->last_was_write) {
        if (dos_fflush(file->stream) != 0) {
            file->position = -1;
            return -1;
        }
        file->last_was_write = false;
    }
    // End of file is not sticky: a file that grew since can be read on.
    clearerr(file->stream);
    size_t got = dos_fread(buffer, static_cast<size_t>(count), file->stream);
    // A read error is no end of file either, however many bytes came before it.
    if (got < static_cast<size_t>(count) && (ferror(file->stream) || !feof(file->stream))) {
        file->position = -1;
        return -1;
    }
    if (file->position >= 0) {
        file->position += static_cast<off_t>(got);
    }
    return static_cast<int>(got);
}

int system_file_write(DOS_CONTEXT*, _DOS_FILE* file, const void* data, int count) {
    if (file == nullptr) {
        return -1;
    }
    if (file->read_only || data == nullptr || count <= 0) {
        return 0;
    }
    // Input followed by output needs a positioning call in between; seeking by
    // nothing keeps the shared position.
    if (!file->last_was_write) {
        if (dos_fseek(file->stream, 0, SEEK_CUR) != 0) {
            file->position = -1;
            return 0;
        }
        file->last_was_write = true;
    }
    // Nothing is written that would make the file 4 GiB or more: a FAT size
    // field could not tell its size any more. The position is the one the
    // layer's own calls left; the host is asked only when they left none.
    if (file->position < 0) {
        file->position = dos_ftell(file->stream);
        if (file->position < 0) {
            file->position = -1;
            return 0;
        }
    }
    if (static_cast<uint64_t>(file->position) + static_cast<uint64_t>(count) > FAT_LARGEST_FILE) {
        return 0;
    }
    size_t written = dos_fwrite(data, static_cast<size_t>(count), file->stream);
    off_t end = file->position + static_cast<off_t>(written);
    if (end > file->known_size) {
        file->known_size = end;
    }
    // After a short write the stream's position is not known.
    file->position =
        written == static_cast<size_t>(count) ? file->position + static_cast<off_t>(written) : -1;
    return static_cast<int>(written);
}

bool system_file_flush(DOS_CONTEXT*, _DOS_FILE* file) {
    if (file == nullptr) {
        return false;
    }
    // After input there is nothing to push; flushing an input stream would only
    // move the descriptor.
    if (file->last_was_write && dos_fflush(file->stream) != 0) {
        file->position = -1;
        return false;
    }
    return true;
}

bool system_file_delete(DOS_CONTEXT* context, _DOS_FILE* file) {
    if (file == nullptr || file->stream == nullptr) {
        return false;
    }
    // The entry the file was opened by, not followed: a link goes as a link,
    // and a directory never goes in the file's place. It is removed in one
    // step with the check that it is the open file (dos_aside.cpp).
    struct stat opened;
    dos_place place;
    if (dos_fstat(fileno(file->stream), &opened) != 0 ||
        !dos_locate(context, nullptr, file->entry, false, &place)) {
        return false;
    }
    struct stat entry;
    bool removed = place.exists &&
                   dos_fstatat(place.folder, place.name, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                   !S_ISDIR(entry.st_mode) && dos_entry_leads_to(context, &place, &opened) &&
                   dos_remove_entry(context, &place, &entry, &opened);
    dos_place_release(&place);
    return removed;
}

bool system_file_size(DOS_CONTEXT* context, _DOS_FILE* file, uint32_t* size) {
    if (file == nullptr || size == nullptr) {
        return false;
    }
    // Bytes the stream still holds count as written; bytes that cannot reach
    // the file leave no size to tell.
    if (!system_file_flush(context, file)) {
        return false;
    }
    struct stat info;
    if (dos_fstat(fileno(file->stream), &info) != 0 ||
        static_cast<uint64_t>(info.st_size) > FAT_LARGEST_FILE) {
        return false;
    }
    *size = static_cast<uint32_t>(info.st_size);
    return true;
}

int system_get_file_size(DOS_CONTEXT* context, _DOS_FILE* file) {
    uint32_t size = 0;
    return system_file_size(context, file, &size) ? static_cast<int>(size) : -1;
}

bool system_file_position(DOS_CONTEXT*, _DOS_FILE* file, uint32_t* position) {
    if (file == nullptr || position == nullptr) {
        return false;
    }
    // The layer's own calls keep the position; the host is asked only when
    // they left none.
    off_t at = file->position >= 0 ? file->position : dos_ftell(file->stream);
    if (at < 0 || static_cast<uint64_t>(at) > FAT_LARGEST_FILE) {
        return false;
    }
    file->position = at;
    *position = static_cast<uint32_t>(at);
    return true;
}

bool system_file_truncate(DOS_CONTEXT* context, _DOS_FILE* file, uint32_t size) {
    if (file == nullptr || file->read_only) {
        return false;
    }
    uint32_t now = 0;
    uint32_t position = 0;
    if (!system_file_size(context, file, &now) || !system_file_position(context, file, &position)) {
        return false;
    }
    if (size >= now) {
        return true;
    }
    // Bytes the host added beyond what the handle knows of would go with the
    // cut, unseen by the chip: nothing is cut then.
    if (static_cast<off_t>(now) > file->known_size) {
        errno = EBUSY;
        return false;
    }
    // The stream's buffered bytes reached the file (system_file_size flushed
    // them); a seek afterwards keeps the stream and the descriptor in step.
    if (dos_ftruncate(fileno(file->stream), static_cast<off_t>(size)) != 0) {
        return false;
    }
    file->known_size = static_cast<off_t>(size);
    uint32_t target = position < size ? position : size;
    if (dos_fseek(file->stream, static_cast<off_t>(target), SEEK_SET) != 0) {
        file->position = -1;
        return false;
    }
    file->position = static_cast<off_t>(target);
    return true;
}

bool system_get_disk_info(DOS_CONTEXT* context, const char* lock, DiskQuery* query) {
    if (lock == nullptr || query == nullptr) {
        return false;
    }
    int fd = dos_open_beneath(context, nullptr, lock, DOS_FOLDER_FLAGS, 0, nullptr, nullptr, 0);
    if (fd < 0) {
        return false;
    }
    struct statvfs info;
    bool known = dos_fstatvfs(fd, &info) == 0;
    dos_close(fd);
    if (!known) {
        return false;
    }
    uint64_t block_size = static_cast<uint64_t>(info.f_bsize);
    uint64_t total = block_size * static_cast<uint64_t>(info.f_blocks) / DISK_SECTOR_SIZE;
    uint64_t available = block_size * static_cast<uint64_t>(info.f_bavail) / DISK_SECTOR_SIZE;
    fat_put32(query->total_sectors, static_cast<uint32_t>(total & SECTOR_COUNT_MASK));
    fat_put32(query->free_sectors, static_cast<uint32_t>(available & SECTOR_COUNT_MASK));
    query->fat_type = DISK_QUERY_FAT_TYPE;
    return true;
}
