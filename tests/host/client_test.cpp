// The host-side driver against the controller in-process: mounting, walking
// paths, listing, streaming files both ways, entries, and its own checks.
#include "chip_bus.h"
#include "client.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(chip.chip, nullptr);
        ch376_set_usb_drive_path(chip.chip, drive.str().c_str());
    }

    uint8_t mount() { return client_mount(bus, USB_MODE_USB, nullptr); }

    std::vector<std::string> listed_names(std::string_view pattern) {
        std::vector<client_entry> entries;
        EXPECT_EQ(client_list(bus, pattern, &entries), ERR_MISS_FILE);
        std::vector<std::string> names;
        for (const client_entry& entry : entries) {
            names.push_back(client_display_name(entry));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir drive;
    chip_bus chip;
    port_bus bus = chip.bus();
};

// Only names the chip would pass on as written reach it: a blank, which the
// chip drops, or a name beyond 8.3 would name another file.
TEST(ClientNames, OnlyShortNamesWithoutBlanksFit) {
    for (const char* name : {"README.TXT", "A", "12345678.123", "A-B_C~1.$$$", "lower.txt"}) {
        EXPECT_TRUE(client_name_fits(name, false)) << name;
    }
    for (const char* name : {"A B.TXT", " A.TXT", "A.TX T", "123456789.TXT", "A.TEXT", ".TXT",
                             "A.B.C", "A\x80.TXT", "A:B", "A*.TXT", "A\\B"}) {
        EXPECT_FALSE(client_name_fits(name, false)) << name;
    }
    EXPECT_TRUE(client_name_fits("A*.T?T", true));
    EXPECT_FALSE(client_name_fits("A *.TXT", true));
}

TEST_F(ClientTest, MountDeliversTheInquiryData) {
    client_inquiry inquiry;
    ASSERT_EQ(client_mount(bus, USB_MODE_USB, &inquiry), USB_INT_SUCCESS);
    EXPECT_EQ(inquiry.vendor, "KESTOVAN");
    EXPECT_EQ(inquiry.product, "CH376 EMULATOR  ");
    EXPECT_EQ(inquiry.revision, "0100");
    EXPECT_TRUE(client_check_exist(bus));
    EXPECT_EQ(client_ic_version(bus), CH376_IC_VERSION);
}

TEST_F(ClientTest, MountOfAMissingDriveDirectoryFails) {
    ch376_set_sdcard_drive_path(chip.chip, (drive / "absent").c_str());
    EXPECT_EQ(client_mount(bus, USB_MODE_SDCARD, nullptr), USB_INT_DISK_ERR);
    EXPECT_EQ(client_open(bus, "/"), CMD_RET_ABORT);
}

TEST_F(ClientTest, PathsAreWalkedOneDirectoryAtATimeFromTheRoot) {
    drive.write("DOCS/OLD/HISTORY.TXT", "old");
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    chip.record = true;
    EXPECT_EQ(client_open_path(bus, "DOCS/OLD/HISTORY.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(chip.names(), (std::vector<std::string>{"/", "DOCS", "OLD", "HISTORY.TXT"}));
    std::string content;
    EXPECT_EQ(client_read_all(bus, &content), USB_INT_SUCCESS);
    EXPECT_EQ(content, "old");
    EXPECT_EQ(client_close(bus, false), USB_INT_SUCCESS);
}

TEST_F(ClientTest, OpenPathTellsFilesDirectoriesAndMissingNamesApart) {
    drive.write("DOCS/NOTES.TXT", "n");
    drive.write("FILE.TXT", "f");
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    struct row {
        const char* path;
        uint8_t result;
    };
    const row rows[] = {
        {"", ERR_OPEN_DIR},
        {"/", ERR_OPEN_DIR},
        {"DOCS", ERR_OPEN_DIR},
        {"/DOCS/", ERR_OPEN_DIR},
        {"DOCS/NOTES.TXT", USB_INT_SUCCESS},
        {"DOCS/ABSENT.TXT", ERR_MISS_FILE},
        {"ABSENT/NOTES.TXT", ERR_MISS_FILE},
        // A file where a directory should be is no directory.
        {"FILE.TXT/NOTES.TXT", ERR_MISS_FILE},
        {"TOOLONGNAME.TXT", CLIENT_BAD_NAME},
        {"DOCS/NOTES.TEXT", CLIENT_BAD_NAME},
    };
    for (const row& each : rows) {
        EXPECT_EQ(client_open_path(bus, each.path), each.result) << each.path;
        client_close(bus, false);
    }
}

TEST_F(ClientTest, ListingShowsEveryShortNameAndHidesLongOnes) {
    drive.write("README.TXT", "r");
    drive.write("this-name-is-too-long.txt", "x");
    drive.mkdir("DOCS");
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    EXPECT_EQ(listed_names("*"), (std::vector<std::string>{"DOCS", "README.TXT"}));
    std::vector<client_entry> entries;
    ASSERT_EQ(client_list(bus, "DOCS", &entries), ERR_OPEN_DIR);
}

TEST_F(ClientTest, ListedEntriesCarryAttributesAndSizes) {
    drive.write("DATA.BIN", std::string(1234, 'x'));
    drive.mkdir("SUB");
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    std::vector<client_entry> entries;
    ASSERT_EQ(client_list(bus, "*", &entries), ERR_MISS_FILE);
    auto find = [&entries](const char* name) {
        return std::find_if(entries.begin(), entries.end(), [name](const client_entry& entry) {
            return client_display_name(entry) == name;
        });
    };
    ASSERT_NE(find("DATA.BIN"), entries.end());
    EXPECT_EQ(find("DATA.BIN")->size, 1234u);
    EXPECT_EQ(find("DATA.BIN")->attributes & ATTR_DIRECTORY, 0);
    ASSERT_NE(find("SUB"), entries.end());
    EXPECT_NE(find("SUB")->attributes & ATTR_DIRECTORY, 0);
}

class ClientRoundTrip : public ClientTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(ClientRoundTrip, WrittenBytesReadBackTheSame) {
    std::string bytes(GetParam(), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    }
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    ASSERT_EQ(client_create(bus, "ROUND.BIN"), USB_INT_SUCCESS);
    ASSERT_EQ(client_write_all(bus, bytes), USB_INT_SUCCESS);
    ASSERT_EQ(client_close(bus, true), USB_INT_SUCCESS);
    EXPECT_EQ(read_host_file(drive / "ROUND.BIN"), bytes);

    ASSERT_EQ(client_open_path(bus, "ROUND.BIN"), USB_INT_SUCCESS);
    uint32_t size = 0;
    EXPECT_EQ(client_file_size(bus, &size), USB_INT_SUCCESS);
    EXPECT_EQ(size, bytes.size());
    std::string back;
    EXPECT_EQ(client_read_all(bus, &back), USB_INT_SUCCESS);
    EXPECT_EQ(back, bytes);
    // Small requests, each a CMD_BYTE_READ of its own, give the same bytes.
    uint32_t reached = 1;
    ASSERT_EQ(client_locate(bus, 0, &reached), USB_INT_SUCCESS);
    EXPECT_EQ(reached, 0u);
    std::string small;
    EXPECT_EQ(client_read_all(bus, &small, 128), USB_INT_SUCCESS);
    EXPECT_EQ(small, bytes);
    EXPECT_EQ(client_close(bus, false), USB_INT_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ClientRoundTrip,
                         ::testing::Values(0, 1, 255, 256, 511, 512, 65535, 65536, 100000),
                         [](const auto& info) { return std::to_string(info.param) + "Bytes"; });

TEST_F(ClientTest, ReadingWithoutAnOpenFileIsRefused) {
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    std::string content;
    EXPECT_EQ(client_read_all(bus, &content), CMD_RET_ABORT);
    EXPECT_EQ(client_write_all(bus, "abc"), CMD_RET_ABORT);
    uint32_t size = 0;
    EXPECT_EQ(client_file_size(bus, &size), USB_INT_SUCCESS);
    EXPECT_EQ(size, 0xFFFFFFFFu);
    EXPECT_EQ(client_read_all(bus, &content, 0), CLIENT_PROTOCOL);
}

TEST_F(ClientTest, DirectoriesAreCreatedEnteredAndErased) {
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    ASSERT_EQ(client_dir_create(bus, "/NEW"), USB_INT_SUCCESS);
    ASSERT_EQ(client_dir_create(bus, "INNER"), USB_INT_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_directory(drive / "NEW" / "INNER"));
    // The current directory is the new one; with no file open, erase
    // removes it.
    EXPECT_EQ(client_erase(bus), USB_INT_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(drive / "NEW" / "INNER"));
    EXPECT_EQ(client_enter(bus, {"NEW"}), ERR_OPEN_DIR);
    EXPECT_EQ(client_enter(bus, {"ABSENT"}), ERR_MISS_FILE);
    EXPECT_EQ(client_enter(bus, {"NO/SLASH"}), CLIENT_BAD_NAME);
}

TEST_F(ClientTest, EntriesAreReadRewrittenAndSaved) {
    ScopedTimeZone utc("UTC");
    drive.write("DATED.TXT", "dated");
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    ASSERT_EQ(client_open_path(bus, "DATED.TXT"), USB_INT_SUCCESS);
    client_entry entry;
    ASSERT_EQ(client_entry_read(bus, &entry), USB_INT_SUCCESS);
    EXPECT_STREQ(entry.name, "DATED   TXT");
    EXPECT_EQ(entry.size, 5u);
    // 2024-03-15 14:30:46: date 0x586F, time 0x73D7.
    ASSERT_EQ(client_entry_write(bus, 22, {0xD7, 0x73, 0x6F, 0x58}), CMD_RET_SUCCESS);
    ASSERT_EQ(client_entry_save(bus), USB_INT_SUCCESS);
    EXPECT_EQ(client_close(bus, false), USB_INT_SUCCESS);
    struct stat info;
    ASSERT_EQ(stat((drive / "DATED.TXT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1710513046);
    // A range over the cluster bytes is refused.
    ASSERT_EQ(client_open_path(bus, "DATED.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(client_entry_read(bus, &entry), USB_INT_SUCCESS);
    EXPECT_EQ(client_entry_write(bus, 19, {0, 0}), CMD_RET_ABORT);
    EXPECT_EQ(client_entry_write(bus, 0, {}), CLIENT_PROTOCOL);
}

TEST_F(ClientTest, DiskQueryReportsSectors) {
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    client_disk_info info{};
    ASSERT_EQ(client_disk_query(bus, &info), USB_INT_SUCCESS);
    EXPECT_GT(info.total_sectors, 0u);
    EXPECT_LE(info.free_sectors, info.total_sectors);
    EXPECT_EQ(info.fat_type, 12);
}

// A bus on which nothing answers: every read floats high.
uint8_t floating_read(void*, uint16_t) {
    return 0xFF;
}
void ignored_write(void*, uint16_t, uint8_t) {}

TEST(ClientWithoutChip, WaitingGivesUpWithinItsBound) {
    port_bus nothing{ignored_write, floating_read, nullptr};
    EXPECT_EQ(client_wait(nothing), CLIENT_NO_ANSWER);
    EXPECT_FALSE(client_check_exist(nothing));
    EXPECT_EQ(client_mount(nothing, USB_MODE_USB, nullptr), CLIENT_NO_ANSWER);
}

TEST(ClientNames, FitTheChipsShortForm) {
    struct row {
        const char* name;
        bool wildcards;
        bool fits;
    };
    const row rows[] = {
        {"README.TXT", false, true}, {"ABCDEFGH.TXT", false, true},
        {"A", false, true},          {"NOEXT.", false, true},
        {"ABCDEFGHI", false, false}, {"A.TEXT", false, false},
        {".HIDDEN", false, false},   {"", false, false},
        {".", false, false},         {"..", false, false},
        {"A.B.C", false, false},     {"A/B", false, false},
        {"*", false, false},         {"*", true, true},
        {"AB*.T?T", true, true},
    };
    for (const row& each : rows) {
        EXPECT_EQ(client_name_fits(each.name, each.wildcards), each.fits) << each.name;
    }
    EXPECT_EQ(client_split_path("/A//B/C.TXT/"), (std::vector<std::string>{"A", "B", "C.TXT"}));
    EXPECT_TRUE(client_split_path("///").empty());
}

TEST(ClientDecoding, EntriesNamesStampsAndAttributes) {
    uint8_t raw[FAT_ENTRY_SIZE] = {'R',  'E',  'A',  'D',  'M',  'E',  ' ',  ' ',  'T',  'X',  'T',
                                   0x21, 0,    7,    0xD7, 0x73, 0x6F, 0x58, 0x6F, 0x58, 0x01, 0x02,
                                   0xD7, 0x73, 0x6F, 0x58, 0x03, 0x04, 0x78, 0x56, 0x34, 0x12};
    client_entry entry;
    client_decode_entry(raw, &entry);
    EXPECT_STREQ(entry.name, "README  TXT");
    EXPECT_EQ(client_display_name(entry), "README.TXT");
    EXPECT_EQ(entry.attributes, 0x21);
    EXPECT_EQ(entry.create_tenths, 7);
    EXPECT_EQ(entry.cluster_high, 0x0201);
    EXPECT_EQ(entry.cluster_low, 0x0403);
    EXPECT_EQ(entry.size, 0x12345678u);
    EXPECT_EQ(client_attribute_text(entry.attributes), "-R--A-");
    EXPECT_EQ(client_attribute_text(0x3F), "DRHSAV");
    fat_stamp stamp = client_decode_stamp(entry.write_date, entry.write_time);
    EXPECT_EQ(stamp.year, 2024);
    EXPECT_EQ(stamp.month, 3);
    EXPECT_EQ(stamp.day, 15);
    EXPECT_EQ(stamp.hour, 14);
    EXPECT_EQ(stamp.minute, 30);
    EXPECT_EQ(stamp.second, 46);

    const char* names[][2] = {{"DOCS       ", "DOCS"},
                              {"           ", "."},
                              {"A       B  ", "A.B"},
                              {"ABCDEFGHXYZ", "ABCDEFGH.XYZ"}};
    for (const auto& name : names) {
        std::copy(name[0], name[0] + 11, raw);
        client_decode_entry(raw, &entry);
        EXPECT_EQ(client_display_name(entry), name[1]);
    }
}

} // namespace
