// The tables the session format indexes: command selectors, parameter bytes
// and names. Kept apart from the player so that the corpus generator
// needs nothing else.
#include "fuzz/fuzz_session.h"

#include "bridge/fat/fat_format.h"

#include <algorithm>
#include <iterator>

// A selector's command is fixed here for good, so that a committed seed keeps
// its meaning however the codes header orders or extends its lists: a new
// command takes the next selector, and no row is ever moved or removed.
constexpr uint8_t FUZZ_COMMAND_SELECTORS[] = {
    CMD_GET_IC_VER,    CMD_CHECK_EXIST,   CMD_GET_FILE_SIZE, CMD_SET_USB_MODE,  CMD_GET_STATUS,
    CMD_RD_USB_DATA0,  CMD_WR_REQ_DATA,   CMD_WR_OFS_DATA,   CMD_SET_FILE_NAME, CMD_DISK_MOUNT,
    CMD_FILE_OPEN,     CMD_FILE_ENUM_GO,  CMD_FILE_CREATE,   CMD_FILE_ERASE,    CMD_FILE_CLOSE,
    CMD_DIR_INFO_READ, CMD_DIR_INFO_SAVE, CMD_BYTE_LOCATE,   CMD_BYTE_READ,     CMD_BYTE_RD_GO,
    CMD_BYTE_WRITE,    CMD_BYTE_WR_GO,    CMD_DISK_CAPACITY, CMD_DISK_QUERY,    CMD_DIR_CREATE,
    CMD_RESET_ALL,     CMD_READ_VAR8,     CMD_WRITE_VAR8,    CMD_WRITE_VAR32,   CMD_DISK_CONNECT,
};
const size_t FUZZ_COMMAND_SELECTOR_COUNT = std::size(FUZZ_COMMAND_SELECTORS);

namespace {

// Every accepted command, of every chip mode, has a selector, so that
// sessions reach it.
template <size_t N> constexpr bool each_has_a_selector(const ch376_code_name (&commands)[N]) {
    for (const ch376_code_name& command : commands) {
        if (std::find(std::begin(FUZZ_COMMAND_SELECTORS), std::end(FUZZ_COMMAND_SELECTORS),
                      command.code) == std::end(FUZZ_COMMAND_SELECTORS)) {
            return false;
        }
    }
    return true;
}
constexpr bool every_command_has_a_selector() {
    return each_has_a_selector(CH376_COMMANDS) && each_has_a_selector(CH376_DATASHEET_COMMANDS);
}
static_assert(
    every_command_has_a_selector(),
    "a command of the codes header has no selector: append one to FUZZ_COMMAND_SELECTORS");

} // namespace

uint8_t fuzz_selected_command(uint8_t selector) {
    return selector < FUZZ_COMMAND_SELECTOR_COUNT ? FUZZ_COMMAND_SELECTORS[selector]
                                                  : CH376_UNASSIGNED_COMMAND;
}

int fuzz_command_selector(uint8_t code) {
    for (size_t selector = 0; selector < FUZZ_COMMAND_SELECTOR_COUNT; ++selector) {
        if (FUZZ_COMMAND_SELECTORS[selector] == code) {
            return static_cast<int>(selector);
        }
    }
    return -1;
}

// Each byte's place is fixed for good, as the selectors' are: a seed picks a
// parameter by its place.
const uint8_t FUZZ_PARAMETERS[16] = {
    0x00,
    0x01,
    0x02,
    USB_MODE_SDCARD,
    0x04,
    USB_MODE_USB,
    FAT_ENTRY_ATTR_AT,
    FAT_ENTRY_WRT_TIME_AT,
    FAT_ENTRY_FILE_SIZE_AT,
    FAT_ENTRY_SIZE,
    CH376_FILE_SIZE_KEY,
    0xFF,
    0x12,
    0x80,
    0x7F,
    0x15,
};

const uint32_t FUZZ_PORTS[8] = {
    CH376_COMMAND_PORT, CH376_DATA_PORT, 0x0001FE81, 0xFFFFFE80, 0xFE82, 0xFE7F, 0x7E81, 0x00FE,
};

const uint32_t FUZZ_ACTIVATE_FLAGS[16] = {
    0,    1,      0x100,      0xFF,      0x80000000, 0x101, 2,    0x10000,
    0x80, 0xFF00, 0xFFFFFFFF, 0x1000000, 3,          0x200, 0x7F, 0xFE00,
};

const char* const FUZZ_NAMES[] = {
    "README.TXT",
    "BIG.BIN",
    "EMPTY",
    "SUB",
    "/SUB",
    "INNER.TXT",
    "/SUB/INNER.TXT",
    "DEEP",
    "PIPE",
    "INLINK.TXT",
    "LINK",
    "FLINK.TXT",
    "DANGLE",
    "GHOST.TXT",
    "UP",
    "*",
    "/*",
    "*.TXT",
    "????????.???",
    "B*",
    "NEW.TXT",
    "NEWDIR",
    "/",
    "",
    ".",
    "..",
    "../..",
    "/..",
    "../canary",
    "LINK/SECRET.TX",
    "SUB/UP",
    "UP/canary",
    "SUB/..",
    "SUB/../..",
    "DANGLE/X",
    "/NEW.TXT",
    "README.TXT/..",
    "readme.txt",
    "A B",
    "...",
    "LONGNAME.TEXT",
    "SUB/DEEP",
    "/SUB/DEEP",
    "UP/ghost",
    "../ghost",
    "FLINK.TXT/.",
    "~",
    "NEW*.TXT",
};
const size_t FUZZ_NAME_COUNT = std::size(FUZZ_NAMES);
