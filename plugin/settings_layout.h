// The settings view as the plugin lays it out and a host finds its way in it:
// a box of that view name holding a grid, each drive's row (in the order of
// CH376_DRIVES) with the drive's label in the first column, its view named by
// the drive's row name of PLUGIN_DRIVE_LIST, which translations never change,
// and the drive's directory chooser in the second.
#pragma once

#include "controller/codes/ch376_drives.h"

#include <cstdint>

constexpr const char SETTINGS_VIEW_NAME[] = "vantrel settings";
constexpr int32_t SETTINGS_LABEL_COLUMN = 0;
constexpr int32_t SETTINGS_CHOOSER_COLUMN = 1;

// The grid row of a drive.
constexpr int32_t settings_row_of(ch376_drive drive) {
    return static_cast<int32_t>(drive);
}
