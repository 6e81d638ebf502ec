// Disk, directory and file commands: mount a drive, name files and
// directories, open, list, create, erase and close them, and ask for file and
// disk sizes.
//
// Chip state these commands keep:
//   root_lock      the mounted drive's root directory; null when unmounted
//   current_lock   the current directory, always the root or below it
//   open_file      at most one open host file
//   enumeration    at most one wildcard listing in progress
//
// The stored name (buffer 0 to 13, a NUL at the latest at 14) is what
// CMD_SET_FILE_NAME left. A leading '/' or '\\' returns to the root first; the
// rest, the name proper, reaches the host without its blanks. A name that
// does not exist as written finds the entry the listing shows under it (host
// names are mostly lower case; the program writes them as listed). The host
// file layer resolves every name beneath the mounted root as it is at the
// moment of use ('.', '..' and symbolic links included), so a name that would
// lead outside the drive's root counts as missing.
//
// Buffer results:
//   0 to 35   inquiry data of CMD_DISK_MOUNT
//   0 to 31   a FatDirInfo entry of a listing step
//   0 to 8    a DiskQuery (CMD_DISK_CAPACITY offers the first 4 bytes)
//
// Not emulated: long file names, FAT cluster chains and the chip's sector
// buffer; a host directory stands for the whole volume.
#include "controller/ch376_internal.h"

#include <climits>
#include <cstring>

