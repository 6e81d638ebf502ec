// Directory-entry commands: read the 32-byte FAT entry of the open file or of
// the current directory into the buffer, overwrite permitted byte ranges of it,
// and save it back to the host.
//
// The entry belongs to the open file when there is one, else to the current
// directory; the root directory has no entry of its own, so with the root
// current and no file open both read and save abort.
//
// Buffer while an entry is edited:
//   0 to 31   the FatDirInfo entry
//   32        write-offset header flag: 0 awaiting offset and count, 1 accepted
//   33, 34    offset and count of the range being overwritten
//
// Writable entry bytes: 0 to 19 (name, attributes, creation and access
// stamps), 22 to 25 (write time and date), 28 to 31 (size). The two cluster
// words, 20 to 21 and 26 to 27, belong to the file system and are refused.
#include "controller/ch376_internal.h"

namespace {

static_assert(WR_OFS_FLAG == FAT_ENTRY_SIZE, "the write-offset header follows the entry");

constexpr uint8_t INDEX_OFFSET = 0;
constexpr uint8_t INDEX_COUNT = 1;
// Data bytes of an accepted range follow the two header bytes.
constexpr uint8_t HEADER_BYTES = 2;

// End of the first writable stretch, and the offsets around the two cluster
// words, as the chip tests them.
constexpr int FIRST_STRETCH_END = FAT_ENTRY_CLUS_HI_AT;
constexpr int LAST_REFUSED_OFFSET_BEFORE_TIMES = FAT_ENTRY_WRT_TIME_AT - 1;
constexpr int LAST_REFUSED_OFFSET_BEFORE_SIZE = FAT_ENTRY_FILE_SIZE_AT - 1;
constexpr int TIMES_STRETCH_END = FAT_ENTRY_CLUS_LO_AT;

// The range test in the chip's own order; it also decides a count of 0.
bool range_accepted(int offset, int count) {
    int end = offset + count;
    if (end > static_cast<int>(FAT_ENTRY_SIZE)) {
        return false;
    }
    if (end <= FIRST_STRETCH_END) {
        return true;
    }
    if (offset <= LAST_REFUSED_OFFSET_BEFORE_TIMES) {
        return false;
    }
    if (offset > LAST_REFUSED_OFFSET_BEFORE_SIZE) {
        return true;
    }
    return end <= TIMES_STRETCH_END;
}

// A refused range drops the open file and returns to the root, as the chip
// abandons the entry it was editing.
void reject_range(ch376* chip) {
    system_file_close(&chip->context, chip->open_file);
    chip->open_file = nullptr;
    ch376_return_to_root(chip);
    ch376_post(chip, CMD_RET_ABORT);
}

// Whose entry the entry commands read and save.
enum class entry_owner {
    none,      // no drive is mounted, or the root is current, which has no entry
    file,      // the open file
    directory, // the current directory
};

// The open file's entry before the directory's, as the chip has one open
// object.
entry_owner owner_of_entry(ch376* chip) {
    if (chip->root_lock == nullptr) {
        return entry_owner::none;
    }
    if (chip->open_file != nullptr) {
        return entry_owner::file;
    }
    bool root_current = chip->current_lock == nullptr ||
                        system_is_root_dir(&chip->context, chip->current_lock, chip->root_lock);
    return root_current ? entry_owner::none : entry_owner::directory;
}

// After a save renamed the current directory, work goes on inside it under its
// new name, and under its number. A new name that somehow resolves outside the
// drive returns to the root instead.
void follow_renamed_directory(ch376* chip, char* moved) {
    bool inside = system_path_is_within(&chip->context, moved, chip->root_lock);
    if (!inside) {
        system_release_directory_lock(&chip->context, moved);
        moved = system_clone_directory_lock(&chip->context, chip->root_lock);
        chip->current_number = CH376_ROOT_NUMBER;
        chip->current_number_known = true;
    }
    system_release_directory_lock(&chip->context, chip->current_lock);
    chip->current_lock = moved;
    if (inside && ch376_datasheet(chip) && moved != nullptr) {
        ch376_directory_renamed(chip, moved);
    }
}

// The DATASHEET mode's directory entry carries the directory's number in its
// cluster fields, as the chip reads the entry from the volume.
bool put_directory_number(ch376* chip) {
    uint32_t number = 0;
    if (!ch376_current_number(chip, &number)) {
        return false;
    }
    FatDirInfo* entry = ch376_entry_in_buffer(chip);
    fat_put16(entry->DIR_FstClusHI, static_cast<uint16_t>(number >> 16));
    fat_put16(entry->DIR_FstClusLO, static_cast<uint16_t>(number));
    return true;
}

} // namespace

