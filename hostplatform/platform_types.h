// Basic types, the export macro and the constants of the stand-in platform.
//
// The stand-in platform plays the part of the windowing and locale libraries
// and of the emulator's own services for a plugin that was written against
// them. It is one shared library, libhostplatform.so. A plugin does not link
// it: its references stay undefined and resolve from the host process, which
// loads this library (globally) before the plugin.
#pragma once

#include <cstdint>

#define HOSTPLATFORM_API __attribute__((visibility("default")))

// Haiku's 32-bit integers (SupportDefs.h over config/types.h): on 32-bit x86
// userland they are long and unsigned long, kept from BeOS for binary
// compatibility (HaikuConfig.h's __HAIKU_BEOS_COMPATIBLE_TYPES); on every
// other architecture int and unsigned int. They are part of the mangled name
// of every call that passes one, so the stand-in follows the same rule.
#if defined(__i386__)
using int32 = long;
using uint32 = unsigned long;
#else
using int32 = int;
using uint32 = unsigned int;
#endif
static_assert(sizeof(int32) == 4 && sizeof(uint32) == 4, "Haiku's 32-bit integers");

// Results of calls that can fail.
using status_t = int32;
constexpr status_t B_OK = 0;

// View flags: the view draws itself, hears of frame changes, and is a stop
// for keyboard navigation between groups.
constexpr uint32 B_WILL_DRAW = 0x20000000;
constexpr uint32 B_NAVIGABLE_JUMP = 0x08000000;
constexpr uint32 B_FRAME_EVENTS = 0x04000000;
static_assert((B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP) == 0x2c000000,
              "the view flags are Haiku's values");

// Box borders.
enum border_style {
    B_PLAIN_BORDER = 0,
    B_FANCY_BORDER = 1,
    B_NO_BORDER = 2,
};

// Spacing and insets that mean "what the platform's look uses"; views keep
// the value as given. Layouts take them as float.
enum BSpacing {
    B_USE_DEFAULT_SPACING = -1002,
};

// What a chooser's panel is for.
enum file_panel_mode {
    B_OPEN_PANEL = 0,
    B_SAVE_PANEL = 1,
};

// Node flavours a chooser offers (bits).
enum node_flavor {
    B_FILE_NODE = 0x01,
    B_SYMLINK_NODE = 0x02,
    B_DIRECTORY_NODE = 0x04,
    B_ANY_NODE = 0x07,
};
