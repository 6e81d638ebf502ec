// Finding the entry a listing shows under a short name, and the name index
// that finds it without reading the directory.
//
// The emulated program writes names as the listing shows them, in upper case;
// a name that is no exact host name stands for the first entry of its
// directory, in directory order, that a listing shows under the same short
// name. Reading the directory for that costs time in its size, inside one
// port write. So while a drive is mounted, each of the few directories looked
// up in last keeps an index: every host name of it that a listing could show
// by its name alone, grouped by its short name, in directory order.
//
// What makes an entry shown beside its name (its type, a link's target, its
// size) can change without the directory changing: the index never holds it,
// and every hit is looked at as the entry is at that moment, in directory
// order, until one is shown. The names themselves change only with the
// directory, and an index is trusted, its misses included, only while it is
// known to hold them as they are:
// - Kept by a notification of the directory's changes (inotify, on the Linux
//   path and a local file system, where it sees every change): the watch is
//   set before the directory is read into the index, and every look-up first
//   applies, by name, the changes reported since, whoever made them, the chip
//   included: a name made or moved in is added, one removed or moved away
//   taken out. A notification lost (the queue overflowed, its read failed)
//   empties every index kept so, to be read anew. A name added beside
//   another of the same short name empties its index as well: which of the
//   two the directory lists first is no longer known.
// - Without one, by the directory's stamps: an index is built only from a
//   directory whose stamps are older than its file system's margin
//   (DOS_NAME_INDEX_MARGIN_SECONDS, or the fine margin where the kind of file
//   system and the stamps' own fractions of a second say that they follow the
//   clock), and trusted while its device,
//   inode and stamps are still those it was built from: any change after the
//   build lands in a later tick and shows. A directory changed within the
//   margin is read as it is, at every look-up, and indexed by the first
//   look-up after it. The chip's own changes cannot keep such an index: a
//   change of the host's in the same tick as the chip's would leave the very
//   stamps the chip saw after its own.
//
// Memory is bounded: DOS_NAME_INDEX_DIRECTORIES indexes per mounted drive (the
// one used least recently gives way), holding dos_name_index_most_names names
// together, each kept as its text and a link in one block. A directory with
// more names than the bound leaves is read at every look-up, and is
// remembered as such until it changes. Nothing of an index outlives the mount.
#include "bridge/dos_host.h"
#include "bridge/dos_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int SHORT_NAME_LENGTH = FAT_SHORT_NAME_LENGTH;
// Names are kept in one block, each as the position of the next name of its
// bucket (one up, so that 0 is none) and then its text with its NUL; a
// removed name keeps its place with an empty text.
constexpr uint32_t NO_NAME = 0;
constexpr size_t LINK_BYTES = sizeof(uint32_t);
constexpr size_t FIRST_BLOCK = 1024;
constexpr uint32_t FEWEST_BUCKETS = 16;
// A bucket holds two names on average at the most.
constexpr uint32_t NAMES_PER_BUCKET = 2;
constexpr uint32_t HASH_START = 2166136261u; // FNV-1a
constexpr uint32_t HASH_FACTOR = 16777619u;
constexpr long NANOSECONDS_PER_SECOND = 1000000000;

} // namespace

// The index of one directory.
struct dos_name_index {
    bool held;      // this slot holds a directory
    bool too_large; // it holds more names than the bound leaves: it is read instead
    bool watched;   // a notification keeps it: trusted whatever its stamps
    int watch;      // its watch, while watched
    dev_t device;
    ino_t inode;
    timespec changed;
    timespec modified;
    uint64_t last_use;
    uint32_t count; // live names
    uint32_t dead;  // removed names still in the block
    char* block;
    size_t used;
    size_t capacity;
    uint32_t mask;     // buckets - 1
    uint32_t* buckets; // null while the directory is read into the index
};

