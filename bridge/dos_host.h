// The host calls of the host file layer. Every call the layer makes to the
// host's file system goes through one of these, so that a test can make any of
// them fail (dos_fault_hook) and see that each failure ends in an error, never
// in a success with missing or wrong data.
//
// The layer has two paths to the host. DOS_LINUX_PATH, decided here and
// nowhere else, selects the Linux one: openat2() resolves a name beneath the
// drive's root in one call (RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS), O_PATH
// opens directories that are only resolved from, statx() tells birth times
// renameat2(RENAME_NOREPLACE) renames without replacing, fstatfs() tells a
// file system's kind and inotify tells the name index of a directory's
// changes. Without it (on
// Haiku, or on Linux built with VANTREL_POSIX_ONLY) every operation uses the
// POSIX calls alone: openat, fstatat, readlinkat, linkat, renameat and their
// kin. The walk from the root that resolves what openat2 cannot is the same
// on both paths, and never opens a link: a link is looked at with fstatat and
// read with readlinkat in its directory, and a directory is opened with
// O_DIRECTORY | O_NOFOLLOW, which refuses a link put in its place.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#if defined(__linux__) && !defined(VANTREL_POSIX_ONLY)
#define DOS_LINUX_PATH 1
#else
#define DOS_LINUX_PATH 0
#endif

#if DOS_LINUX_PATH
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <sys/syscall.h>

#include <linux/openat2.h>

// The system call number is the same on every architecture (the unified
// numbering from Linux 5.6 on); older C library headers lack the name.
#ifndef SYS_openat2
#define SYS_openat2 437
#endif
#endif

// A descriptor of a directory that names are resolved from or that is looked
// at, never one that is read: with O_PATH it needs no read permission. A link
// in the directory's place is refused, never followed.
#if DOS_LINUX_PATH
constexpr int DOS_FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int DOS_FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// The host calls a test can make fail, one name for each kind.
enum class dos_call : unsigned char {
    open,             // openat
    openat2,          // openat2 (the Linux path only)
    fdopen,           // fdopen, fdopendir
    fread,            // fread
    fwrite,           // fwrite
    fseek,            // fseek, ftell
    fflush,           // fflush
    fstat,            // fstat, fstatat, statx (the Linux path only)
    ftruncate,        // ftruncate
    rename,           // renameat
    chmod,            // fchmod, fchmodat
    utimens,          // futimens, utimensat
    readlink,         // readlinkat
    statvfs,          // fstatvfs
    readdir,          // readdir
    mkdir,            // mkdirat
    unlink,           // unlinkat
    getcwd,           // getcwd
    realpath,         // realpath
    link,             // linkat
    fclose,           // fclose
    close,            // close
    closedir,         // closedir
    rename_noreplace, // renameat2 with RENAME_NOREPLACE (the Linux path only)
    statfs,           // fstatfs (the Linux path only)
    notify,           // inotify_init1, inotify_add_watch, and reading its events
                      // (the Linux path only)
    count,
};

// When set, asked before every host call: a non-zero answer is the errno with
// which that call then fails, without reaching the host. Null in normal use.
using dos_fault_fn = int (*)(dos_call call);
inline dos_fault_fn dos_fault_hook = nullptr;

inline bool dos_fault(dos_call call) {
    if (dos_fault_hook == nullptr) {
        return false;
    }
    int error = dos_fault_hook(call);
    if (error == 0) {
        return false;
    }
    errno = error;
    return true;
}

inline int dos_openat(int folder, const char* name, int flags, mode_t mode = 0) {
    return dos_fault(dos_call::open) ? -1 : openat(folder, name, flags, mode);
}

#if DOS_LINUX_PATH
inline int dos_openat2(int folder, const char* name, const open_how* how) {
    if (dos_fault(dos_call::openat2)) {
        return -1;
    }
    return static_cast<int>(syscall(SYS_openat2, folder, name, how, sizeof *how));
}
#endif

inline FILE* dos_fdopen(int fd, const char* mode) {
    return dos_fault(dos_call::fdopen) ? nullptr : fdopen(fd, mode);
}

inline DIR* dos_fdopendir(int fd) {
    return dos_fault(dos_call::fdopen) ? nullptr : fdopendir(fd);
}

inline size_t dos_fread(void* buffer, size_t count, FILE* stream) {
    return dos_fault(dos_call::fread) ? 0 : fread(buffer, 1, count, stream);
}

inline size_t dos_fwrite(const void* data, size_t count, FILE* stream) {
    return dos_fault(dos_call::fwrite) ? 0 : fwrite(data, 1, count, stream);
}

inline int dos_fseek(FILE* stream, off_t offset, int whence) {
    return dos_fault(dos_call::fseek) ? -1 : fseeko(stream, offset, whence);
}

inline off_t dos_ftell(FILE* stream) {
    return dos_fault(dos_call::fseek) ? -1 : ftello(stream);
}

