// Shims over the platform: the formatter with a measuring mode, the tool-type
// builder, and the localised strings with their built-in English block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

class BCatalog;

// --- Formatting and tool types ------------------------------------------------

// NewRawDoFmt modes: measure the text, or print it.
constexpr int RAWFMT_PRINT = 1;
constexpr int RAWFMT_MEASURE = 2;

// printf-style formatting. RAWFMT_MEASURE: `buffer` points to an int that gets
// the length of the text (its NUL not counted), which is also returned. Any
// other mode writes the text and its NUL into `buffer` (which must be large
// enough: measure first) and returns the length. -1 on a formatting error or a
// null buffer in print mode.
int NewRawDoFmt(const char* format, int mode, void* buffer, ...)
    __attribute__((format(printf, 1, 4)));

// "name=value" (or "name" alone when `value` is null) in a block of exactly
// its length + 1 from the host's pool; null when the pool has no room.
char* MakeToolType(void* pool, const char* name, const char* value);

// --- Localised strings --------------------------------------------------------

// Every text the user sees, by id. Ids are never renumbered: a translation
// catalog holds its texts under them.
constexpr int STRING_PLUG_LABEL = 0;
constexpr int STRING_SETTINGS_LABEL = 1;
constexpr int STRING_NAME = 2;
constexpr int STRING_BOX_LABEL = 3;
constexpr int STRING_SD_LABEL = 4;
constexpr int STRING_USB_LABEL = 5;
constexpr int STRING_CHOOSER_TITLE = 6;
constexpr int STRING_SD_TOOL_TIP = 7;
constexpr int STRING_USB_TOOL_TIP = 8;
constexpr int STRING_COUNT = 9;

// The English texts, by id.
constexpr std::string_view BUILTIN_TEXTS[STRING_COUNT] = {
    "Plug Vantrel",
    "Vantrel configuration...",
    "Vantrel",
    "Drives configuration",
    "Micro SD Card:",
    "USB port:",
    "Select the directory to use...",
    "Directory to use to simulate the Micro SD Card connected to the Vantrel.",
    "Directory to use to simulate the USB device connected to the Vantrel.",
};

// The built-in block: for each text in id order, a 32-bit big-endian id, a
// 16-bit big-endian length of the text field, and the text field (the text,
// its NUL, and a zero byte more when that makes an odd size); one zero byte
// after the last entry.
constexpr size_t CATCOMP_HEADER_SIZE = 6;
constexpr size_t CATCOMP_TRAILER_SIZE = 1;

constexpr size_t catcomp_field_length(std::string_view text) {
    size_t with_nul = text.size() + 1;
    return with_nul + (with_nul % 2);
}

constexpr size_t catcomp_entry_offset(int id) {
    size_t offset = 0;
    for (int i = 0; i < id; ++i) {
        offset += CATCOMP_HEADER_SIZE + catcomp_field_length(BUILTIN_TEXTS[i]);
    }
    return offset;
}

constexpr size_t CATCOMP_BLOCK_SIZE = catcomp_entry_offset(STRING_COUNT) + CATCOMP_TRAILER_SIZE;

constexpr std::array<uint8_t, CATCOMP_BLOCK_SIZE> catcomp_build() {
    std::array<uint8_t, CATCOMP_BLOCK_SIZE> block{};
    for (int id = 0; id < STRING_COUNT; ++id) {
        size_t at = catcomp_entry_offset(id);
        size_t length = catcomp_field_length(BUILTIN_TEXTS[id]);
        auto entry_id = static_cast<uint32_t>(id);
        block[at + 0] = static_cast<uint8_t>(entry_id >> 24);
        block[at + 1] = static_cast<uint8_t>(entry_id >> 16);
        block[at + 2] = static_cast<uint8_t>(entry_id >> 8);
        block[at + 3] = static_cast<uint8_t>(entry_id);
        block[at + 4] = static_cast<uint8_t>(length >> 8);
        block[at + 5] = static_cast<uint8_t>(length);
        for (size_t i = 0; i < BUILTIN_TEXTS[id].size(); ++i) {
            block[at + CATCOMP_HEADER_SIZE + i] = static_cast<uint8_t>(BUILTIN_TEXTS[id][i]);
        }
        // The NUL, the padding and the trailer are the array's zeros.
    }
    return block;
}

inline constexpr std::array<uint8_t, CATCOMP_BLOCK_SIZE> CatCompBlock = catcomp_build();

static_assert(CATCOMP_BLOCK_SIZE == 327, "the built-in string block is the catalog compiler's");
static_assert(catcomp_entry_offset(0) == 0 && catcomp_entry_offset(1) == 20 &&
                  catcomp_entry_offset(2) == 52 && catcomp_entry_offset(3) == 66 &&
                  catcomp_entry_offset(4) == 94 && catcomp_entry_offset(5) == 116 &&
                  catcomp_entry_offset(6) == 132 && catcomp_entry_offset(7) == 170 &&
                  catcomp_entry_offset(8) == 250,
              "each string starts where the block's layout puts it");
static_assert(CatCompBlock[4] == 0 && CatCompBlock[5] == 14,
              "the first entry's length is where the layout puts it"); // "Plug Vantrel"
static_assert(CatCompBlock[254] == 0 && CatCompBlock[255] == 70,
              "the last entry's length is where the layout puts it"); // the USB tool tip

// The text for `id`: the catalog's when it has a non-empty one, else the
// built-in one; "" for an id the block lacks (the walk never leaves the block).
const char* GetString(int id);

// What GetString does once the catalog is known (null: none).
const char* haiku_lookup_string(BCatalog* catalog, int id);

// The catalog's answer for `id` when it is a text, else the built-in text:
// null and "" both mean the catalog has none.
const char* haiku_choose_text(const char* translated, int id);