// Any data byte starts the read: the chip fetches the entry of whatever is
// open, the file before the directory.
void ch376_dir_info_read_data(ch376* chip, uint8_t) noexcept {
    bool read = false;
    switch (owner_of_entry(chip)) {
    case entry_owner::none:
        break;
    case entry_owner::file:
        read = system_file_info_read(&chip->context, chip->open_file, ch376_entry_in_buffer(chip));
        break;
    case entry_owner::directory:
        read = system_directory_info_read(&chip->context, chip->current_lock,
                                          ch376_entry_in_buffer(chip)) &&
               (!ch376_datasheet(chip) || put_directory_number(chip));
        break;
    }
    if (!read) {
        ch376_post(chip, CMD_RET_ABORT);
        return;
    }
    chip->data_length = FAT_ENTRY_SIZE;
    ch376_post(chip, USB_INT_SUCCESS);
}

// Offset and count first; the chip accepts a range only inside one writable
// stretch of the entry, then takes exactly count bytes into it.
void ch376_wr_ofs_data_data(ch376* chip, uint8_t value) noexcept {
    if (chip->buffer[WR_OFS_FLAG] != WR_OFS_HEADER_ACCEPTED) {
        if (chip->data_index == INDEX_OFFSET) {
            chip->buffer[WR_OFS_OFFSET] = value;
            chip->data_index = INDEX_COUNT;
        } else if (chip->data_index == INDEX_COUNT) {
            chip->buffer[WR_OFS_COUNT] = value;
            chip->data_index = HEADER_BYTES;
            if (range_accepted(chip->buffer[WR_OFS_OFFSET], value)) {
                chip->buffer[WR_OFS_FLAG] = WR_OFS_HEADER_ACCEPTED;
                chip->data_length = static_cast<uint8_t>(value + HEADER_BYTES);
            } else {
                reject_range(chip);
            }
        }
        return;
    }
    if (chip->data_index >= chip->data_length || chip->data_index < HEADER_BYTES) {
        return;
    }
    int position = chip->buffer[WR_OFS_OFFSET] + (chip->data_index - HEADER_BYTES);
    if (position >= static_cast<int>(FAT_ENTRY_SIZE)) {
        return;
    }
    chip->buffer[position] = value;
    ++chip->data_index;
    if (chip->data_index == chip->data_length) {
        ch376_post(chip, CMD_RET_SUCCESS);
    }
}

// The chip writes the edited entry back to the medium: here the host object
// takes the new name, permission bits and times.
void ch376_dir_info_save(ch376* chip) noexcept {
    bool saved = false;
    char* moved = nullptr;
    switch (owner_of_entry(chip)) {
    case entry_owner::none:
        break;
    case entry_owner::file:
        saved = system_file_update(&chip->context, chip->open_file, ch376_entry_in_buffer(chip));
        break;
    case entry_owner::directory:
        saved = system_directory_update_relock(&chip->context, chip->current_lock,
                                               ch376_entry_in_buffer(chip), &moved);
        if (moved != nullptr) {
            follow_renamed_directory(chip, moved);
        }
        break;
    }
    ch376_post(chip, saved ? USB_INT_SUCCESS : CMD_RET_ABORT);
}
