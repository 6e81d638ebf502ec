// The tables the session format indexes: command selectors, parameter bytes
// and names. Kept apart from the player so that the corpus generator
// needs nothing else.
#include "fuzz_session.h"

#include <iterator>

int fuzz_command_selector(uint8_t code) {
    for (size_t selector = 0; selector < CH376_COMMAND_COUNT; ++selector) {
        if (CH376_COMMANDS[selector].code == code) {
            return static_cast<int>(selector);
        }
    }
    return -1;
}

const uint8_t FUZZ_PARAMETERS[16] = {
    0x00, 0x01, 0x02, USB_MODE_SDCARD,     0x04, USB_MODE_USB, 11,
    22,   28,   0x20, CH376_FILE_SIZE_KEY, 0xFF, 0x12,         0x80,
    0x7F, 0x15,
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
