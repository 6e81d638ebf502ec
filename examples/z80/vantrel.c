/* The CH376 driver and the console, in the style of drivers for the real
 * chip: poll the interrupt bit with a bound, fetch the status, move data
 * through the chip's 255-byte buffer. */
#include "vantrel.h"

#define POLL_LIMIT 20000u
#define NAME_COLUMNS 12

/* The byte loops of the data port, where a stream spends its time. The board
 * decodes all 16 port bits, so the port number stays in BC, and INIR / OTIR,
 * which count in B, cannot be used: a byte is read with `in a,(c)` /
 * `ld (hl),a` / `inc hl` and written with `ld a,(hl)` / `out (c),a` /
 * `inc hl`, 25 T-states, eight to a pass of the loop once the count's
 * remainder of eight has gone one at a time. A chunk of 255 bytes takes 27.5
 * T-states a byte. Both take the count in A and the address in DE. */
#define CH_IN_BYTE "in a, (c)\n ld (hl), a\n inc hl\n"
#define CH_OUT_BYTE "ld a, (hl)\n out (c), a\n inc hl\n"
#define CH_BYTE_LOOP(byte)                                                                         \
    "ex de, hl\n ld bc, #_ch_data_port\n ld e, a\n and a, #7\n jr z, 00002$\n ld d, a\n"           \
    "00001$:\n" byte "dec d\n jr nz, 00001$\n"                                                     \
    "00002$:\n srl e\n srl e\n srl e\n ret z\n"                                                    \
    "00003$:\n" byte byte byte byte byte byte byte byte "dec e\n jr nz, 00003$\n ret\n"

static void ch_in_bytes(uint8_t count, uint8_t* target) __naked __sdcccall(1) {
    (void)count;
    (void)target;
    __asm__(CH_BYTE_LOOP(CH_IN_BYTE));
}

static void ch_out_bytes(uint8_t count, const uint8_t* source) __naked __sdcccall(1) {
    (void)count;
    (void)source;
    __asm__(CH_BYTE_LOOP(CH_OUT_BYTE));
}

static void ch_command(uint8_t code) {
    ch_command_port = code;
}

static void ch_name(const char* name) {
    ch_command(CMD_SET_FILE_NAME);
    while (*name != 0) {
        ch_data_port = *name++;
    }
    ch_data_port = 0;
}

static uint8_t ch_run(uint8_t code) {
    ch_command(code);
    return ch_wait();
}

/* A command on a name: the name streamed, then the command and its status. */
static uint8_t ch_named(uint8_t code, const char* name) {
    ch_name(name);
    return ch_run(code);
}

/* A command with a one-byte parameter that answers 32 bits, little-endian,
 * on the data port at once. */
static uint32_t ch_query32(uint8_t code, uint8_t parameter) {
    uint32_t value;
    ch_command(code);
    ch_data_port = parameter;
    value = ch_data_port;
    value |= (uint32_t)ch_data_port << 8;
    value |= (uint32_t)ch_data_port << 16;
    value |= (uint32_t)ch_data_port << 24;
    return value;
}

uint8_t ch_wait(void) {
    uint16_t tries;
    for (tries = 0; tries < POLL_LIMIT; ++tries) {
        if ((ch_command_port & CH376_INTERRUPT_BIT) == 0) {
            ch_command(CMD_GET_STATUS);
            return ch_data_port;
        }
    }
    return CH376_DRIVER_NO_ANSWER;
}

uint8_t ch_fetch(uint8_t* target) {
    uint8_t length;
    ch_command(CMD_RD_USB_DATA0);
    length = ch_data_port;
    ch_in_bytes(length, target);
    return length;
}

uint8_t ch_select(uint8_t mode) {
    uint8_t tries;
    ch_command(CMD_CHECK_EXIST);
    ch_data_port = CH376_PROBE_BYTE;
    if (ch_data_port != (uint8_t)~CH376_PROBE_BYTE) {
        return CH376_DRIVER_NO_ANSWER;
    }
    ch_command(CMD_SET_USB_MODE);
    ch_data_port = mode;
    for (tries = 0; tries < CH376_MODE_TRIES; ++tries) {
        if (ch_data_port == CMD_RET_SUCCESS) {
            return CMD_RET_SUCCESS;
        }
    }
    return CMD_RET_ABORT;
}

