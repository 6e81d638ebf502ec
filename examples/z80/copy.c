/* COPY: copies DATA.BIN to COPY.BIN in the root of the USB drive and checks
 * the copy byte for byte. The chip keeps one file open at a time, so the
 * copy moves one block through RAM per turn: open the source, seek, read,
 * close; open the target, seek, write, close. */
#include "vantrel.h"

#define SOURCE "/DATA.BIN"
#define TARGET "/COPY.BIN"
/* A block shorter than this ends the copy loop, and the byte counts passed around are 16-bit, so
   the value must stay within that range. */
#define BLOCK 1024

static uint8_t inquiry[CH376_INQUIRY_SIZE];
static uint8_t block[BLOCK];
static uint8_t check[BLOCK];

/* Reads up to BLOCK bytes of `name` at `position` into `target`. */
static uint8_t read_block(const char* name, uint32_t position, uint8_t* target, uint16_t* got) {
    uint8_t status = ch_open_path(name);
    if (status != USB_INT_SUCCESS) {
        return status;
    }
    status = ch_locate(position);
    if (status == USB_INT_SUCCESS) {
        status = ch_read(target, BLOCK, got);
    }
    /* Reached after a failed seek or read too, so the file never stays open for the next turn; the
       close's own status is dropped to keep the earlier one. */
    ch_close(CH376_CLOSE_KEEP_SIZE);
    return status;
}

static uint8_t write_block(uint32_t position, uint16_t count) {
    uint8_t status;
    /* Only the first block creates the target, by its bare name once the root is opened; later
       blocks reopen it by path and seek, keeping what is already written. */
    if (position == 0) {
        ch_open("/");
        status = ch_create(TARGET + 1);
    } else {
        status = ch_open_path(TARGET);
    }
    if (status != USB_INT_SUCCESS) {
        return status;
    }
    status = ch_locate(position);
    /* A count of zero comes from an empty source, or from one whose size is a multiple of BLOCK:
       2048 bytes give 1024, 1024, then 0. */
    if (status == USB_INT_SUCCESS && count != 0) {
        status = ch_write(block, count);
    }
    if (status == USB_INT_SUCCESS) {
        /* The close brings the size up to date, so its failure counts as a failed write. */
        status = ch_close(CH376_CLOSE_UPDATE_SIZE);
    } else {
        ch_close(CH376_CLOSE_KEEP_SIZE);
    }
    return status;
}

static uint8_t file_size(const char* name, uint32_t* size) {
    uint8_t status = ch_open_path(name);
    if (status != USB_INT_SUCCESS) {
        return status;
    }
    *size = ch_file_size();
    ch_close(CH376_CLOSE_KEEP_SIZE);
    return USB_INT_SUCCESS;
}

int main(void) {
    uint32_t size;
    uint32_t copied_size;
    uint32_t position;
    uint16_t got;
    uint16_t again;
    uint16_t i;
    uint8_t status = ch_mount_usb(inquiry);
    if (status != USB_INT_SUCCESS) {
        return 1;
    }
    status = file_size(SOURCE, &size);
    if (status != USB_INT_SUCCESS) {
        con_status(SOURCE, status);
        return 1;
    }
    con_text("copying ");
    con_text(SOURCE + 1);
    con_text(" (");
    con_number(size, 0);
    con_text(" bytes) to ");
    con_line(TARGET + 1);
    position = 0;
    /* Runs at least once, so an empty source still creates its target. With 2500 bytes the turns
       move 1024, 1024 and 452, and the short one ends the loop. */
    do {
        got = 0;
        status = read_block(SOURCE, position, block, &got);
        if (status != USB_INT_SUCCESS) {
            con_status("read", status);
            return 1;
        }
        status = write_block(position, got);
        if (status != USB_INT_SUCCESS) {
            con_status("write", status);
            return 1;
        }
        position += got;
    } while (got == BLOCK);

    status = file_size(TARGET, &copied_size);
    if (status != USB_INT_SUCCESS || copied_size != size) {
        con_line("verify: the sizes differ");
        return 2;
    }
    /* Steps by what was really read; an empty read is refused below, since it would leave the
       position unchanged and loop for ever. */
    for (position = 0; position < size; position += got) {
        if (read_block(SOURCE, position, block, &got) != USB_INT_SUCCESS ||
            read_block(TARGET, position, check, &again) != USB_INT_SUCCESS || got != again ||
            got == 0) {
            con_line("verify: cannot read both files");
            return 2;
        }
        for (i = 0; i < got; ++i) {
            if (block[i] != check[i]) {
                con_text("verify: the files differ at byte ");
                /* Offset in the whole file: index 5 of the second block is byte 1029. */
                con_number(position + i, 0);
                con_char('\n');
                return 2;
            }
        }
    }
    con_text("verified: ");
    con_number(size, 0);
    con_line(" bytes match");
    return 0;
}
