// The host file layer's core: the context, memory helpers, directory locks,
// path composition and confinement, directory creation and removal, open files
// and the disk size query.
//
// Names are taken relative to a base lock by composing one path (base + "/" +
// name) and handing that to the system call, so the process's working directory
// is never touched. A canonical path is found component by component from the
// canonical base (system_resolve_path) instead of with realpath() of the whole
// path, which would look at every component from "/" again.
//
// Open files are C streams over a descriptor opened here, so that only regular
// files ever become files: the descriptor is opened without blocking and its
// type checked before a stream is made. A C stream needs a positioning call or a
// flush when it turns from output to input or back; the layer inserts one only
// when the direction changes.
#include "dos_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// mkdir mode of a new directory (rwxrwxr-x, less the creation mask).
constexpr mode_t DIRECTORY_MODE = 0775;
// Mode of a new file (rw-rw-rw-, less the creation mask), as fopen gives it.
constexpr mode_t NEW_FILE_MODE = 0666;
// Opening never waits (a FIFO without a writer), never makes a terminal the
// controlling one, and leaves no descriptor behind in a program the host runs.
constexpr int OPEN_FLAGS = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// The kernel's own limit on links followed while resolving one path.
constexpr int MAX_SYMBOLIC_LINKS = 40;
constexpr uint64_t SECTOR_SIZE = 512;
// Sector counts travel as their low 32 bits.
constexpr uint64_t SECTOR_COUNT_MASK = 0xFFFFFFFFu;

bool is_absolute(const char* name) {
    return name[0] == '/';
}

// Where the working-directory model would have failed at entering the base: it
// is gone, no longer a directory, or may not be searched. Looking up "." in it
// asks exactly that, in one call. Only needed for absolute names; a relative
// name composed with the base fails the same way by itself.
bool base_is_enterable(const char* base) {
    char probe[PATH_MAX];
    if (!dos_compose_path(".", base, probe, sizeof probe)) {
        return false;
    }
    struct stat info;
    return stat(probe, &info) == 0 && S_ISDIR(info.st_mode);
}

// The one path on which an operation acts: the name composed with the base,
// after the base has been checked where the name alone would not check it.
bool operation_path(const char* name, const char* base, char* out, size_t out_size) {
    if (name == nullptr) {
        return false;
    }
    if (base != nullptr && is_absolute(name) && !base_is_enterable(base)) {
        return false;
    }
    return dos_compose_path(name, base, out, out_size);
}

