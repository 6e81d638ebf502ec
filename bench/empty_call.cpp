/*
 * Gives port-access timings empty callees; a read leaves `*value` untouched.
 */
#include "empty_call.h"

__attribute__((noinline)) void bench_empty_read(void*, uint32_t, uint8_t*) {}

__attribute__((noinline)) void bench_empty_write(void*, uint32_t, uint32_t) {}
