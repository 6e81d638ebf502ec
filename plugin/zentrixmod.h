// The plugin's entry points, as the host calls them after loading the library.
//
// CreatePlugin makes an instance and every other entry point takes it back.
// The entry points take no lock: the host calls them one at a time, and holds
// its mutex around them when the settings view may change a drive path at the
// same time (the view's callback takes that mutex).
#pragma once

#include "export.h"
#include "plugin_record.h"

#include <cstdint>

extern "C" {

// `toolTypes`: the saved settings, a null-terminated array of "KEY=VALUE"
// strings (or null); `hostMutex`: the mutex the settings view takes around a
// path change (null: the view changes paths without locking). Null when the
// instance cannot be made.
VANTREL_EXPORT PluginRecord* CreatePlugin(const char* const* toolTypes,
                                          pthread_mutex_t* hostMutex) noexcept;
// Destroys the controller and frees the record. The settings view stays the
// host's, but its choosers call back into this instance: the host disposes of
// the view (or stops using it) before or when it deletes the instance.
VANTREL_EXPORT void DeletePlugin(PluginRecord* plugin) noexcept;
// The two drive paths as tool types from `pool`: SD, USB, then null. Null when
// the pool cannot supply them.
VANTREL_EXPORT char** GetPrefsPlugin(PluginRecord* plugin, void* pool) noexcept;
VANTREL_EXPORT void Reset(PluginRecord* plugin) noexcept;
// Resets when the low byte of `active` is not zero; returns `active`.
VANTREL_EXPORT uint32_t ActivatePlugin(PluginRecord* plugin, uint32_t active) noexcept;
// Ports 0xFE81 (command) and 0xFE80 (data), decoded on the low 16 bits; the
// low 8 bits of `value` are written.
VANTREL_EXPORT void WriteIO(PluginRecord* plugin, uint32_t port, uint32_t value) noexcept;
// Stores the port's byte into `*value`; other ports leave it as it was.
VANTREL_EXPORT void ReadIO(PluginRecord* plugin, uint32_t port, uint8_t* value) noexcept;

// Entry points the board has no use for. The host passes them arguments of its
// own; they are ignored, which the C calling convention allows.
VANTREL_EXPORT void Emulate() noexcept;
VANTREL_EXPORT void GetAudio() noexcept;
VANTREL_EXPORT void Printer() noexcept;
VANTREL_EXPORT void Cursor() noexcept;
VANTREL_EXPORT void AcknowledgeInterrupt() noexcept;
VANTREL_EXPORT void Joystick() noexcept;
VANTREL_EXPORT void ReturnInterrupt() noexcept;
VANTREL_EXPORT void LightDeviceDiodePulse() noexcept;
VANTREL_EXPORT void LightDeviceButton() noexcept;

// Library bases some hosts look up by name; always null here.
VANTREL_EXPORT extern void* IntuitionBase;
VANTREL_EXPORT extern void* MUIMasterBase;
VANTREL_EXPORT extern void* UtilityBase;
}
