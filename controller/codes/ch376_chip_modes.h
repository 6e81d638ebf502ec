// How far the chip answers: as the board is described (BOARD, the default)
// or with the further commands of the CH376 datasheet that software written
// for the real chip relies on (DATASHEET). One row each in
// CH376_CHIP_MODE_LIST, the one home of the modes: the chip's record, the
// plugin's CHIPMODE tool type and vantrel-host's --chip-mode read it.
//
// A row is X(mode, name): the token ch376_chip_mode::mode and the value
// the tool type writes (vantrel-host takes it in lower case).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#define CH376_CHIP_MODE_LIST(X)                                                                    \
    X(board, "BOARD")                                                                              \
    X(datasheet, "DATASHEET")

#define CH376_CHIP_MODE_TOKEN(mode, name) mode,
enum class ch376_chip_mode : uint8_t { CH376_CHIP_MODE_LIST(CH376_CHIP_MODE_TOKEN) };
#undef CH376_CHIP_MODE_TOKEN

struct ch376_chip_mode_info {
    ch376_chip_mode mode;
    const char* name;
};

#define CH376_CHIP_MODE_ROW(mode, name) {ch376_chip_mode::mode, name},
constexpr ch376_chip_mode_info CH376_CHIP_MODES[] = {CH376_CHIP_MODE_LIST(CH376_CHIP_MODE_ROW)};
#undef CH376_CHIP_MODE_ROW
constexpr size_t CH376_CHIP_MODE_COUNT = std::size(CH376_CHIP_MODES);

// The mode a chip starts in, and keeps when no setting names another.
constexpr ch376_chip_mode CH376_DEFAULT_CHIP_MODE = ch376_chip_mode::board;

constexpr const ch376_chip_mode_info& ch376_chip_mode_row(ch376_chip_mode mode) {
    return CH376_CHIP_MODES[static_cast<size_t>(mode)];
}

// Each row stands at its mode's index.
constexpr bool ch376_chip_mode_rows_in_place() {
    for (size_t at = 0; at < CH376_CHIP_MODE_COUNT; ++at) {
        if (static_cast<size_t>(CH376_CHIP_MODES[at].mode) != at) {
            return false;
        }
    }
    return true;
}
static_assert(ch376_chip_mode_rows_in_place(), "each chip mode's row stands at its own place");
static_assert(static_cast<size_t>(CH376_DEFAULT_CHIP_MODE) == 0,
              "a value-initialised record is in the default mode");
