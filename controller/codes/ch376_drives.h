// The board's two drives, the host directories that stand for the chip's two
// media: one row each in CH376_DRIVE_LIST, the one home of what the chip
// knows of them. The chip's record and its mount, and the host program's
// messages, take a drive's facts from its row; code that handles drives
// loops over CH376_DRIVES instead of naming the two. What the plugin keeps
// for each drive (its tool type, default path and settings row) is
// PLUGIN_DRIVE_LIST of plugin/drive_settings.h, a row for each of these.
//
// A row is X(drive, name, mode, initial path):
//   drive         the drive's token: ch376_drive::drive, and the record's
//                 drive_drive_path field
//   name          the drive as messages name it
//   mode          the CMD_SET_USB_MODE mode that selects it
//   initial path  the path a chip holds until it is handed one
#pragma once

#include "controller/codes/ch376_values.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

#define CH376_DRIVE_LIST(X)                                                                        \
    X(sdcard, "SD card", USB_MODE_SDCARD, "ch376_sdcard_drive/")                                   \
    X(usb, "USB drive", USB_MODE_USB, "ch376_usb_drive/")

// A drive by its row: the index into CH376_DRIVES.
#define CH376_DRIVE_TOKEN(drive, ...) drive,
enum class ch376_drive : uint8_t { CH376_DRIVE_LIST(CH376_DRIVE_TOKEN) };
#undef CH376_DRIVE_TOKEN

struct ch376_drive_info {
    ch376_drive drive;
    const char* name;
    uint8_t mode;
    const char* initial_path;
};

#define CH376_DRIVE_ROW(drive, name, mode, initial_path)                                           \
    {ch376_drive::drive, name, mode, initial_path},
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
static_assert(ch376_drive_rows_in_place(),
              "each drive's row at its index, with a mode of its own that is not 0");
