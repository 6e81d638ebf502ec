/* The values of the CH376's codes, in the subset of C that both C++ and the
 * C of SDCC (the Z80 examples) accept: the board's two ports, the command
 * codes, the interrupt statuses, the modes, the parameters with a fixed value
 * and the sizes of the chip's buffers (datasheet names and values), and what
 * every driver of the board shares. ch376_codes.h builds on it; nothing else
 * restates a value written here.
 *
 * Each value is written once, with its C++ type, as CH376_CONSTANT(type,
 * name, value): a constexpr of that type in C++, an enumeration constant in
 * C. The commands, the statuses, the chip's variables and the disk status
 * values are also lists (CH376_COMMAND_LIST, CH376_DATASHEET_COMMAND_LIST,
 * CH376_NOT_EMULATED_LIST, CH376_STATUS_LIST, CH376_VARIABLE_LIST,
 * CH376_DISK_STATUS_LIST) of X(name, value) entries, from which
 * ch376_codes.h builds its {code, name} lists. */
#ifndef CH376_VALUES_H
#define CH376_VALUES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define CH376_CONSTANT(type, name, value) constexpr type name = value;
#else
#define CH376_CONSTANT(type, name, value) enum { name = (value) };
#endif

/* The board decodes its two ports on all 16 bits of the port number. */
CH376_CONSTANT(uint16_t, CH376_DATA_PORT, 0xFE80)
CH376_CONSTANT(uint16_t, CH376_COMMAND_PORT, 0xFE81)
CH376_CONSTANT(uint32_t, CH376_PORT_MASK, 0xFFFF)

/* The chip's one data buffer: every chunk, result and parameter block fits. */
CH376_CONSTANT(int, CH376_BUFFER_SIZE, 255)

/* Command codes accepted on the command port, in any order. The
 * controller's command table holds one row per entry, in any order (checked
 * where it is built). */
#define CH376_COMMAND_LIST(X)                                                                      \
    X(CMD_GET_IC_VER, 0x01)                                                                        \
    X(CMD_CHECK_EXIST, 0x06)                                                                       \
    X(CMD_GET_FILE_SIZE, 0x0C)                                                                     \
    X(CMD_SET_USB_MODE, 0x15)                                                                      \
    X(CMD_GET_STATUS, 0x22)                                                                        \
    X(CMD_RD_USB_DATA0, 0x27)                                                                      \
    X(CMD_WR_REQ_DATA, 0x2D)                                                                       \
    X(CMD_WR_OFS_DATA, 0x2E)                                                                       \
    X(CMD_SET_FILE_NAME, 0x2F)                                                                     \
    X(CMD_DISK_MOUNT, 0x31)                                                                        \
    X(CMD_FILE_OPEN, 0x32)                                                                         \
    X(CMD_FILE_ENUM_GO, 0x33)                                                                      \
    X(CMD_FILE_CREATE, 0x34)                                                                       \
    X(CMD_FILE_ERASE, 0x35)                                                                        \
    X(CMD_FILE_CLOSE, 0x36)                                                                        \
    X(CMD_DIR_INFO_READ, 0x37)                                                                     \
    X(CMD_DIR_INFO_SAVE, 0x38)                                                                     \
    X(CMD_BYTE_LOCATE, 0x39)                                                                       \
    X(CMD_BYTE_READ, 0x3A)                                                                         \
    X(CMD_BYTE_RD_GO, 0x3B)                                                                        \
    X(CMD_BYTE_WRITE, 0x3C)                                                                        \
    X(CMD_BYTE_WR_GO, 0x3D)                                                                        \
    X(CMD_DISK_CAPACITY, 0x3E)                                                                     \
    X(CMD_DISK_QUERY, 0x3F)                                                                        \
    X(CMD_DIR_CREATE, 0x40)

/* Command codes accepted only in the DATASHEET chip mode, in any order: in
 * the BOARD mode each is refused as an unrecognised code is, with
 * CMD_RET_ABORT. The controller's command table holds one row per entry,
 * made with datasheet_only. */
