// What the host shows of the chip's answers: an entry's name and attribute
// letters, and statuses and the driver's own results in words.
#include "host/client/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// The parameter is a reference to an array, so only one of exactly FAT_ENTRY_SIZE bytes compiles.
// The bytes are laid straight over the struct, which works only while its fields sit at the
// on-disk offsets without padding.
FatDirInfo entry_of(const uint8_t (&raw)[FAT_ENTRY_SIZE]) {
    FatDirInfo entry;
    std::copy(raw, raw + FAT_ENTRY_SIZE, reinterpret_cast<uint8_t*>(&entry));
    return entry;
}

TEST(ClientDecoding, EntriesNamesStampsAndAttributes) {
    // Multi-byte fields are little-endian: the last four bytes, 0x78 0x56 0x34 0x12, read back as
    // 0x12345678. The two cluster halves differ, so swapping them would show.
    uint8_t raw[FAT_ENTRY_SIZE] = {'R',  'E',  'A',  'D',  'M',  'E',  ' ',  ' ',  'T',  'X',  'T',
                                   0x21, 0,    7,    0xD7, 0x73, 0x6F, 0x58, 0x6F, 0x58, 0x01, 0x02,
                                   0xD7, 0x73, 0x6F, 0x58, 0x03, 0x04, 0x78, 0x56, 0x34, 0x12};
    FatDirInfo entry = entry_of(raw);
    EXPECT_EQ(std::string(entry.DIR_Name, entry.DIR_Name + FAT_SHORT_NAME_LENGTH), "README  TXT");
    EXPECT_EQ(client_display_name(entry), "README.TXT");
    EXPECT_EQ(entry.DIR_Attr, 0x21);
    EXPECT_EQ(entry.DIR_CrtTimeTenth, 7);
    EXPECT_EQ(fat_get16(entry.DIR_FstClusHI), 0x0201);
    EXPECT_EQ(fat_get16(entry.DIR_FstClusLO), 0x0403);
    EXPECT_EQ(fat_get32(entry.DIR_FileSize), 0x12345678u);
    // 0x21 is read-only (0x01) plus archive (0x20); each clear bit keeps its place as a dash.
    EXPECT_EQ(client_attribute_text(entry.DIR_Attr), "-R--A-");
    EXPECT_EQ(client_attribute_text(0x3F), "DRHSAV");
    // Date 0x586F splits into 44, 3 and 15, with years counted from 1980. Time 0x73D7 splits into
    // 14, 30 and 23, and the seconds are stored halved, hence 46.
    fat_stamp stamp = fat_unpack(fat_get16(entry.DIR_WrtDate), fat_get16(entry.DIR_WrtTime));
    EXPECT_EQ(stamp.year, 2024);
    EXPECT_EQ(stamp.month, 3);
    EXPECT_EQ(stamp.day, 15);
    EXPECT_EQ(stamp.hour, 14);
    EXPECT_EQ(stamp.minute, 30);
    EXPECT_EQ(stamp.second, 46);

    // A blank extension drops the dot, yet an all-blank name gives a lone dot, not an empty
    // string.
    const char* names[][2] = {{"DOCS       ", "DOCS"},
                              {"           ", "."},
                              {"A       B  ", "A.B"},
                              {"ABCDEFGHXYZ", "ABCDEFGH.XYZ"}};
    for (const auto& name : names) {
        // Eleven characters replace the name field only, leaving out the literal's terminator.
        std::copy(name[0], name[0] + 11, raw);
        EXPECT_EQ(client_display_name(entry_of(raw)), name[1]);
    }
}

// A name put into an entry as the chip's save takes it: blank-padded, the
// dot dropped, each part cut to its field.
TEST(ClientDecoding, ShortNamesPutIntoAnEntry) {
    const char* names[][2] = {{"README.TXT", "README  TXT"},
                              {"DOCS", "DOCS       "},
                              {"KEEP~BIN.NEW", "KEEP~BINNEW"},
                              {"A.B", "A       B  "}};
    for (const auto& name : names) {
        FatDirInfo entry{};
        fat_put_short_name(&entry, name[0]);
        EXPECT_EQ(std::string(entry.DIR_Name, entry.DIR_Name + FAT_SHORT_NAME_LENGTH), name[1])
            << name[0];
        // The round trip holds because no part here is longer than its field.
        EXPECT_EQ(client_display_name(entry), name[0]);
    }
}

TEST(ClientText, ResultsInWords) {
    // Codes are printed in hexadecimal without a prefix, as 0x77 below shows.
    EXPECT_EQ(client_result_text(ERR_MISS_FILE), "no such file or directory (ERR_MISS_FILE, 42)");
    EXPECT_EQ(client_result_text(CH376_DRIVER_NO_ANSWER), "the chip does not answer");
    EXPECT_EQ(client_result_text(0x77), "an unexpected status (77)");
    EXPECT_EQ(client_result_name(USB_INT_SUCCESS), "USB_INT_SUCCESS, 14");
    EXPECT_EQ(client_result_name(CH376_UNASSIGNED_COMMAND), "A5");
}

} // namespace
