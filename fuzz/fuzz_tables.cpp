// The tables the session format indexes: accepted command codes, parameter
// bytes and names. Kept apart from the player so that the corpus generator
// needs nothing else.
#include "fuzz_session.h"

#include <iterator>

const uint8_t FUZZ_ACCEPTED_COMMANDS[25] = {
    CMD_GET_IC_VER,    CMD_CHECK_EXIST,   CMD_GET_FILE_SIZE, CMD_SET_USB_MODE,  CMD_GET_STATUS,
    CMD_RD_USB_DATA0,  CMD_WR_REQ_DATA,   CMD_WR_OFS_DATA,   CMD_SET_FILE_NAME, CMD_DISK_MOUNT,
    CMD_FILE_OPEN,     CMD_FILE_ENUM_GO,  CMD_FILE_CREATE,   CMD_FILE_ERASE,    CMD_FILE_CLOSE,
    CMD_DIR_INFO_READ, CMD_DIR_INFO_SAVE, CMD_BYTE_LOCATE,   CMD_BYTE_READ,     CMD_BYTE_RD_GO,
    CMD_BYTE_WRITE,    CMD_BYTE_WR_GO,    CMD_DISK_CAPACITY, CMD_DISK_QUERY,    CMD_DIR_CREATE,
};

const uint8_t FUZZ_PARAMETERS[16] = {
    0x00, 0x01, 0x02, USB_MODE_SDCARD, 0x04, USB_MODE_USB, 11, 22, 28, 0x20, 0x68, 0xFF, 0x12,
    0x80, 0x7F, 0x15,
};

const uint32_t FUZZ_PORTS[8] = {
    0xFE81, 0xFE80, 0x0001FE81, 0xFFFFFE80, 0xFE82, 0xFE7F, 0x7E81, 0x00FE,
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