#define CH376_DATASHEET_COMMAND_LIST(X)                                                            \
    X(CMD_RESET_ALL, 0x05)                                                                         \
    X(CMD_READ_VAR8, 0x0A)                                                                         \
    X(CMD_WRITE_VAR8, 0x0B)                                                                        \
    X(CMD_WRITE_VAR32, 0x0D)                                                                       \
    X(CMD_DISK_CONNECT, 0x30)

/* Command codes of the datasheet that the board emulates in neither mode
 * (the serial, sleep and USB-device commands, the sector and physical-disk
 * commands, the long-name commands): each is refused as an unrecognised code
 * is, with CMD_RET_ABORT. A command that becomes emulated moves from here to
 * CH376_COMMAND_LIST or CH376_DATASHEET_COMMAND_LIST. */
#define CH376_NOT_EMULATED_LIST(X)                                                                 \
    X(CMD_SET_BAUDRATE, 0x02)                                                                      \
    X(CMD_ENTER_SLEEP, 0x03)                                                                       \
    X(CMD_SET_USB_SPEED, 0x04)                                                                     \
    X(CMD_DELAY_100US, 0x0F)                                                                       \
    X(CMD_SET_USB_ID, 0x12)                                                                        \
    X(CMD_SET_USB_ADDR, 0x13)                                                                      \
    X(CMD_TEST_CONNECT, 0x16)                                                                      \
    X(CMD_ABORT_NAK, 0x17)                                                                         \
    X(CMD_SET_ENDP2, 0x18)                                                                         \
    X(CMD_SET_ENDP3, 0x19)                                                                         \
    X(CMD_SET_ENDP4, 0x1A)                                                                         \
    X(CMD_SET_ENDP5, 0x1B)                                                                         \
    X(CMD_SET_ENDP6, 0x1C)                                                                         \
    X(CMD_SET_ENDP7, 0x1D)                                                                         \
    X(CMD_UNLOCK_USB, 0x23)                                                                        \
    X(CMD_DIRTY_BUFFER, 0x25)                                                                      \
    X(CMD_RD_USB_DATA, 0x28)                                                                       \
    X(CMD_WR_USB_DATA7, 0x2B)                                                                      \
    X(CMD_WR_HOST_DATA, 0x2C)                                                                      \
    X(CMD_CLR_STALL, 0x41)                                                                         \
    X(CMD_SET_ADDRESS, 0x45)                                                                       \
    X(CMD_GET_DESCR, 0x46)                                                                         \
    X(CMD_SET_CONFIG, 0x49)                                                                        \
    X(CMD_SEC_LOCATE, 0x4A)                                                                        \
    X(CMD_SEC_READ, 0x4B)                                                                          \
    X(CMD_SEC_WRITE, 0x4C)                                                                         \
    X(CMD_AUTO_SETUP, 0x4D)                                                                        \
    X(CMD_ISSUE_TKN_X, 0x4E)                                                                       \
    X(CMD_ISSUE_TOKEN, 0x4F)                                                                       \
    X(CMD_DISK_BOC_CMD, 0x50)                                                                      \
    X(CMD_DISK_INIT, 0x51)                                                                         \
    X(CMD_DISK_RESET, 0x52)                                                                        \
    X(CMD_DISK_SIZE, 0x53)                                                                         \
    X(CMD_DISK_READ, 0x54)                                                                         \
    X(CMD_DISK_RD_GO, 0x55)                                                                        \
    X(CMD_DISK_WRITE, 0x56)                                                                        \
    X(CMD_DISK_WR_GO, 0x57)                                                                        \
    X(CMD_DISK_INQUIRY, 0x58)                                                                      \
    X(CMD_DISK_READY, 0x59)                                                                        \
    X(CMD_DISK_R_SENSE, 0x5A)                                                                      \
    X(CMD_RD_DISK_SEC, 0x5B)                                                                       \
    X(CMD_WR_DISK_SEC, 0x5C)                                                                       \
    X(CMD_DISK_MAX_LUN, 0x5D)

/* A code the datasheet assigns to no command, for sessions and tests that
 * need one the chip can never come to accept. */
CH376_CONSTANT(uint8_t, CH376_UNASSIGNED_COMMAND, 0xA5)

/* Interrupt status codes the chip posts (USB_INT_CONNECT and
 * USB_INT_DISCONNECT only in the DATASHEET chip mode). */