uint8_t ch_disk_connect(void) {
    return ch_run(CMD_DISK_CONNECT);
}

uint8_t ch_disk_mount(uint8_t* inquiry) {
    uint8_t status = ch_run(CMD_DISK_MOUNT);
    if (status == USB_INT_SUCCESS && ch_fetch(inquiry) != CH376_INQUIRY_SIZE) {
        return CMD_RET_ABORT;
    }
    return status;
}

uint8_t ch_mount(uint8_t mode, uint8_t* inquiry) {
    uint8_t status = ch_select(mode);
    return status == CMD_RET_SUCCESS ? ch_disk_mount(inquiry) : status;
}

uint8_t ch_mount_usb(uint8_t* inquiry) {
    uint8_t status = ch_mount(USB_MODE_USB, inquiry);
    if (status != USB_INT_SUCCESS) {
        con_status("mount", status);
    }
    return status;
}

uint8_t ch_open(const char* name) {
    return ch_named(CMD_FILE_OPEN, name);
}

uint8_t ch_open_path(const char* path) {
    /* "/DOCS/NOTES.TXT": open "/", then "DOCS", then "NOTES.TXT". */
    char component[CH376_NAME_CAPACITY]; /* the longest 8.3 name and more, cut there */
    uint8_t length;
    uint8_t status = ch_open("/");
    while (*path == '/') {
        ++path;
    }
    while (*path != 0 && status == ERR_OPEN_DIR) {
        length = 0;
        while (*path != 0 && *path != '/') {
            if (length < sizeof component - 1) {
                component[length++] = *path;
            }
            ++path;
        }
        component[length] = 0;
        while (*path == '/') {
            ++path;
        }
        status = ch_open(component);
        if (status == USB_INT_SUCCESS && *path != 0) {
            /* A file in the middle of the path. */
            ch_close(CH376_CLOSE_KEEP_SIZE);
            return ERR_MISS_FILE;
        }
    }
    return status;
}

uint8_t ch_open_file(const char* path) {
    uint8_t status = ch_open_path(path);
    if (status != USB_INT_SUCCESS) {
        con_status(path, status);
    }
    return status;
}

uint8_t ch_create(const char* name) {
    return ch_named(CMD_FILE_CREATE, name);
}

uint8_t ch_dir_create(const char* name) {
    return ch_named(CMD_DIR_CREATE, name);
}

uint8_t ch_close(uint8_t update_size) {
    ch_command(CMD_FILE_CLOSE);
    ch_data_port = update_size;
    return ch_wait();
}

uint8_t ch_enum_next(void) {
    return ch_run(CMD_FILE_ENUM_GO);
}

uint8_t ch_locate(uint32_t position) {
    uint8_t scratch[4];
    uint8_t status;
    ch_command(CMD_BYTE_LOCATE);
    ch_data_port = (uint8_t)position;
    ch_data_port = (uint8_t)(position >> 8);
    ch_data_port = (uint8_t)(position >> 16);
    ch_data_port = (uint8_t)(position >> 24);
    status = ch_wait();
    if (status == USB_INT_SUCCESS) {
        ch_fetch(scratch);
    }
    return status;
}

uint8_t ch_locate_to_end(void) {
    /* The position of all ones: CH376_LOCATE_TO_END of ch376_codes.h, which
     * only C++ reads, since an enumeration constant of SDCC holds 16 bits. */
    return ch_locate(~(uint32_t)0);
}

uint8_t ch_read_var8(uint8_t variable) {
    ch_command(CMD_READ_VAR8);
    ch_data_port = variable;
    return ch_data_port;
}

uint32_t ch_read_var32(uint8_t variable) {
    return ch_query32(CMD_READ_VAR32, variable);
}

uint32_t ch_file_size(void) {
    return ch_query32(CMD_GET_FILE_SIZE, CH376_FILE_SIZE_KEY);
}

