// The DATASHEET chip mode's directories as the chip keeps them on a FAT
// volume: a number for every directory the program reaches (the chip's start
// cluster, VAR_START_CLUSTER), the entries "." and ".." of every
// subdirectory, and an opened directory that reads as the entries it holds.
//
// Numbers: 0 is the root, as on a FAT12/16 volume; the others count up from
// 2, one for each directory reached since the mount (by name, by "..",
// through a listing or a directory's content), at most
// CH376_DIRECTORY_NUMBERS of them. A number is kept as its parent's number
// and the directory's host name in the parent, with the device and inode the
// directory had when the number was given. It is resolved anew at each use,
// by that path beneath the mounted root, and answers only while the path
// leads to the same directory: no descriptor is held, so a directory moved
// out of the drive is gone for the program. A number is never given to
// another directory until the drive is mounted anew.
//
// Content: with a directory opened and no file open, the byte-stream
// commands read the 32-byte entries a "*" listing of it yields ("." and ".."
// first), then zero bytes to the end of its last 512-byte sector. The entries
// are made by a listing that runs along with the position, never copied
// whole. Writes change nothing on the host: bytes equal to the content, and
// the cluster fields of "." and "..", which the chip keeps itself, are taken;
// any other byte is refused.
//
// Not emulated: FAT's clusters themselves: a number names a directory, not
// its sectors, and files have no start cluster (0).
#include "controller/ch376_internal.h"

#include <climits>
#include <cstring>

namespace {

constexpr uint32_t FIRST_CAPACITY = 64;
constexpr uint32_t ENTRY_BYTES = FAT_ENTRY_SIZE;
constexpr uint32_t SECTOR_BYTES = FAT_DIRECTORY_SECTOR;
constexpr char SEPARATOR = '/';
constexpr char BLANK = ' ';

} // namespace

// One directory's number: where it is and what it was when it got it.
struct ch376_directory_number {
    uint32_t parent;
    dev_t device;
    ino_t inode;
    char* name;   // its host name in the parent
    bool retired; // the program erased it: a new directory there, even on
                  // the same inode, is another
};

// Number n is records[n - CH376_FIRST_NUMBER]; `slots` finds a number by its
// parent and name (open addressing, 0 a free slot), with twice as many slots
// as records fit.
struct ch376_directory_numbers {
    ch376_directory_number* records;
    uint32_t count;
    uint32_t capacity;
    uint32_t* slots;
    uint32_t slot_mask;
};

