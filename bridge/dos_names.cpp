// Short names: host names into the chip's eleven-character 8.3 form, and names
// as the emulated program writes them into host names without blanks.
//
// A short name is an 8-character base and a 3-character extension, each padded
// with blanks, upper case, no dot. Every position draws from the same character
// set; the asterisk passes as the one wildcard, the question mark does not.
// Names that do not fit are refused outright: there are no long names and no
// shortened aliases, so a refused host entry simply does not exist for the
// emulated program.
//
// The emulated program writes names as the listing shows them, in upper case,
// while host names are mostly lower case: a name that does not exist as
// written finds the entry that lists under the same short name.
#include "dos_host.h"
#include "dos_internal.h"
#include "dos_path_text.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>

namespace {

constexpr char BLANK = ' ';
constexpr char DOT = '.';
// The one wildcard short names hold: a name with it opens as a listing.
constexpr char WILDCARD = '*';
constexpr int BASE_LENGTH = FAT_SHORT_BASE_LENGTH;
constexpr int EXTENSION_LENGTH = FAT_SHORT_EXTENSION_LENGTH;
constexpr int SHORT_NAME_LENGTH = BASE_LENGTH + EXTENSION_LENGTH;
// Marks a byte that refuses the name.
constexpr unsigned char REFUSED = 0;

// For every byte: the character it becomes in a short name (small letters
// folded to capitals), or REFUSED: FAT's set, the blank and the one
// wildcard, which patterns hold and host names may (a listing hides a name
// with either).
// The dot is refused here; the conversion handles it before it looks a
// character up.
constexpr std::array<unsigned char, 256> SHORT_NAME_CHARACTERS = [] {
    std::array<unsigned char, 256> table = FAT_SHORT_NAME_CHARACTERS;
    table[static_cast<unsigned char>(BLANK)] = BLANK;
    table[static_cast<unsigned char>(WILDCARD)] = WILDCARD;
    return table;
}();

static_assert(SHORT_NAME_CHARACTERS['a'] == 'A');
static_assert(SHORT_NAME_CHARACTERS['?'] == REFUSED);
static_assert(SHORT_NAME_CHARACTERS['.'] == REFUSED);
static_assert(SHORT_NAME_CHARACTERS[0x80] == REFUSED);

// The same for a host name a listing shows, which holds neither the blank
// nor the wildcard.
constexpr std::array<unsigned char, 256> LISTED_NAME_CHARACTERS = FAT_SHORT_NAME_CHARACTERS;
static_assert(LISTED_NAME_CHARACTERS[static_cast<unsigned char>(BLANK)] == REFUSED);
static_assert(LISTED_NAME_CHARACTERS[static_cast<unsigned char>(WILDCARD)] == REFUSED);

constexpr char SEPARATOR = '/';

// What a conversion table gives for the end of the name and for a dot:
// below every character a short name holds (the blank is the least).
constexpr unsigned char END_OF_NAME = 1;
constexpr unsigned char NAME_DOT = 2;
static_assert(REFUSED < END_OF_NAME && NAME_DOT < static_cast<unsigned char>(BLANK));

// A character table with the end of the name and the dot marked, so that the
// conversion tells every byte apart with one look-up.
constexpr std::array<unsigned char, 256> conversion_of(std::array<unsigned char, 256> table) {
    table[0] = END_OF_NAME;
    table[static_cast<unsigned char>(DOT)] = NAME_DOT;
    return table;
}
constexpr std::array<unsigned char, 256> SHORT_NAME_CONVERSION =
    conversion_of(SHORT_NAME_CHARACTERS);
constexpr std::array<unsigned char, 256> LISTED_NAME_CONVERSION =
    conversion_of(LISTED_NAME_CHARACTERS);

constexpr char BLANK_SHORT_NAME[] = "           ";
static_assert(sizeof BLANK_SHORT_NAME == SHORT_NAME_LENGTH + 1);

// `name` as a short name in `out` (room for 12), each byte through
// `conversion` (a table of conversion_of), in one pass over a name laid out
// as blanks first: how many characters it has, or -1 when it does not fit or
// holds a character the table refuses.
int convert_short_name(const char* name, char* out,
                       const std::array<unsigned char, 256>& conversion) {
    memcpy(out, BLANK_SHORT_NAME, sizeof BLANK_SHORT_NAME);
    const char* next = name;
    int stored = 0;
    // The base, up to the end of the name or its first dot.
    unsigned char c = conversion[static_cast<unsigned char>(*next)];
    for (; c > NAME_DOT; c = conversion[static_cast<unsigned char>(*++next)]) {
        if (stored == BASE_LENGTH) {
            return -1;
        }
        out[stored++] = static_cast<char>(c);
    }
    if (c == REFUSED) {
        return -1;
    }
    int characters = stored;
    if (c == NAME_DOT) {
        // The extension: at most three characters, and no second dot.
        stored = BASE_LENGTH;
        for (c = conversion[static_cast<unsigned char>(*++next)]; c > NAME_DOT;
             c = conversion[static_cast<unsigned char>(*++next)]) {
            if (stored == SHORT_NAME_LENGTH) {
                return -1;
            }
            out[stored++] = static_cast<char>(c);
        }
        if (c != END_OF_NAME) {
            return -1;
        }
        characters += stored - BASE_LENGTH;
    }
    return characters;
}

} // namespace

