// What every part of vantrel-host says its outcome with: the program's name,
// its exit statuses, a failure's line on standard error, and the check that
// standard output took everything.
#pragma once

#include <string>

constexpr char HOST_PROGRAM_NAME[] = "vantrel-host";
constexpr int HOST_EXIT_OK = 0;
constexpr int HOST_EXIT_ERROR = 1;
constexpr int HOST_EXIT_USAGE = 2;

// "vantrel-host: MESSAGE" on standard error.
void host_fail(const std::string& message);

// Standard output took everything it was given: a full disk or a closed
// file behind it is a failure like any other. False with the reason in
// `error`.
bool host_output_written(std::string* error);
