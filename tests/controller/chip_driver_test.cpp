// The chip driver as the host program runs it (each status after a poll of
// the interrupt bit), against the controller in-process: mounting, walking
// paths, listing, streaming files both ways, entries, and its own checks.
#include "controller/ch376.h"
#include "controller/driver/chip_driver.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_zone.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The controller's ports, each access also recorded while `record` is set.
struct Recorder {
    // Null until SetUp creates the chip; the fixture owns it and destroys it in TearDown, so the
    // ports must not be used outside that span.
    ch376* chip = nullptr;
    // Switched on by a test once the drive is mounted, which keeps the mount's own traffic out of
    // the log.
    bool record = false;
    struct Access {
        bool write;
        uint16_t port;
        uint8_t value;
    };
    std::vector<Access> accesses;

    // The names streamed with CMD_SET_FILE_NAME, in order.
    std::vector<std::string> names() const {
        // Works as a small state machine over the log. A command write starts or ends a name, and
        // data writes in between append to it. CMD_SET_FILE_NAME followed by 'O', 'L', 'D', 0
        // gives "OLD"; the terminator is dropped and reads are passed over.
        std::vector<std::string> found;
        bool naming = false;
        for (const Access& access : accesses) {
            if (access.write && access.port == CH376_COMMAND_PORT) {
                // Any other command ends the name, so that its data bytes are not appended to the
                // name before it.
                naming = access.value == CMD_SET_FILE_NAME;
                if (naming) {
                    found.emplace_back();
                }
            } else if (naming && access.write && access.port == CH376_DATA_PORT &&
                       access.value != 0) {
                found.back() += static_cast<char>(access.value);
            }
        }
        return found;
    }
};

// Holds only a pointer, so a copy of the ports still logs to the fixture's recorder and reaches
// the same chip.
struct RecordedPorts {
    Recorder* recorder;

    void write_port(uint16_t port, uint8_t value) {
        if (recorder->record) {
            recorder->accesses.push_back({true, port, value});
        }
        if (port == CH376_COMMAND_PORT) {
            ch376_write_command_port(recorder->chip, value);
        } else {
            ch376_write_data_port(recorder->chip, value);
        }
    }
    uint8_t read_port(uint16_t port) {
        // The port is read once and the value kept: a second read just for the log could take the
        // next byte of an answer away from the driver.
        uint8_t value = port == CH376_COMMAND_PORT ? ch376_read_command_port(recorder->chip)
                                                   : ch376_read_data_port(recorder->chip);
        if (recorder->record) {
            recorder->accesses.push_back({false, port, value});
        }
        return value;
    }
};

using Driver = chip_driver<RecordedPorts>;

class ChipDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        recorder.chip = ch376_create(nullptr);
        ASSERT_NE(recorder.chip, nullptr);
        ch376_set_usb_drive_path(recorder.chip, drive.str().c_str());
    }
    void TearDown() override { ch376_destroy(recorder.chip); }

    uint8_t mount() { return driver.detect_and_mount(USB_MODE_USB); }

    std::vector<std::string> listed_names(std::string_view pattern) {
        std::vector<FatDirInfo> entries;
        // ERR_MISS_FILE is how a complete listing ends: no further entry matches. EXPECT is used
        // because ASSERT cannot return from a function with a result.
        EXPECT_EQ(driver.list(pattern, &entries), ERR_MISS_FILE);
        std::vector<std::string> names;
        for (const FatDirInfo& entry : entries) {
            // DIR_Name has no terminator, so its length must be given. The names keep the
            // directory form of 8 + 3 characters, padded with blanks and without a dot.
            names.emplace_back(entry.DIR_Name, entry.DIR_Name + FAT_SHORT_NAME_LENGTH);
        }
        // The order in which entries arrive is not part of what is tested, so callers write their
        // expected names in sorted order.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir drive;
    Recorder recorder;
    // Built while recorder.chip is still null. This works because the ports look the chip up at
    // each access, after SetUp has filled it in.
    Driver driver{RecordedPorts{&recorder}, chip_wait::interrupt};
};

// Only names the chip would pass on as written reach it: a blank, which the
// chip drops, or a name beyond 8.3 would name another file.
TEST(ChipDriverNames, OnlyShortNamesWithoutBlanksFit) {
    for (const char* name : {"README.TXT", "A", "12345678.123", "A-B_C~1.$$$", "lower.txt"}) {
        EXPECT_TRUE(chip_driver_name_fits(name, false)) << name;
    }
    // Each name breaks a rule of its own: blanks in three places, a base of 9 characters, an
    // extension of 4, an empty base, a second dot, a byte beyond ASCII, and characters that are
    // reserved or need the wildcard flag.
    for (const char* name : {"A B.TXT", " A.TXT", "A.TX T", "123456789.TXT", "A.TEXT", ".TXT",
                             "A.B.C", "A\x80.TXT", "A:B", "A*.TXT", "A\\B"}) {
        EXPECT_FALSE(chip_driver_name_fits(name, false)) << name;
    }
    // The flag admits '*' and '?' only; a blank is refused with it as well.
    EXPECT_TRUE(chip_driver_name_fits("A*.T?T", true));
    EXPECT_FALSE(chip_driver_name_fits("A *.TXT", true));
}

