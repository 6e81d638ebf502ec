// Parsing and replaying port lines.
#include "host/machine/ports_console.h"

#include "host/bus/trace.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr char COMMENT = '#';
constexpr size_t PORT_DIGITS = 4;
constexpr size_t VALUE_DIGITS = 2;
constexpr char WRITE_ARROW[] = "<-";
constexpr char READ_ARROW[] = "->";

// The words are views into `text`, not copies; ports_parse_line uses their addresses to find where
// a word begins in the line. A carriage return counts as whitespace, so CR LF line ends do no
// harm.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        if (i > start) {
            words.push_back(text.substr(start, i - start));
        }
    }
    return words;
}

// Only `word` is lowered, so `keyword` must be given in lower case.
bool same_word(std::string_view word, std::string_view keyword) {
    if (word.size() != keyword.size()) {
        return false;
    }
    for (size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(word[i])) != keyword[i]) {
            return false;
        }
    }
    return true;
}

// A hex number of at most `digits` digits, with an optional 0x prefix.
bool parse_hex(std::string_view word, size_t digits, unsigned* value) {
    // The prefix does not count towards the limit: "0xFE81" fits four digits. A bare "0x" is too
    // short to be stripped and fails on its 'x' below.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        word.remove_prefix(2);
    }
    // The digit limit is also the range check: four digits cannot exceed 0xFFFF, nor two 0xFF, so
    // the casts to uint16_t and uint8_t in ports_parse_line lose nothing.
    if (word.empty() || word.size() > digits) {
        return false;
    }
    unsigned result = 0;
    for (char c : word) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        int digit = std::isdigit(static_cast<unsigned char>(c))
                        ? c - '0'
                        : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        // For "1D" this gives 0 * 16 + 1 = 1, then 1 * 16 + 13 = 29, which is 0x1D.
        result = result * 16 + static_cast<unsigned>(digit);
    }
    *value = result;
    return true;
}

// What a trace line shows after a byte: a name (letters, digits and
// underscores) or a character in quotes.
bool is_decoded_byte(std::string_view text) {
    if (text.size() == 3 && text.front() == '\'' && text.back() == '\'') {
        return true;
    }
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

// The most of a bad word a message quotes; a longer one is cut, marked "...".
constexpr size_t QUOTED_LIMIT = 32;

// An error message that quotes the offending word: at most QUOTED_LIMIT of
// its characters, each byte that is not printable ASCII as \xHH, so a line of
// binary bytes cannot garble or flood the messages.
std::string quote_word(std::string_view before, std::string_view word, std::string_view after) {
    std::string message(before);
    message += '\'';
    size_t shown = word.size() < QUOTED_LIMIT ? word.size() : QUOTED_LIMIT;
    for (size_t at = 0; at < shown; ++at) {
        auto c = static_cast<unsigned char>(word[at]);
        // The backslash and the quote are escaped as well, so that inside the quoted word a
        // backslash can only begin an escape and a quote can only be the closing one.
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
            message += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            message += escaped;
        }
    }
    if (shown < word.size()) {
        message += "...";
    }
    message += '\'';
    message += after;
    return message;
}

} // namespace