namespace {

constexpr char PATH_SEPARATOR = '/';
// The datasheet's second separator: a leading one also means the root.
constexpr char PATH_SEPARATOR_ALTERNATIVE = '\\';
constexpr const char WILDCARDS[] = "*?";
constexpr uint8_t CAPACITY_LENGTH = 4;
constexpr uint8_t QUERY_LENGTH = sizeof(DiskQuery);

// Drive identification in the layout of a SCSI INQUIRY response.
constexpr char INQUIRY_VENDOR[] = "KESTOVAN";
constexpr char INQUIRY_PRODUCT[] = "CH376 EMULATOR  ";
constexpr char INQUIRY_REVISION[] = "0100";
static_assert(sizeof INQUIRY_VENDOR - 1 == CH376_INQUIRY_PRODUCT - CH376_INQUIRY_VENDOR,
              "the vendor fills its field");
static_assert(sizeof INQUIRY_PRODUCT - 1 == CH376_INQUIRY_REVISION - CH376_INQUIRY_PRODUCT,
              "the product fills its field");
static_assert(sizeof INQUIRY_REVISION - 1 == CH376_INQUIRY_SIZE - CH376_INQUIRY_REVISION,
              "the revision fills its field");

// The stored name, copied out of the buffer so that the buffer may be reused
// while the command runs, and always terminated within its 14 bytes, whatever
// an earlier command left there.
struct stored_name {
    char text[CH376_NAME_CAPACITY + 1];
    const char* proper; // after a leading '/'
};

// A name of the emulated program as the host sees it: the name proper less its
// blanks, or the host's spelling of an existing entry it names, which may be
// longer (every component of up to 12 characters).
struct host_name {
    char text[PATH_MAX];
};

DiskQuery* query_in_buffer(ch376* chip) {
    return reinterpret_cast<DiskQuery*>(chip->buffer);
}

void close_open_file(ch376* chip) {
    system_file_close(&chip->context, chip->open_file);
    chip->open_file = nullptr;
}

void finish_enumeration(ch376* chip) {
    system_finish_examine_directory(&chip->context, chip->enumeration);
    chip->enumeration = nullptr;
}

// Name handling shared by the named commands: copy the stored name and, for a
// leading '/', return to the root before anything else is looked at. False
// when there is no current directory to work in.
bool take_name(ch376* chip, stored_name* name) {
    memcpy(name->text, chip->buffer, CH376_NAME_CAPACITY);
    name->text[CH376_NAME_CAPACITY] = '\0';
    name->proper = name->text;
    if (name->text[0] == PATH_SEPARATOR || name->text[0] == PATH_SEPARATOR_ALTERNATIVE) {
        ++name->proper;
        return ch376_return_to_root(chip);
    }
    return chip->current_lock != nullptr;
}

// The start of CMD_FILE_OPEN, CMD_FILE_CREATE and CMD_DIR_CREATE: they need a
// mounted drive and a current directory, and post CMD_RET_ABORT without. In
// the DATASHEET mode a directory number that named no directory left none,
// and a name taken from it is missing.
bool begin_named_command(ch376* chip, stored_name* name) {
    ch376_close_directory(chip);
    if (chip->root_lock == nullptr) {
        ch376_post(chip, CMD_RET_ABORT);
        return false;
    }
    if (!take_name(chip, name)) {
        ch376_post(chip, ch376_datasheet(chip) ? ERR_MISS_FILE : CMD_RET_ABORT);
        return false;
    }
    return true;
}

void convert_name(const stored_name& name, host_name* host) {
    system_trim_file_name(name.proper, host->text);
}

// How a name stands for a host entry.
enum class name_match {
    found,      // an entry of that spelling exists
    missing,    // none: the name as written
    unreadable, // a directory could not be read to tell, which is no answer
};

// The host spelling of the name: that of the entry a listing shows under it
// when the name as written is none such, else the name as written.
name_match match_name(ch376* chip, const host_name& host, host_name* matched) {
    bool exists = false;
    if (!system_match_entry_name(&chip->context, host.text, chip->current_lock, matched->text,
                                 sizeof matched->text, &exists)) {
        return name_match::unreadable;
    }
    return exists ? name_match::found : name_match::missing;
}

// The host name CMD_FILE_CREATE and CMD_DIR_CREATE make of the stored name;
// false, with ERR_MISS_FILE posted, for a name that makes nothing: an empty
// one, or one that holds a wildcard, which every open would take for a
// listing.
bool creatable_name(ch376* chip, const stored_name& name, host_name* host) {
    convert_name(name, host);
    if (host->text[0] == '\0' || strpbrk(host->text, WILDCARDS) != nullptr) {
        ch376_post(chip, ERR_MISS_FILE);
        return false;
    }
    return true;
}

// The entry a name stands for, opened, and the spelling that opened it: the
// file or else the directory of the name as written first, and only on a miss
// the entry listed under it, all in one call. The bridge resolves every name
// beneath the mounted root as it is at that moment, so a name that leads
// outside the drive opens nothing. An empty name names nothing.
name_match open_named_entry(ch376* chip, const host_name& host, system_named_entry* entry) {
    if (!system_open_named_entry(&chip->context, host.text, chip->current_lock, entry)) {
        return name_match::unreadable;
    }
    return entry->exists ? name_match::found : name_match::missing;
}

// One step of the listing: the next matching entry waits in the buffer, or the
// listing has ended. The open file's buffered bytes reach the host first, so
// that its listed size counts every byte the chip has acknowledged.
void enumeration_step(ch376* chip) {
    if (chip->open_file != nullptr) {
        system_file_flush(&chip->context, chip->open_file);
    }
    int step = 0;
    if ((step = system_go_examine_directory(&chip->context, chip->current_lock, chip->enumeration,
                                            ch376_entry_in_buffer(chip))) > 0) {
        // The DATASHEET mode's entries carry their directory numbers.
        if (ch376_datasheet(chip) &&
            !ch376_number_listed_entry(chip, chip->enumeration, chip->listing_number,
                                       ch376_entry_in_buffer(chip))) {
            step = -1;
        } else {
            chip->data_length = FAT_ENTRY_SIZE;
            ch376_post(chip, USB_INT_DISK_READ);
            return;
        }
    }
    // A directory that could not be read on is no end of the listing.
    finish_enumeration(chip);
    ch376_post(chip, step < 0 ? CMD_RET_ABORT : ERR_MISS_FILE);
}

void put_inquiry_data(ch376* chip) {
    memset(chip->buffer, 0, CH376_INQUIRY_VENDOR);
    memcpy(chip->buffer + CH376_INQUIRY_VENDOR, INQUIRY_VENDOR, sizeof INQUIRY_VENDOR - 1);
    memcpy(chip->buffer + CH376_INQUIRY_PRODUCT, INQUIRY_PRODUCT, sizeof INQUIRY_PRODUCT - 1);
    memcpy(chip->buffer + CH376_INQUIRY_REVISION, INQUIRY_REVISION, sizeof INQUIRY_REVISION - 1);
    chip->data_length = CH376_INQUIRY_SIZE;
}

void disk_info(ch376* chip, uint8_t length) {
    if (chip->root_lock == nullptr ||
        !system_get_disk_info(&chip->context, chip->root_lock, query_in_buffer(chip))) {
        ch376_post(chip, CMD_RET_ABORT);
        return;
    }
    chip->data_length = length;
    ch376_post(chip, USB_INT_SUCCESS);
}

} // namespace

