/* TYPE: prints README.TXT from the root of the USB drive, reading it in
 * 128-byte requests as small programs for the chip often do, each request a
 * CMD_BYTE_READ of its own. */
#include "vantrel.h"

#define FILE_NAME "/README.TXT"
#define REQUEST 128

static uint8_t inquiry[CH376_INQUIRY_SIZE];
static uint8_t block[REQUEST];

int main(void) {
    uint16_t got;
    uint16_t i;
    uint8_t status;
    if (ch_mount_usb(inquiry) != USB_INT_SUCCESS || ch_open_file(FILE_NAME) != USB_INT_SUCCESS) {
        return 1;
    }
    do {
        status = ch_read(block, REQUEST, &got);
        for (i = 0; i < got; ++i) {
            con_char((char)block[i]);
        }
    } while (status == USB_INT_SUCCESS && got == REQUEST);
    ch_close(CH376_CLOSE_KEEP_SIZE);
    if (status != USB_INT_SUCCESS) {
        con_status("read", status);
        return 1;
    }
    return 0;
}
