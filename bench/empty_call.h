// Empty functions with the shapes of the port entry points, compiled in their
// own translation unit and never inlined: the cost of one host call that does
// nothing, the baseline of a port access.
#pragma once

#include <cstdint>

void bench_empty_read(void* record, uint32_t port, uint8_t* value);
void bench_empty_write(void* record, uint32_t port, uint32_t value);