namespace {

// The chip's one open object becomes the current directory, read from its
// start.
void open_directory(ch376* chip, uint8_t status) {
    chip->directory_open = true;
    if (ch376_datasheet(chip)) {
        ch376_end_content(chip);
    }
    ch376_post(chip, status);
}

// A directory entered as the open object: CMD_RET_ABORT when the DATASHEET
// mode can give it no number.
void open_entered_directory(ch376* chip, char* lock, uint8_t status) {
    if (!ch376_enter_directory(chip, lock)) {
        ch376_post(chip, CMD_RET_ABORT);
        return;
    }
    open_directory(chip, status);
}

} // namespace

char* ch376_lock_drive(ch376* chip, uint8_t usb_mode) {
    const ch376_drive_info* drive = ch376_drive_of_mode(usb_mode);
    if (drive == nullptr) {
        return nullptr;
    }
    return system_obtain_drive_lock(&chip->context, ch376_get_drive_path(chip, drive->drive));
}

bool ch376_drive_present(ch376* chip, uint8_t usb_mode) {
    char* lock = ch376_lock_drive(chip, usb_mode);
    system_release_directory_lock(&chip->context, lock);
    return lock != nullptr;
}

// Mounting drops whatever the chip had open and looks for the medium of the
// selected mode; the real chip answers with the drive's INQUIRY data.
// In the DATASHEET mode a new mount of the same drive keeps the current
// directory and the directory numbers, as the chip's FAT state outlives it.
void ch376_disk_mount(ch376* chip) noexcept {
    ch376_kept_directories kept = ch376_keep_directories(chip);
    ch376_release_handles(chip);
    chip->root_lock = ch376_lock_drive(chip, chip->usb_mode);
    // From here on every name is resolved beneath the drive's root as it is
    // when the name is used.
    if (chip->root_lock == nullptr || !system_mount_root(&chip->context, chip->root_lock) ||
        !ch376_return_to_root(chip)) {
        ch376_drop_kept_directories(&kept);
        ch376_release_handles(chip);
        ch376_post(chip, USB_INT_DISK_ERR);
        return;
    }
    ch376_restore_directories(chip, &kept);
    put_inquiry_data(chip);
    ch376_post(chip, USB_INT_SUCCESS);
}

// The chip keeps at most 14 name bytes and terminates the name after each one,
// so a program that omits the NUL still leaves a proper name.
void ch376_set_file_name_data(ch376* chip, uint8_t value) noexcept {
    if (chip->data_index >= CH376_NAME_CAPACITY) {
        return;
    }
    chip->buffer[chip->data_index++] = value;
    chip->buffer[chip->data_index] = 0;
    chip->fresh_name = true;
}

namespace {

// A wildcard starts a listing of the current directory; the DATASHEET mode's
// shows a subdirectory's "." and "..", and numbers its directories.
void start_listing(ch376* chip, const char* pattern) {
    if (!ch376_datasheet(chip)) {
        chip->enumeration =
            system_start_examine_directory(&chip->context, chip->current_lock, pattern);
    } else if (ch376_current_number(chip, &chip->listing_number)) {
        chip->enumeration =
            system_start_examine_with_dots(&chip->context, chip->current_lock, pattern);
    } else {
        ch376_post(chip, CMD_RET_ABORT);
        return;
    }
    enumeration_step(chip);
}

// "." and ".." are the subdirectory's own entries: the directory itself and
// its parent, opened as directories; `entered` is what the command posts then.
void enter_dot_name(ch376* chip, int dot, uint8_t entered) {
    uint8_t status = ch376_open_dot_name(chip, dot);
    if (status == ERR_OPEN_DIR) {
        open_directory(chip, entered);
        return;
    }
    ch376_post(chip, status);
}

} // namespace

// Opening a name either lists (wildcards), enters a directory (ERR_OPEN_DIR,
// the open file stays) or replaces the open file, as the chip has one file
// handle and one directory cursor.
void ch376_file_open(ch376* chip) noexcept {
    stored_name name;
    if (!begin_named_command(chip, &name)) {
        return;
    }
    if (name.proper[0] == '\0') {
        open_directory(chip, ERR_OPEN_DIR);
        return;
    }
    finish_enumeration(chip);
    if (strpbrk(name.proper, WILDCARDS) != nullptr) {
        start_listing(chip, name.proper);
        return;
    }
    int dot = ch376_datasheet(chip) ? ch376_dot_name(name.proper) : 0;
    if (dot != 0) {
        enter_dot_name(chip, dot, ERR_OPEN_DIR);
        return;
    }
    host_name host;
    convert_name(name, &host);
    system_named_entry entry;
    name_match match = open_named_entry(chip, host, &entry);
    if (entry.lock != nullptr) {
        open_entered_directory(chip, entry.lock, ERR_OPEN_DIR);
        return;
    }
    close_open_file(chip);
    chip->open_file = entry.file;
    chip->size_pending = false;
    if (entry.file == nullptr) {
        ch376_post(chip, match == name_match::unreadable ? CMD_RET_ABORT : ERR_MISS_FILE);
        return;
    }
    ch376_post(chip, USB_INT_SUCCESS);
}

