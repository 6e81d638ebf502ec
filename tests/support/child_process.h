// A test body run in a forked child, optionally after dropping to the
// unprivileged uid and gid 65534: for permission behaviour that root would
// not see, and for limits and faults that must not reach the test process.
#pragma once

#include "tests/support/child_exit.h"

#include <functional>
#include <string>

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

constexpr uid_t NOBODY_ID = 65534;

// Runs `body` in a forked child, after dropping to uid and gid 65534 when
// `as_nobody` is set. The body reports a failure as a message; the result is
// that message, or a note when the child did not finish cleanly.
inline std::string run_in_child(bool as_nobody, const std::function<std::string()>& body) {
    int channel[2];
    if (pipe(channel) != 0) {
        return "pipe failed";
    }
    pid_t child = fork();
    if (child < 0) {
        return "fork failed";
    }
    if (child == 0) {
        close(channel[0]);
        std::string message;
        if (as_nobody &&
            (setgroups(0, nullptr) != 0 || setgid(NOBODY_ID) != 0 || setuid(NOBODY_ID) != 0)) {
            message = "could not drop to uid 65534";
        } else {
            message = body();
        }
        if (!message.empty() && write(channel[1], message.data(), message.size()) < 0) {
            child_exit(2);
        }
        child_exit(message.empty() ? 0 : 1);
    }
    close(channel[1]);
    std::string message;
    char part[256];
    ssize_t got;
    while ((got = read(channel[0], part, sizeof part)) > 0) {
        message.append(part, static_cast<size_t>(got));
    }
    close(channel[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        return "waitpid failed";
    }
    if (!WIFEXITED(status)) {
        return "the child did not exit: status " + std::to_string(status);
    }
    if (message.empty() && WEXITSTATUS(status) != 0) {
        return "the child exited with " + std::to_string(WEXITSTATUS(status));
    }
    return message;
}
