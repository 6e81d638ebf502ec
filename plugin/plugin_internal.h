// Steps of the plugin boundary shared with its white-box tests; hidden from
// the host.
#pragma once

#include "zentrixmod.h"

#include <cstddef>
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

// The pairs of hooks handed to choosers in this process; a pair is never
// taken back, since the host may keep a chooser after DeletePlugin.
size_t plugin_hook_pairs_kept();

// When set, asked before another table of hooks is allocated: true refuses
// it, as an exhausted heap would. Null in normal use (tests set it).
using plugin_fault_fn = bool (*)();
extern plugin_fault_fn plugin_hook_table_fault;

// Makes a controller (ch376_create, or a stand-in in tests).
using plugin_controller_factory = ch376* (*)(void* user);

// CreatePlugin with the controller made by `create`: null, with nothing left
// behind, when the record, the controller, the settings view or its hooks
// cannot be made.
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