// Each step hands out the next matching directory entry; running out ends the
// listing with ERR_MISS_FILE, as the chip reports "no further file".
void ch376_file_enum_go(ch376* chip) noexcept {
    enumeration_step(chip);
}

// Creating truncates an existing file of that name (also one listed under it)
// and makes it the chip's only open file; an empty name creates nothing, as on
// the chip, and neither does a name that no listing could show or that holds
// a wildcard.
void ch376_file_create(ch376* chip) noexcept {
    stored_name name;
    if (!begin_named_command(chip, &name)) {
        return;
    }
    if (name.proper[0] == '\0') {
        ch376_post(chip, USB_INT_SUCCESS);
        return;
    }
    // The old file is closed (and flushed) first: it may be the very file that
    // is about to be truncated.
    close_open_file(chip);
    host_name host;
    if (!creatable_name(chip, name, &host)) {
        return;
    }
    host_name target;
    name_match match = match_name(chip, host, &target);
    if (match == name_match::unreadable) {
        ch376_post(chip, CMD_RET_ABORT);
        return;
    }
    if (match == name_match::missing && !system_name_is_listable(&chip->context, target.text)) {
        ch376_post(chip, ERR_MISS_FILE);
        return;
    }
    chip->open_file = system_file_open_new(&chip->context, target.text, chip->current_lock);
    chip->size_pending = false;
    ch376_post(chip, chip->open_file != nullptr ? USB_INT_SUCCESS : ERR_MISS_FILE);
}

namespace {

// Removes an empty directory (the lock with it, on success); the DATASHEET
// mode's number of it names nothing from then on.
bool delete_directory(ch376* chip, char* lock) {
    uint32_t number = CH376_ROOT_NUMBER;
    bool numbered = ch376_datasheet(chip) && ch376_known_number(chip, lock, &number);
    if (!system_directory_delete(&chip->context, lock)) {
        return false;
    }
    if (numbered) {
        ch376_retire_number(chip, number);
    }
    return true;
}

// Removes the entry the stored name names, a file or an empty directory, or a
// link to either as a link (the file or directory stays, as rm leaves it),
// leaving the current directory where it is unless it was the one removed.
void erase_by_name(ch376* chip) {
    stored_name name;
    if (!take_name(chip, &name)) {
        ch376_post(chip, ch376_datasheet(chip) ? ERR_MISS_FILE : CMD_RET_ABORT);
        return;
    }
    // The DATASHEET mode's "." and ".." are the directory's own entries,
    // which the chip never erases.
    if (ch376_datasheet(chip) && ch376_dot_name(name.proper) != 0) {
        ch376_post(chip, CMD_RET_ABORT);
        return;
    }
    host_name host;
    convert_name(name, &host);
    system_named_entry entry;
    name_match match = open_named_entry(chip, host, &entry);
    if (entry.file == nullptr && entry.lock == nullptr) {
        ch376_post(chip, match == name_match::unreadable ? CMD_RET_ABORT : ERR_MISS_FILE);
        return;
    }
    // A file goes by the entry it was opened by, once that is checked to be
    // the file still.
    if (entry.file != nullptr) {
        bool removed = system_file_delete(&chip->context, entry.file);
        system_file_close(&chip->context, entry.file);
        ch376_post(chip, removed ? USB_INT_SUCCESS : CMD_RET_ABORT);
        return;
    }
    char* lock = entry.lock;
    if (system_entry_is_link(&chip->context, entry.spelling, chip->current_lock)) {
        bool removed = system_link_delete(&chip->context, entry.spelling, chip->current_lock, lock);
        system_release_directory_lock(&chip->context, lock);
        ch376_post(chip, removed ? USB_INT_SUCCESS : CMD_RET_ABORT);
        return;
    }
    // Locks are canonical paths: the root's own lock is the root, by any name.
    if (system_is_root_dir(&chip->context, lock, chip->root_lock)) {
        system_release_directory_lock(&chip->context, lock);
        ch376_post(chip, ERR_MISS_FILE);
        return;
    }
    bool was_current = system_is_root_dir(&chip->context, lock, chip->current_lock);
    if (!delete_directory(chip, lock)) {
        system_release_directory_lock(&chip->context, lock);
        ch376_post(chip, CMD_RET_ABORT);
        return;
    }
    if (was_current) {
        ch376_return_to_root(chip);
    }
    ch376_post(chip, USB_INT_SUCCESS);
}

} // namespace

