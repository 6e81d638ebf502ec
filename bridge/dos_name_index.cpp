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
// directory, and change its stamps; but two changes within one tick of a
// coarse clock can leave the same stamp. So an index is built only from a
// directory whose stamps are older than DOS_NAME_INDEX_MARGIN_SECONDS, and
// trusted, misses included, only while its device, inode and stamps are still
// those it was built from: any change after the build lands in a later tick
// and shows. A directory changed less than that margin ago is read as it is,
// at every look-up, and indexed by the first look-up after the margin.
//
// Memory is bounded: DOS_NAME_INDEX_DIRECTORIES indexes per mounted drive (the
// one used least recently gives way) of at most dos_name_index_most_names
// names each. A directory with more names is read at every look-up, and is
// remembered as such until it changes. Nothing of an index outlives the mount.
#include "dos_host.h"
#include "dos_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int SHORT_NAME_LENGTH = FAT_SHORT_NAME_LENGTH;
// A name a listing shows fits 8.3: at most twelve characters.
constexpr size_t LISTED_NAME_SIZE = FAT_SHORT_BASE_LENGTH + 1 + FAT_SHORT_EXTENSION_LENGTH + 1;
constexpr uint32_t NO_NAME = UINT32_MAX;
constexpr uint32_t FIRST_NAMES = 64;
constexpr uint32_t FEWEST_BUCKETS = 16;
constexpr uint32_t HASH_START = 2166136261u; // FNV-1a
constexpr uint32_t HASH_FACTOR = 16777619u;

// One host name of an indexed directory.
struct indexed_name {
    char name[LISTED_NAME_SIZE];
    uint32_t hash; // of its short name
    uint32_t next; // the next name of its bucket, in directory order
};

} // namespace

// The index of one directory.
struct dos_name_index {
    bool held;      // this slot holds a directory
    bool too_large; // it holds more names than an index may: it is read instead
    dev_t device;
    ino_t inode;
    timespec changed;
    timespec modified;
    uint64_t last_use;
    uint32_t count;
    uint32_t capacity;
    uint32_t mask; // buckets - 1
    uint32_t* buckets;
    indexed_name* names;
};

struct dos_name_indexes {
    dos_name_index index[DOS_NAME_INDEX_DIRECTORIES];
    uint64_t uses;
};

namespace {

uint32_t short_name_hash(const char* short_name) {
    uint32_t hash = HASH_START;
    for (int at = 0; at < SHORT_NAME_LENGTH; ++at) {
        hash = (hash ^ static_cast<unsigned char>(short_name[at])) * HASH_FACTOR;
    }
    return hash;
}

void index_clear(dos_name_index* index) {
    free(index->buckets);
    free(index->names);
    *index = dos_name_index{};
}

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

// The directory changed within the margin before now, or its stamps lie
// ahead of the clock: a change after now could leave them as they are.
bool changed_lately(const struct stat& directory, const timespec& now) {
    timespec edge = now;
    edge.tv_sec -= DOS_NAME_INDEX_MARGIN_SECONDS;
    const timespec& latest =
        later_time(directory.st_mtim, directory.st_ctim) ? directory.st_mtim : directory.st_ctim;
    return !later_time(edge, latest);
}

// The index still stands for the directory: the same one, unchanged since.
bool index_current(const dos_name_index& index, const struct stat& directory) {
    return index.device == directory.st_dev && index.inode == directory.st_ino &&
           same_time(index.changed, directory.st_ctim) &&
           same_time(index.modified, directory.st_mtim);
}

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
    index_clear(oldest);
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
    }
    return context->names;
}

// Appends a name read from the directory; false when the index may hold no
// more (its bound, or memory).
bool index_add(dos_name_index* index, const char* name, const char* short_name) {
    if (index->count >= dos_name_index_most_names) {
        return false;
    }
    if (index->count == index->capacity) {
        uint32_t capacity = index->capacity == 0 ? FIRST_NAMES : index->capacity * 2;
        auto* names =
            static_cast<indexed_name*>(realloc(index->names, capacity * sizeof(indexed_name)));
        if (names == nullptr) {
            return false;
        }
        index->names = names;
        index->capacity = capacity;
    }
    // A name a listing shows fits: it holds at most twelve characters.
    indexed_name& added = index->names[index->count++];
    memcpy(added.name, name, strlen(name) + 1);
    added.hash = short_name_hash(short_name);
    added.next = NO_NAME;
    return true;
}

