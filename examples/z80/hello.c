/* HELLO: greets, then names every entry of the USB drive's root. */
#include "vantrel.h"

static uint8_t entry[CH376_BUFFER_SIZE];

int main(void) {
    uint8_t status = ch_mount(USB_MODE_USB, entry);
    con_line("Hello from the Z80. The USB drive holds:");
    for (status = status == USB_INT_SUCCESS ? ch_open("*") : status; status == USB_INT_DISK_READ;
         status = ch_enum_next()) {
        ch_fetch(entry);
        con_short_name(entry);
        con_char('\n');
    }
    return status == ERR_MISS_FILE ? 0 : 1;
}
