/* The plugin as a host sees it: the instance record and the entry points, as
 * the host calls them after loading the library. The header is C11 and C++
 * alike, so that a host written in either language includes it.
 *
 * CreatePlugin makes an instance and every other entry point takes it back.
 * The entry points take no lock: the host calls them one at a time, and holds
 * its mutex around them when the settings view may change a drive path at the
 * same time (the view's callback takes that mutex). */
#pragma once

#include "export.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
struct ch376;
class BView;
#define VANTREL_RECORD_ASSERT static_assert
extern "C" {
#else
typedef struct ch376 ch376;
typedef struct BView BView;
typedef struct PluginRecord PluginRecord;
#define VANTREL_RECORD_ASSERT _Static_assert
#endif

/* The plugin instance. Read by the host: two 32-bit words, then seven
 * pointers, in this order and without gaps (nine 32-bit words on a 32-bit
 * host). */
struct PluginRecord {
    uint32_t version;
    uint32_t flags;
    const char* name;           /* display name of the expansion */
    const char* guideFile;      /* the expansion's guide file */
    const char* plugLabel;      /* label of the host's plug entry */
    const char* settingsLabel;  /* label of the host's settings entry */
    BView* settingsView;        /* the settings box, handed over to the host */
    ch376* controller;          /* the emulated chip */
    pthread_mutex_t* hostMutex; /* the host's mutex, never created or destroyed here */
};

#if UINTPTR_MAX == 0xFFFFFFFFu
VANTREL_RECORD_ASSERT(sizeof(void*) == 4, "a 32-bit host");
VANTREL_RECORD_ASSERT(sizeof(PluginRecord) == 36, "nine words");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, version) == 0, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, flags) == 4, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, name) == 8, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, guideFile) == 12, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, plugLabel) == 16, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, settingsLabel) == 20, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, settingsView) == 24, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, controller) == 28, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, hostMutex) == 32, "record layout");
#else
VANTREL_RECORD_ASSERT(sizeof(void*) == 8, "a 64-bit host");
VANTREL_RECORD_ASSERT(sizeof(PluginRecord) == 64, "two words, seven pointers");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, version) == 0, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, flags) == 4, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, name) == 8, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, guideFile) == 16, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, plugLabel) == 24, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, settingsLabel) == 32, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, settingsView) == 40, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, controller) == 48, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, hostMutex) == 56, "record layout");
#endif

/* `toolTypes`: the saved settings, a null-terminated array of "KEY=VALUE"
 * strings (or null); `hostMutex`: the mutex the settings view takes around a
 * path change (null: the view changes paths without locking). Null when the
 * instance cannot be made. */
VANTREL_EXPORT PluginRecord* CreatePlugin(const char* const* toolTypes,
                                          pthread_mutex_t* hostMutex) VANTREL_NOEXCEPT;
/* Destroys the controller and frees the record. The settings view stays the
 * host's, to dispose of when it likes: a choice in one of its choosers after
 * DeletePlugin does nothing, and DeletePlugin never waits for a choice in
 * progress (which may be waiting for the host mutex). */
VANTREL_EXPORT void DeletePlugin(PluginRecord* plugin) VANTREL_NOEXCEPT;
/* The two drive paths as tool types from `pool`: SD, USB, then null. Null when
 * the pool cannot supply them. */
VANTREL_EXPORT char** GetPrefsPlugin(PluginRecord* plugin, void* pool) VANTREL_NOEXCEPT;
VANTREL_EXPORT void Reset(PluginRecord* plugin) VANTREL_NOEXCEPT;
/* Resets when the low byte of `active` is not zero; returns `active`. */
VANTREL_EXPORT uint32_t ActivatePlugin(PluginRecord* plugin, uint32_t active) VANTREL_NOEXCEPT;
/* Ports 0xFE81 (command) and 0xFE80 (data), decoded on the low 16 bits; the
 * low 8 bits of `value` are written. */
VANTREL_EXPORT void WriteIO(PluginRecord* plugin, uint32_t port, uint32_t value) VANTREL_NOEXCEPT;
/* Stores the port's byte into `*value`; other ports leave it as it was. */
VANTREL_EXPORT void ReadIO(PluginRecord* plugin, uint32_t port, uint8_t* value) VANTREL_NOEXCEPT;

/* Entry points the board has no use for. The host passes them arguments of its
 * own; they are ignored, which the C calling convention allows. */
VANTREL_EXPORT void Emulate(void) VANTREL_NOEXCEPT;
VANTREL_EXPORT void GetAudio(void) VANTREL_NOEXCEPT;
VANTREL_EXPORT void Printer(void) VANTREL_NOEXCEPT;
VANTREL_EXPORT void Cursor(void) VANTREL_NOEXCEPT;
VANTREL_EXPORT void AcknowledgeInterrupt(void) VANTREL_NOEXCEPT;
VANTREL_EXPORT void Joystick(void) VANTREL_NOEXCEPT;
VANTREL_EXPORT void ReturnInterrupt(void) VANTREL_NOEXCEPT;
VANTREL_EXPORT void LightDeviceDiodePulse(void) VANTREL_NOEXCEPT;
VANTREL_EXPORT void LightDeviceButton(void) VANTREL_NOEXCEPT;

/* Library bases some hosts look up by name; always null here. */
VANTREL_EXPORT_DATA extern void* IntuitionBase;
VANTREL_EXPORT_DATA extern void* MUIMasterBase;
VANTREL_EXPORT_DATA extern void* UtilityBase;

#ifdef __cplusplus
}
#endif
