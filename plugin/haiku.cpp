// Platform shims: the printf-style formatter with its measuring mode, the
// tool-type builder on the host's pool, and the localised strings.
#include "plugin/haiku.h"

#include "plugin/kits.h"

#include <cstdarg>
#include <cstdio>
#include <pthread.h>

namespace {

uint32_t read_be32(const uint8_t* bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

uint16_t read_be16(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

constexpr const char NO_TEXT[] = "";

// The block walked entry by entry as its fields say. An id the block lacks
// gives "": the walk ends where the next header would pass the trailer.
const char* builtin_text(int id) {
    const uint32_t wanted = static_cast<uint32_t>(id);
    const size_t end = CATCOMP_BLOCK_SIZE - CATCOMP_TRAILER_SIZE;
    size_t offset = 0;
    while (offset + CATCOMP_HEADER_SIZE <= end) {
        const uint8_t* entry = CatCompBlock.data() + offset;
        size_t length = read_be16(entry + 4);
        if (offset + CATCOMP_HEADER_SIZE + length > end) {
            break;
        }
        if (read_be32(entry) == wanted) {
            return reinterpret_cast<const char*>(entry + CATCOMP_HEADER_SIZE);
        }
        offset += CATCOMP_HEADER_SIZE + length;
    }
    return NO_TEXT;
}

// The platform's catalog for this add-on, fetched once per process: later
// lookups, from any instance, use what the first one got. Haiku always has
// one (liblocalestub.a's, which holds no text without a translation); a null
// one would mean the built-in texts alone. pthread_once, not a static local,
// so that the plugin needs nothing of the C++ runtime on Haiku.
pthread_once_t g_catalog_once = PTHREAD_ONCE_INIT;
BCatalog* g_catalog = nullptr;

void fetch_catalog() {
    BLocaleRoster* roster = BLocaleRoster::Default();
    g_catalog = roster != nullptr ? roster->GetCatalog() : nullptr;
}

BCatalog* plugin_catalog() {
    pthread_once(&g_catalog_once, fetch_catalog);
    return g_catalog;
}

} // namespace

int NewRawDoFmt(const char* format, int mode, void* buffer, ...) {
    va_list arguments;
    va_start(arguments, buffer);
    int length = -1;
    if (mode == RAWFMT_MEASURE) {
        length = std::vsnprintf(nullptr, 0, format, arguments);
        if (buffer != nullptr) {
            *static_cast<int*>(buffer) = length;
        }
    } else if (buffer != nullptr) {
        length = std::vsprintf(static_cast<char*>(buffer), format, arguments);
    }
    va_end(arguments);
    return length;
}

char* MakeToolType(void* pool, const char* name, const char* value) {
    if (name == nullptr) {
        return nullptr;
    }
    const char* format = value != nullptr ? "%s=%s" : "%s";
    int length = 0;
    if (NewRawDoFmt(format, RAWFMT_MEASURE, &length, name, value) < 0 || length < 0) {
        return nullptr;
    }
    auto* text = static_cast<char*>(AllocPooled(pool, static_cast<uint32_t>(length) + 1));
    if (text == nullptr) {
        return nullptr;
    }
    NewRawDoFmt(format, RAWFMT_PRINT, text, name, value);
    return text;
}

const char* haiku_choose_text(const char* translated, int id) {
    // An empty translation is a missing one (a catalog answers "" for an id
    // it lacks), and so is none at all: English fills the gap.
    if (translated != nullptr && translated[0] != '\0') {
        return translated;
    }
    return builtin_text(id);
}

const char* haiku_lookup_string(BCatalog* catalog, int id) {
    const char* translated =
        catalog != nullptr ? catalog->GetString(static_cast<uint32>(id)) : nullptr;
    return haiku_choose_text(translated, id);
}

const char* GetString(int id) {
    return haiku_lookup_string(plugin_catalog(), id);
}
