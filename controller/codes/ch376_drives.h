// The board's two drives, the host directories that stand for the chip's two
// media: one row each in CH376_DRIVE_LIST, the one home of everything that
// tells them apart. The chip's record and its mount, the plugin's tool types
// and settings view, and the host program all take a drive's facts from its
// row; code that handles drives loops over CH376_DRIVES instead of naming
// the two.
//
// A row is X(drive, name, mode, initial path, tool type, default path, row
// name, label, tool tip):
//   drive         the drive's token: ch376_drive::drive, and the record's
//                 drive_drive_path field
//   name          the drive as messages name it
//   mode          the CMD_SET_USB_MODE mode that selects it
//   initial path  the path a chip holds until it is handed one
//   tool type     the key of the tool type that keeps its path
//   default path  its path when no tool type sets one
//   row name      the view name of its row's label in the settings view
//   label         its row's label, STRING_label of the plugin's texts
//   tool tip      its chooser's tool tip, STRING_tool_tip of the texts
#pragma once

#include "controller/codes/ch376_values.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

#define CH376_DRIVE_LIST(X)                                                                        \
    X(sdcard, "SD card", USB_MODE_SDCARD, "ch376_sdcard_drive/", "SDCARDDRIVEPATH", "Share/",      \
      "sd", SD_LABEL, SD_TOOL_TIP)                                                                 \
    X(usb, "USB drive", USB_MODE_USB, "ch376_usb_drive/", "USBDRIVEPATH", "/USB/", "usb",          \
      USB_LABEL, USB_TOOL_TIP)

// A drive by its row: the index into CH376_DRIVES.
#define CH376_DRIVE_TOKEN(drive, ...) drive,
enum class ch376_drive : uint8_t { CH376_DRIVE_LIST(CH376_DRIVE_TOKEN) };
#undef CH376_DRIVE_TOKEN

struct ch376_drive_info {
    ch376_drive drive;
    const char* name;
    uint8_t mode;
    const char* initial_path;
    const char* tool_type;
    const char* default_path;
    const char* row_name;
};

#define CH376_DRIVE_ROW(drive, name, mode, initial_path, tool_type, default_path, row_name, ...)   \
    {ch376_drive::drive, name, mode, initial_path, tool_type, default_path, row_name},
constexpr ch376_drive_info CH376_DRIVES[] = {CH376_DRIVE_LIST(CH376_DRIVE_ROW)};
#undef CH376_DRIVE_ROW
constexpr size_t CH376_DRIVE_COUNT = std::size(CH376_DRIVES);

constexpr const ch376_drive_info& ch376_drive_row(ch376_drive drive) {
    return CH376_DRIVES[static_cast<size_t>(drive)];
}

// The drive a CMD_SET_USB_MODE mode selects, or null for a mode the board
// has no drive for.
constexpr const ch376_drive_info* ch376_drive_of_mode(uint8_t mode) {
    for (const ch376_drive_info& row : CH376_DRIVES) {
        if (row.mode == mode) {
            return &row;
        }
    }
    return nullptr;
}

// Each row stands at its drive's index, and no two drives share a mode.
constexpr bool ch376_drive_rows_in_place() {
    for (size_t at = 0; at < CH376_DRIVE_COUNT; ++at) {
        if (static_cast<size_t>(CH376_DRIVES[at].drive) != at ||
            ch376_drive_of_mode(CH376_DRIVES[at].mode) != &CH376_DRIVES[at] ||
            CH376_DRIVES[at].mode == 0) {
            return false;
        }
    }
    return true;
}
static_assert(ch376_drive_rows_in_place());