#define CH376_STATUS_LIST(X)                                                                       \
    X(USB_INT_SUCCESS, 0x14)                                                                       \
    X(USB_INT_CONNECT, 0x15)                                                                       \
    X(USB_INT_DISCONNECT, 0x16)                                                                    \
    X(USB_INT_DISK_READ, 0x1D)                                                                     \
    X(USB_INT_DISK_WRITE, 0x1E)                                                                    \
    X(USB_INT_DISK_ERR, 0x1F)                                                                      \
    X(ERR_OPEN_DIR, 0x41)                                                                          \
    X(ERR_MISS_FILE, 0x42)                                                                         \
    X(ERR_FOUND_NAME, 0x43)                                                                        \
    X(CMD_RET_SUCCESS, 0x51)                                                                       \
    X(CMD_RET_ABORT, 0x5F)

/* The chip's variables that CMD_READ_VAR8 / CMD_WRITE_VAR8 (8-bit) and
 * CMD_READ_VAR32 / CMD_WRITE_VAR32 (32-bit, little-endian) reach, by the
 * numbers of the chip maker's CH376INC.H. */
#define CH376_VARIABLE_LIST(X)                                                                     \
    X(VAR_SYS_BASE_INFO, 0x20)                                                                     \
    X(VAR_RETRY_TIMES, 0x25)                                                                       \
    X(VAR_FILE_BIT_FLAG, 0x26)                                                                     \
    X(VAR_DISK_STATUS, 0x2B)                                                                       \
    X(VAR_SD_BUS_WIDTH, 0x30)                                                                      \
    X(VAR_DISK_ROOT, 0x44)                                                                         \
    X(VAR_DSK_TOTAL_CLUS, 0x48)                                                                    \
    X(VAR_DSK_START_LBA, 0x4C)                                                                     \
    X(VAR_DSK_DAT_START, 0x50)                                                                     \
    X(VAR_LBA_BUFFER, 0x54)                                                                        \
    X(VAR_LBA_CURRENT, 0x58)                                                                       \
    X(VAR_FAT_DIR_LBA, 0x5C)                                                                       \
    X(VAR_START_CLUSTER, 0x60)                                                                     \
    X(VAR_CURRENT_CLUST, 0x64)                                                                     \
    X(VAR_FILE_SIZE, 0x68)                                                                         \
    X(VAR_CURRENT_OFFSET, 0x6C)

/* What VAR_DISK_STATUS holds (datasheet names): no drive, a drive not yet
 * mounted, mounted, and mounted with the root, a directory or a file open. */
#define CH376_DISK_STATUS_LIST(X)                                                                  \
    X(DEF_DISK_DISCONN, 0x01)                                                                      \
    X(DEF_DISK_CONNECT, 0x02)                                                                      \
    X(DEF_DISK_READY, 0x10)                                                                        \
    X(DEF_DISK_OPEN_ROOT, 0x12)                                                                    \
    X(DEF_DISK_OPEN_DIR, 0x13)                                                                     \
    X(DEF_DISK_OPEN_FILE, 0x14)

#define CH376_BYTE_CODE(name, value) CH376_CONSTANT(uint8_t, name, value)
CH376_COMMAND_LIST(CH376_BYTE_CODE)
CH376_DATASHEET_COMMAND_LIST(CH376_BYTE_CODE)
CH376_NOT_EMULATED_LIST(CH376_BYTE_CODE)
CH376_STATUS_LIST(CH376_BYTE_CODE)
CH376_VARIABLE_LIST(CH376_BYTE_CODE)
CH376_DISK_STATUS_LIST(CH376_BYTE_CODE)
#undef CH376_BYTE_CODE

/* CMD_READ_VAR32 is CMD_GET_FILE_SIZE's code: the file size is the variable
 * VAR_FILE_SIZE, and the DATASHEET chip mode takes any other number too. */
CH376_CONSTANT(uint8_t, CMD_READ_VAR32, CMD_GET_FILE_SIZE)

/* The command-port bytes of the BOARD mode (the rule: controller/ch376.h). */
CH376_CONSTANT(uint8_t, PORT_STATUS_READY, 0x7F)
CH376_CONSTANT(uint8_t, PORT_STATUS_IDLE, 0x00)

