// libFuzzer target: every input is a session of host events (see
// fuzz_session.h) played against a fresh controller on a freshly laid out
// fixture drive. A session that reaches outside the drive, changes the
// working directory or leaves a descriptor open aborts: that is a finding,
// like any crash or sanitizer report.
#include "fuzz_session.h"

#include <cstdio>
#include <cstdlib>

namespace {

fuzz_fixture fixture;

void remove_fixture() { fuzz_fixture_teardown(&fixture); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fixture.inotify_fd = -1;
    if (!fuzz_fixture_setup(&fixture, getenv("VANTREL_FUZZ_DIR"))) {
        fprintf(stderr, "vantrel fuzz: cannot lay out the fixture drive\n");
        abort();
    }
    atexit(remove_fixture);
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
    return 0;
}