uint8_t ch_read(uint8_t* target, uint16_t count, uint16_t* got) {
    uint8_t status;
    *got = 0;
    ch_command(CMD_BYTE_READ);
    ch_data_port = (uint8_t)count;
    ch_data_port = (uint8_t)(count >> 8);
    status = ch_wait();
    while (status == USB_INT_DISK_READ) {
        *got += ch_fetch(target + *got);
        status = ch_run(CMD_BYTE_RD_GO);
    }
    return status;
}

uint8_t ch_write(const uint8_t* source, uint16_t count) {
    uint8_t status;
    uint8_t wanted;
    ch_command(CMD_BYTE_WRITE);
    ch_data_port = (uint8_t)count;
    ch_data_port = (uint8_t)(count >> 8);
    status = ch_wait();
    while (status == USB_INT_DISK_WRITE) {
        ch_command(CMD_WR_REQ_DATA);
        wanted = ch_data_port;
        if (wanted == 0 || wanted > count) {
            return CMD_RET_ABORT;
        }
        count -= wanted;
        ch_out_bytes(wanted, source);
        source += wanted;
        status = ch_run(CMD_BYTE_WR_GO);
    }
    return status;
}

uint8_t ch_entry_read(uint8_t* entry) {
    uint8_t status;
    ch_command(CMD_DIR_INFO_READ);
    ch_data_port = CH376_OPEN_FILE_ENTRY;
    status = ch_wait();
    if (status == USB_INT_SUCCESS && ch_fetch(entry) != FAT_ENTRY_SIZE) {
        return CMD_RET_ABORT;
    }
    return status;
}

uint8_t ch_entry_write(uint8_t offset, const uint8_t* bytes, uint8_t count) {
    ch_command(CMD_WR_OFS_DATA);
    ch_data_port = offset;
    ch_data_port = count;
    ch_out_bytes(count, bytes);
    return ch_wait();
}

uint8_t ch_entry_save(void) {
    return ch_run(CMD_DIR_INFO_SAVE);
}

void con_char(char c) {
    console_port = c;
}

void con_text(const char* text) {
    while (*text != 0) {
        console_port = *text++;
    }
}

void con_line(const char* text) {
    con_text(text);
    con_char('\n');
}

void con_number(uint32_t value, uint8_t width) {
    char digits[10];
    uint8_t count = 0;
    do {
        digits[count++] = (char)('0' + (uint8_t)(value % 10));
        value /= 10;
    } while (value != 0);
    while (width > count) {
        con_char(' ');
        --width;
    }
    while (count != 0) {
        con_char(digits[--count]);
    }
}

void con_two_digits(uint8_t value) {
    con_char((char)('0' + value / 10));
    con_char((char)('0' + value % 10));
}

void con_status(const char* what, uint8_t status) {
    static const char hex[] = "0123456789ABCDEF";
    con_text(what);
    con_text(": status ");
    con_char(hex[status >> 4]);
    con_char(hex[status & 0x0F]);
    con_char('\n');
}

void con_date(uint16_t date) {
    con_number(FAT_YEAR_BASE + (date >> FAT_YEAR_SHIFT), 4);
    con_char('-');
    con_two_digits((uint8_t)((date >> FAT_MONTH_SHIFT) & FAT_MONTH_MASK));
    con_char('-');
    con_two_digits((uint8_t)(date & FAT_DAY_MASK));
}

void con_time(uint16_t time) {
    con_two_digits((uint8_t)(time >> FAT_HOUR_SHIFT));
    con_char(':');
    con_two_digits((uint8_t)((time >> FAT_MINUTE_SHIFT) & FAT_MINUTE_MASK));
}

void con_short_name(const uint8_t* entry) {
    uint8_t i;
    uint8_t shown = 0;
    for (i = 0; i < FAT_SHORT_BASE_LENGTH && entry[i] != ' '; ++i) {
        con_char((char)entry[i]);
        ++shown;
    }
    if (entry[FAT_SHORT_BASE_LENGTH] != ' ') {
        con_char('.');
        ++shown;
        for (i = FAT_SHORT_BASE_LENGTH; i < FAT_SHORT_NAME_LENGTH && entry[i] != ' '; ++i) {
            con_char((char)entry[i]);
            ++shown;
        }
    }
    while (shown < NAME_COLUMNS) {
        con_char(' ');
        ++shown;
    }
}