struct dos_name_indexes {
    dos_name_index index[DOS_NAME_INDEX_DIRECTORIES];
    uint64_t uses;
    size_t names;      // the live names of every index, held to the bound
    int notify;        // the notification's descriptor; -1 without one
    bool notify_tried; // made at the first index, once a mount
};

namespace {

uint32_t short_name_hash(const char* short_name) {
    uint32_t hash = HASH_START;
    for (int at = 0; at < SHORT_NAME_LENGTH; ++at) {
        hash = (hash ^ static_cast<unsigned char>(short_name[at])) * HASH_FACTOR;
    }
    return hash;
}

// --- the names of an index ------------------------------------------------------------

uint32_t next_of(const dos_name_index& index, uint32_t at) {
    uint32_t next;
    memcpy(&next, index.block + at - 1, LINK_BYTES);
    return next;
}

void set_next(dos_name_index* index, uint32_t at, uint32_t next) {
    memcpy(index->block + at - 1, &next, LINK_BYTES);
}

char* text_of(const dos_name_index& index, uint32_t at) {
    return index.block + at - 1 + LINK_BYTES;
}

// The place after the name at `at` in the block.
uint32_t after(const dos_name_index& index, uint32_t at) {
    return static_cast<uint32_t>(at + LINK_BYTES + strlen(text_of(index, at)) + 1);
}

void index_clear(dos_name_indexes* indexes, dos_name_index* index) {
#if DOS_LINUX_PATH
    if (index->watched && indexes->notify >= 0) {
        dos_inotify_rm_watch(indexes->notify, index->watch);
    }
#endif
    indexes->names -= index->count;
    free(index->buckets);
    free(index->block);
    *index = dos_name_index{};
}

// The index keeps its directory but no names: it is too large to hold them.
void drop_names(dos_name_indexes* indexes, dos_name_index* index) {
    indexes->names -= index->count;
    free(index->buckets);
    free(index->block);
    index->buckets = nullptr;
    index->block = nullptr;
    index->used = index->capacity = 0;
    index->count = index->dead = 0;
}

// One name appended to the block, unlinked: its place, or NO_NAME when it does
// not fit (the block's positions, or memory).
uint32_t append_name(dos_name_index* index, const char* name) {
    size_t length = strlen(name) + 1;
    size_t needed = index->used + LINK_BYTES + length;
    if (needed >= UINT32_MAX) {
        return NO_NAME;
    }
    if (needed > index->capacity) {
        size_t capacity = index->capacity == 0 ? FIRST_BLOCK : index->capacity;
        while (capacity < needed) {
            capacity *= 2;
        }
        auto* block = static_cast<char*>(realloc(index->block, capacity));
        if (block == nullptr) {
            return NO_NAME;
        }
        index->block = block;
        index->capacity = capacity;
    }
    auto at = static_cast<uint32_t>(index->used + 1);
    index->used = needed;
    set_next(index, at, NO_NAME);
    memcpy(text_of(*index, at), name, length);
    return at;
}

// The buckets made anew for the names in the block, each bucket in the
// block's order (the directory's, for the names read with it). False
// without memory.
bool link_names(dos_name_index* index) {
    uint32_t buckets = FEWEST_BUCKETS;
    while (buckets * NAMES_PER_BUCKET < index->count) {
        buckets *= 2;
    }
    auto* heads = static_cast<uint32_t*>(calloc(buckets, sizeof(uint32_t)));
    auto* tails = static_cast<uint32_t*>(calloc(buckets, sizeof(uint32_t)));
    if (heads == nullptr || tails == nullptr) {
        free(heads);
        free(tails);
        return false;
    }
    char listed[SHORT_NAME_LENGTH + 1];
    for (uint32_t at = 1; at <= index->used; at = after(*index, at)) {
        const char* text = text_of(*index, at);
        set_next(index, at, NO_NAME);
        if (text[0] == '\0' || dos_listed_short_name(text, listed) == nullptr) {
            continue;
        }
        uint32_t bucket = short_name_hash(listed) & (buckets - 1);
        if (tails[bucket] == NO_NAME) {
            heads[bucket] = at;
        } else {
            set_next(index, tails[bucket], at);
        }
        tails[bucket] = at;
    }
    free(tails);
    free(index->buckets);
    index->buckets = heads;
    index->mask = buckets - 1;
    return true;
}

// The least recently used index but `keeping` that holds names, emptied to
// make room; false when there is none.
bool make_room(dos_name_indexes* indexes, const dos_name_index* keeping) {
    dos_name_index* oldest = nullptr;
    for (dos_name_index& index : indexes->index) {
        if (&index != keeping && index.held && index.count > 0 &&
            (oldest == nullptr || index.last_use < oldest->last_use)) {
            oldest = &index;
        }
    }
    if (oldest == nullptr) {
        return false;
    }
    index_clear(indexes, oldest);
    return true;
}

// A name read from the directory, appended; false when the index may hold no
// more (the bound, when no other index can give way, or memory).
bool index_add(dos_name_indexes* indexes, dos_name_index* index, const char* name) {
    while (indexes->names >= dos_name_index_most_names) {
        if (!make_room(indexes, index)) {
            return false;
        }
    }
    if (append_name(index, name) == NO_NAME) {
        return false;
    }
    ++index->count;
    ++indexes->names;
    return true;
}

bool names_alike(const char* text, const char* short_name) {
    char listed[SHORT_NAME_LENGTH + 1];
    return text[0] != '\0' && dos_listed_short_name(text, listed) != nullptr &&
           memcmp(listed, short_name, SHORT_NAME_LENGTH) == 0;
}

// --- the directory's stamps and the clock ----------------------------------------------

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool later_time(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The directory's status and the clock, as the index compares them.
bool index_view(int folder_fd, struct stat* directory, timespec* now) {
    if (dos_fstat(folder_fd, directory) != 0) {
        return false;
    }
    clock_gettime(CLOCK_REALTIME, now);
    if (dos_name_index_time_hook != nullptr) {
        dos_name_index_time_hook(directory, now);
    }
    return true;
}

#if DOS_LINUX_PATH
// What the index may count on from a kind of file system (its magic number,
// linux/magic.h): stamps that follow the kernel's clock, and a notification
// that sees every change, as on a local file system. A kind not listed (a
// network or FUSE file system among them, where a change made elsewhere
// reaches no watch) has neither.
struct file_system_kind {
    uint32_t magic; // f_type's 32 bits, whatever the width of its type
    bool fine_stamps;
    bool notified;
};
constexpr file_system_kind FILE_SYSTEM_KINDS[] = {
    {0xEF53, true, true},      // ext2, ext3, ext4
    {0x58465342, true, true},  // XFS
    {0x9123683E, true, true},  // Btrfs
    {0x01021994, true, true},  // tmpfs
    {0xF2F52010, true, true},  // F2FS
    {0x4D44, false, true},     // FAT: 2 s stamps
    {0x2011BAB0, false, true}, // exFAT
};

// What the directory's file system is known to give; nothing for a kind not
// listed, or one that cannot be told.
file_system_kind kind_of(int folder_fd) {
    struct statfs info;
    if (dos_fstatfs(folder_fd, &info) == 0) {
        for (const file_system_kind& kind : FILE_SYSTEM_KINDS) {
            if (kind.magic == static_cast<uint32_t>(info.f_type)) {
                return kind;
            }
        }
    }
    return file_system_kind{0, false, false};
}
#endif

// The margin of the directory's stamps: the fine one where the kind of its
// file system is one whose stamps follow the clock and the stamps show it
// (ext2 and ext3 share ext4's kind but keep whole seconds), else 2 s.
timespec stamp_margin(int folder_fd, const struct stat& directory) {
#if DOS_LINUX_PATH
    bool fractions = directory.st_ctim.tv_nsec != 0 || directory.st_mtim.tv_nsec != 0;
    if (fractions && kind_of(folder_fd).fine_stamps) {
        return timespec{0, DOS_NAME_INDEX_FINE_MARGIN_NANOSECONDS};
    }
#else
    (void)folder_fd;
    (void)directory;
#endif
    return timespec{DOS_NAME_INDEX_MARGIN_SECONDS, 0};
}

// The directory changed within the margin before now, or its stamps lie
// ahead of the clock: a change after now could leave them as they are.
bool changed_lately(const struct stat& directory, const timespec& now, const timespec& margin) {
    timespec edge = now;
    edge.tv_sec -= margin.tv_sec;
    edge.tv_nsec -= margin.tv_nsec;
    if (edge.tv_nsec < 0) {
        edge.tv_nsec += NANOSECONDS_PER_SECOND;
        --edge.tv_sec;
    }
    const timespec& latest =
        later_time(directory.st_mtim, directory.st_ctim) ? directory.st_mtim : directory.st_ctim;
    return !later_time(edge, latest);
}

// The index still stands for the directory: kept by its notification, or the
// same one, unchanged since.
bool index_current(const dos_name_index& index, const struct stat& directory) {
    return index.watched || (same_time(index.changed, directory.st_ctim) &&
                             same_time(index.modified, directory.st_mtim));
}

// --- the notification ------------------------------------------------------------------

#if DOS_LINUX_PATH
// Removed names may outnumber the live ones by this many before the index is
// read anew, which packs it.
constexpr uint32_t DEAD_ALLOWANCE = 1024;

// A name the directory gained after the index was read: added to its bucket.
// False when the index can no longer stand for the directory: another name
// of its short name is there (which one the directory lists first is not
// known), or it does not fit.
bool index_gain(dos_name_indexes* indexes, dos_name_index* index, const char* name) {
    char listed[SHORT_NAME_LENGTH + 1];
    if (dos_listed_short_name(name, listed) == nullptr) {
        return true;
    }
    uint32_t bucket = short_name_hash(listed) & index->mask;
    for (uint32_t at = index->buckets[bucket]; at != NO_NAME; at = next_of(*index, at)) {
        const char* text = text_of(*index, at);
        if (strcmp(text, name) == 0) {
            return true;
        }
        if (names_alike(text, listed)) {
            return false;
        }
    }
    if (indexes->names >= dos_name_index_most_names) {
        return false;
    }
    uint32_t at = append_name(index, name);
    if (at == NO_NAME) {
        return false;
    }
    ++index->count;
    ++indexes->names;
    if (index->count > (index->mask + 1) * NAMES_PER_BUCKET) {
        return link_names(index);
    }
    set_next(index, at, index->buckets[bucket]);
    index->buckets[bucket] = at;
    return true;
}

// A name the directory lost: taken out. False when so many are gone that the
// index is better read anew.
bool index_lose(dos_name_indexes* indexes, dos_name_index* index, const char* name) {
    char listed[SHORT_NAME_LENGTH + 1];
    if (dos_listed_short_name(name, listed) == nullptr) {
        return true;
    }
    uint32_t bucket = short_name_hash(listed) & index->mask;
    for (uint32_t at = index->buckets[bucket]; at != NO_NAME; at = next_of(*index, at)) {
        char* text = text_of(*index, at);
        if (strcmp(text, name) == 0) {
            text[0] = '\0';
            --index->count;
            --indexes->names;
            ++index->dead;
            break;
        }
    }
    return index->dead <= index->count + DEAD_ALLOWANCE;
}

constexpr uint32_t WATCHED_CHANGES =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;
constexpr uint32_t NAME_GAINED = IN_CREATE | IN_MOVED_TO;
constexpr uint32_t NAME_LOST = IN_DELETE | IN_MOVED_FROM;
constexpr uint32_t WATCH_ENDED = IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT;
// Events read at a time: a whole one always fits.
constexpr size_t EVENT_BUFFER = 16 * 1024;
static_assert(EVENT_BUFFER >= sizeof(struct inotify_event) + NAME_MAX + 1,
              "a whole notification fits the buffer");

// Every index a notification keeps, emptied: its changes are no longer known.
void notification_lost(dos_name_indexes* indexes) {
    for (dos_name_index& index : indexes->index) {
        if (index.watched) {
            index_clear(indexes, &index);
        }
    }
}

void apply_event(dos_name_indexes* indexes, const struct inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
        notification_lost(indexes);
        return;
    }
    for (dos_name_index& index : indexes->index) {
        if (!index.held || !index.watched || index.watch != event.wd) {
            continue;
        }
        bool stands = (event.mask & WATCH_ENDED) == 0 && !index.too_large;
        if (stands && event.len > 0 && (event.mask & NAME_GAINED) != 0) {
            stands = index_gain(indexes, &index, event.name);
        } else if (stands && event.len > 0 && (event.mask & NAME_LOST) != 0) {
            stands = index_lose(indexes, &index, event.name);
        }
        if (!stands) {
            index_clear(indexes, &index);
        }
        return;
    }
}

// The changes reported since the last look-up, applied.
void take_notifications(dos_name_indexes* indexes) {
    if (indexes->notify < 0) {
        return;
    }
    alignas(struct inotify_event) char buffer[EVENT_BUFFER];
    for (;;) {
        ssize_t got = dos_read_events(indexes->notify, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                notification_lost(indexes);
            }
            return;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            apply_event(indexes, *event);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
}

// A watch on the directory open as `folder_fd`, set before the directory is
// read into an index; -1 where no notification can keep one.
int watch_directory(dos_name_indexes* indexes, int folder_fd) {
    if (!indexes->notify_tried) {
        indexes->notify_tried = true;
        indexes->notify = dos_inotify_init();
    }
    if (indexes->notify < 0 || !kind_of(folder_fd).notified) {
        return -1;
    }
    // The directory by its descriptor, so that the watch is on the very one
    // looked up in, whatever its path names meanwhile.
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", folder_fd);
    return dos_inotify_add_watch(indexes->notify, path, WATCHED_CHANGES);
}
#else
void take_notifications(dos_name_indexes*) {}
int watch_directory(dos_name_indexes*, int) {
    return -1;
}
#endif

// --- slots ------------------------------------------------------------------------------

dos_name_index* index_of(dos_name_indexes* indexes, const struct stat& directory) {
    for (dos_name_index& index : indexes->index) {
        if (index.held && index.device == directory.st_dev && index.inode == directory.st_ino) {
            return &index;
        }
    }
    return nullptr;
}

// A free slot, or the one used least recently, emptied.
dos_name_index* free_slot(dos_name_indexes* indexes) {
    dos_name_index* oldest = &indexes->index[0];
    for (dos_name_index& index : indexes->index) {
        if (!index.held) {
            return &index;
        }
        if (index.last_use < oldest->last_use) {
            oldest = &index;
        }
    }
    index_clear(indexes, oldest);
    return oldest;
}

// The context's indexes, made at the first look-up of a mount; null without
// a drive or without memory (then every look-up reads the directory).
dos_name_indexes* context_indexes(DOS_CONTEXT* context) {
    if (context == nullptr || context->root == nullptr) {
        return nullptr;
    }
    if (context->names == nullptr) {
        context->names = static_cast<dos_name_indexes*>(calloc(1, sizeof(dos_name_indexes)));
        if (context->names != nullptr) {
            context->names->notify = -1;
        }
    }
    return context->names;
}

// --- answers ----------------------------------------------------------------------------

// Whether `name` is the entry sought: 1 (copied into `out`) when a listing
// shows it and it is not `except`; 0 when not; -1 when that cannot be told.
int answer_candidate(DOS_CONTEXT* context, int folder_fd, const char* folder, const char* name,
                     const struct stat* except, char* out, size_t out_size) {
    struct stat entry;
    if (dos_fstatat(folder_fd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since it was read: not there, unless it was to be told apart
        // from `except`, which it now cannot be.
        return except == nullptr && dos_entry_gone(errno) ? 0 : -1;
    }
    if (except != nullptr && entry.st_dev == except->st_dev && entry.st_ino == except->st_ino) {
        return 0;
    }
    // Only an entry the listing shows: a FIFO or a link that leads nowhere
    // under the same short name is not the one the program saw.
    struct stat status;
    int shown = dos_entry_shown_as(context, folder, name, &entry, &status);
    if (shown <= 0) {
        return shown;
    }
    size_t length = strlen(name);
    if (length >= out_size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(out, name, length + 1);
    return 1;
}

// The answer from the names of an index that list under `short_name`, in
// directory order: through their bucket when the index is linked, else (an
// index that reached the bound while it was read) all the names it read, in
// the order read.
int index_lookup(const dos_name_index& index, DOS_CONTEXT* context, int folder_fd,
                 const char* folder, const char* short_name, const struct stat* except, char* out,
                 size_t out_size) {
    bool linked = index.buckets != nullptr;
    uint32_t at = linked ? index.buckets[short_name_hash(short_name) & index.mask]
                         : (index.used > 0 ? 1 : NO_NAME);
    while (at != NO_NAME) {
        const char* text = text_of(index, at);
        if (names_alike(text, short_name)) {
            int found = answer_candidate(context, folder_fd, folder, text, except, out, out_size);
            if (found != 0) {
                return found;
            }
        }
        if (linked) {
            at = next_of(index, at);
        } else {
            at = after(index, at);
            at = at <= index.used ? at : NO_NAME;
        }
    }
    return 0;
}

// Reads the directory through a stream of its own. Without an index to fill
// it stops at the first entry that answers. With one it reads every name into
// it and answers from it once the directory is read; an index that reaches
// the bound answers from what it read, stays behind as too large, and the
// reading goes on without it. An index that could not be read to the end is
// emptied.
int read_directory(DOS_CONTEXT* context, dos_name_indexes* indexes, int folder_fd,
                   const char* folder, const char* short_name, const struct stat* except, char* out,
                   size_t out_size, dos_name_index* filling) {
    int fd = dos_openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = fd >= 0 ? dos_fdopendir(fd) : nullptr;
    if (stream == nullptr) {
        int error = errno;
        if (fd >= 0) {
            dos_close(fd);
        }
        if (filling != nullptr) {
            index_clear(indexes, filling);
        }
        errno = error;
        return fd < 0 && dos_folder_not_there(error) ? 0 : -1;
    }
    int found = 0;
    bool read_through = false;
    char listed[SHORT_NAME_LENGTH + 1];
    for (;;) {
        errno = 0;
        struct dirent* entry = dos_readdir(stream);
        if (entry == nullptr) {
            found = errno != 0 ? -1 : 0;
            read_through = errno == 0;
            break;
        }
        if (dos_listed_short_name(entry->d_name, listed) == nullptr) {
            continue;
        }
        if (filling != nullptr) {
            if (index_add(indexes, filling, entry->d_name)) {
                continue;
            }
            // Full: the names read so far come first, then the directory is
            // read on as without an index.
            bool bound = indexes->names >= dos_name_index_most_names;
            found = index_lookup(*filling, context, folder_fd, folder, short_name, except, out,
                                 out_size);
            if (bound) {
                drop_names(indexes, filling);
                filling->too_large = true;
            } else {
                index_clear(indexes, filling);
            }
            filling = nullptr;
            if (found != 0) {
                break;
            }
        }
        if (memcmp(listed, short_name, SHORT_NAME_LENGTH) != 0) {
            continue;
        }
        found = answer_candidate(context, folder_fd, folder, entry->d_name, except, out, out_size);
        if (found != 0) {
            break;
        }
    }
    int error = errno;
    dos_closedir(stream);
    if (filling != nullptr) {
        // Without memory for the buckets the names read still answer, once.
        bool finished = read_through && link_names(filling);
        if (read_through) {
            found = index_lookup(*filling, context, folder_fd, folder, short_name, except, out,
                                 out_size);
            error = errno;
        }
        if (!finished) {
            index_clear(indexes, filling);
        } else if (filling->used < filling->capacity) {
            // The block as large as its names, now that no more are read.
            if (auto* block = static_cast<char*>(realloc(filling->block, filling->used))) {
                filling->block = block;
                filling->capacity = filling->used;
            }
        }
    }
    errno = error;
    return found;
}

} // namespace

int dos_find_listed_entry_at(DOS_CONTEXT* context, int folder_fd, const char* folder,
                             const char* short_name, const struct stat* except, char* out,
                             size_t out_size) {
    dos_name_indexes* indexes = context_indexes(context);
    if (indexes == nullptr) {
        return read_directory(context, nullptr, folder_fd, folder, short_name, except, out,
                              out_size, nullptr);
    }
    take_notifications(indexes);
    struct stat directory;
    timespec now;
    if (!index_view(folder_fd, &directory, &now)) {
        return -1;
    }
    dos_name_index* index = index_of(indexes, directory);
    if (index != nullptr && index_current(*index, directory)) {
        index->last_use = ++indexes->uses;
        if (!index->too_large) {
            return index_lookup(*index, context, folder_fd, folder, short_name, except, out,
                                out_size);
        }
        return read_directory(context, indexes, folder_fd, folder, short_name, except, out,
                              out_size, nullptr);
    }
    if (index != nullptr) {
        index_clear(indexes, index);
    }
    // The watch comes first: a change while the directory is read is then
    // reported, and applied at the next look-up.
    int watch = watch_directory(indexes, folder_fd);
    if (watch < 0 && changed_lately(directory, now, stamp_margin(folder_fd, directory))) {
        return read_directory(context, indexes, folder_fd, folder, short_name, except, out,
                              out_size, nullptr);
    }
    index = free_slot(indexes);
    index->watched = watch >= 0;
    index->watch = watch;
    index->held = true;
    index->device = directory.st_dev;
    index->inode = directory.st_ino;
    index->changed = directory.st_ctim;
    index->modified = directory.st_mtim;
    index->last_use = ++indexes->uses;
    return read_directory(context, indexes, folder_fd, folder, short_name, except, out, out_size,
                          index);
}

int dos_find_listed_entry(DOS_CONTEXT* context, const char* folder, const char* short_name,
                          const struct stat* except, char* out, size_t out_size) {
    int fd = dos_open_folder(context, folder, DOS_FOLDER_FLAGS);
    if (fd < 0) {
        return dos_folder_not_there(errno) ? 0 : -1;
    }
    int found = dos_find_listed_entry_at(context, fd, folder, short_name, except, out, out_size);
    int error = errno;
    dos_close(fd);
    errno = error;
    return found;
}

void dos_name_indexes_release(DOS_CONTEXT* context) {
    if (context == nullptr || context->names == nullptr) {
        return;
    }
    dos_name_indexes* indexes = context->names;
    for (dos_name_index& index : indexes->index) {
        index_clear(indexes, &index);
    }
    if (indexes->notify >= 0) {
        dos_close(indexes->notify);
    }
    free(indexes);
    context->names = nullptr;
}

int dos_name_indexes_held(const DOS_CONTEXT* context) {
    int held = 0;
    if (context != nullptr && context->names != nullptr) {
        for (const dos_name_index& index : context->names->index) {
            held += index.held && !index.too_large ? 1 : 0;
        }
    }
    return held;
}

int dos_name_indexes_watched(const DOS_CONTEXT* context) {
    int watched = 0;
    if (context != nullptr && context->names != nullptr) {
        for (const dos_name_index& index : context->names->index) {
            watched += index.held && !index.too_large && index.watched ? 1 : 0;
        }
    }
    return watched;
}
