/* LIST: shows the whole USB drive as a tree, the way a DIR command with a
 * tree option would: the drive's identification, then every directory's
 * entries sorted by name, with size, date and time, subdirectories indented
 * under their parent. The chip lists one directory at a time, so each
 * directory is read completely before its subdirectories are entered. */
#include "vantrel.h"

#define MAX_DEPTH 4
#define MAX_ENTRIES 32
/* A '/' and NAME.EXT: what one level adds to a path. */
#define LEVEL_LENGTH 13
#define SIZE_COLUMNS 10
#define PATH_LENGTH 64

typedef struct {
    char name[FAT_SHORT_NAME_LENGTH];
    uint8_t attributes;
    uint16_t date;
    uint16_t time;
    uint32_t size;
} listed_entry;

static listed_entry entries[MAX_DEPTH][MAX_ENTRIES];
static uint8_t inquiry[CH376_INQUIRY_SIZE];
static uint8_t entry[FAT_ENTRY_SIZE];
static char path[PATH_LENGTH];
static uint16_t file_count;
static uint32_t byte_count;

static uint8_t name_before(const char* a, const char* b) {
    uint8_t i;
    for (i = 0; i < FAT_SHORT_NAME_LENGTH; ++i) {
        if (a[i] != b[i]) {
            return (uint8_t)a[i] < (uint8_t)b[i];
        }
    }
    return 0;
}

static uint16_t word_at(const uint8_t* bytes) {
    return (uint16_t)bytes[0] | ((uint16_t)bytes[1] << 8);
}

/* Reads the current directory into the table of one depth, sorted. */
static uint8_t read_directory(listed_entry* table) {
    uint8_t count = 0;
    uint8_t i;
    uint8_t j;
    listed_entry held;
    uint8_t status = ch_open("*");
    while (status == USB_INT_DISK_READ) {
        ch_fetch(entry);
        /* The directory's own entry has a blank name: not worth showing. */
        if (entry[0] != ' ' && count < MAX_ENTRIES) {
            for (i = 0; i < FAT_SHORT_NAME_LENGTH; ++i) {
                table[count].name[i] = (char)entry[i];
            }
            table[count].attributes = entry[FAT_ENTRY_ATTR_AT];
            table[count].time = word_at(entry + FAT_ENTRY_WRT_TIME_AT);
            table[count].date = word_at(entry + FAT_ENTRY_WRT_DATE_AT);
            table[count].size = (uint32_t)word_at(entry + FAT_ENTRY_FILE_SIZE_AT) |
                                ((uint32_t)word_at(entry + FAT_ENTRY_FILE_SIZE_AT + 2) << 16);
            ++count;
        }
        status = ch_enum_next();
    }
    for (i = 1; i < count; ++i) {
        held = table[i];
        for (j = i; j > 0 && name_before(held.name, table[j - 1].name); --j) {
            table[j] = table[j - 1];
        }
        table[j] = held;
    }
    return count;
}

static void show_entry(const listed_entry* shown, uint8_t depth) {
    uint8_t i;
    for (i = 0; i < depth; ++i) {
        con_text("  ");
    }
    con_short_name((const uint8_t*)shown->name);
    /* Sizes and dates stay in one column whatever the depth. */
    for (i = depth; i + 1 < MAX_DEPTH; ++i) {
        con_text("  ");
    }
    if ((shown->attributes & ATTR_DIRECTORY) != 0) {
        con_text("     <DIR>");
    } else {
        con_number(shown->size, SIZE_COLUMNS);
    }
    con_char(' ');
    con_date(shown->date);
    con_char(' ');
    con_time(shown->time);
    con_char('\n');
}

/* Appends NAME.EXT of an entry to the path. */
static uint8_t path_append(const char* name) {
    uint8_t length = 0;
    uint8_t i;
    while (path[length] != 0) {
        ++length;
    }
    if (length + LEVEL_LENGTH >= PATH_LENGTH) {
        return 0;
    }
    path[length++] = '/';
    for (i = 0; i < FAT_SHORT_BASE_LENGTH && name[i] != ' '; ++i) {
        path[length++] = name[i];
    }
    if (name[FAT_SHORT_BASE_LENGTH] != ' ') {
        path[length++] = '.';
        for (i = FAT_SHORT_BASE_LENGTH; i < FAT_SHORT_NAME_LENGTH && name[i] != ' '; ++i) {
            path[length++] = name[i];
        }
    }
    path[length] = 0;
    return 1;
}

static void path_drop(void) {
    uint8_t length = 0;
    while (path[length] != 0) {
        ++length;
    }
    while (length > 0 && path[length - 1] != '/') {
        --length;
    }
    if (length > 0) {
        --length;
    }
    path[length] = 0;
}

static uint8_t list_tree(uint8_t depth) {
    uint8_t count;
    uint8_t i;
    listed_entry* table = entries[depth];
    if (ch_open_path(path) != ERR_OPEN_DIR) {
        con_text("cannot enter ");
        con_line(path);
        return 0;
    }
    count = read_directory(table);
    for (i = 0; i < count; ++i) {
        show_entry(&table[i], depth);
        if ((table[i].attributes & ATTR_DIRECTORY) == 0) {
            ++file_count;
            byte_count += table[i].size;
        } else if (depth + 1 < MAX_DEPTH && path_append(table[i].name)) {
            if (!list_tree(depth + 1)) {
                return 0;
            }
            path_drop();
        }
    }
    return 1;
}

static void show_text(uint8_t from, uint8_t to) {
    while (from < to) {
        con_char((char)inquiry[from++]);
    }
}

int main(void) {
    uint8_t status = ch_mount_usb(inquiry);
    if (status != USB_INT_SUCCESS) {
        return 1;
    }
    con_text("Drive: ");
    show_text(CH376_INQUIRY_VENDOR, CH376_INQUIRY_PRODUCT);
    con_char(' ');
    show_text(CH376_INQUIRY_PRODUCT, CH376_INQUIRY_REVISION);
    con_char(' ');
    show_text(CH376_INQUIRY_REVISION, CH376_INQUIRY_SIZE);
    con_char('\n');
    path[0] = 0;
    if (!list_tree(0)) {
        return 1;
    }
    con_number(file_count, 0);
    con_text(" files, ");
    con_number(byte_count, 0);
    con_line(" bytes");
    return 0;
}