bool ports_parse_line(std::string_view text, ports_line* line, std::string* error) {
    *line = ports_line{ports_line::kind::empty, 0, 0, false};
    size_t comment = text.find(COMMENT);
    if (comment != std::string_view::npos) {
        text = text.substr(0, comment);
    }
    std::vector<std::string_view> words = split_words(text);
    // A blank or comment-only line succeeds with its kind still `empty`, which ports_run passes
    // over.
    if (words.empty()) {
        return true;
    }
    bool write = same_word(words[0], "out");
    bool read = same_word(words[0], "in");
    if (!write && !read) {
        *error = quote_word("expected 'out PORT VALUE' or 'in PORT', not ", words[0], "");
        return false;
    }
    if (words.size() < 2) {
        *error = "the port is missing";
        return false;
    }
    unsigned port = 0;
    if (!parse_hex(words[1], PORT_DIGITS, &port)) {
        *error = quote_word("", words[1], " is not a port (up to four hex digits)");
        return false;
    }
    line->port = static_cast<uint16_t>(port);
    // `next` is the index of the word that should be the byte. Only the arrow of the line's own
    // direction is skipped, so "out FE81 -> 31" fails with "->" quoted as a bad byte.
    size_t next = 2;
    // The trace's arrow may stand between the port and the byte.
    if (next < words.size() && words[next] == (write ? WRITE_ARROW : READ_ARROW)) {
        ++next;
    }
    unsigned value = 0;
    // For a read the byte is optional and its absence means there is nothing to check; for a write
    // the same absence is an error further down.
    bool has_value = next < words.size();
    if (has_value && !parse_hex(words[next], VALUE_DIGITS, &value)) {
        *error = quote_word("", words[next], " is not a byte (up to two hex digits)");
        return false;
    }
    // Beyond the byte only what a trace line decodes may follow: one name,
    // or a character in quotes (which may be a blank).
    if (has_value && next + 1 < words.size()) {
        // The rest is cut from the line itself, not rebuilt from the words: split_words turns a
        // quoted blank into two lone quotes. In "IN FE80 -> 20 ' '" the rest is the three
        // characters ' ', which is_decoded_byte accepts.
        std::string_view rest = text.substr(words[next + 1].data() - text.data());
        while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) {
            rest.remove_suffix(1);
        }
        if (!is_decoded_byte(rest)) {
            *error = quote_word("", rest, " is not what a trace line shows after the byte");
            return false;
        }
    }
    if (write) {
        if (!has_value) {
            *error = "the byte to write is missing";
            return false;
        }
        line->action = ports_line::kind::write;
    } else {
        line->action = ports_line::kind::read;
        // A missing byte leaves the value at 0, so this flag is what tells "in FE80" from "in FE80
        // 00".
        line->has_expected = has_value;
    }
    line->value = static_cast<uint8_t>(value);
    return true;
}

bool ports_run(const port_bus& bus, ch376_chip_mode chip_mode, FILE* in, FILE* out, FILE* notes,
               const std::string& note_prefix, std::string* error) {
    // This state must follow every access in order, since what a byte read means depends on the
    // accesses before it. Writes only move it on; reads are decoded with it and move it on too.
    trace_state meaning{};
    meaning.chip_mode = chip_mode;
    std::vector<uint16_t> noted;
    std::string text;
    size_t number = 0;
    int c = 0;
    // `c` keeps the character that ended the last line, so a final line without a newline is still
    // run before the loop stops. Lines are carried out as they are read: when one fails, the
    // accesses of the lines before it have already reached the bus.
    while (c != EOF) {
        text.clear();
        while ((c = std::fgetc(in)) != EOF && c != '\n') {
            text += static_cast<char>(c);
        }
        // After a final newline there is nothing left to read, and this break keeps that from
        // counting as one more line.
        if (c == EOF && text.empty()) {
            break;
        }
        ++number;
        ports_line line;
        std::string reason;
        if (!ports_parse_line(text, &line, &reason)) {
            *error = "line " + std::to_string(number) + ": " + reason;
            return false;
        }
        // An empty line carries port 0, so its kind is tested first; otherwise it would be
        // reported as an access to a foreign port. `noted` keeps the message to one per port.
        if (line.action != ports_line::kind::empty && !trace_board_port(line.port) &&
            std::find(noted.begin(), noted.end(), line.port) == noted.end()) {
            noted.push_back(line.port);
            char port[8];
            std::snprintf(port, sizeof port, "%04X", line.port);
            // The answers so far go out first, so that the note appears after them when both
            // streams lead to the same place.
            std::fflush(out);
            std::fprintf(notes,
                         "%sline %zu: port %s is none of the board's, so nothing answers it: the "
                         "board decodes all 16 bits of a port number; its ports are FE80 (data) "
                         "and FE81 (command)\n",
                         note_prefix.c_str(), number, port);
        }
        if (line.action == ports_line::kind::write) {
            port_bus_write(bus, line.port, line.value);
            trace_note_write(&meaning, line.port, line.value);
        } else if (line.action == ports_line::kind::read) {
            // The expected byte's meaning is the one it had where it was
            // traced: worked out before the read moves the state on.
            trace_state before = meaning;
            uint8_t value = port_bus_read(bus, line.port);
            std::string shown = trace_read_value(&meaning, line.port, value);
            std::fprintf(out, "%s\n", shown.c_str());
            // The comparison comes after the print, so the output still shows the byte that
            // differed before the run stops.
            if (line.has_expected && value != line.value) {
                char port[8];
                std::snprintf(port, sizeof port, "%04X", line.port);
                *error = "line " + std::to_string(number) + ": in " + port + " gave " + shown +
                         ", the trace has " + trace_read_value(&before, line.port, line.value) +
                         ": the chip answers differently from here on";
                std::fflush(out);
                return false;
            }
        }
    }
    std::fflush(out);
    return true;
}