TEST(ChipDriverNames, FitTheChipsShortForm) {
    struct Row {
        const char* name;
        bool wildcards;
        bool fits;
    };
    const Row rows[] = {
        {"README.TXT", false, true}, {"ABCDEFGH.TXT", false, true},
        {"A", false, true},          {"NOEXT.", false, true},
        {"ABCDEFGHI", false, false}, {"A.TEXT", false, false},
        {".HIDDEN", false, false},   {"", false, false},
        {".", false, false},         {"..", false, false},
        {"A.B.C", false, false},     {"A/B", false, false},
        {"*", false, false},         {"*", true, true},
        {"AB*.T?T", true, true},
    };
    for (const Row& each : rows) {
        EXPECT_EQ(chip_driver_name_fits(each.name, each.wildcards), each.fits) << each.name;
    }
    // Empty parts are dropped, so repeated and trailing slashes vanish. The leading one vanishes
    // too: the result does not tell "/A" from "A".
    EXPECT_EQ(chip_driver_split_path("/A//B/C.TXT/"),
              (std::vector<std::string>{"A", "B", "C.TXT"}));
    EXPECT_TRUE(chip_driver_split_path("///").empty());
}

TEST_F(ChipDriverTest, MountDeliversTheInquiryData) {
    chip_inquiry inquiry;
    ASSERT_EQ(driver.detect_and_mount(USB_MODE_USB, &inquiry), USB_INT_SUCCESS);
    EXPECT_EQ(inquiry.vendor, "KESTOVAN");
    // The product field comes back at its full 16 characters, so the two trailing blanks belong to
    // the expected value.
    EXPECT_EQ(inquiry.product, "CH376 EMULATOR  ");
    EXPECT_EQ(inquiry.revision, "0100");
    EXPECT_TRUE(driver.exists());
    EXPECT_EQ(driver.ic_version(), CH376_IC_VERSION);
}

TEST_F(ChipDriverTest, MountOfAMissingDriveDirectoryFails) {
    // SetUp gives the chip a USB drive only; the SD card gets a path inside it that was never
    // created.
    ch376_set_sdcard_drive_path(recorder.chip, (drive / "absent").c_str());
    EXPECT_EQ(driver.detect_and_mount(USB_MODE_SDCARD), USB_INT_DISK_ERR);
    EXPECT_EQ(driver.open("/"), CMD_RET_ABORT);
}

TEST_F(ChipDriverTest, PathsAreWalkedOneDirectoryAtATimeFromTheRoot) {
    drive.write("DOCS/OLD/HISTORY.TXT", "old");
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    recorder.record = true;
    EXPECT_EQ(driver.open_path("DOCS/OLD/HISTORY.TXT"), USB_INT_SUCCESS);
    // The path has no leading slash, yet "/" is sent first: the walk does not depend on the
    // current directory.
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"/", "DOCS", "OLD", "HISTORY.TXT"}));
    std::string content;
    EXPECT_EQ(driver.read_all(&content), USB_INT_SUCCESS);
    EXPECT_EQ(content, "old");
    EXPECT_EQ(driver.close_file(), USB_INT_SUCCESS);
}

TEST_F(ChipDriverTest, OpenPathTellsFilesDirectoriesAndMissingNamesApart) {
    drive.write("DOCS/NOTES.TXT", "n");
    drive.write("FILE.TXT", "f");
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    struct Row {
        const char* path;
        uint8_t result;
    };
    const Row rows[] = {
        {"", ERR_OPEN_DIR},
        {"/", ERR_OPEN_DIR},
        {"DOCS", ERR_OPEN_DIR},
        {"/DOCS/", ERR_OPEN_DIR},
        {"DOCS/NOTES.TXT", USB_INT_SUCCESS},
        {"DOCS/ABSENT.TXT", ERR_MISS_FILE},
        {"ABSENT/NOTES.TXT", ERR_MISS_FILE},
        // A file where a directory should be is no directory.
        {"FILE.TXT/NOTES.TXT", ERR_MISS_FILE},
        {"TOOLONGNAME.TXT", CH376_DRIVER_BAD_NAME},
        {"DOCS/NOTES.TEXT", CH376_DRIVER_BAD_NAME},
    };
    // One driver serves all rows. A row may leave another directory current, which does not matter
    // to the next one because each walk starts at the root.
    for (const Row& each : rows) {
        EXPECT_EQ(driver.open_path(each.path), each.result) << each.path;
        // The result is ignored, since many rows leave no file open to close.
        driver.close_file();
    }
}

