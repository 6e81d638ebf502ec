// Reading host files through stdio, block by block.
#include "host_file.h"

#include <cerrno>
#include <cstdio>

namespace {

constexpr size_t HOST_FILE_BLOCK = 4096; // bytes read from a host file at a time

} // namespace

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
    int cause = errno;
    std::fclose(in);
    if (!failed) {
        return 0;
    }
    // A failed read always counts as one, even without a cause to name.
    return cause != 0 ? cause : EIO;
}