inline int dos_fflush(FILE* stream) {
    return dos_fault(dos_call::fflush) ? EOF : fflush(stream);
}

inline int dos_fstat(int fd, struct stat* status) {
    return dos_fault(dos_call::fstat) ? -1 : fstat(fd, status);
}

inline int dos_fstatat(int folder, const char* name, struct stat* status, int flags) {
    return dos_fault(dos_call::fstat) ? -1 : fstatat(folder, name, status, flags);
}

inline int dos_ftruncate(int fd, off_t length) {
    return dos_fault(dos_call::ftruncate) ? -1 : ftruncate(fd, length);
}

inline int dos_linkat(int from_folder, const char* from, int to_folder, const char* to) {
    return dos_fault(dos_call::link) ? -1 : linkat(from_folder, from, to_folder, to, 0);
}

inline int dos_renameat(int from_folder, const char* from, int to_folder, const char* to) {
    return dos_fault(dos_call::rename) ? -1 : renameat(from_folder, from, to_folder, to);
}

#if DOS_LINUX_PATH
inline int dos_renameat2(int from_folder, const char* from, int to_folder, const char* to,
                         unsigned flags) {
    return dos_fault(dos_call::rename_noreplace)
               ? -1
               : renameat2(from_folder, from, to_folder, to, flags);
}

inline int dos_statx(int folder, const char* name, int flags, unsigned mask, struct statx* status) {
    return dos_fault(dos_call::fstat) ? -1 : statx(folder, name, flags, mask, status);
}

inline int dos_fstatfs(int fd, struct statfs* info) {
    return dos_fault(dos_call::statfs) ? -1 : fstatfs(fd, info);
}

inline int dos_inotify_init() {
    return dos_fault(dos_call::notify) ? -1 : inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

inline int dos_inotify_add_watch(int fd, const char* path, uint32_t mask) {
    return dos_fault(dos_call::notify) ? -1 : inotify_add_watch(fd, path, mask);
}

inline ssize_t dos_read_events(int fd, void* buffer, size_t size) {
    return dos_fault(dos_call::notify) ? -1 : read(fd, buffer, size);
}

// A watch is given back whatever a test makes of the seam, as a close is.
inline int dos_inotify_rm_watch(int fd, int watch) {
    return inotify_rm_watch(fd, watch);
}
#endif

inline int dos_fchmod(int fd, mode_t mode) {
    return dos_fault(dos_call::chmod) ? -1 : fchmod(fd, mode);
}

inline int dos_fchmodat(int folder, const char* name, mode_t mode, int flags) {
    return dos_fault(dos_call::chmod) ? -1 : fchmodat(folder, name, mode, flags);
}

inline int dos_futimens(int fd, const timespec stamps[2]) {
    return dos_fault(dos_call::utimens) ? -1 : futimens(fd, stamps);
}

inline int dos_utimensat(int folder, const char* name, const timespec stamps[2], int flags) {
    return dos_fault(dos_call::utimens) ? -1 : utimensat(folder, name, stamps, flags);
}

inline ssize_t dos_readlinkat(int folder, const char* name, char* out, size_t size) {
    return dos_fault(dos_call::readlink) ? -1 : readlinkat(folder, name, out, size);
}

inline int dos_fstatvfs(int fd, struct statvfs* info) {
    return dos_fault(dos_call::statvfs) ? -1 : fstatvfs(fd, info);
}

inline struct dirent* dos_readdir(DIR* stream) {
    return dos_fault(dos_call::readdir) ? nullptr : readdir(stream);
}

inline int dos_mkdirat(int folder, const char* name, mode_t mode) {
    return dos_fault(dos_call::mkdir) ? -1 : mkdirat(folder, name, mode);
}

inline int dos_unlinkat(int folder, const char* name, int flags) {
    return dos_fault(dos_call::unlink) ? -1 : unlinkat(folder, name, flags);
}

inline char* dos_getcwd(char* out, size_t size) {
    return dos_fault(dos_call::getcwd) ? nullptr : getcwd(out, size);
}

// `out` holds PATH_MAX bytes.
inline char* dos_realpath(const char* name, char* out) {
    return dos_fault(dos_call::realpath) ? nullptr : realpath(name, out);
}

// A descriptor, stream or directory stream is released even when its close
// reports an error, as the host's calls release it: a failure injected here
// comes after the real close, so that no test leaks a descriptor.
inline int dos_close(int fd) {
    int result = close(fd);
    return dos_fault(dos_call::close) ? -1 : result;
}

inline int dos_fclose(FILE* stream) {
    int result = fclose(stream);
    return dos_fault(dos_call::fclose) ? EOF : result;
}

inline int dos_closedir(DIR* stream) {
    int result = closedir(stream);
    return dos_fault(dos_call::closedir) ? -1 : result;
}
