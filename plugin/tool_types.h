// The settings a host keeps for the plugin, each a tool type KEY=VALUE: each
// drive's path, in the order of CH376_DRIVES (key and default from its row of
// PLUGIN_DRIVE_LIST), then the chip mode (key CHIPMODE, a name of
// CH376_CHIP_MODE_LIST). The plugin reads them at creation and GetPrefsPlugin
// hands them back in this order; a host that writes one itself (vantrel-host's
// --chip-mode) takes its key from here.
#pragma once

#include "controller/codes/ch376_chip_modes.h"
#include "plugin/drive_settings.h"

#include <cstddef>
#include <iterator>

// A row gives the tool type's key and the value it takes when no tool type
// sets it.
struct plugin_tool_type {
    const char* key;
    const char* default_value;
};

// The chip mode's key. Its value is a mode's name in any case; any other
// value leaves the default mode. It is saved only when the mode is not the
// default, so the saved settings of a board in its default mode are the
// drives' paths alone.
constexpr const char PLUGIN_CHIP_MODE_KEY[] = "CHIPMODE";

#define PLUGIN_TOOL_TYPE_ROW(drive, key, default_path, ...) {key, default_path},
constexpr plugin_tool_type PLUGIN_TOOL_TYPES[] = {
    PLUGIN_DRIVE_LIST(PLUGIN_TOOL_TYPE_ROW) // each drive's path
    {PLUGIN_CHIP_MODE_KEY, ch376_chip_mode_row(CH376_DEFAULT_CHIP_MODE).name},
};
#undef PLUGIN_TOOL_TYPE_ROW
constexpr size_t PLUGIN_TOOL_TYPE_COUNT = std::size(PLUGIN_TOOL_TYPES);

// Where each setting's row stands: a drive's at its index in CH376_DRIVES,
// the chip mode's after them.
constexpr size_t plugin_tool_type_of(ch376_drive drive) {
    return static_cast<size_t>(drive);
}
constexpr size_t PLUGIN_CHIP_MODE_TOOL_TYPE = CH376_DRIVE_COUNT;
static_assert(PLUGIN_CHIP_MODE_TOOL_TYPE + 1 == PLUGIN_TOOL_TYPE_COUNT,
              "a row for each drive, then the chip mode's");
