// FAT's records as the chip hands them to the emulated program: the 32-byte
// short directory entry, its attribute bits, its short-name lengths, its
// packed times and dates, and the 9-byte disk size record. The record and its
// values have their one home in fat_values.h, which the Z80 examples' C
// takes too; this header holds them against the FAT standard and adds what
// only C++ needs (the disk size record, the short-name characters, packing
// and unpacking). It needs nothing but the standard library, so that the
// host's driver and the tests decode entries without the host file layer.
#pragma once

#include "bridge/fat/fat_values.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

// The FAT standard's layout, held against the record.
static_assert(FAT_ENTRY_SIZE == 32, "the entry is laid out as the FAT standard has it");
static_assert(FAT_ENTRY_ATTR_AT == 11, "the entry is laid out as the FAT standard has it");
static_assert(FAT_ENTRY_NTRES_AT == 12, "the entry is laid out as the FAT standard has it");
static_assert(FAT_ENTRY_CRT_TENTH_AT == 13, "the entry is laid out as the FAT standard has it");
static_assert(FAT_ENTRY_CRT_TIME_AT == 14, "the entry is laid out as the FAT standard has it");
static_assert(FAT_ENTRY_CRT_DATE_AT == 16, "the entry is laid out as the FAT standard has it");
static_assert(FAT_ENTRY_ACC_DATE_AT == 18, "the entry is laid out as the FAT standard has it");
static_assert(FAT_ENTRY_CLUS_HI_AT == 20, "the entry is laid out as the FAT standard has it");
static_assert(FAT_ENTRY_WRT_TIME_AT == 22, "the entry is laid out as the FAT standard has it");
static_assert(FAT_ENTRY_WRT_DATE_AT == 24, "the entry is laid out as the FAT standard has it");
static_assert(FAT_ENTRY_CLUS_LO_AT == 26, "the entry is laid out as the FAT standard has it");
static_assert(FAT_ENTRY_FILE_SIZE_AT == 28, "the entry is laid out as the FAT standard has it");

// The disk size record of the capacity and query commands: 9 bytes,
// little-endian, sector counts in 512-byte units.
struct DiskQuery {
    uint8_t total_sectors[4];
    uint8_t free_sectors[4];
    uint8_t fat_type;
};
constexpr size_t DISK_QUERY_SIZE = sizeof(DiskQuery);
constexpr size_t DISK_QUERY_TOTAL_AT = offsetof(DiskQuery, total_sectors);
constexpr size_t DISK_QUERY_FREE_AT = offsetof(DiskQuery, free_sectors);
constexpr size_t DISK_QUERY_TYPE_AT = offsetof(DiskQuery, fat_type);
static_assert(DISK_QUERY_SIZE == 9, "the disk query record is the chip's 9 bytes");
static_assert(DISK_QUERY_FREE_AT == 4, "the disk query record is the chip's 9 bytes");
static_assert(DISK_QUERY_TYPE_AT == 8, "the disk query record is the chip's 9 bytes");

// The largest file a FAT entry's 32-bit size field can hold.
constexpr uint64_t FAT_LARGEST_FILE = 0xFFFFFFFFu;

// The two entries every FAT subdirectory begins with: the directory itself and
// its parent, their names dots padded with blanks.
constexpr std::string_view FAT_DOT_NAME = ".          ";
constexpr std::string_view FAT_DOT_DOT_NAME = "..         ";
static_assert(FAT_DOT_NAME.size() == FAT_SHORT_NAME_LENGTH &&
                  FAT_DOT_DOT_NAME.size() == FAT_SHORT_NAME_LENGTH,
              "the dot entries' names are short names");
// A directory's content ends with its last sector, filled with zero bytes.
constexpr uint32_t FAT_DIRECTORY_SECTOR = 512;

constexpr uint8_t DISK_QUERY_FAT_TYPE = 12;
constexpr uint32_t DISK_SECTOR_SIZE = 512;

// The characters a short name is made of, besides the blank that pads it: for
// every byte, the character it stands for in a short name (small letters as
// capitals), or 0 for a byte no short name holds. The dot only separates the
// base from the extension; the asterisk and the question mark are wildcards,
// which whoever takes them adds.
constexpr std::array<unsigned char, 256> FAT_SHORT_NAME_CHARACTERS = [] {
    std::array<unsigned char, 256> table{};
    auto keep = [&table](unsigned char first, unsigned char last) {
        for (int c = first; c <= last; ++c) {
            table[c] = static_cast<unsigned char>(c);
        }
    };
    keep('A', 'Z');
    keep('0', '9');
    keep('!', '!');
    keep('#', ')'); // # $ % & ' ( )
    keep('+', '+');
    keep('-', '-');
    keep('@', '@');
    keep('^', '`'); // ^ _ `
    keep('{', '{');
    keep('}', '~'); // } ~
    for (int c = 'a'; c <= 'z'; ++c) {
        table[c] = static_cast<unsigned char>(c - 'a' + 'A');
    }
    return table;
}();
static_assert(FAT_SHORT_NAME_CHARACTERS['a'] == 'A' && FAT_SHORT_NAME_CHARACTERS['~'] == '~',
              "small letters stand for capitals");