/* What CMD_GET_IC_VER answers. */
CH376_CONSTANT(uint8_t, CH376_IC_VERSION, 0x43)
/* CMD_SET_USB_MODE's modes of the board's two drives. */
CH376_CONSTANT(uint8_t, USB_MODE_SDCARD, 3)
CH376_CONSTANT(uint8_t, USB_MODE_USB, 6)
/* The one parameter CMD_GET_FILE_SIZE takes in the BOARD chip mode. */
CH376_CONSTANT(uint8_t, CH376_FILE_SIZE_KEY, VAR_FILE_SIZE)
/* The most name bytes CMD_SET_FILE_NAME keeps: the chip stores up to this
 * many and terminates the name after each one. */
CH376_CONSTANT(size_t, CH376_NAME_CAPACITY, 14)
/* The largest count CMD_BYTE_READ and CMD_BYTE_WRITE carry: 16 bits. */
CH376_CONSTANT(uint16_t, CH376_LARGEST_COUNT, 0xFFFF)
/* CMD_DIR_INFO_READ's parameter for the entry of the open file (the board
 * takes any byte). */
CH376_CONSTANT(uint8_t, CH376_OPEN_FILE_ENTRY, 0xFF)
/* CMD_FILE_CLOSE's parameter: keep the entry's size, or bring it up to date
 * (the board takes either; the host keeps the size itself). */
CH376_CONSTANT(uint8_t, CH376_CLOSE_KEEP_SIZE, 0)
CH376_CONSTANT(uint8_t, CH376_CLOSE_UPDATE_SIZE, 1)
/* Bit 7 of the command-port byte: the chip's interrupt line, low while a
 * status waits. */
CH376_CONSTANT(uint8_t, CH376_INTERRUPT_BIT, 0x80)
/* Bit 4 of the command-port byte: the chip's busy flag. */
CH376_CONSTANT(uint8_t, CH376_BUSY_BIT, 0x10)
/* The DATASHEET mode's command-port byte with no status waiting. */
CH376_CONSTANT(uint8_t, PORT_STATUS_NO_INTERRUPT, CH376_INTERRUPT_BIT)
/* CMD_DISK_MOUNT's inquiry data: 36 bytes, vendor, product and revision at
 * these offsets. */
CH376_CONSTANT(size_t, CH376_INQUIRY_SIZE, 36)
CH376_CONSTANT(size_t, CH376_INQUIRY_VENDOR, 8)
CH376_CONSTANT(size_t, CH376_INQUIRY_VENDOR_LENGTH, 8)
CH376_CONSTANT(size_t, CH376_INQUIRY_PRODUCT, 16)
CH376_CONSTANT(size_t, CH376_INQUIRY_PRODUCT_LENGTH, 16)
CH376_CONSTANT(size_t, CH376_INQUIRY_REVISION, 32)
CH376_CONSTANT(size_t, CH376_INQUIRY_REVISION_LENGTH, 4)

/* What the board's drivers share, the C++ one and the examples' C one: the
 * byte CMD_CHECK_EXIST is probed with (the chip answers its complement), how
 * often CMD_SET_USB_MODE's answer is read before the mode counts as refused
 * (as drivers for the real chip read it), and the drivers' own results
 * beyond the chip's statuses, values the chip never posts. */
CH376_CONSTANT(uint8_t, CH376_PROBE_BYTE, 0x57)
CH376_CONSTANT(int, CH376_MODE_TRIES, 127)
/* No status came within the driver's bound of polls. */
CH376_CONSTANT(uint8_t, CH376_DRIVER_NO_ANSWER, 0xFF)
/* A name component does not fit the 8.3 form. */
CH376_CONSTANT(uint8_t, CH376_DRIVER_BAD_NAME, 0xFE)
/* The chip answered outside its protocol (a result of the wrong length, a
 * chunk it did not announce). */
CH376_CONSTANT(uint8_t, CH376_DRIVER_PROTOCOL, 0xFD)
/* The driver's caller refused the bytes it was handed. */
CH376_CONSTANT(uint8_t, CH376_DRIVER_STOPPED, 0xFC)

#undef CH376_CONSTANT

#endif
