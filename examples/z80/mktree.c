/* MKTREE: builds a small directory tree on the USB drive,
 *   /TREE/INFO.TXT
 *   /TREE/A/B/DEEP.TXT   dated 1 January 2024, 12:00:00
 * then lists /TREE/A/B to show the result. CMD_DIR_CREATE enters the new
 * directory, so each level is created inside the one before; the date is set
 * by rewriting the file's directory entry, as file managers for the chip do. */
#include "vantrel.h"

/* 2024-01-01 12:00:00 in FAT encoding: hour << 11 | minute << 5 | second / 2,
 * and (year - 1980) << 9 | month << 5 | day. */
#define STAMP_TIME 0x6000u
/* Year 44 << 9 gives 0x5800, month 1 << 5 gives 0x20 and day 1 completes 0x5821; the hour alone,
   12 << 11, makes the time 0x6000. */
#define STAMP_DATE 0x5821u

static uint8_t inquiry[CH376_INQUIRY_SIZE];
static uint8_t entry[FAT_ENTRY_SIZE];
static const char info_text[] = "This tree was made by MKTREE.\n";
static const char deep_text[] = "A file two directories down.\n";

/* The count is one byte, so a text may hold at most 255 characters. */
static uint8_t length_of(const char* text) {
    uint8_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

/* Creates the file in the chip's current directory and returns the status of the first step that
   fails. */
static uint8_t make_file(const char* name, const char* text) {
    uint8_t status = ch_create(name);
    if (status != USB_INT_SUCCESS) {
        return status;
    }
    status = ch_write((const uint8_t*)text, length_of(text));
    if (status != USB_INT_SUCCESS) {
        /* The status of this close is dropped so that the caller sees why the write failed. */
        ch_close(CH376_CLOSE_KEEP_SIZE);
        return status;
    }
    return ch_close(CH376_CLOSE_UPDATE_SIZE);
}

static uint8_t check(const char* what, uint8_t status, uint8_t expected) {
    if (status != expected) {
        con_status(what, status);
        return 0;
    }
    con_text("made ");
    con_line(what);
    return 1;
}

/* The entry has to be read before it is patched and patched before it is saved, all while the file
   is open. */
static uint8_t set_date(const char* path) {
    uint8_t stamp[4];
    uint8_t status = ch_open_path(path);
    if (status != USB_INT_SUCCESS) {
        return status;
    }
    status = ch_entry_read(entry);
    if (status == USB_INT_SUCCESS) {
        /* Low bytes first, as FAT stores them: 00 60 21 58. The date field follows the time field
           directly, so one write of four bytes covers both. */
        stamp[0] = (uint8_t)STAMP_TIME;
        stamp[1] = (uint8_t)(STAMP_TIME >> 8);
        stamp[2] = (uint8_t)STAMP_DATE;
        stamp[3] = (uint8_t)(STAMP_DATE >> 8);
        status = ch_entry_write(FAT_ENTRY_WRT_TIME_AT, stamp, sizeof stamp);
        /* The patch reports success with a different code from the read and the save. */
        if (status == CMD_RET_SUCCESS) {
            status = ch_entry_save();
        }
    }
    ch_close(CH376_CLOSE_KEEP_SIZE);
    return status;
}

int main(void) {
    uint8_t status = ch_mount_usb(inquiry);
    if (status != USB_INT_SUCCESS) {
        return 1;
    }
    /* The order is the tree's: INFO.TXT must be made before A is entered, and a failure stops the
       chain, since later names would land in the wrong directory. */
    if (!check("/TREE", ch_dir_create("/TREE"), USB_INT_SUCCESS) ||
        !check("/TREE/INFO.TXT", make_file("INFO.TXT", info_text), USB_INT_SUCCESS) ||
        !check("/TREE/A", ch_dir_create("A"), USB_INT_SUCCESS) ||
        !check("/TREE/A/B", ch_dir_create("B"), USB_INT_SUCCESS) ||
        !check("/TREE/A/B/DEEP.TXT", make_file("DEEP.TXT", deep_text), USB_INT_SUCCESS)) {
        return 1;
    }
    status = set_date("/TREE/A/B/DEEP.TXT");
    if (status != USB_INT_SUCCESS) {
        con_status("date", status);
        return 1;
    }
    con_line("dated /TREE/A/B/DEEP.TXT 2024-01-01 12:00:00");

    if (ch_open_path("/TREE/A/B") != ERR_OPEN_DIR) {
        con_line("cannot enter /TREE/A/B");
        return 1;
    }
    con_line("/TREE/A/B:");
    status = ch_open("*");
    while (status == USB_INT_DISK_READ) {
        ch_fetch(entry);
        if (entry[0] != ' ') {
            con_text("  ");
            con_short_name(entry);
            /* The low 16 bits of the size are enough for this listing: DEEP.TXT shows 29. */
            con_number((uint32_t)entry[FAT_ENTRY_FILE_SIZE_AT] |
                           ((uint32_t)entry[FAT_ENTRY_FILE_SIZE_AT + 1] << 8),
                       6);
            con_char('\n');
        }
        status = ch_enum_next();
    }
    /* A complete enumeration ends with ERR_MISS_FILE, so that status is the success here. */
    return status == ERR_MISS_FILE ? 0 : 1;
}
