/* The plugin as a host sees it: the instance record and the entry points, as
 * the host calls them after loading the library. The header is C11 and C++
 * alike, so that a host written in either language includes it.
 *
 * CreatePlugin makes an instance and every other entry point takes it back.
 * The entry points take no lock: the host calls them one at a time, and holds
 * its mutex around them when the settings view may change a drive path at the
 * same time (the view's callback takes that mutex). */
#pragma once

#include "plugin/export.h"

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

/* What CreatePlugin writes into the record's first two words: the version
 * of the record, and the flags, whose bits (31, 6, 5 and 4) the host
 * defines. */
#define PLUGIN_VERSION UINT32_C(5)
#define PLUGIN_FLAGS UINT32_C(0x80000070)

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

/* The layout the host reads: the two words, then each pointer in turn. */
#define VANTREL_RECORD_POINTER_AT(n) (8 + (n) * sizeof(void*))
VANTREL_RECORD_ASSERT(sizeof(void*) == 4 || sizeof(void*) == 8, "a 32-bit or a 64-bit host");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, version) == 0, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, flags) == 4, "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, name) == VANTREL_RECORD_POINTER_AT(0),
                      "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, guideFile) == VANTREL_RECORD_POINTER_AT(1),
                      "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, plugLabel) == VANTREL_RECORD_POINTER_AT(2),
                      "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, settingsLabel) == VANTREL_RECORD_POINTER_AT(3),
                      "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, settingsView) == VANTREL_RECORD_POINTER_AT(4),
                      "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, controller) == VANTREL_RECORD_POINTER_AT(5),
                      "record layout");
VANTREL_RECORD_ASSERT(offsetof(PluginRecord, hostMutex) == VANTREL_RECORD_POINTER_AT(6),
                      "record layout");
VANTREL_RECORD_ASSERT(sizeof(PluginRecord) == VANTREL_RECORD_POINTER_AT(7),
                      "two words and seven pointers, nine words on a 32-bit host");
#undef VANTREL_RECORD_POINTER_AT
#if UINTPTR_MAX == 0xFFFFFFFFu
VANTREL_RECORD_ASSERT(sizeof(PluginRecord) == 36, "nine 32-bit words on the 32-bit host");
#endif

/* `tool_types`: the saved settings, a null-terminated array of "KEY=VALUE"
 * strings (or null); `host_mutex`: the mutex the settings view takes around a
 * path change (null: the view changes paths without locking). Null when the
 * instance cannot be made. */
VANTREL_EXPORT PluginRecord* CreatePlugin(const char* const* tool_types,
                                          pthread_mutex_t* host_mutex) VANTREL_NOEXCEPT;
/* Destroys the controller and frees the record. The settings view stays the
 * host's, to dispose of when it likes: a choice in one of its choosers after
 * DeletePlugin does nothing, and DeletePlugin never waits for a choice in
 * progress (which may be waiting for the host mutex). */
VANTREL_EXPORT void DeletePlugin(PluginRecord* plugin) VANTREL_NOEXCEPT;
/* The settings as tool types from `pool`: the SD card's path, the USB
 * drive's, CHIPMODE when the chip mode is not the default, then null. Null
 * when the pool cannot supply them all. */
VANTREL_EXPORT char** GetPrefsPlugin(PluginRecord* plugin, void* pool) VANTREL_NOEXCEPT;
/* The board's reset line: the chip drops its open handles and the drive it had
 * selected; the drive paths and the chip mode stay. */
VANTREL_EXPORT void Reset(PluginRecord* plugin) VANTREL_NOEXCEPT;
/* Resets when the low byte of `active` is not zero; returns `active`. */
VANTREL_EXPORT uint32_t ActivatePlugin(PluginRecord* plugin, uint32_t active) VANTREL_NOEXCEPT;
/* Ports 0xFE81 (command) and 0xFE80 (data), decoded on the low 16 bits; the
 * low 8 bits of `value` are written. */
VANTREL_EXPORT void WriteIO(PluginRecord* plugin, uint32_t port, uint32_t value) VANTREL_NOEXCEPT;
/* Stores the port's byte into `*value`; other ports leave it as it was. */
VANTREL_EXPORT void ReadIO(PluginRecord* plugin, uint32_t port, uint8_t* value) VANTREL_NOEXCEPT;

/* Every name the library exports, in three lists of X(name) entries, the one
 * home of these names: the host's loader, the plugins the benchmarks measure
 * against and the tests of the plugin file all read them. The entry points
 * that take the record are declared above, in the order of the first list;
 * the idle entry points and the globals are declared from theirs. The first
 * idle entry point is Emulate, the host's per-frame call. */
#define ZENTRIXMOD_ENTRY_POINTS(X)                                                                 \
    X(CreatePlugin)                                                                                \
    X(DeletePlugin)                                                                                \
    X(GetPrefsPlugin)                                                                              \
    X(Reset)                                                                                       \
    X(ActivatePlugin)                                                                              \
    X(WriteIO)                                                                                     \
    X(ReadIO)
#define ZENTRIXMOD_IDLE_ENTRY_POINTS(X)                                                            \
    X(Emulate)                                                                                     \
    X(GetAudio)                                                                                    \
    X(Printer)                                                                                     \
    X(Cursor)                                                                                      \
    X(AcknowledgeInterrupt)                                                                        \
    X(Joystick)                                                                                    \
    X(ReturnInterrupt)                                                                             \
    X(LightDeviceDiodePulse)                                                                       \
    X(LightDeviceButton)
#define ZENTRIXMOD_GLOBALS(X)                                                                      \
    X(IntuitionBase)                                                                               \
    X(MUIMasterBase)                                                                               \
    X(UtilityBase)

/* Entry points the board has no use for. The host passes them arguments of its
 * own; they are ignored, which the C calling convention allows. */
#define ZENTRIXMOD_DECLARE_IDLE(name) VANTREL_EXPORT void name(void) VANTREL_NOEXCEPT;
ZENTRIXMOD_IDLE_ENTRY_POINTS(ZENTRIXMOD_DECLARE_IDLE)
#undef ZENTRIXMOD_DECLARE_IDLE

/* Library bases some hosts look up by name; always null here. */
#define ZENTRIXMOD_DECLARE_GLOBAL(name) VANTREL_EXPORT_DATA extern void* name;
ZENTRIXMOD_GLOBALS(ZENTRIXMOD_DECLARE_GLOBAL)
#undef ZENTRIXMOD_DECLARE_GLOBAL

#ifdef __cplusplus
}
#endif
