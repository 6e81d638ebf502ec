// A plugin that does nothing: every entry point and exported global of the
// real one, with the same signatures and bodies that only return. The
// benchmarks load it as they load the plugin and call it through the same
// kind of pointers, so one of its calls costs what a host pays for an entry
// point of any plugin: the fair baseline of a port access.
//
// Built with VANTREL_BENCH_FLOOR it is the floor plugin instead: its port
// entry points do the least that any board on the chip's ports must do per
// access. A port is decoded, and a data-port byte moves through a window over
// a buffer (a bounds test, a load or store, an increment), the window opening
// again at its end where a chip would run a chunk's command. It keeps no
// record, checks no pointer and speaks no protocol, so it costs less than any
// working plugin: the benchmarks' `floor`.
#include "controller/codes/ch376_codes.h"
#include "plugin/zentrixmod.h"

#include <cstdint>

#if defined(VANTREL_BENCH_FLOOR)
namespace {

uint8_t window[CH376_BUFFER_SIZE];
uint32_t cursor = 0;

// Where a chip would run the chunk's command: the window opens again at the
// start. Out of line, so that the bounds test stays a branch.
[[gnu::noinline]] uint32_t reopen_window() {
    return 0;
}

// The window's next byte.
inline uint32_t next_index() {
    uint32_t index = cursor;
    if (index >= CH376_BUFFER_SIZE) {
        index = reopen_window();
    }
    cursor = index + 1;
    return index;
}

} // namespace
#endif

extern "C" {

#define DEFINE_GLOBAL(name) VANTREL_EXPORT_DATA void* name = nullptr;
ZENTRIXMOD_GLOBALS(DEFINE_GLOBAL)
#undef DEFINE_GLOBAL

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
#if defined(VANTREL_BENCH_FLOOR)
void WriteIO(PluginRecord*, uint32_t port, uint32_t value) noexcept {
    if ((port & CH376_PORT_MASK) == CH376_DATA_PORT) {
        window[next_index()] = static_cast<uint8_t>(value); // the low 8 bits
    }
}
void ReadIO(PluginRecord*, uint32_t port, uint8_t* value) noexcept {
    if ((port & CH376_PORT_MASK) == CH376_DATA_PORT) {
        *value = window[next_index()];
    }
}
#else
void WriteIO(PluginRecord*, uint32_t, uint32_t) noexcept {}
void ReadIO(PluginRecord*, uint32_t, uint8_t*) noexcept {}
#endif
#define DEFINE_IDLE(name)                                                                          \
    void name() noexcept {}
ZENTRIXMOD_IDLE_ENTRY_POINTS(DEFINE_IDLE)
#undef DEFINE_IDLE
}