namespace {

uint32_t slot_hash(uint32_t parent, const char* name) {
    uint32_t hash = 2166136261u ^ parent;
    for (const char* at = name; *at != '\0'; ++at) {
        hash = (hash ^ static_cast<unsigned char>(*at)) * 16777619u;
    }
    return hash;
}

ch376_directory_number& record_of(ch376_directory_numbers* table, uint32_t number) {
    return table->records[number - CH376_FIRST_NUMBER];
}

bool given(const ch376_directory_numbers* table, uint32_t number) {
    return table != nullptr && number >= CH376_FIRST_NUMBER &&
           number - CH376_FIRST_NUMBER < table->count;
}

void insert_slot(ch376_directory_numbers* table, uint32_t number) {
    const ch376_directory_number& record = record_of(table, number);
    for (uint32_t at = slot_hash(record.parent, record.name);; ++at) {
        uint32_t& slot = table->slots[at & table->slot_mask];
        if (slot == 0) {
            slot = number;
            return;
        }
    }
}

// The slots made anew for `slot_count` slots; false without memory, which
// leaves the old ones.
bool rebuild_slots(ch376_directory_numbers* table, uint32_t slot_count) {
    auto* slots =
        static_cast<uint32_t*>(system_alloc_mem(static_cast<int>(slot_count * sizeof(uint32_t))));
    if (slots == nullptr) {
        return false;
    }
    memset(slots, 0, slot_count * sizeof(uint32_t));
    system_free_mem(table->slots);
    table->slots = slots;
    table->slot_mask = slot_count - 1;
    for (uint32_t i = 0; i < table->count; ++i) {
        insert_slot(table, CH376_FIRST_NUMBER + i);
    }
    return true;
}

// Room for one more record; false at the bound or without memory.
bool make_room(ch376_directory_numbers* table) {
    if (table->count >= ch376_directory_number_limit) {
        return false;
    }
    if (table->count < table->capacity) {
        return true;
    }
    uint32_t capacity = table->capacity == 0 ? FIRST_CAPACITY : table->capacity * 2;
    auto* records = static_cast<ch376_directory_number*>(
        system_alloc_mem(static_cast<int>(capacity * sizeof(ch376_directory_number))));
    if (records == nullptr) {
        return false;
    }
    if (table->count > 0) {
        memcpy(records, table->records, table->count * sizeof(ch376_directory_number));
    }
    system_free_mem(table->records);
    table->records = records;
    table->capacity = capacity;
    return rebuild_slots(table, capacity * 2);
}

void free_numbers(ch376_directory_numbers* table) {
    if (table == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < table->count; ++i) {
        system_free_mem(table->records[i].name);
    }
    system_free_mem(table->records);
    system_free_mem(table->slots);
    system_free_mem(table);
}

// The number of the directory `name` of `parent` that is (device, inode),
// given now when it has none: a name that holds another directory than the
// one numbered under it gets a number of its own.
bool number_of_entry(ch376* chip, uint32_t parent, const char* name, dev_t device, ino_t inode,
                     uint32_t* number, bool give = true) {
    if (name[0] == '\0' || strchr(name, SEPARATOR) != nullptr || strcmp(name, ".") == 0 ||
        strcmp(name, "..") == 0) {
        return false;
    }
    if (chip->numbers == nullptr) {
        chip->numbers = system_new_record<ch376_directory_numbers>();
        if (chip->numbers == nullptr) {
            return false;
        }
    }
    ch376_directory_numbers* table = chip->numbers;
    if (table->slots != nullptr) {
        for (uint32_t at = slot_hash(parent, name);; ++at) {
            uint32_t slot = table->slots[at & table->slot_mask];
            if (slot == 0) {
                break;
            }
            const ch376_directory_number& record = record_of(table, slot);
            if (!record.retired && record.parent == parent && record.device == device &&
                record.inode == inode && strcmp(record.name, name) == 0) {
                *number = slot;
                return true;
            }
        }
    }
    if (!give) {
        return false;
    }
    char* copy = system_clone_string(name);
    if (copy == nullptr || !make_room(table)) {
        system_free_mem(copy);
        return false;
    }
    *number = CH376_FIRST_NUMBER + table->count;
    table->records[table->count++] = {parent, device, inode, copy, false};
    insert_slot(table, *number);
    return true;
}

bool parent_of(const ch376* chip, uint32_t number, uint32_t* parent) {
    if (!given(chip->numbers, number)) {
        return false;
    }
    *parent = chip->numbers->records[number - CH376_FIRST_NUMBER].parent;
    return true;
}

// The part of the canonical `path` below the root lock: "" for the root,
// null for a path outside it.
const char* below_root(ch376* chip, const char* path) {
    const char* root = chip->root_lock;
    if (!system_path_is_within(&chip->context, path, root)) {
        return nullptr;
    }
    size_t length = strlen(root);
    if (length == 1) {
        return path + 1;
    }
    return path[length] == SEPARATOR ? path + length + 1 : path + length;
}

// The current directory's lock and number, whatever they were.
void set_current(ch376* chip, char* lock, uint32_t number) {
    ch376_set_current_directory(chip, lock);
    chip->current_number = number;
    chip->current_number_known = true;
}

} // namespace

// Entering a directory, the root included, makes an earlier stored name stale:
// an erase with nothing open then removes the directory that was entered.
void ch376_set_current_directory(ch376* chip, char* lock) {
    system_release_directory_lock(&chip->context, chip->current_lock);
    chip->current_lock = lock;
    chip->fresh_name = false;
    ch376_close_directory(chip);
}

bool ch376_return_to_root(ch376* chip) {
    ch376_set_current_directory(chip, system_clone_directory_lock(&chip->context, chip->root_lock));
    chip->current_number = CH376_ROOT_NUMBER;
    chip->current_number_known = true;
    return chip->current_lock != nullptr;
}

bool ch376_enter_directory(ch376* chip, char* lock) {
    uint32_t number = CH376_ROOT_NUMBER;
    bool known = ch376_datasheet(chip);
    if (known && !ch376_number_of(chip, lock, &number)) {
        system_release_directory_lock(&chip->context, lock);
        return false;
    }
    ch376_set_current_directory(chip, lock);
    chip->current_number = number;
    chip->current_number_known = known;
    return true;
}

