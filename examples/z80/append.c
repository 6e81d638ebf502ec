/* APPEND: starts as the chip maker's example programs do, then adds a line
 * to /LOG.TXT on the USB drive. It selects the USB drive, waits for
 * CMD_DISK_CONNECT to find it there (a bounded number of tries, where those
 * examples loop for ever), mounts it, checks with CMD_READ_VAR8 that the disk
 * status says so, opens the file (creating it when it is missing), moves to
 * its end with CMD_BYTE_LOCATE to all ones, reads that position back with
 * CMD_READ_VAR32, writes the line and closes the file with its size brought
 * up to date. The board answers CMD_DISK_CONNECT, the variables and the
 * locate to the end only in the chip's datasheet mode (vantrel-host
 * --chip-mode datasheet); in its default mode APPEND says so and ends. */
#include "vantrel.h"

#define FILE_NAME "/LOG.TXT"
/* How often CMD_DISK_CONNECT is asked before APPEND gives up. */
#define CONNECT_TRIES 10

static const char line[] = "A line from APPEND.\n";
static uint8_t inquiry[CH376_INQUIRY_SIZE];

/* Asks until the drive is there, as the examples' first loop does; the last
 * answer. */
static uint8_t wait_for_the_drive(void) {
    uint8_t tries;
    uint8_t status = CH376_DRIVER_NO_ANSWER;
    for (tries = 0; tries < CONNECT_TRIES; ++tries) {
        status = ch_disk_connect();
        if (status == USB_INT_SUCCESS) {
            break;
        }
    }
    return status;
}

static uint8_t append_line(void) {
    uint8_t status = ch_open(FILE_NAME);
    if (status == ERR_MISS_FILE) {
        status = ch_create(FILE_NAME);
    }
    if (status != USB_INT_SUCCESS) {
        con_status(FILE_NAME, status);
        return status;
    }
    status = ch_locate_to_end();
    if (status != USB_INT_SUCCESS) {
        con_status("locate to the end", status);
    } else {
        con_text(FILE_NAME ": appending at byte ");
        con_number(ch_read_var32(VAR_CURRENT_OFFSET), 0);
        con_char('\n');
        status = ch_write((const uint8_t*)line, sizeof line - 1);
        if (status != USB_INT_SUCCESS) {
            con_status("write", status);
        }
    }
    if (status == USB_INT_SUCCESS) {
        con_text(FILE_NAME ": now ");
        con_number(ch_file_size(), 0);
        con_line(" bytes");
    }
    ch_close(CH376_CLOSE_UPDATE_SIZE);
    return status;
}

int main(void) {
    uint8_t status;
    uint8_t disk;
    con_line("APPEND: waiting for the USB drive");
    status = ch_select(USB_MODE_USB);
    if (status != CMD_RET_SUCCESS) {
        con_status("select the USB drive", status);
        return 1;
    }
    status = wait_for_the_drive();
    if (status == CMD_RET_ABORT) {
        con_line("no drive: the chip refuses CMD_DISK_CONNECT, which it answers only in");
        con_line("its datasheet mode (vantrel-host --chip-mode datasheet)");
        return 1;
    }
    if (status != USB_INT_SUCCESS) {
        con_status("no drive: CMD_DISK_CONNECT", status);
        return 1;
    }
    status = ch_disk_mount(inquiry);
    if (status != USB_INT_SUCCESS) {
        con_status("mount", status);
        return 1;
    }
    disk = ch_read_var8(VAR_DISK_STATUS);
    if (disk < DEF_DISK_READY) {
        con_status("disk status after the mount", disk);
        return 1;
    }
    con_line("the drive is there and mounted");
    return append_line() == USB_INT_SUCCESS ? 0 : 1;
}
