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
#include "bridge/dos_host.h"
#include "bridge/dos_internal.h"
#include "bridge/dos_path_text.h"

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

static_assert(SHORT_NAME_CHARACTERS['a'] == 'A', "small letters convert to capitals");
static_assert(SHORT_NAME_CHARACTERS['?'] == REFUSED, "the question mark is no character of a name");
static_assert(SHORT_NAME_CHARACTERS['.'] == REFUSED, "the dot only separates base and extension");
static_assert(SHORT_NAME_CHARACTERS[0x80] == REFUSED,
              "bytes above ASCII are no characters of a name");

// The same for a host name a listing shows, which holds neither the blank
// nor the wildcard.
constexpr std::array<unsigned char, 256> LISTED_NAME_CHARACTERS = FAT_SHORT_NAME_CHARACTERS;
static_assert(LISTED_NAME_CHARACTERS[static_cast<unsigned char>(BLANK)] == REFUSED,
              "a listed name holds no blank");
static_assert(LISTED_NAME_CHARACTERS[static_cast<unsigned char>(WILDCARD)] == REFUSED,
              "a listed name holds no asterisk");

constexpr char SEPARATOR = '/';

// What a conversion table gives for the end of the name and for a dot:
// below every character a short name holds (the blank is the least).
constexpr unsigned char END_OF_NAME = 1;
constexpr unsigned char NAME_DOT = 2;
static_assert(REFUSED < END_OF_NAME && NAME_DOT < static_cast<unsigned char>(BLANK),
              "the marks sort below every character");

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
static_assert(sizeof BLANK_SHORT_NAME == SHORT_NAME_LENGTH + 1,
              "the blank name is one short name long");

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

// --- What a listing shows beside a name ------------------------------------------

namespace {

// What the chip can open: a regular file whose size a FAT entry can hold, or a
// directory.
bool openable(const struct stat* status) {
    return (S_ISREG(status->st_mode) &&
            static_cast<uint64_t>(status->st_size) <= FAT_LARGEST_FILE) ||
           S_ISDIR(status->st_mode);
}

} // namespace

bool dos_not_there(int error) {
    return error == 0 || error == ENOENT || error == ENOTDIR || error == ELOOP || error == EXDEV ||
           error == EACCES || error == ENAMETOOLONG || error == EOVERFLOW;
}

bool dos_folder_not_there(int error) {
    return error != EACCES && dos_not_there(error);
}

int dos_entry_shown_as(DOS_CONTEXT* context, const char* folder, const char* name,
                       const struct stat* entry, struct stat* status) {
    if (entry != nullptr && !S_ISLNK(entry->st_mode)) {
        *status = *entry;
        return openable(status) ? 1 : 0;
    }
    // A link that leads nowhere the chip may go is passed over; a failed
    // look-up is no reason to leave an entry out.
    if (!dos_stat_beneath(context, folder, name, status)) {
        return dos_not_there(errno) ? 0 : -1;
    }
    return openable(status) ? 1 : 0;
}

int dos_entry_shown(DOS_CONTEXT* context, int folder_fd, const char* folder, const char* name,
                    struct stat* status) {
    if (folder_fd < 0) {
        return dos_entry_shown_as(context, folder, name, nullptr, status);
    }
    // An entry of the open directory is looked at where it is, into the
    // status itself; only a link there is resolved beneath the root, so that
    // a link that leads outside shows nothing of its target. An entry gone
    // since it was read is not there; any other failure is an error of the
    // directory itself.
    if (dos_fstatat(folder_fd, name, status, AT_SYMLINK_NOFOLLOW) != 0) {
        return dos_entry_gone(errno) ? 0 : -1;
    }
    if (!S_ISLNK(status->st_mode)) {
        return openable(status) ? 1 : 0;
    }
    return dos_entry_shown_as(context, folder, name, nullptr, status);
}
