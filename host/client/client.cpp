// The chip's answers in words.
#include "host/client/client.h"

#include <cctype>
#include <cstdio>
#include <string_view>

namespace {

// Turns what the chip and its driver answer into text for the user. A directory entry gives a
// display name and a string of attribute letters, a result byte gives a sentence, and a chip mode
// gives a word. client_result_text builds on client_result_name for its bracketed part, and
// nothing here keeps state between calls.
constexpr char BLANK = ' ';

std::string_view trimmed(std::string_view part) {
    // Only the blanks at the end go; one inside the name stays. A part of blanks alone comes back
    // empty, which the caller tests for.
    size_t end = part.find_last_not_of(BLANK);
    return end == std::string_view::npos ? std::string_view() : part.substr(0, end + 1);
}

} // namespace

std::string client_display_name(const FatDirInfo& entry) {
    // The field has no terminator, so its length is given. "README  TXT" splits after eight
    // characters into "README" and "TXT" and shows as "README.TXT"; without an extension the dot
    // goes too.
    std::string_view name(reinterpret_cast<const char*>(entry.DIR_Name), FAT_SHORT_NAME_LENGTH);
    std::string shown(trimmed(name.substr(0, FAT_SHORT_BASE_LENGTH)));
    std::string_view extension = trimmed(name.substr(FAT_SHORT_BASE_LENGTH));
    if (!extension.empty()) {
        shown += '.';
        shown += extension;
    }
    return shown.empty() ? std::string(".") : shown;
}

std::string client_attribute_text(uint8_t attributes) {
    struct letter {
        uint8_t bit;
        char shown;
    };
    static constexpr letter letters[] = {
        {ATTR_DIRECTORY, 'D'}, {ATTR_READ_ONLY, 'R'}, {ATTR_HIDDEN, 'H'},
        {ATTR_SYSTEM, 'S'},    {ATTR_ARCHIVE, 'A'},   {ATTR_VOLUME_ID, 'V'},
    };
    std::string text;
    // Each bit keeps its place, so the text has a fixed width and listings line up: a read-only
    // directory gives "DR----".
    for (const letter& each : letters) {
        text += (attributes & each.bit) != 0 ? each.shown : '-';
    }
    return text;
}

std::string client_result_text(uint8_t result) {
    const char* meaning = nullptr;
    switch (result) {
    case USB_INT_SUCCESS:
        meaning = "done";
        break;
    case USB_INT_DISK_ERR:
        meaning = "the drive cannot be mounted";
        break;
    case ERR_OPEN_DIR:
        meaning = "is a directory";
        break;
    case ERR_MISS_FILE:
        meaning = "no such file or directory";
        break;
    case ERR_FOUND_NAME:
        meaning = "a file of that name exists";
        break;
    case CMD_RET_ABORT:
        meaning = "the chip refused the command";
        break;
    // The driver's own results return at once, without the bracketed status name that the chip's
    // statuses get below.
    case CH376_DRIVER_NO_ANSWER:
        return "the chip does not answer";
    case CH376_DRIVER_BAD_NAME:
        return "the name does not fit the 8.3 form (up to 8 characters, a dot and up to 3, "
               "without blanks)";
    case CH376_DRIVER_PROTOCOL:
        return "the chip answered outside its protocol";
    case CH376_DRIVER_STOPPED:
        return "the bytes could not be written";
    default:
        break;
    }
    return meaning != nullptr ? std::string(meaning) + " (" + client_result_name(result) + ")"
                              : "an unexpected status (" + client_result_name(result) + ")";
}

std::string client_result_name(uint8_t result) {
    const char* name = ch376_status_name(result);
    char code[8];
    std::snprintf(code, sizeof code, "%02X", result);
    return name != nullptr ? std::string(name) + ", " + code : std::string(code);
}

std::string client_chip_mode_word(const ch376_chip_mode_info& row) {
    std::string word = row.name;
    for (char& c : word) {
        // tolower is undefined for a negative value, which a plain char can hold, hence the cast
        // to unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return word;
}