namespace {

// The number of the directory `lock`, each component from the root down
// numbered in turn by the directory its path names now; with `give` false,
// only one it has already.
bool number_of_lock(ch376* chip, const char* lock, uint32_t* number, bool give) {
    if (chip->root_lock == nullptr || lock == nullptr) {
        return false;
    }
    const char* below = below_root(chip, lock);
    if (below == nullptr) {
        return false;
    }
    uint32_t parent = CH376_ROOT_NUMBER;
    const char* component = below;
    while (*component != '\0') {
        const char* end = strchr(component, SEPARATOR);
        size_t length = end != nullptr ? static_cast<size_t>(end - component) : strlen(component);
        char prefix[PATH_MAX];
        char name[NAME_MAX + 1];
        size_t prefix_length = static_cast<size_t>(component - lock) + length;
        if (length == 0 || length > NAME_MAX || prefix_length >= sizeof prefix) {
            return false;
        }
        memcpy(prefix, lock, prefix_length);
        prefix[prefix_length] = '\0';
        memcpy(name, component, length);
        name[length] = '\0';
        dev_t device = 0;
        ino_t inode = 0;
        char* held =
            system_obtain_directory_identity(&chip->context, prefix, nullptr, &device, &inode);
        if (held == nullptr) {
            return false;
        }
        system_release_directory_lock(&chip->context, held);
        if (!number_of_entry(chip, parent, name, device, inode, &parent, give)) {
            return false;
        }
        component += length;
        while (*component == SEPARATOR) {
            ++component;
        }
    }
    *number = parent;
    return true;
}

} // namespace

bool ch376_number_of(ch376* chip, const char* lock, uint32_t* number) {
    return number_of_lock(chip, lock, number, true);
}

bool ch376_known_number(ch376* chip, const char* lock, uint32_t* number) {
    return chip->numbers != nullptr && number_of_lock(chip, lock, number, false);
}

void ch376_retire_number(ch376* chip, uint32_t number) {
    if (given(chip->numbers, number)) {
        record_of(chip->numbers, number).retired = true;
    }
}

bool ch376_current_number(ch376* chip, uint32_t* number) {
    if (!chip->current_number_known) {
        if (!ch376_number_of(chip, chip->current_lock, &chip->current_number)) {
            return false;
        }
        chip->current_number_known = true;
    }
    *number = chip->current_number;
    return true;
}

char* ch376_lock_number(ch376* chip, uint32_t number) {
    if (chip->root_lock == nullptr) {
        return nullptr;
    }
    if (number == CH376_ROOT_NUMBER) {
        return system_clone_directory_lock(&chip->context, chip->root_lock);
    }
    ch376_directory_numbers* table = chip->numbers;
    if (!given(table, number)) {
        return nullptr;
    }
    // The path is put together from its last component up; parents always
    // have smaller numbers, so the climb ends at the root.
    char path[PATH_MAX];
    size_t start = sizeof path - 1;
    path[start] = '\0';
    for (uint32_t at = number; at != CH376_ROOT_NUMBER;) {
        const ch376_directory_number& record = record_of(table, at);
        size_t length = strlen(record.name);
        if (length + 1 > start || (record.parent != CH376_ROOT_NUMBER &&
                                   (record.parent >= at || !given(table, record.parent)))) {
            return nullptr;
        }
        start -= length;
        memcpy(path + start, record.name, length);
        path[--start] = SEPARATOR;
        at = record.parent;
    }
    size_t root_length = strlen(chip->root_lock);
    if (root_length == 1) {
        root_length = 0; // the host's "/" is the drive: the path starts at it
    }
    if (root_length > start) {
        return nullptr;
    }
    start -= root_length;
    memcpy(path + start, chip->root_lock, root_length);
    dev_t device = 0;
    ino_t inode = 0;
    char* lock =
        system_obtain_directory_identity(&chip->context, path + start, nullptr, &device, &inode);
    const ch376_directory_number& record = record_of(table, number);
    if (lock != nullptr && (record.retired || device != record.device || inode != record.inode)) {
        system_release_directory_lock(&chip->context, lock);
        return nullptr;
    }
    return lock;
}

void ch376_forget_numbers(ch376* chip) {
    free_numbers(chip->numbers);
    chip->numbers = nullptr;
}

