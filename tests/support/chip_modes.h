// The chip modes for suites that run their cases in each, from the modes'
// own list, and the name a case shows for its mode.
#pragma once

#include "controller/codes/ch376_chip_modes.h"
#include "tests/support/case_name.h"

#include <string>
#include <vector>

inline std::vector<ch376_chip_mode> every_chip_mode() {
    std::vector<ch376_chip_mode> modes;
    for (const ch376_chip_mode_info& row : CH376_CHIP_MODES) {
        modes.push_back(row.mode);
    }
    return modes;
}

inline std::string chip_mode_case_name(ch376_chip_mode mode) {
    return words_name(ch376_chip_mode_row(mode).name);
}