// A name that is one directory entry of its base: no separator, not "." or
// "..". Composed with a canonical base it is canonical itself unless the entry
// is a symbolic link.
bool is_single_entry(const char* name) {
    return strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Errors of an open for writing after which the file may still be read: no
// write permission, an immutable file, a read-only file system, a running
// program's image.
bool write_refused(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// Opens `path` for reading and writing, or for reading alone when writing is
// refused; -1 on failure with errno set.
int open_existing_descriptor(const char* path, int extra_flags, bool* read_only) {
    *read_only = false;
    int fd = open(path, O_RDWR | OPEN_FLAGS | extra_flags);
    if (fd < 0 && write_refused(errno)) {
        fd = open(path, O_RDONLY | OPEN_FLAGS | extra_flags);
        *read_only = fd >= 0;
    }
    return fd;
}

bool is_regular_descriptor(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Appends one component to the absolute path `path` of `length` characters.
bool append_component(char* path, size_t* length, const char* component, size_t component_length) {
    size_t separator = (*length == 1) ? 0 : 1; // "/" takes no second slash
    if (*length + separator + component_length + 1 > PATH_MAX) {
        return false;
    }
    if (separator != 0) {
        path[(*length)++] = '/';
    }
    memcpy(path + *length, component, component_length);
    *length += component_length;
    path[*length] = '\0';
    return true;
}

// Drops the last component of the absolute path; "/" stays "/".
void pop_component(char* path, size_t* length) {
    while (*length > 1 && path[*length - 1] != '/') {
        --*length;
    }
    if (*length > 1) {
        --*length; // the separator
    }
    path[*length] = '\0';
}

// Wraps a descriptor that is open on a regular file into a new _DOS_FILE whose
// path is already filled in; closes the descriptor and frees the record on
// failure.
_DOS_FILE* finish_open(_DOS_FILE* file, int fd, bool read_only) {
    file->stream = fdopen(fd, read_only ? "rb" : "rb+");
    if (file->stream == nullptr) {
        close(fd);
        system_free_mem(file);
        return nullptr;
    }
    file->read_only = read_only;
    // A fresh stream may go either way. Counting it as written makes the first
    // read pay only for a flush of nothing, and the first write for nothing.
    file->last_was_write = true;
    return file;
}

_DOS_FILE* new_file_record() {
    return system_new_record<_DOS_FILE>();
}

_DOS_FILE* fail_open(_DOS_FILE* file, int fd) {
    if (fd >= 0) {
        close(fd);
    }
    system_free_mem(file);
    return nullptr;
}

} // namespace

// --- Context and memory -------------------------------------------------------

// The context holds nothing, so there is nothing to set up or tear down.
bool system_init_context(DOS_CONTEXT*, void*) {
    return true;
}

void system_clean_context(DOS_CONTEXT*) {}

void* system_alloc_mem(int size) {
    if (size < 0) {
        return nullptr;
    }
    // malloc(0) may answer null; every caller treats null as exhaustion.
    return malloc(size > 0 ? static_cast<size_t>(size) : 1);
}

void system_free_mem(void* block) {
    free(block);
}

char* system_clone_string(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    size_t length = strlen(text);
    if (length >= static_cast<size_t>(INT_MAX)) {
        return nullptr;
    }
    auto* copy = static_cast<char*>(system_alloc_mem(static_cast<int>(length + 1)));
    if (copy != nullptr) {
        memcpy(copy, text, length + 1);
    }
    return copy;
}

// --- Paths --------------------------------------------------------------------

bool dos_compose_path(const char* name, const char* base, char* out, size_t out_size) {
    // An empty name names nothing, also not the base itself.
    if (name == nullptr || name[0] == '\0' || out == nullptr || out_size == 0) {
        return false;
    }
    size_t name_length = strlen(name);
    if (base == nullptr || is_absolute(name)) {
        if (name_length + 1 > out_size) {
            return false;
        }
        memcpy(out, name, name_length + 1);
        return true;
    }
    size_t base_length = strlen(base);
    // The root "/" (or any base that already ends in a slash) takes no second one.
    bool needs_separator = base_length == 0 || base[base_length - 1] != '/';
    size_t total = base_length + (needs_separator ? 1 : 0) + name_length;
    if (total + 1 > out_size) {
        return false;
    }
    memcpy(out, base, base_length);
    size_t at = base_length;
    if (needs_separator) {
        out[at++] = '/';
    }
    memcpy(out + at, name, name_length + 1);
    return true;
}

bool system_resolve_path(DOS_CONTEXT*, const char* name, const char* base, char* out,
                         size_t out_size) {
    if (name == nullptr || out == nullptr || out_size == 0) {
        return false;
    }
    // `resolved` is the canonical directory reached so far; `pending` the text
    // still to walk, from `at` on.
    char resolved[PATH_MAX];
    size_t resolved_length = 0;
    if (is_absolute(name)) {
        resolved[0] = '/';
        resolved[1] = '\0';
        resolved_length = 1;
    } else if (base != nullptr) {
        // Locks are canonical absolute paths; anything else is no base.
        resolved_length = strlen(base);
        if (!is_absolute(base) || resolved_length + 1 > sizeof resolved) {
            return false;
        }
        memcpy(resolved, base, resolved_length + 1);
        while (resolved_length > 1 && resolved[resolved_length - 1] == '/') {
            resolved[--resolved_length] = '\0';
        }
    } else {
        if (getcwd(resolved, sizeof resolved) == nullptr) {
            return false;
        }
        resolved_length = strlen(resolved);
    }

    char pending[PATH_MAX];
    size_t name_length = strlen(name);
    if (name_length + 1 > sizeof pending) {
        return false;
    }
    memcpy(pending, name, name_length + 1);
    size_t at = 0;
    int links_followed = 0;
    // Once a component does not exist, nothing below it can be a link: the rest
    // is resolved by its text alone.
    bool lexical = false;

    while (pending[at] != '\0') {
        while (pending[at] == '/') {
            ++at;
        }
        if (pending[at] == '\0') {
            break;
        }
        const char* component = pending + at;
        size_t component_length = strcspn(component, "/");
        size_t next = at + component_length;
        if (component_length == 1 && component[0] == '.') {
            at = next;
            continue;
        }
        if (component_length == 2 && component[0] == '.' && component[1] == '.') {
            pop_component(resolved, &resolved_length);
            at = next;
            continue;
        }
        size_t parent_length = resolved_length;
        if (!append_component(resolved, &resolved_length, component, component_length)) {
            return false;
        }
        if (lexical) {
            at = next;
            continue;
        }
        struct stat info;
        if (lstat(resolved, &info) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) {
                return false;
            }
            lexical = true;
            at = next;
            continue;
        }
        if (!S_ISLNK(info.st_mode)) {
            at = next;
            continue;
        }
        if (++links_followed > MAX_SYMBOLIC_LINKS) {
            return false;
        }
        char target[PATH_MAX];
        ssize_t target_length = readlink(resolved, target, sizeof target);
        if (target_length <= 0 || static_cast<size_t>(target_length) >= sizeof target) {
            return false;
        }
        // The target text takes the link's place in front of what is left.
        size_t rest_length = strlen(pending + next);
        if (static_cast<size_t>(target_length) + rest_length + 1 > sizeof pending) {
            return false;
        }
        memmove(pending + target_length, pending + next, rest_length + 1);
        memcpy(pending, target, static_cast<size_t>(target_length));
        at = 0;
        // A relative target is taken from the link's directory, an absolute one
        // from the root.
        if (target[0] == '/') {
            resolved[0] = '/';
            resolved[1] = '\0';
            resolved_length = 1;
        } else {
            resolved_length = parent_length;
            resolved[resolved_length] = '\0';
        }
    }

    if (resolved_length + 1 > out_size) {
        return false;
    }
    memcpy(out, resolved, resolved_length + 1);
    return true;
}

bool system_path_is_within(DOS_CONTEXT*, const char* path, const char* root) {
    if (path == nullptr || root == nullptr || root[0] == '\0') {
        return false;
    }
    size_t root_length = strlen(root);
    while (root_length > 1 && root[root_length - 1] == '/') {
        --root_length;
    }
    if (root_length == 1 && root[0] == '/') {
        return is_absolute(path);
    }
    return strncmp(path, root, root_length) == 0 &&
           (path[root_length] == '\0' || path[root_length] == '/');
}

// --- Directory locks ----------------------------------------------------------

char* system_obtain_directory_lock(DOS_CONTEXT* context, const char* name, const char* base) {
    char path[PATH_MAX];
    if (!operation_path(name, base, path, sizeof path)) {
        return nullptr;
    }
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) {
        return nullptr;
    }
    char canonical[PATH_MAX];
    if (!system_resolve_path(context, name, base, canonical, sizeof canonical)) {
        return nullptr;
    }
    return system_clone_directory_lock(context, canonical);
}

