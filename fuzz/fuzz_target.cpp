// libFuzzer target: every input is a session of host events (see
// fuzz_session.h) played against a fresh controller on a freshly laid out
// fixture drive. A session that reaches outside the drive, changes the
// working directory or leaves a descriptor open aborts: that is a finding,
// like any crash or sanitizer report.
#include "fuzz/fuzz_session.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

fuzz_fixture fixture;
// libFuzzer's own working directory: sessions run in the fixture's base, and
// the fuzzer's relative paths (corpus, logs) must keep meaning what they did.
char fuzzer_directory[PATH_MAX];

void leave_fixture() {
    if (chdir(fuzzer_directory) != 0) {
        fprintf(stderr, "vantrel fuzz: cannot return to %s\n", fuzzer_directory);
        abort();
    }
}

void remove_fixture() {
    fuzz_fixture_teardown(&fixture);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fixture.inotify_fd = -1;
    if (getcwd(fuzzer_directory, sizeof fuzzer_directory) == nullptr) {
        fprintf(stderr, "vantrel fuzz: cannot read the working directory\n");
        abort();
    }
    if (!fuzz_fixture_setup(&fixture, getenv("VANTREL_FUZZ_DIR"))) {
        fprintf(stderr, "vantrel fuzz: cannot lay out the fixture drive\n");
        abort();
    }
    // The settings view prints a line for every USB path choice; the fuzzer's
    // log has no use for them. Standard output stays open on /dev/null, so
    // that no file the plugin opens can take its descriptor.
    int null_output = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_output < 0 || dup2(null_output, STDOUT_FILENO) < 0) {
        fprintf(stderr, "vantrel fuzz: cannot silence standard output\n");
        abort();
    }
    close(null_output);
    atexit(remove_fixture);
    leave_fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz_fixture_restore(&fixture)) {
        fprintf(stderr, "vantrel fuzz: cannot restore the fixture drive\n");
        abort();
    }
    std::string violation = fuzz_run_session(&fixture, data, size);
    if (!violation.empty()) {
        fprintf(stderr, "vantrel fuzz: %s\n", violation.c_str());
        abort();
    }
    leave_fixture();
    return 0;
}