ch376_kept_directories ch376_keep_directories(ch376* chip) {
    ch376_kept_directories kept{};
    if (!ch376_datasheet(chip) || chip->root_lock == nullptr) {
        return kept;
    }
    char* root = system_obtain_directory_identity(&chip->context, chip->root_lock, nullptr,
                                                  &kept.device, &kept.inode);
    if (root == nullptr) {
        return kept;
    }
    system_release_directory_lock(&chip->context, root);
    if (!ch376_current_number(chip, &kept.current)) {
        kept.current = CH376_ROOT_NUMBER;
    }
    kept.numbers = chip->numbers;
    chip->numbers = nullptr;
    kept.kept = true;
    return kept;
}

void ch376_restore_directories(ch376* chip, ch376_kept_directories* kept) {
    if (!kept->kept) {
        return;
    }
    dev_t device = 0;
    ino_t inode = 0;
    char* root = chip->root_lock == nullptr
                     ? nullptr
                     : system_obtain_directory_identity(&chip->context, chip->root_lock, nullptr,
                                                        &device, &inode);
    bool same = root != nullptr && device == kept->device && inode == kept->inode;
    system_release_directory_lock(&chip->context, root);
    if (!same) {
        free_numbers(kept->numbers);
        *kept = {};
        return;
    }
    ch376_forget_numbers(chip);
    chip->numbers = kept->numbers;
    if (kept->current != CH376_ROOT_NUMBER) {
        set_current(chip, ch376_lock_number(chip, kept->current), kept->current);
    }
    *kept = {};
}

void ch376_drop_kept_directories(ch376_kept_directories* kept) {
    free_numbers(kept->numbers);
    *kept = {};
}

bool ch376_number_listed_entry(ch376* chip, const _DOS_DIR* listing, uint32_t parent,
                               FatDirInfo* entry) {
    if ((entry->DIR_Attr & ATTR_DIRECTORY) == 0) {
        return true;
    }
    uint32_t number = parent;
    switch (listing->last_dot) {
    case DOS_DOT_ENTRY:
        break;
    case DOS_DOT_DOT_ENTRY:
        if (!parent_of(chip, parent, &number)) {
            number = CH376_ROOT_NUMBER;
        }
        break;
    default:
        if (listing->last_entry == nullptr ||
            !number_of_entry(chip, parent, listing->last_entry->d_name, listing->last_device,
                             listing->last_inode, &number)) {
            return false;
        }
        break;
    }
    fat_put16(entry->DIR_FstClusHI, static_cast<uint16_t>(number >> 16));
    fat_put16(entry->DIR_FstClusLO, static_cast<uint16_t>(number));
    return true;
}

void ch376_directory_renamed(ch376* chip, const char* moved) {
    uint32_t number = chip->current_number;
    if (!chip->current_number_known || !given(chip->numbers, number)) {
        return;
    }
    const char* last = strrchr(moved, SEPARATOR);
    char* name = last != nullptr ? system_clone_string(last + 1) : nullptr;
    if (name == nullptr) {
        chip->current_number_known = false; // asked again by its new path
        return;
    }
    ch376_directory_number& record = record_of(chip->numbers, number);
    system_free_mem(record.name);
    record.name = name;
    if (!rebuild_slots(chip->numbers, chip->numbers->slot_mask + 1)) {
        chip->current_number_known = false;
    }
}

int ch376_dot_name(const char* name) {
    size_t length = strlen(name);
    while (length > 0 && name[length - 1] == BLANK) {
        --length;
    }
    if (length == 1 && name[0] == '.') {
        return DOS_DOT_ENTRY;
    }
    if (length == 2 && name[0] == '.' && name[1] == '.') {
        return DOS_DOT_DOT_ENTRY;
    }
    return 0;
}

uint8_t ch376_open_dot_name(ch376* chip, int dot) {
    uint32_t current = CH376_ROOT_NUMBER;
    if (chip->current_lock == nullptr ||
        system_is_root_dir(&chip->context, chip->current_lock, chip->root_lock)) {
        return ERR_MISS_FILE;
    }
    if (!ch376_current_number(chip, &current)) {
        return CMD_RET_ABORT;
    }
    uint32_t target = current;
    if (dot == DOS_DOT_DOT_ENTRY && !parent_of(chip, current, &target)) {
        return ERR_MISS_FILE;
    }
    // Either is looked up anew: a directory the host moved away is gone.
    char* lock = ch376_lock_number(chip, target);
    if (lock == nullptr) {
        return ERR_MISS_FILE;
    }
    set_current(chip, lock, target);
    return ERR_OPEN_DIR;
}

