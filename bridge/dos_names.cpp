// Short names: host names into the chip's eleven-character 8.3 form, and names
// as the emulated program writes them into host names without blanks.
//
// A short name is an 8-character base and a 3-character extension, each padded
// with blanks, upper case, no dot. Every position draws from the same character
// set; the asterisk passes as the one wildcard, the question mark does not.
// Names that do not fit are refused outright: there are no long names and no
// shortened aliases, so a refused host entry simply does not exist for the
// emulated program.
#include "dos_internal.h"

#include <array>

namespace {

constexpr char BLANK = ' ';
constexpr char DOT = '.';
constexpr int BASE_LENGTH = 8;
constexpr int EXTENSION_LENGTH = 3;
constexpr int SHORT_NAME_LENGTH = BASE_LENGTH + EXTENSION_LENGTH;
constexpr int CHARACTER_COUNT = 256;
constexpr unsigned char CASE_OFFSET = 'a' - 'A';
// Marks a byte that refuses the name.
constexpr unsigned char REFUSED = 0;

// For every byte: the character it becomes in a short name (small letters
// folded to capitals), or REFUSED. The dot is refused here; the conversion
// handles it before it looks a character up.
constexpr std::array<unsigned char, CHARACTER_COUNT> SHORT_NAME_CHARACTERS = [] {
    std::array<unsigned char, CHARACTER_COUNT> table{};
    auto keep = [&table](unsigned char first, unsigned char last) {
        for (int c = first; c <= last; ++c) {
            table[c] = static_cast<unsigned char>(c);
        }
    };
    keep('A', 'Z');
    keep('0', '9');
    keep(' ', ' ');
    keep('!', '!');
    keep('#', ')'); // # $ % & ' ( )
    keep('*', '*');
    keep('+', '+');
    keep('-', '-');
    keep('@', '@');
    keep('^', '`'); // ^ _ `
    keep('{', '{');
    keep('}', '~'); // } ~
    for (int c = 'a'; c <= 'z'; ++c) {
        table[c] = static_cast<unsigned char>(c - CASE_OFFSET);
    }
    return table;
}();

static_assert(SHORT_NAME_CHARACTERS['a'] == 'A');
static_assert(SHORT_NAME_CHARACTERS['?'] == REFUSED);
static_assert(SHORT_NAME_CHARACTERS['.'] == REFUSED);
static_assert(SHORT_NAME_CHARACTERS[0x80] == REFUSED);

unsigned char short_name_character(char c) {
    return SHORT_NAME_CHARACTERS[static_cast<unsigned char>(c)];
}

void fill_blanks(char* out, int from, int to) {
    for (int at = from; at < to; ++at) {
        out[at] = BLANK;
    }
}

} // namespace

char* normalize_file_name(const char* name, char* out) {
    if (name == nullptr || out == nullptr) {
        return nullptr;
    }
    const char* next = name;
    int stored = 0;
    // The base, up to the end of the name or its first dot.
    for (; *next != '\0' && *next != DOT; ++next) {
        unsigned char c = short_name_character(*next);
        if (stored == BASE_LENGTH || c == REFUSED) {
            return nullptr;
        }
        out[stored++] = static_cast<char>(c);
    }
    fill_blanks(out, stored, BASE_LENGTH);
    stored = BASE_LENGTH;
    if (*next == DOT) {
        // The extension: at most three characters, and no second dot.
        for (++next; *next != '\0'; ++next) {
            unsigned char c = *next == DOT ? REFUSED : short_name_character(*next);
            if (stored == SHORT_NAME_LENGTH || c == REFUSED) {
                return nullptr;
            }
            out[stored++] = static_cast<char>(c);
        }
    }
    fill_blanks(out, stored, SHORT_NAME_LENGTH);
    out[SHORT_NAME_LENGTH] = '\0';
    return out;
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