// Links the names read into their buckets, each bucket in directory order.
bool index_finish(dos_name_index* index) {
    uint32_t buckets = FEWEST_BUCKETS;
    while (buckets < index->count) {
        buckets *= 2;
    }
    index->buckets = static_cast<uint32_t*>(malloc(buckets * sizeof(uint32_t)));
    if (index->buckets == nullptr) {
        return false;
    }
    index->mask = buckets - 1;
    for (uint32_t at = 0; at < buckets; ++at) {
        index->buckets[at] = NO_NAME;
    }
    for (uint32_t at = index->count; at-- > 0;) {
        uint32_t& first = index->buckets[index->names[at].hash & index->mask];
        index->names[at].next = first;
        first = at;
    }
    return true;
}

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

bool names_alike(const indexed_name& indexed, uint32_t hash, const char* short_name) {
    char listed[SHORT_NAME_LENGTH + 1];
    return indexed.hash == hash && dos_listed_short_name(indexed.name, listed) != nullptr &&
           memcmp(listed, short_name, SHORT_NAME_LENGTH) == 0;
}

// The name after `at` in a look-up: the next of its bucket in a built index,
// else the next one read.
uint32_t next_name(const dos_name_index& index, bool built, uint32_t at) {
    if (built) {
        return index.names[at].next;
    }
    return at + 1 < index.count ? at + 1 : NO_NAME;
}

// The answer from the names of an index that list under `short_name`, in
// directory order: through their bucket when the index is built, else (an
// index that reached its bound) all the names it read, in the order read.
int index_lookup(const dos_name_index& index, bool built, DOS_CONTEXT* context, int folder_fd,
                 const char* folder, const char* short_name, const struct stat* except, char* out,
                 size_t out_size) {
    uint32_t hash = short_name_hash(short_name);
    uint32_t first = index.count > 0 ? 0 : NO_NAME;
    for (uint32_t at = built ? index.buckets[hash & index.mask] : first; at != NO_NAME;
         at = next_name(index, built, at)) {
        if (!names_alike(index.names[at], hash, short_name)) {
            continue;
        }
        int found = answer_candidate(context, folder_fd, folder, index.names[at].name, except, out,
                                     out_size);
        if (found != 0) {
            return found;
        }
    }
    return 0;
}

// Reads the directory through a stream of its own. Without an index to fill
// it stops at the first entry that answers. With one it reads every name into
// it and answers from it once the directory is read; an index that reaches
// its bound answers from what it read, stays behind as too large, and the
// reading goes on without it. An index that could not be read to the end is
// emptied.
int read_directory(DOS_CONTEXT* context, int folder_fd, const char* folder, const char* short_name,
                   const struct stat* except, char* out, size_t out_size, dos_name_index* filling) {
    int fd = dos_openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = fd >= 0 ? dos_fdopendir(fd) : nullptr;
    if (stream == nullptr) {
        int error = errno;
        if (fd >= 0) {
            dos_close(fd);
        }
        if (filling != nullptr) {
            index_clear(filling);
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
            if (index_add(filling, entry->d_name, listed)) {
                continue;
            }
            // Full: the names read so far come first, then the directory is
            // read on as without an index.
            bool bound = filling->count >= dos_name_index_most_names;
            found = index_lookup(*filling, false, context, folder_fd, folder, short_name, except,
                                 out, out_size);
            free(filling->names);
            filling->names = nullptr;
            filling->count = filling->capacity = 0;
            filling->too_large = bound;
            if (!bound) {
                index_clear(filling);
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
        bool finished = read_through && index_finish(filling);
        if (read_through) {
            found = index_lookup(*filling, finished, context, folder_fd, folder, short_name, except,
                                 out, out_size);
            error = errno;
        }
        if (!finished) {
            index_clear(filling);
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
        return read_directory(context, folder_fd, folder, short_name, except, out, out_size,
                              nullptr);
    }
    struct stat directory;
    timespec now;
    if (!index_view(folder_fd, &directory, &now)) {
        return -1;
    }
    dos_name_index* index = index_of(indexes, directory);
    if (index != nullptr && index_current(*index, directory)) {
        index->last_use = ++indexes->uses;
        if (!index->too_large) {
            return index_lookup(*index, true, context, folder_fd, folder, short_name, except, out,
                                out_size);
        }
        return read_directory(context, folder_fd, folder, short_name, except, out, out_size,
                              nullptr);
    }
    if (index != nullptr) {
        index_clear(index);
    }
    if (changed_lately(directory, now)) {
        return read_directory(context, folder_fd, folder, short_name, except, out, out_size,
                              nullptr);
    }
    index = free_slot(indexes);
    index->held = true;
    index->device = directory.st_dev;
    index->inode = directory.st_ino;
    index->changed = directory.st_ctim;
    index->modified = directory.st_mtim;
    index->last_use = ++indexes->uses;
    return read_directory(context, folder_fd, folder, short_name, except, out, out_size, index);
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
    for (dos_name_index& index : context->names->index) {
        index_clear(&index);
    }
    free(context->names);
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
