/* STREAM: reads /STREAM.BIN from the root of the USB drive as fast as the
 * chip hands it out, in CMD_BYTE_READ requests of 0xFFFF bytes, each chunk
 * fetched with CMD_RD_USB_DATA0 and the next asked for with CMD_BYTE_RD_GO,
 * and prints how many bytes it read and their sum modulo 256. The benchmark
 * of what the chip costs the emulated computer runs it. */
#include "vantrel.h"

#define FILE_NAME "/STREAM.BIN"
#define REQUEST CH376_LARGEST_COUNT

static uint8_t inquiry[CH376_INQUIRY_SIZE];
static uint8_t chunk[CH376_BUFFER_SIZE];

int main(void) {
    uint32_t total = 0;
    uint16_t got;
    uint8_t sum = 0;
    uint8_t length;
    uint8_t i;
    uint8_t status;
    if (ch_mount_usb(inquiry) != USB_INT_SUCCESS || ch_open_file(FILE_NAME) != USB_INT_SUCCESS) {
        return 1;
    }
    do {
        ch_command_port = CMD_BYTE_READ;
        ch_data_port = (uint8_t)REQUEST;
        ch_data_port = (uint8_t)(REQUEST >> 8);
        status = ch_wait();
        got = 0;
        while (status == USB_INT_DISK_READ) {
            length = ch_fetch(chunk);
            for (i = 0; i < length; ++i) {
                sum += chunk[i];
            }
            got += length;
            ch_command_port = CMD_BYTE_RD_GO;
            status = ch_wait();
        }
        total += got;
    } while (status == USB_INT_SUCCESS && got == REQUEST);
    ch_close(CH376_CLOSE_KEEP_SIZE);
    if (status != USB_INT_SUCCESS) {
        con_status("read", status);
        return 1;
    }
    con_number(total, 0);
    con_char(' ');
    con_number(sum, 0);
    con_line("");
    return 0;
}
