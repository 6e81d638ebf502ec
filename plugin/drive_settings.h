// What the plugin keeps for each of the board's drives: the tool type that
// holds its path, the path it takes when no tool type sets one, and its row in
// the settings view with that row's texts. One row each in PLUGIN_DRIVE_LIST,
// for each drive of CH376_DRIVE_LIST and in its order, the one home of these
// facts: the tool types, the settings view, vantrel-host, the fuzz sessions
// and the benchmarks take them from here.
//
// A row is X(drive, tool type, default path, row name, label, tool tip):
//   drive         the drive's token in CH376_DRIVE_LIST
//   tool type     the key of the tool type that keeps its path
//   default path  its path when no tool type sets one
//   row name      the view name of its row's label in the settings view
//                 (vantrel-host's --drive takes it too)
//   label         its row's label, STRING_label of the plugin's texts
//   tool tip      its chooser's tool tip, STRING_tool_tip of the texts
#pragma once

#include "controller/codes/ch376_drives.h"

#include <cstddef>
#include <iterator>

#define PLUGIN_DRIVE_LIST(X)                                                                       \
    X(sdcard, "SDCARDDRIVEPATH", "Share/", "sd", SD_LABEL, SD_TOOL_TIP)                            \
    X(usb, "USBDRIVEPATH", "/USB/", "usb", USB_LABEL, USB_TOOL_TIP)

struct plugin_drive {
    ch376_drive drive;
    const char* tool_type;
    const char* default_path;
    const char* row_name;
};

#define PLUGIN_DRIVE_ROW(drive, tool_type, default_path, row_name, ...)                            \
    {ch376_drive::drive, tool_type, default_path, row_name},
constexpr plugin_drive PLUGIN_DRIVES[] = {PLUGIN_DRIVE_LIST(PLUGIN_DRIVE_ROW)};
#undef PLUGIN_DRIVE_ROW

constexpr const plugin_drive& plugin_drive_row(ch376_drive drive) {
    return PLUGIN_DRIVES[static_cast<size_t>(drive)];
}

// A row for each drive of the chip, each at its drive's index.
constexpr bool plugin_drive_rows_in_place() {
    for (size_t at = 0; at < std::size(PLUGIN_DRIVES); ++at) {
        if (static_cast<size_t>(PLUGIN_DRIVES[at].drive) != at) {
            return false;
        }
    }
    return true;
}
static_assert(std::size(PLUGIN_DRIVES) == CH376_DRIVE_COUNT,
              "PLUGIN_DRIVE_LIST has a row for each drive of CH376_DRIVE_LIST");
static_assert(plugin_drive_rows_in_place(),
              "PLUGIN_DRIVE_LIST follows the order of CH376_DRIVE_LIST");