void ch376_write_start_cluster(ch376* chip, uint32_t number) {
    if (chip->root_lock == nullptr) {
        chip->current_number = number;
        chip->current_number_known = true;
        return;
    }
    if (number == CH376_ROOT_NUMBER) {
        ch376_return_to_root(chip);
        return;
    }
    set_current(chip, ch376_lock_number(chip, number), number);
}

// --- The opened directory's content ----------------------------------------------

namespace {

// Makes the entry number `index` of the content the one at hand: 1 when it
// is, 0 when the listing ran out before it, -1 when the directory could not be
// read (or an entry would need a number past the bound).
int reach_entry(ch376* chip, uint32_t index) {
    ch376_directory_content& content = chip->content;
    if (content.listing == nullptr || index + 1 < content.entries) {
        system_finish_examine_directory(&chip->context, content.listing);
        content.listing = system_start_examine_with_dots(&chip->context, chip->current_lock, "*");
        content.entries = 0;
        content.ended = false;
        if (content.listing == nullptr) {
            return -1;
        }
    }
    uint32_t number = CH376_ROOT_NUMBER;
    if (!content.ended && content.entries <= index && !ch376_current_number(chip, &number)) {
        return -1;
    }
    while (!content.ended && content.entries <= index) {
        int step = system_go_examine_directory(&chip->context, chip->current_lock, content.listing,
                                               &content.entry);
        if (step < 0) {
            return -1;
        }
        if (step == 0) {
            content.ended = true;
            break;
        }
        if (!ch376_number_listed_entry(chip, content.listing, number, &content.entry)) {
            return -1;
        }
        ++content.entries;
    }
    return index < content.entries ? 1 : 0;
}

// A cluster field of "." or "..", which the chip keeps for itself.
bool dot_cluster_byte(const ch376_directory_content& content, uint32_t index, uint32_t at) {
    if (index > 1 || content.entry.DIR_Name[0] != '.') {
        return false;
    }
    return (at >= FAT_ENTRY_CLUS_HI_AT && at < FAT_ENTRY_CLUS_HI_AT + 2) ||
           (at >= FAT_ENTRY_CLUS_LO_AT && at < FAT_ENTRY_CLUS_LO_AT + 2);
}

uint64_t padded_length(uint32_t entries) {
    uint64_t bytes = uint64_t{entries} * ENTRY_BYTES;
    return (bytes + SECTOR_BYTES - 1) / SECTOR_BYTES * SECTOR_BYTES;
}

// The content byte at `position`: 1 with it (and whether the chip keeps it
// itself), 0 beyond the end, -1 when the directory could not be read.
int content_byte(ch376* chip, uint32_t position, uint8_t* value, bool* kept_by_chip) {
    uint32_t index = position / ENTRY_BYTES;
    int reached = reach_entry(chip, index);
    if (reached < 0) {
        return -1;
    }
    const ch376_directory_content& content = chip->content;
    if (reached > 0) {
        uint32_t at = position % ENTRY_BYTES;
        *value = reinterpret_cast<const uint8_t*>(&content.entry)[at];
        *kept_by_chip = dot_cluster_byte(content, index, at);
        return 1;
    }
    *value = 0;
    *kept_by_chip = false;
    return position < padded_length(content.entries) ? 1 : 0;
}

} // namespace

void ch376_end_content(ch376* chip) {
    system_finish_examine_directory(&chip->context, chip->content.listing);
    chip->content = {};
}

int ch376_content_read(ch376* chip, uint8_t* out, int count) {
    int got = 0;
    for (; got < count; ++got) {
        bool kept = false;
        int byte = content_byte(chip, chip->content.position, &out[got], &kept);
        if (byte < 0) {
            return -1;
        }
        if (byte == 0) {
            break;
        }
        ++chip->content.position;
    }
    return got;
}

bool ch376_content_length(ch376* chip, uint32_t* length) {
    while (!chip->content.ended || chip->content.listing == nullptr) {
        if (reach_entry(chip, chip->content.entries) < 0) {
            return false;
        }
    }
    uint64_t bytes = padded_length(chip->content.entries);
    if (bytes > UINT32_MAX) {
        return false;
    }
    *length = static_cast<uint32_t>(bytes);
    return true;
}

bool ch376_content_write(ch376* chip, const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        uint8_t there = 0;
        bool kept = false;
        if (content_byte(chip, chip->content.position + static_cast<uint32_t>(i), &there, &kept) <=
                0 ||
            (!kept && there != bytes[i])) {
            return false;
        }
    }
    chip->content.position += static_cast<uint32_t>(count);
    return true;
}
