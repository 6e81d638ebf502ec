// The end of a forked test child. _exit skips the handlers that run at a normal
// exit, among them the one that writes a coverage build's profile: a child
// that ends here writes it first, so that what the child ran counts.
#pragma once

#include <unistd.h>

#ifdef VANTREL_COVERAGE
extern "C" int __llvm_profile_write_file(void);
#endif

[[noreturn]] inline void child_exit(int status) {
#ifdef VANTREL_COVERAGE
    __llvm_profile_write_file();
#endif
    _exit(status);
}
