// The board's two I/O ports, as the emulated computer addresses them.
#pragma once

#include <cstdint>

constexpr uint32_t PORT_DATA = 0xFE80;
constexpr uint32_t PORT_COMMAND = 0xFE81;