TEST_F(ChipDriverTest, ListingShowsEveryShortNameAndHidesLongOnes) {
    drive.write("README.TXT", "r");
    drive.write("this-name-is-too-long.txt", "x");
    drive.mkdir("DOCS");
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    EXPECT_EQ(listed_names("*"), (std::vector<std::string>{"DOCS       ", "README  TXT"}));
    std::vector<FatDirInfo> entries;
    // Without a wildcard the name of a directory opens it, so the answer is ERR_OPEN_DIR and not
    // the end of a listing.
    ASSERT_EQ(driver.list("DOCS", &entries), ERR_OPEN_DIR);
}

TEST_F(ChipDriverTest, ListedEntriesCarryAttributesAndSizes) {
    drive.write("DATA.BIN", std::string(1234, 'x'));
    drive.mkdir("SUB");
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    std::vector<FatDirInfo> entries;
    ASSERT_EQ(driver.list("*", &entries), ERR_MISS_FILE);
    // Returns an iterator that may be the end, so each name is checked with ASSERT_NE before it is
    // dereferenced.
    auto find = [&entries](const char* name) {
        return std::find_if(entries.begin(), entries.end(), [name](const FatDirInfo& entry) {
            return std::string(entry.DIR_Name, entry.DIR_Name + FAT_SHORT_NAME_LENGTH) == name;
        });
    };
    ASSERT_NE(find("DATA    BIN"), entries.end());
    EXPECT_EQ(fat_get32(find("DATA    BIN")->DIR_FileSize), 1234u);
    EXPECT_EQ(find("DATA    BIN")->DIR_Attr & ATTR_DIRECTORY, 0);
    ASSERT_NE(find("SUB        "), entries.end());
    EXPECT_NE(find("SUB        ")->DIR_Attr & ATTR_DIRECTORY, 0);
}

class ChipDriverRoundTrip : public ChipDriverTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(ChipDriverRoundTrip, WrittenBytesReadBackTheSame) {
    std::string bytes(GetParam(), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // i * 31 alone repeats every 256 bytes, and a lost or doubled block of that size could go
        // unnoticed. The i / 251 term shifts the pattern: byte 0 is 0, while byte 256 is (7936 +
        // 1) & 0xFF = 1.
        bytes[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    }
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    ASSERT_EQ(driver.create("ROUND.BIN"), USB_INT_SUCCESS);
    ASSERT_EQ(driver.write_all(bytes), USB_INT_SUCCESS);
    ASSERT_EQ(driver.close_file(true), USB_INT_SUCCESS);
    // Looking at the host's file first keeps a write error from being hidden by a read error that
    // undoes it.
    EXPECT_EQ(read_host_file(drive / "ROUND.BIN"), bytes);

    ASSERT_EQ(driver.open_path("ROUND.BIN"), USB_INT_SUCCESS);
    uint32_t size = 0;
    EXPECT_EQ(driver.file_size(&size), USB_INT_SUCCESS);
    EXPECT_EQ(size, bytes.size());
    std::string back;
    EXPECT_EQ(driver.read_all(&back), USB_INT_SUCCESS);
    EXPECT_EQ(back, bytes);
    // Small requests, each a CMD_BYTE_READ of its own, give the same bytes.
    uint32_t reached = 1;
    // read_all left the position at the end, so the second read needs a rewind. `reached` starts
    // at 1 to show that locate really stores the 0.
    ASSERT_EQ(driver.locate(0, &reached), USB_INT_SUCCESS);
    EXPECT_EQ(reached, 0u);
    std::string small;
    EXPECT_EQ(driver.read_all(&small, 128), USB_INT_SUCCESS);
    EXPECT_EQ(small, bytes);
    EXPECT_EQ(driver.close_file(), USB_INT_SUCCESS);
}

// The sizes sit on both sides of 256, 512 and 65536. A 16-bit byte count holds at most 65535, so
// the two largest need more than one request. The suffix gives names such as "512Bytes", as test
// names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, ChipDriverRoundTrip,
                         ::testing::Values(0, 1, 255, 256, 511, 512, 65535, 65536, 100000),
                         [](const auto& info) { return std::to_string(info.param) + "Bytes"; });

TEST_F(ChipDriverTest, ReadingWithoutAnOpenFileIsRefused) {
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    std::string content;
    EXPECT_EQ(driver.read_all(&content), CMD_RET_ABORT);
    EXPECT_EQ(driver.write_all("abc"), CMD_RET_ABORT);
    uint32_t size = 0;
    // The size query succeeds even with no file open; only the value of all ones tells.
    EXPECT_EQ(driver.file_size(&size), USB_INT_SUCCESS);
    EXPECT_EQ(size, 0xFFFFFFFFu);
    // No file is open here either, yet the answer is not CMD_RET_ABORT: the driver refuses a
    // request size of 0 itself.
    EXPECT_EQ(driver.read_all(&content, 0), CH376_DRIVER_PROTOCOL);
}

