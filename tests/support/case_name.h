// Names for the cases of parameterised suites, so that GoogleTest and ctest
// show which case ran (`Names/OpenTest.ReportsWhatTheNameIs/SlashREADMEDotTXT`),
// the same in every build. A case name holds letters, digits and underscores
// only: these turn a case's label or text into one.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

// A label of words as one name in capitals: "odd second rounds down" gives
// "OddSecondRoundsDown"; letters and digits stay, everything else separates
// words.
inline std::string words_name(std::string_view label) {
    std::string name;
    bool word_start = true;
    for (char c : label) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || std::isalnum(byte) == 0) {
            word_start = true;
            continue;
        }
        name += word_start ? static_cast<char>(std::toupper(byte)) : c;
        word_start = false;
    }
    return name.empty() ? "Empty" : name;
}

// The words that spell the characters a text name may hold besides letters
// and digits.
struct SpelledCharacter {
    char character;
    const char* word;
};
constexpr SpelledCharacter SPELLED_CHARACTERS[] = {
    {' ', "Blank"},      {'.', "Dot"},         {'/', "Slash"},        {'\\', "Backslash"},
    {'*', "Star"},       {'?', "Query"},       {'~', "Tilde"},        {'!', "Bang"},
    {'#', "Hash"},       {'$', "Dollar"},      {'%', "Percent"},      {'&', "Amp"},
    {'\'', "Quote"},     {'"', "DoubleQuote"}, {'`', "Backtick"},     {'^', "Caret"},
    {'@', "At"},         {'+', "Plus"},        {'-', "Dash"},         {'_', "Underscore"},
    {'=', "Equals"},     {',', "Comma"},       {';', "Semicolon"},    {':', "Colon"},
    {'|', "Bar"},        {'<', "Less"},        {'>', "Greater"},      {'(', "OpenParen"},
    {')', "CloseParen"}, {'[', "OpenBracket"}, {']', "CloseBracket"}, {'{', "OpenBrace"},
    {'}', "CloseBrace"},
};

// A text as a name that tells it apart from every other text, for cases that
// are a host name, a path or a short name: letters and digits stay as they
// are, every other character is spelled, and a run of one character is
// counted: "../S" gives "2DotsSlashS", "A B" "ABlankB", "" "Empty", and a byte
// outside ASCII "ByteC3".
inline std::string spelled_name(std::string_view text) {
    if (text.empty()) {
        return "Empty";
    }
    std::string name;
    for (size_t at = 0; at < text.size();) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80 && std::isalnum(byte) != 0) {
            name += text[at++];
            continue;
        }
        size_t run = 1;
        while (at + run < text.size() && text[at + run] == text[at]) {
            ++run;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "Byte%02X", byte);
        std::string word = hex;
        for (const SpelledCharacter& spelled : SPELLED_CHARACTERS) {
            if (spelled.character == text[at]) {
                word = spelled.word;
            }
        }
        at += run;
        name += run > 1 ? std::to_string(run) + word + "s" : word;
    }
    return name;
}

// The same for a text that may be missing: null gives "Null".
inline std::string spelled_name(const char* text) {
    return text == nullptr ? "Null" : spelled_name(std::string_view(text));
}

// A number in hexadecimal, with at least `digits` digits: hex_name(0x7F)
// gives "0x7F", hex_name(0xFE80, 4) "0xFE80".
inline std::string hex_name(unsigned long value, int digits = 2) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*lX", digits, value);
    return text;
}
