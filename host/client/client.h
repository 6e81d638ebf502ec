// What the host program shows of the chip's answers: a directory entry's
// name and attributes, a status or a driver's result, and a chip mode, in
// words. The protocol itself is the chip driver's
// (controller/driver/chip_driver.h).
#pragma once

#include "bridge/fat/fat_format.h"
#include "controller/codes/ch376_chip_modes.h"
#include "controller/codes/ch376_codes.h"

#include <cstdint>
#include <string>

// "README.TXT", "DOCS", and "." for the all-blank name of a directory's own
// entry.
std::string client_display_name(const FatDirInfo& entry);
// Attribute letters in the order D R H S A V, '-' for a clear bit.
std::string client_attribute_text(uint8_t attributes);
// What a result means, in words, for messages, with the status's name:
// "no such file or directory (ERR_MISS_FILE)"; a byte the chip never posts
// shows in hex.
std::string client_result_text(uint8_t result);
// A status by its name and byte ("ERR_MISS_FILE, 42"), or its byte alone.
std::string client_result_name(uint8_t result);
// A chip mode as vantrel-host names it (--chip-mode and its messages): its
// name in lower case, "board" or "datasheet".
std::string client_chip_mode_word(const ch376_chip_mode_info& row);