TEST_F(ChipDriverTest, DirectoriesAreCreatedEnteredAndErased) {
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    ASSERT_EQ(driver.make_dir("/NEW"), USB_INT_SUCCESS);
    // Relative to the current directory, which the previous call left at NEW.
    ASSERT_EQ(driver.make_dir("INNER"), USB_INT_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_directory(drive / "NEW" / "INNER"));
    // The current directory is the new one; with no file open, erase
    // removes it.
    EXPECT_EQ(driver.erase(), USB_INT_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(drive / "NEW" / "INNER"));
    // ERR_OPEN_DIR is the success answer when entering a directory.
    EXPECT_EQ(driver.enter({"NEW"}), ERR_OPEN_DIR);
    EXPECT_EQ(driver.enter({"ABSENT"}), ERR_MISS_FILE);
    // Each element must be a single name; a path has to be split before it is passed.
    EXPECT_EQ(driver.enter({"NO/SLASH"}), CH376_DRIVER_BAD_NAME);
}

TEST_F(ChipDriverTest, EntriesAreReadRewrittenAndSaved) {
    // FAT times carry no zone and are taken as local time, so the zone is fixed for the expected
    // st_mtime to hold on any host.
    ScopedTimeZone utc("UTC");
    drive.write("DATED.TXT", "dated");
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    ASSERT_EQ(driver.open_path("DATED.TXT"), USB_INT_SUCCESS);
    FatDirInfo entry;
    ASSERT_EQ(driver.read_entry(&entry), USB_INT_SUCCESS);
    EXPECT_EQ(std::string(entry.DIR_Name, entry.DIR_Name + FAT_SHORT_NAME_LENGTH), "DATED   TXT");
    EXPECT_EQ(fat_get32(entry.DIR_FileSize), 5u);
    // 2024-03-15 14:30:46: date 0x586F, time 0x73D7.
    ASSERT_EQ(driver.write_entry_bytes(22, std::string_view("\xD7\x73\x6F\x58", 4)),
              CMD_RET_SUCCESS);
    ASSERT_EQ(driver.save_entry(), USB_INT_SUCCESS);
    EXPECT_EQ(driver.close_file(), USB_INT_SUCCESS);
    struct stat info;
    ASSERT_EQ(stat((drive / "DATED.TXT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1710513046);
    // A range over the cluster bytes is refused.
    ASSERT_EQ(driver.open_path("DATED.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(driver.read_entry(&entry), USB_INT_SUCCESS);
    // Bytes 19 and 20: the range starts before the cluster's high word at 20 and touches only its
    // first byte, so checking the start alone would miss it. The explicit length is needed because
    // a view of the bare literal would be empty.
    EXPECT_EQ(driver.write_entry_bytes(19, std::string_view("\0\0", 2)), CMD_RET_ABORT);
    EXPECT_EQ(driver.write_entry_bytes(0, std::string_view()), CH376_DRIVER_PROTOCOL);
}

TEST_F(ChipDriverTest, DiskQueryReportsSectors) {
    ASSERT_EQ(mount(), USB_INT_SUCCESS);
    DiskQuery query{};
    ASSERT_EQ(driver.disk_query(&query), USB_INT_SUCCESS);
    EXPECT_GT(fat_get32(query.total_sectors), 0u);
    // The figures depend on the host's disk, so only their relation is checked.
    EXPECT_LE(fat_get32(query.free_sectors), fat_get32(query.total_sectors));
    EXPECT_EQ(query.fat_type, 12);
}

// A bus on which nothing answers: every read floats high.
struct FloatingPorts {
    void write_port(uint16_t, uint8_t) {}
    // The interrupt bit is active low, so a constant 0xFF looks like a status that never arrives,
    // and only the driver's own limit ends the wait.
    uint8_t read_port(uint16_t) { return 0xFF; }
};

TEST(ChipDriverWithoutChip, WaitingGivesUpWithinItsBound) {
    chip_driver<FloatingPorts> nothing(FloatingPorts{}, chip_wait::interrupt);
    EXPECT_EQ(nothing.wait(), CH376_DRIVER_NO_ANSWER);
    EXPECT_FALSE(nothing.exists());
    // The mount passes the missing answer on, which keeps an absent chip distinct from an absent
    // drive, reported as USB_INT_DISK_ERR.
    EXPECT_EQ(nothing.detect_and_mount(USB_MODE_USB), CH376_DRIVER_NO_ANSWER);
}

} // namespace