char* normalize_file_name(const char* name, char* out) {
    if (name == nullptr || out == nullptr) {
        return nullptr;
    }
    return convert_short_name(name, out, SHORT_NAME_CONVERSION) >= 0 ? out : nullptr;
}

char* system_trim_file_name(const char* name, char* out) {
    if (out == nullptr) {
        return nullptr;
    }
    if (name == nullptr) {
        out[0] = '\0';
        return out;
    }
    const char* next = name;
    char* end = out;
    // The first run of characters.
    while (*next != BLANK && *next != '\0') {
        *end++ = *next++;
    }
    if (*next != '\0') {
        // Blanks pad the base of a name written as 8.3: what follows them is
        // joined on, and whatever follows the next blank is dropped.
        while (*next == BLANK) {
            ++next;
        }
        while (*next != BLANK && *next != '\0') {
            *end++ = *next++;
        }
    }
    // A name with an empty extension loses its one trailing dot.
    if (end != out && end[-1] == DOT) {
        --end;
    }
    *end = '\0';
    return out;
}

// A name with a blank or the wildcard, or none at all ("", "."), is refused,
// all in the one pass of the conversion: a listed name's characters are
// never blanks, so it is all blanks only when it has none.
char* dos_listed_short_name(const char* name, char* out) {
    if (name == nullptr || out == nullptr ||
        convert_short_name(name, out, LISTED_NAME_CONVERSION) <= 0) {
        return nullptr;
    }
    return out;
}

bool system_name_is_listable(DOS_CONTEXT*, const char* name) {
    if (name == nullptr) {
        return false;
    }
    const char* last = strrchr(name, SEPARATOR);
    char short_name[SHORT_NAME_LENGTH + 1];
    return dos_listed_short_name(last != nullptr ? last + 1 : name, short_name) != nullptr;
}