static_assert(FAT_SHORT_NAME_CHARACTERS[' '] == 0 && FAT_SHORT_NAME_CHARACTERS['.'] == 0 &&
                  FAT_SHORT_NAME_CHARACTERS['*'] == 0 && FAT_SHORT_NAME_CHARACTERS['?'] == 0 &&
                  FAT_SHORT_NAME_CHARACTERS[0x80] == 0,
              "the blank, the dot and the wildcards are no characters of a name");

constexpr unsigned char fat_short_name_character(char c) {
    return FAT_SHORT_NAME_CHARACTERS[static_cast<unsigned char>(c)];
}

// A dotted name ("README.TXT") into the 11 blank-padded characters of an
// entry's name ("README  TXT"), as it stands; a base or an extension longer
// than its field is cut there.
inline void fat_put_short_name(FatDirInfo* entry, std::string_view dotted) {
    size_t dot = dotted.find('.');
    std::string_view base = dotted.substr(0, dot);
    std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
    for (size_t at = 0; at < FAT_SHORT_NAME_LENGTH; ++at) {
        entry->DIR_Name[at] = ' ';
    }
    for (size_t at = 0; at < base.size() && at < FAT_SHORT_BASE_LENGTH; ++at) {
        entry->DIR_Name[at] = static_cast<uint8_t>(base[at]);
    }
    for (size_t at = 0; at < extension.size() && at < FAT_SHORT_EXTENSION_LENGTH; ++at) {
        entry->DIR_Name[FAT_SHORT_BASE_LENGTH + at] = static_cast<uint8_t>(extension[at]);
    }
}

// The last year a FAT date holds: its 7-bit year field full.
constexpr int FAT_LAST_YEAR = FAT_YEAR_BASE + 127;
// struct tm counts its years from 1900, its months from 0.
constexpr int TM_YEAR_BASE = 1900;

// A FAT date and time taken apart; the fields hold what the bits say, so a
// date of 0 gives month and day 0.
struct fat_stamp {
    int year; // FAT_YEAR_BASE to FAT_LAST_YEAR
    int month;
    int day;
    int hour;
    int minute;
    int second;
};

// Unsigned arithmetic: a year outside 1980 to 2107 lands in the 7-bit field
// modulo 128, as the low 16 bits give it.
constexpr uint16_t fat_pack_date(int year, int month, int day) {
    return static_cast<uint16_t>((static_cast<unsigned>(year - FAT_YEAR_BASE) << FAT_YEAR_SHIFT) |
                                 (static_cast<unsigned>(month) << FAT_MONTH_SHIFT) |
                                 static_cast<unsigned>(day));
}
constexpr uint16_t fat_pack_time(int hour, int minute, int second) {
    return static_cast<uint16_t>((static_cast<unsigned>(hour) << FAT_HOUR_SHIFT) |
                                 (static_cast<unsigned>(minute) << FAT_MINUTE_SHIFT) |
                                 (static_cast<unsigned>(second) / FAT_SECONDS_PER_UNIT));
}
constexpr fat_stamp fat_unpack(uint16_t date, uint16_t time) {
    return fat_stamp{
        FAT_YEAR_BASE + (date >> FAT_YEAR_SHIFT),
        static_cast<int>((date >> FAT_MONTH_SHIFT) & FAT_MONTH_MASK),
        static_cast<int>(date & FAT_DAY_MASK),
        time >> FAT_HOUR_SHIFT,
        static_cast<int>((time >> FAT_MINUTE_SHIFT) & FAT_MINUTE_MASK),
        static_cast<int>(time & FAT_SECOND_MASK) * FAT_SECONDS_PER_UNIT,
    };
}
static_assert(fat_unpack(fat_pack_date(2024, 1, 2), fat_pack_time(12, 34, 56)).second == 56,
              "a packed date and time unpack to what was packed");

// A FAT date and time as broken-down time, for mktime: tm_isdst is -1 (the
// zone's own rule for that day) until the caller sets it.
inline struct tm fat_broken_down(uint16_t date, uint16_t time) {
    fat_stamp stamp = fat_unpack(date, time);
    struct tm broken {};
    broken.tm_year = stamp.year - TM_YEAR_BASE;
    broken.tm_mon = stamp.month - 1;
    broken.tm_mday = stamp.day;
    broken.tm_hour = stamp.hour;
    broken.tm_min = stamp.minute;
    broken.tm_sec = stamp.second;
    broken.tm_isdst = -1;
    return broken;
}
// Broken-down time packed as a FAT date and time (for a year FAT holds).
inline uint16_t fat_pack_date_of(const struct tm& broken) {
    return fat_pack_date(broken.tm_year + TM_YEAR_BASE, broken.tm_mon + 1, broken.tm_mday);
}
inline uint16_t fat_pack_time_of(const struct tm& broken) {
    return fat_pack_time(broken.tm_hour, broken.tm_min, broken.tm_sec);
}

inline uint16_t fat_get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void fat_put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint32_t fat_get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void fat_put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
