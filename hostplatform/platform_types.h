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

using uint32 = uint32_t;
using int32 = int32_t;

// View flags: the view draws itself, hears of frame changes, and is a stop
// for keyboard navigation between groups.
constexpr uint32 B_WILL_DRAW = 0x20000000;
constexpr uint32 B_NAVIGABLE_JUMP = 0x08000000;
constexpr uint32 B_FRAME_EVENTS = 0x04000000;
static_assert((B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP) == 0x2c000000);

// Box borders.
enum border_style {
    B_PLAIN_BORDER = 0,
    B_FANCY_BORDER = 1,
    B_NO_BORDER = 2,
};

// Spacing and insets that mean "what the platform's look uses"; views keep
// the value as given.
constexpr float B_USE_DEFAULT_SPACING = -1002.0f;

// What a chooser's panel is for.
enum file_panel_mode {
    B_OPEN_PANEL = 0,
    B_SAVE_PANEL = 1,
};

// Node flavours a chooser offers (bits).
constexpr int B_FILE_NODE = 1;
constexpr int B_SYMLINK_NODE = 2;
constexpr int B_DIRECTORY_NODE = 4;