namespace {

// Appends `text` of `length` characters to `out`, which holds `*used` of
// `out_size`; false when it does not fit.
bool priv_append(char* out, size_t out_size, size_t* used, const char* text, size_t length) {
    if (*used + length + 1 > out_size) {
        return false;
    }
    memcpy(out + *used, text, length);
    *used += length;
    out[*used] = '\0';
    return true;
}

// One component of a name looked up in `folder` (a path beneath the root),
// as a listing would find it: kept when a listing shows it as written ("."
// and ".." when they lead to a directory), else replaced in `component` by the
// entry a listing shows under its short name. `*present` tells whether the
// component names an entry then. False, with errno, when that cannot be told.
bool priv_match_component(DOS_CONTEXT* context, const char* folder, char* component, size_t length,
                          bool* present) {
    *present = false;
    if (dos_is_dot_or_dot_dot(component, length)) {
        dos_place place;
        bool located = dos_locate(context, folder, component, true, &place);
        *present = located && place.exists;
        dos_place_release(&place);
        return located || dos_not_there(errno);
    }
    // A folder that is not there holds nothing: the rest of the name stays as
    // written. A host error tells nothing.
    int folder_fd = dos_open_folder(context, folder, DOS_FOLDER_FLAGS);
    if (folder_fd < 0) {
        return dos_not_there(errno);
    }
    struct stat entry;
    struct stat status;
    bool exists = dos_fstatat(folder_fd, component, &entry, AT_SYMLINK_NOFOLLOW) == 0;
    bool missing = !exists && errno == ENOENT;
    bool told = exists || dos_not_there(errno);
    int shown = exists ? dos_entry_shown_as(context, folder, component, &entry, &status) : 0;
    char short_name[SHORT_NAME_LENGTH + 1];
    if (!told || shown < 0) {
        told = false;
    } else if (shown == 1) {
        *present = true;
    } else if ((exists || missing) && normalize_file_name(component, short_name) != nullptr) {
        // Missing, or an entry the listing hides (a FIFO, a link that leads
        // nowhere or outside): the entry a listing shows under the same short
        // name is the one the program saw.
        *present = exists;
        char listed[PATH_MAX];
        int found = dos_find_listed_entry_at(context, folder_fd, folder, short_name, nullptr,
                                             listed, sizeof listed);
        if (found < 0) {
            told = false;
        } else if (found == 1) {
            memcpy(component, listed, strlen(listed) + 1);
            *present = true;
        }
    } else {
        *present = exists;
    }
    int error = errno;
    dos_close(folder_fd);
    errno = error;
    return told;
}

// The body of system_match_entry_name, with the root held.
bool priv_match_name(DOS_CONTEXT* context, const char* name, const char* base, char* out,
                     size_t out_size, bool* exists) {
    size_t used = 0;
    // The folder each component is looked up in: the base, then the name
    // matched so far below it.
    char folder[PATH_MAX];
    const bool absolute = name[0] == SEPARATOR;
    if (!dos_compose_path(absolute ? "/" : ".", absolute ? nullptr : base, folder, sizeof folder)) {
        return false;
    }
    bool present = true;
    const char* next = name;
    for (;;) {
        size_t separators = strspn(next, "/");
        if (!priv_append(out, out_size, &used, next, separators)) {
            return false;
        }
        next += separators;
        if (*next == '\0') {
            break;
        }
        size_t length = strcspn(next, "/");
        char component[PATH_MAX];
        if (length >= sizeof component) {
            return false;
        }
        memcpy(component, next, length);
        component[length] = '\0';
        next += length;
        // Once a component names nothing, the rest is kept as written.
        if (present && !priv_match_component(context, folder, component, length, &present)) {
            return false;
        }
        if (!priv_append(out, out_size, &used, component, strlen(component))) {
            return false;
        }
        if (present) {
            char below[PATH_MAX];
            if (!dos_compose_path(component, folder, below, sizeof below)) {
                return false;
            }
            memcpy(folder, below, strlen(below) + 1);
        }
    }
    *exists = present && used > 0;
    return true;
}

} // namespace

bool system_match_entry_name(DOS_CONTEXT* context, const char* name, const char* base, char* out,
                             size_t out_size, bool* exists) {
    *exists = false;
    if (name == nullptr || out == nullptr || out_size == 0) {
        return false;
    }
    out[0] = '\0';
    // A drive that is gone holds nothing: the name stays as written. One that
    // cannot be looked at tells nothing.
    if (!dos_root_hold(context)) {
        return dos_folder_not_there(errno) && dos_copy_path(name, out, out_size);
    }
    bool told = priv_match_name(context, name, base, out, out_size, exists);
    int error = errno;
    dos_root_release(context);
    errno = error;
    return told;
}

namespace {

// The regular file `name` names, opened, or else the directory it names.
bool priv_open_entry(DOS_CONTEXT* context, const char* name, const char* base,
                     system_named_entry* entry) {
    entry->file = system_file_open_existing(context, name, base);
    if (entry->file != nullptr) {
        return true;
    }
    // Where nothing of the name exists, no directory of it does either.
    if (errno != ENOENT) {
        entry->lock = system_obtain_directory_lock(context, name, base);
    }
    return entry->lock != nullptr;
}

} // namespace

bool system_open_named_entry(DOS_CONTEXT* context, const char* name, const char* base,
                             system_named_entry* entry) {
    entry->file = nullptr;
    entry->lock = nullptr;
    entry->exists = false;
    entry->spelling[0] = '\0';
    if (name == nullptr || name[0] == '\0') {
        return true;
    }
    if (!dos_root_hold(context)) {
        return dos_folder_not_there(errno) &&
               dos_copy_path(name, entry->spelling, sizeof entry->spelling);
    }
    bool told = true;
    if (priv_open_entry(context, name, base, entry)) {
        entry->exists = true;
        told = dos_copy_path(name, entry->spelling, sizeof entry->spelling);
    } else {
        // Only a listed spelling that differs from the name can open more.
        told = system_match_entry_name(context, name, base, entry->spelling, sizeof entry->spelling,
                                       &entry->exists);
        if (told && entry->exists && strcmp(entry->spelling, name) != 0) {
            priv_open_entry(context, entry->spelling, base, entry);
        }
    }
    int error = errno;
    if (!told) {
        system_file_close(context, entry->file);
        system_release_directory_lock(context, entry->lock);
        entry->file = nullptr;
        entry->lock = nullptr;
    }
    dos_root_release(context);
    errno = error;
    return told;
}
