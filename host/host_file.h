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