// Every lock is made by this copy and released by the call below.
void system_release_directory_lock(DOS_CONTEXT*, char* lock) {
    free(lock);
}

char* system_clone_directory_lock(DOS_CONTEXT*, const char* lock) {
    return lock != nullptr ? strdup(lock) : nullptr;
}

bool system_is_root_dir(DOS_CONTEXT*, const char* lock, const char* root) {
    return lock != nullptr && root != nullptr && strcmp(lock, root) == 0;
}

char* system_create_directory(DOS_CONTEXT* context, const char* name, const char* base) {
    char path[PATH_MAX];
    if (!operation_path(name, base, path, sizeof path)) {
        return nullptr;
    }
    // The lock is worked out before the directory exists, so that a failure to
    // find it leaves nothing behind.
    char canonical[PATH_MAX];
    if (!system_resolve_path(context, name, base, canonical, sizeof canonical)) {
        return nullptr;
    }
    if (mkdir(path, DIRECTORY_MODE) != 0) {
        return nullptr;
    }
    char* lock = system_clone_directory_lock(context, canonical);
    if (lock == nullptr) {
        rmdir(path);
    }
    return lock;
}

bool system_directory_delete(DOS_CONTEXT* context, char* lock) {
    if (lock == nullptr || rmdir(lock) != 0) {
        return false;
    }
    system_release_directory_lock(context, lock);
    return true;
}

// --- Files --------------------------------------------------------------------

_DOS_FILE* system_file_open_existing(DOS_CONTEXT* context, const char* name, const char* base) {
    if (name == nullptr) {
        return nullptr;
    }
    _DOS_FILE* file = new_file_record();
    if (file == nullptr) {
        return nullptr;
    }
    bool read_only = false;
    // The usual case, a plain entry of the base that is no link, needs nothing
    // but the open: the composed path is then the canonical one.
    if (base != nullptr && is_single_entry(name)) {
        if (!dos_compose_path(name, base, file->path, sizeof file->path)) {
            return fail_open(file, -1);
        }
        int fd = open_existing_descriptor(file->path, O_NOFOLLOW, &read_only);
        if (fd >= 0) {
            if (!is_regular_descriptor(fd)) {
                return fail_open(file, fd);
            }
            return finish_open(file, fd, read_only);
        }
        // O_NOFOLLOW refuses a link with ELOOP (EMLINK on some systems); the
        // general way below follows it.
        if (errno != ELOOP && errno != EMLINK) {
            return fail_open(file, -1);
        }
    }
    char path[PATH_MAX];
    if (!operation_path(name, base, path, sizeof path)) {
        return fail_open(file, -1);
    }
    int fd = open_existing_descriptor(path, 0, &read_only);
    if (fd < 0 || !is_regular_descriptor(fd)) {
        return fail_open(file, fd);
    }
    // Without a canonical path the file could be neither deleted nor updated.
    if (!system_resolve_path(context, name, base, file->path, sizeof file->path)) {
        return fail_open(file, fd);
    }
    return finish_open(file, fd, read_only);
}

