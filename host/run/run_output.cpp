// A failure's line, and standard output's last word.
#include "host/run/run_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Prints failure lines on standard error and checks that standard output was flushed.
void host_fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", HOST_PROGRAM_NAME, message.c_str());
}

bool host_output_written(std::string* error) {
    // Cleared so that a failure known only from the stream's error flag gets no stale reason.
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return true;
    }
    *error = std::string("cannot write to standard output: ") +
             (errno != 0 ? std::strerror(errno) : "the write failed");
    return false;
}
