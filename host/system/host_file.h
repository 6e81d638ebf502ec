// Host files: read whole (the programs 'run' loads and the settings file),
// and written anew in one step (the files 'get' copies from the drive, the
// settings file). Callers word their own messages, so each step hands back
// the cause of a failure as it stands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct timespec;

// The file of that name in the directory of the running program (the name
// alone when that directory cannot be told).
std::string host_file_beside_program(const char* name);

// Answers of host_file_read_regular besides 0 and an errno.
constexpr int HOST_FILE_NOT_REGULAR = -1; // a device, FIFO or socket (a directory: EISDIR)
constexpr int HOST_FILE_TOO_LARGE = -2;   // more than `limit` bytes

// Replaces `content` with the regular file at `path` when it holds at most
// `limit` bytes. The file is opened without blocking and its type checked
// before anything is read, so a FIFO never blocks and a device never streams
// without end. 0 when it was read; else an errno or one of the answers above.
int host_file_read_regular(const std::string& path, size_t limit, std::string* content);
// The words for an answer of host_file_read_regular.
std::string host_file_reason(int cause);
// What a host entry is that is no regular file, for messages: "a
// directory", "a FIFO", "a device", "a socket", "a link".
const char* host_file_kind(unsigned mode);

// The file a path names: the path itself, or, while it is a symbolic link,
// where the link leads (a relative target counts from the link's directory),
// so that writing the target keeps the link. False with the reason in
// `error` when a link cannot be read or there are too many.
bool host_file_follow_links(const std::string& path, std::string* target, std::string* error);

// A host file written anew beside the file it replaces (or creates), which
// takes that file's place in one step once it is whole: a write that fails
// or stops half-way leaves the old file as it was and nothing beside it.
struct host_replacement {
    std::string target;    // the file to replace, links already followed
    std::string temporary; // TARGET.vantrel-XXXXXX while it is written
    int fd = -1;
};

// Creates the temporary beside `target`, with the mode the umask gives a
// new file, or the permissions of the regular file it replaces. 0, or the
// errno of the failure.
int host_replacement_open(host_replacement* file, const std::string& target);
// Appends the bytes. 0, or the errno of the failure.
int host_replacement_write(host_replacement* file, std::string_view bytes);
// Gives the file its access and modification times (when `times` is not
// null), brings its bytes to the disk, and moves it over the target. 0, or
// the errno of the failure, when the temporary is gone again.
int host_replacement_commit(host_replacement* file, const struct timespec* times);
// Removes the temporary: the target stays as it was.
void host_replacement_discard(host_replacement* file);