_DOS_FILE* system_file_open_new(DOS_CONTEXT* context, const char* name, const char* base) {
    char path[PATH_MAX];
    if (!operation_path(name, base, path, sizeof path)) {
        return nullptr;
    }
    // Something that exists but is no regular file (a directory, FIFO, socket or
    // device) is never opened, let alone truncated.
    struct stat info;
    if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
        return nullptr;
    }
    _DOS_FILE* file = new_file_record();
    if (file == nullptr) {
        return nullptr;
    }
    // Resolved before the file is created, so that a failure creates nothing.
    if (!system_resolve_path(context, name, base, file->path, sizeof file->path)) {
        return fail_open(file, -1);
    }
    int fd = open(path, O_RDWR | O_CREAT | OPEN_FLAGS, NEW_FILE_MODE);
    // The type is checked again on the open descriptor, in case the entry
    // changed since the look above; only then is the file truncated.
    if (fd < 0 || !is_regular_descriptor(fd) || ftruncate(fd, 0) != 0) {
        return fail_open(file, fd);
    }
    return finish_open(file, fd, false);
}

void system_file_close(DOS_CONTEXT*, _DOS_FILE* file) {
    if (file == nullptr) {
        return;
    }
    if (file->stream != nullptr) {
        fclose(file->stream);
    }
    system_free_mem(file);
}

int system_file_seek(DOS_CONTEXT*, _DOS_FILE* file, int offset) {
    if (file == nullptr || offset < 0) {
        return -1;
    }
    if (fseek(file->stream, offset, SEEK_SET) != 0) {
        return -1;
    }
    long position = ftell(file->stream);
    if (position < 0 || position > INT_MAX) {
        return -1;
    }
    return static_cast<int>(position);
}

int system_file_read(DOS_CONTEXT*, _DOS_FILE* file, void* buffer, int count) {
    if (file == nullptr) {
        return -1;
    }
    if (buffer == nullptr || count <= 0) {
        return 0;
    }
    // Output followed by input needs a flush in between.
    if (file->last_was_write) {
        if (fflush(file->stream) != 0) {
            return 0;
        }
        file->last_was_write = false;
    }
    // End of file is not sticky: a file that grew since can be read on.
    clearerr(file->stream);
    return static_cast<int>(fread(buffer, 1, static_cast<size_t>(count), file->stream));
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
        if (fseek(file->stream, 0, SEEK_CUR) != 0) {
            return 0;
        }
        file->last_was_write = true;
    }
    return static_cast<int>(fwrite(data, 1, static_cast<size_t>(count), file->stream));
}

bool system_file_flush(DOS_CONTEXT*, _DOS_FILE* file) {
    if (file == nullptr) {
        return false;
    }
    // After input there is nothing to push; flushing an input stream would only
    // move the descriptor.
    return !file->last_was_write || fflush(file->stream) == 0;
}

bool system_file_delete(DOS_CONTEXT*, _DOS_FILE* file) {
    // unlink, not remove: whatever took the name meanwhile, a directory is never
    // removed in the file's place.
    return file != nullptr && unlink(file->path) == 0;
}

int system_get_file_size(DOS_CONTEXT* context, _DOS_FILE* file) {
    if (file == nullptr) {
        return -1;
    }
    // Bytes the stream still holds count as written.
    system_file_flush(context, file);
    struct stat info;
    if (fstat(fileno(file->stream), &info) != 0) {
        return -1;
    }
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(info.st_size)));
}

bool system_get_disk_info(DOS_CONTEXT*, const char* lock, DiskQuery* query) {
    if (lock == nullptr || query == nullptr) {
        return false;
    }
    struct statvfs info;
    if (statvfs(lock, &info) != 0) {
        return false;
    }
    uint64_t block_size = static_cast<uint64_t>(info.f_bsize);
    uint64_t total = block_size * static_cast<uint64_t>(info.f_blocks) / SECTOR_SIZE;
    uint64_t available = block_size * static_cast<uint64_t>(info.f_bavail) / SECTOR_SIZE;
    fat_put32(query->total_sectors, static_cast<uint32_t>(total & SECTOR_COUNT_MASK));
    fat_put32(query->free_sectors, static_cast<uint32_t>(available & SECTOR_COUNT_MASK));
    query->fat_type = DISK_QUERY_FAT_TYPE;
    return true;
}
