// The board's two I/O ports, as the emulated computer addresses them.
#pragma once

#include "ch376_codes.h"

#include <cstdint>

constexpr uint32_t PORT_DATA = CH376_DATA_PORT;
constexpr uint32_t PORT_COMMAND = CH376_COMMAND_PORT;
