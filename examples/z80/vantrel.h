/* A small driver for the Vantrel board's CH376 chip, for Z80 programs built
 * with SDCC, and the console of vantrel-host's machine.
 *
 * The chip's ports, codes and fixed parameters come from ch376_values.h,
 * FAT's directory entry (FatDirInfo, its field offsets FAT_ENTRY_*_AT, the
 * attribute bits and the date and time fields) from fat_values.h, and the
 * machine's console and exit ports from machine_ports.h: the same headers
 * the plugin and vantrel-host are built from, found through the include
 * path.
 *
 * Ports (all decoded on 16 bits, hence __banked: SDCC reaches them with
 * `out (c),a` and the full port number in BC): the chip's data and command /
 * interrupt status ports, and vantrel-host's console output (0x00FF) and exit
 * with a status byte (0x00FE).
 */
#ifndef VANTREL_H
#define VANTREL_H

#include "ch376_values.h"
#include "fat_values.h"
#include "machine_ports.h"

#include <stdint.h>

__sfr __banked __at(CH376_DATA_PORT) ch_data_port;
__sfr __banked __at(CH376_COMMAND_PORT) ch_command_port;
__sfr __banked __at(MACHINE_CONSOLE_PORT) console_port;
__sfr __banked __at(MACHINE_EXIT_PORT) exit_port;

/* --- the chip ------------------------------------------------------------ */
/* Polls the interrupt bit within a bound, then fetches the status;
 * CH376_DRIVER_NO_ANSWER when the chip never raised it. */
uint8_t ch_wait(void);
uint8_t ch_fetch(uint8_t* target);
/* Checks the chip and selects the drive of a CMD_SET_USB_MODE mode:
 * CMD_RET_SUCCESS when the chip took the mode, CMD_RET_ABORT when it refused
 * it, CH376_DRIVER_NO_ANSWER when no chip answered the probe. */
uint8_t ch_select(uint8_t mode);
/* CMD_DISK_CONNECT: whether the selected drive is there (USB_INT_SUCCESS),
 * as the chip maker's examples ask before they mount. */
uint8_t ch_disk_connect(void);
/* Mounts the selected drive; USB_INT_SUCCESS when it is ready, its 36 bytes
 * of identification in `inquiry`. */
uint8_t ch_disk_mount(uint8_t* inquiry);
/* Checks the chip, selects the drive and mounts it: ch_select, then
 * ch_disk_mount. */
uint8_t ch_mount(uint8_t mode, uint8_t* inquiry);
/* How the examples start: the USB drive mounted (its identification in
 * `inquiry`), or the failure shown as "mount: status XX"; USB_INT_SUCCESS
 * when the drive is ready. */
uint8_t ch_mount_usb(uint8_t* inquiry);
uint8_t ch_open(const char* name);
/* Opens every component of an absolute path in turn: ERR_OPEN_DIR for a
 * directory, USB_INT_SUCCESS for a file. */
uint8_t ch_open_path(const char* path);
/* Opens the file at `path`, or shows the failure as "PATH: status XX";
 * USB_INT_SUCCESS when the file is open. */
uint8_t ch_open_file(const char* path);
uint8_t ch_create(const char* name);
uint8_t ch_dir_create(const char* name);
uint8_t ch_close(uint8_t update_size);
uint8_t ch_enum_next(void);
uint8_t ch_locate(uint32_t position);
/* CMD_BYTE_LOCATE to the end of the open file, as drivers append (the
 * DATASHEET chip mode; the BOARD mode refuses it with CMD_RET_ABORT). */
uint8_t ch_locate_to_end(void);
/* A chip variable by its number (VAR_*): CMD_READ_VAR8 and CMD_READ_VAR32. */
uint8_t ch_read_var8(uint8_t variable);
uint32_t ch_read_var32(uint8_t variable);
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