// Erase works on what is open or named: the open file; else the entry the
// stored name names, when the name came after the current directory was
// entered (the way drivers erase a file); else the current directory itself,
// after which the chip falls back to the root.
void ch376_file_erase(ch376* chip) noexcept {
    ch376_close_directory(chip);
    if (chip->root_lock == nullptr) {
        ch376_post(chip, CMD_RET_ABORT);
        return;
    }
    if (chip->open_file != nullptr) {
        bool removed = system_file_delete(&chip->context, chip->open_file);
        close_open_file(chip);
        ch376_post(chip, removed ? USB_INT_SUCCESS : CMD_RET_ABORT);
        return;
    }
    if (chip->fresh_name) {
        erase_by_name(chip);
        return;
    }
    if (system_is_root_dir(&chip->context, chip->current_lock, chip->root_lock)) {
        ch376_post(chip, ERR_MISS_FILE);
        return;
    }
    bool removed = delete_directory(chip, chip->current_lock);
    if (removed) {
        chip->current_lock = nullptr; // released by the removal
    }
    ch376_return_to_root(chip);
    ch376_post(chip, removed ? USB_INT_SUCCESS : CMD_RET_ABORT);
}

// Any data byte closes the open object; the update flag writes a smaller
// VAR_FILE_SIZE into the entry, as the chip does (docs/robustness.md, Durability).
void ch376_file_close_data(ch376* chip, uint8_t value) noexcept {
    if (chip->open_file == nullptr) {
        bool directory = ch376_datasheet(chip) && chip->directory_open;
        ch376_close_directory(chip);
        ch376_post(chip, directory ? USB_INT_SUCCESS : CMD_RET_ABORT);
        return;
    }
    bool cut = true;
    if (chip->size_pending && value == CH376_CLOSE_UPDATE_SIZE) {
        cut = system_file_truncate(&chip->context, chip->open_file, chip->pending_size);
    }
    chip->size_pending = false;
    ch376_close_directory(chip);
    bool closed = system_file_close(&chip->context, chip->open_file);
    chip->open_file = nullptr;
    ch376_post(chip, closed && cut ? USB_INT_SUCCESS : CMD_RET_ABORT);
}

// Creating a directory that exists enters it, as the chip's "open or create";
// a file of that name blocks it with ERR_FOUND_NAME. The chip has one open
// object, which becomes the directory: the open file is closed first, so that
// what a driver writes next (patching the new directory) never lands in it.
void ch376_dir_create(ch376* chip) noexcept {
    stored_name name;
    if (!begin_named_command(chip, &name)) {
        return;
    }
    close_open_file(chip);
    int dot = ch376_datasheet(chip) ? ch376_dot_name(name.proper) : 0;
    if (dot != 0) {
        enter_dot_name(chip, dot, USB_INT_SUCCESS);
        return;
    }
    host_name host;
    if (!creatable_name(chip, name, &host)) {
        return;
    }
    system_named_entry entry;
    name_match match = open_named_entry(chip, host, &entry);
    if (match == name_match::unreadable) {
        ch376_post(chip, CMD_RET_ABORT);
        return;
    }
    if (entry.lock != nullptr) {
        open_entered_directory(chip, entry.lock, USB_INT_SUCCESS);
        return;
    }
    if (entry.file != nullptr) {
        system_file_close(&chip->context, entry.file);
        ch376_post(chip, ERR_FOUND_NAME);
        return;
    }
    // Only where nothing of the name exists, and as a name a listing shows.
    char* lock =
        match == name_match::found || !system_name_is_listable(&chip->context, entry.spelling)
            ? nullptr
            : system_create_directory(&chip->context, entry.spelling, chip->current_lock);
    if (lock == nullptr) {
        ch376_post(chip, ERR_MISS_FILE);
        return;
    }
    open_entered_directory(chip, lock, USB_INT_SUCCESS);
}

// The chip reports the volume's total sector count.
void ch376_disk_capacity(ch376* chip) noexcept {
    disk_info(chip, CAPACITY_LENGTH);
}

// The chip reports total and free sectors and the FAT type.
void ch376_disk_query(ch376* chip) noexcept {
    disk_info(chip, QUERY_LENGTH);
}
