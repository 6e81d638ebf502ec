// Steps of the plugin boundary shared with its white-box tests; hidden from
// the host.
#pragma once

#include "controller/codes/ch376_chip_modes.h"
#include "controller/codes/ch376_drives.h"
#include "plugin/tool_types.h"
#include "plugin/zentrixmod.h"

#include <cstddef>
#include <cstdint>

// Which drive a chooser changes: its index in CH376_DRIVES.
constexpr int32_t DRIVE_KIND_SDCARD = static_cast<int32_t>(ch376_drive::sdcard);
constexpr int32_t DRIVE_KIND_USB = static_cast<int32_t>(ch376_drive::usb);
static_assert(DRIVE_KIND_SDCARD == 0 && DRIVE_KIND_USB == 1, "the kinds a host's hooks carry");

// User data of a chooser's callback: the instance whose controller it changes.
struct DrivePathHook {
    PluginRecord* plugin;
    int32_t kind;
};

// Makes a controller (ch376_create, or a stand-in in tests).
using plugin_controller_factory = ch376* (*)(void* user);

// CreatePlugin with the controller made by `create`: null, with nothing left
// behind, when the record, the controller, the settings view or its hooks
// cannot be made.
PluginRecord* plugin_create_instance(const char* const* tool_types, pthread_mutex_t* host_mutex,
                                     plugin_controller_factory create);

// The value of each of PLUGIN_TOOL_TYPES that the tool types set, or its
// default. The results point into the tool types or to constants.
void plugin_parse_tool_types(const char* const* tool_types,
                             const char* values[PLUGIN_TOOL_TYPE_COUNT]);

// The chip mode a CHIPMODE value names: a mode's name in any case, else the
// default mode.
ch376_chip_mode plugin_chip_mode_named(const char* value);
