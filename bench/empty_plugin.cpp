// A plugin that does nothing: every entry point and exported global of the
// real one, with the same signatures and bodies that only return. The
// benchmarks load it as they load the plugin and call it through the same
// kind of pointers, so one of its calls costs what a host pays for an entry
// point of any plugin: the fair baseline of a port access.
#include "zentrixmod.h"

extern "C" {

VANTREL_EXPORT_DATA void* IntuitionBase = nullptr;
VANTREL_EXPORT_DATA void* MUIMasterBase = nullptr;
VANTREL_EXPORT_DATA void* UtilityBase = nullptr;

PluginRecord* CreatePlugin(const char* const*, pthread_mutex_t*) noexcept {
    return nullptr;
}
void DeletePlugin(PluginRecord*) noexcept {}
char** GetPrefsPlugin(PluginRecord*, void*) noexcept {
    return nullptr;
}
void Reset(PluginRecord*) noexcept {}
uint32_t ActivatePlugin(PluginRecord*, uint32_t active) noexcept {
    return active;
}
void WriteIO(PluginRecord*, uint32_t, uint32_t) noexcept {}
void ReadIO(PluginRecord*, uint32_t, uint8_t*) noexcept {}
void Emulate() noexcept {}
void GetAudio() noexcept {}
void Printer() noexcept {}
void Cursor() noexcept {}
void AcknowledgeInterrupt() noexcept {}
void Joystick() noexcept {}
void ReturnInterrupt() noexcept {}
void LightDeviceDiodePulse() noexcept {}
void LightDeviceButton() noexcept {}
}
