// Host files read whole: the files 'put' copies onto the drive, the programs
// 'run' loads and the settings file. Callers word their own messages, so the
// reader hands back the cause of a failure as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The limit of a file that is read however large it is.
constexpr size_t HOST_FILE_NO_LIMIT = SIZE_MAX;

// Appends the file at `path` to `content`, to its end or until more than
// `limit` bytes have arrived (enough to tell that it is too large). 0 when it
// was read, else the errno of the open or of the read that failed.
int host_file_read(const std::string& path, size_t limit, std::string* content);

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
