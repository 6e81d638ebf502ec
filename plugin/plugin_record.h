// The plugin instance as the host sees it, and the user data of the settings
// view's directory choosers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

struct ch376;
class BView;

// Read by the host: two 32-bit words, then seven pointers, in this order and
// without gaps (nine 32-bit words on a 32-bit host).
struct PluginRecord {
    uint32_t version;
    uint32_t flags;
    const char* name;           // display name of the expansion
    const char* guideFile;      // the expansion's guide file
    const char* plugLabel;      // label of the host's plug entry
    const char* settingsLabel;  // label of the host's settings entry
    BView* settingsView;        // the settings box, handed over to the host
    ch376* controller;          // the emulated chip
    pthread_mutex_t* hostMutex; // the host's mutex, never created or destroyed here
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(void*) == 4);
static_assert(sizeof(PluginRecord) == 36);
static_assert(offsetof(PluginRecord, version) == 0);
static_assert(offsetof(PluginRecord, flags) == 4);
static_assert(offsetof(PluginRecord, name) == 8);
static_assert(offsetof(PluginRecord, guideFile) == 12);
static_assert(offsetof(PluginRecord, plugLabel) == 16);
static_assert(offsetof(PluginRecord, settingsLabel) == 20);
static_assert(offsetof(PluginRecord, settingsView) == 24);
static_assert(offsetof(PluginRecord, controller) == 28);
static_assert(offsetof(PluginRecord, hostMutex) == 32);
#else
static_assert(sizeof(void*) == 8);
static_assert(sizeof(PluginRecord) == 64);
static_assert(offsetof(PluginRecord, version) == 0);
static_assert(offsetof(PluginRecord, flags) == 4);
static_assert(offsetof(PluginRecord, name) == 8);
static_assert(offsetof(PluginRecord, guideFile) == 16);
static_assert(offsetof(PluginRecord, plugLabel) == 24);
static_assert(offsetof(PluginRecord, settingsLabel) == 32);
static_assert(offsetof(PluginRecord, settingsView) == 40);
static_assert(offsetof(PluginRecord, controller) == 48);
static_assert(offsetof(PluginRecord, hostMutex) == 56);
#endif

// Which drive a chooser changes.
constexpr int32_t DRIVE_KIND_SDCARD = 0;
constexpr int32_t DRIVE_KIND_USB = 1;
constexpr int32_t DRIVE_KINDS = 2;

// User data of a chooser's callback: the instance whose controller it changes.
struct DrivePathHook {
    PluginRecord* plugin;
    int32_t kind;
};
