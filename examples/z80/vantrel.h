/* A small driver for the Vantrel board's CH376 chip, for Z80 programs built
 * with SDCC, and the console of vantrel-host's machine.
 *
 * Ports (all decoded on 16 bits, hence __banked: SDCC reaches them with
 * `out (c),a` and the full port number in BC):
 *   0xFE80  chip data       0xFE81  chip command / interrupt status
 *   0x00FF  console output  0x00FE  exit with a status byte
 */
#ifndef VANTREL_H
#define VANTREL_H

#include <stdint.h>

__sfr __banked __at(0xFE80) ch_data_port;
__sfr __banked __at(0xFE81) ch_command_port;
__sfr __banked __at(0x00FF) console_port;
__sfr __banked __at(0x00FE) exit_port;

/* Command codes (datasheet names). */
#define CMD_GET_IC_VER 0x01
#define CMD_CHECK_EXIST 0x06
#define CMD_GET_FILE_SIZE 0x0C
#define CMD_SET_USB_MODE 0x15
#define CMD_GET_STATUS 0x22
#define CMD_RD_USB_DATA0 0x27
#define CMD_WR_REQ_DATA 0x2D
#define CMD_WR_OFS_DATA 0x2E
#define CMD_SET_FILE_NAME 0x2F
#define CMD_DISK_MOUNT 0x31
#define CMD_FILE_OPEN 0x32
#define CMD_FILE_ENUM_GO 0x33
#define CMD_FILE_CREATE 0x34
#define CMD_FILE_ERASE 0x35
#define CMD_FILE_CLOSE 0x36
#define CMD_DIR_INFO_READ 0x37
#define CMD_DIR_INFO_SAVE 0x38
#define CMD_BYTE_LOCATE 0x39
#define CMD_BYTE_READ 0x3A
#define CMD_BYTE_RD_GO 0x3B
#define CMD_BYTE_WRITE 0x3C
#define CMD_BYTE_WR_GO 0x3D
#define CMD_DIR_CREATE 0x40

/* Interrupt statuses. */
#define USB_INT_SUCCESS 0x14
#define USB_INT_DISK_READ 0x1D
#define USB_INT_DISK_WRITE 0x1E
#define USB_INT_DISK_ERR 0x1F
#define ERR_OPEN_DIR 0x41
#define ERR_MISS_FILE 0x42
#define ERR_FOUND_NAME 0x43
#define CMD_RET_SUCCESS 0x51
#define CMD_RET_ABORT 0x5F
/* The driver's own result: the chip never raised its interrupt line. */
#define CH_TIMEOUT 0xFF

#define CH_MODE_SDCARD 3
#define CH_MODE_USB 6

/* Directory entry layout and attribute bits. */
#define ENTRY_SIZE 32
#define ENTRY_ATTR 11
#define ENTRY_WRT_TIME 22
#define ENTRY_WRT_DATE 24
#define ENTRY_FILE_SIZE 28
/* The parameter of CMD_DIR_INFO_READ: the open file's entry. */
#define ENTRY_OF_OPEN_FILE 0xFF
#define ATTR_READ_ONLY 0x01
#define ATTR_DIRECTORY 0x10

/* The chip's data buffer holds at most this many bytes. */
#define CH_CHUNK 255

/* --- the chip ------------------------------------------------------------ */
uint8_t ch_wait(void);
uint8_t ch_fetch(uint8_t* target);
/* Checks the chip, selects the drive and mounts it; USB_INT_SUCCESS when the
 * drive is ready. The 36 bytes of identification land in `inquiry`. */
uint8_t ch_mount(uint8_t mode, uint8_t* inquiry);
uint8_t ch_open(const char* name);
/* Opens every component of an absolute path in turn: ERR_OPEN_DIR for a
 * directory, USB_INT_SUCCESS for a file. */
uint8_t ch_open_path(const char* path);
uint8_t ch_create(const char* name);
uint8_t ch_dir_create(const char* name);
uint8_t ch_close(uint8_t update_size);
uint8_t ch_enum_next(void);
uint8_t ch_locate(uint32_t position);
uint32_t ch_file_size(void);
/* Reads up to `count` bytes of the open file into `target`; the count read
 * goes to `*got`. */
uint8_t ch_read(uint8_t* target, uint16_t count, uint16_t* got);
/* Writes `count` bytes at the open file's position. */
uint8_t ch_write(const uint8_t* source, uint16_t count);
/* The open file's (or current directory's) entry, and its rewriting. */
uint8_t ch_entry_read(uint8_t* entry);
uint8_t ch_entry_write(uint8_t offset, const uint8_t* bytes, uint8_t count);
uint8_t ch_entry_save(void);

/* --- the console --------------------------------------------------------- */
void con_char(char c);
void con_text(const char* text);
void con_line(const char* text);
/* An unsigned number in decimal, right-aligned in `width` columns. */
void con_number(uint32_t value, uint8_t width);
void con_two_digits(uint8_t value);
void con_status(const char* what, uint8_t status);
/* A FAT date as YYYY-MM-DD and a FAT time as HH:MM. */
void con_date(uint16_t date);
void con_time(uint16_t time);
/* An entry's short name as NAME.EXT, padded to 12 columns. */
void con_short_name(const uint8_t* entry);

#endif
