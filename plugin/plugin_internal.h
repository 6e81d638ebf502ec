// Steps of the plugin boundary shared with its white-box tests; hidden from
// the host.
#pragma once

#include "zentrixmod.h"

#include <cstdint>

// Which drive a chooser changes.
constexpr int32_t DRIVE_KIND_SDCARD = 0;
constexpr int32_t DRIVE_KIND_USB = 1;
constexpr int32_t DRIVE_KINDS = 2;

// User data of a chooser's callback: the instance whose controller it changes.
struct DrivePathHook {
    PluginRecord* plugin;
    int32_t kind;
};

// Makes a controller (ch376_create, or a stand-in in tests).
using plugin_controller_factory = ch376* (*)(void* user);

// CreatePlugin with the controller made by `create`: null, with nothing left
// behind, when the record, the controller or the settings view cannot be made.
PluginRecord* plugin_create_instance(const char* const* toolTypes, pthread_mutex_t* hostMutex,
                                     plugin_controller_factory create);

// The SD and USB paths the tool types set, or the defaults. The results point
// into the tool types or to constants.
void plugin_parse_tool_types(const char* const* toolTypes, const char** sdcardPath,
                             const char** usbPath);

// Tool-type keys and the defaults they fall back to.
constexpr const char SDCARD_TOOL_TYPE[] = "SDCARDDRIVEPATH";
constexpr const char USB_TOOL_TYPE[] = "USBDRIVEPATH";
constexpr const char SDCARD_DEFAULT_PATH[] = "Share/";
constexpr const char USB_DEFAULT_PATH[] = "/USB/";
