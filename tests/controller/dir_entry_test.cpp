// Directory-entry commands through the chip's ports: CMD_DIR_INFO_READ,
// CMD_WR_OFS_DATA and CMD_DIR_INFO_SAVE, as drivers issue them.
#include "ch376.h"
#include "support/chip_fixture.h"
#include "support/host_files.h"
#include "support/host_times.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

constexpr uint8_t WRITE_TIME_OFFSET = 22;
constexpr uint8_t ANY_BYTE = 0xFF;
constexpr uint8_t PATTERN_START = 0xC0;

std::vector<uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

class DirEntryTest : public ChipTest {
  protected:
    // CMD_DIR_INFO_READ with any byte, then its status.
    uint8_t read_entry() {
        bus_.cmd(CMD_DIR_INFO_READ);
        bus_.data(ANY_BYTE);
        return bus_.status();
    }
    std::vector<uint8_t> fetch_entry() {
        EXPECT_EQ(read_entry(), USB_INT_SUCCESS);
        return bus_.fetch();
    }
    // CMD_WR_OFS_DATA with the offset, the count and the bytes, then the status.
    uint8_t write_range(uint8_t offset, const std::vector<uint8_t>& bytes) {
        bus_.cmd(CMD_WR_OFS_DATA);
        bus_.data({offset, static_cast<uint8_t>(bytes.size())});
        for (uint8_t byte : bytes) {
            bus_.data(byte);
        }
        return bus_.status();
    }
    uint8_t save() { return bus_.run(CMD_DIR_INFO_SAVE); }
    // Reads the entry of the open file (or current directory) and writes a new
    // short name over the old one, ready to be saved.
    void rename_entry(std::string_view short_name) {
        ASSERT_EQ(read_entry(), USB_INT_SUCCESS);
        ASSERT_EQ(write_range(0, bytes_of(short_name)), CMD_RET_SUCCESS);
    }

    static std::string name_of(const std::vector<uint8_t>& entry) {
        return entry.size() < FAT_SHORT_NAME_LENGTH
                   ? std::string()
                   : std::string(entry.begin(), entry.begin() + FAT_SHORT_NAME_LENGTH);
    }
    std::array<uint8_t, FAT_ENTRY_SIZE> buffered_entry() const {
        std::array<uint8_t, FAT_ENTRY_SIZE> entry;
        memcpy(entry.data(), chip_->buffer, FAT_ENTRY_SIZE);
        return entry;
    }
};

class DirEntryMountedTest : public DirEntryTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DirEntryTest::SetUp());
        mount();
    }
};

// --- which object the entry belongs to ---------------------------------------------

TEST_F(DirEntryTest, WithoutAMountedDriveBothAbort) {
    drive_.write("FILE.TXT", "x");
    EXPECT_EQ(read_entry(), CMD_RET_ABORT);
    EXPECT_EQ(save(), CMD_RET_ABORT);
    EXPECT_EQ(bus_.port(), PORT_STATUS_IDLE);
}

TEST_F(DirEntryMountedTest, TheRootHasNoEntry) {
    EXPECT_EQ(read_entry(), CMD_RET_ABORT);
    EXPECT_EQ(save(), CMD_RET_ABORT);
    // After opening a file and closing it again the root is still current.
    drive_.write("FILE.TXT", "x");
    ASSERT_EQ(bus_.open("FILE.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(read_entry(), CMD_RET_ABORT);
}

TEST_F(DirEntryMountedTest, CurrentDirectoryGivesItsEntry) {
    drive_.mkdir("SUB");
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    bus_.cmd(CMD_DIR_INFO_READ);
    bus_.data(ANY_BYTE);
    EXPECT_EQ(bus_.port(), PORT_STATUS_READY);
    EXPECT_EQ(bus_.status(), USB_INT_SUCCESS);
    std::vector<uint8_t> entry = bus_.fetch();
    ASSERT_EQ(entry.size(), FAT_ENTRY_SIZE);
    EXPECT_EQ(name_of(entry), "SUB        ");
    EXPECT_NE(entry[FAT_ENTRY_ATTR_AT] & ATTR_DIRECTORY, 0);
}

// With a file open and a subdirectory current, read and save act on the file.
TEST_F(DirEntryMountedTest, OpenFileGoesBeforeTheDirectory) {
    ScopedTimeZone zone(TEST_ZONE);
    fs::path sub = drive_.mkdir("SUB");
    fs::path file = drive_.write("SUB/FILE.TXT", "twelve bytes");
    struct stat before {};
    ASSERT_EQ(stat(sub.c_str(), &before), 0);
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    ASSERT_EQ(bus_.open("FILE.TXT"), USB_INT_SUCCESS);

    std::vector<uint8_t> entry = fetch_entry();
    ASSERT_EQ(entry.size(), FAT_ENTRY_SIZE);
    EXPECT_EQ(name_of(entry), "FILE    TXT");
    EXPECT_EQ(entry[FAT_ENTRY_ATTR_AT] & ATTR_DIRECTORY, 0);
    EXPECT_EQ(fat_get32(&entry[FAT_ENTRY_FILE_SIZE_AT]), 12u);

    // 15 March 2024, 14:30:46 as FAT time and date.
    ASSERT_EQ(write_range(WRITE_TIME_OFFSET, {0xD7, 0x73, 0x6F, 0x58}), CMD_RET_SUCCESS);
    ASSERT_EQ(save(), USB_INT_SUCCESS);
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, local_stamp(2024, 3, 15, 14, 30, 46));
    struct stat sub_after {};
    ASSERT_EQ(stat(sub.c_str(), &sub_after), 0);
    EXPECT_EQ(sub_after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// The entry of an open file counts every byte written to it so far.
TEST_F(DirEntryMountedTest, EntryCountsTheBytesJustWritten) {
    ASSERT_EQ(bus_.create("DATA.BIN"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.write_file(std::string(300, 'w')), USB_INT_SUCCESS);
    std::vector<uint8_t> entry = fetch_entry();
    ASSERT_EQ(entry.size(), FAT_ENTRY_SIZE);
    EXPECT_EQ(fat_get32(&entry[FAT_ENTRY_FILE_SIZE_AT]), 300u);
}

// --- write ranges ---------------------------------------------------------------------

struct RangeCase {
    uint8_t offset;
    uint8_t count;
    bool accepted;
};

class DirEntryWriteRange : public DirEntryMountedTest,
                           public ::testing::WithParamInterface<RangeCase> {};

// A subdirectory is current and a file open, so that a refusal shows: the file
// is closed and the root becomes current, where no entry can be read.
TEST_P(DirEntryWriteRange, AcceptsOnlyWritableStretches) {
    const RangeCase& row = GetParam();
    drive_.mkdir("SUB");
    drive_.write("SUB/FILE.TXT", "x");
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    ASSERT_EQ(bus_.open("FILE.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(read_entry(), USB_INT_SUCCESS);
    std::array<uint8_t, FAT_ENTRY_SIZE> before = buffered_entry();

    std::vector<uint8_t> bytes(row.count);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(PATTERN_START + i);
    }
    uint8_t status = write_range(row.offset, bytes);
    std::array<uint8_t, FAT_ENTRY_SIZE> after = buffered_entry();

    if (!row.accepted) {
        EXPECT_EQ(status, CMD_RET_ABORT);
        EXPECT_EQ(after, before);
        EXPECT_EQ(read_entry(), CMD_RET_ABORT) << "file closed, root current";
        return;
    }
    // A count of 0 posts nothing: the status of the read stays.
    EXPECT_EQ(status, row.count == 0 ? USB_INT_SUCCESS : CMD_RET_SUCCESS);
    std::array<uint8_t, FAT_ENTRY_SIZE> expected = before;
    for (size_t i = 0; i < bytes.size(); ++i) {
        expected[row.offset + i] = bytes[i];
    }
    EXPECT_EQ(after, expected);
    std::vector<uint8_t> entry = fetch_entry();
    EXPECT_EQ(name_of(entry), "FILE    TXT") << "the file is still open";
}

INSTANTIATE_TEST_SUITE_P(
    Table, DirEntryWriteRange,
    ::testing::Values(RangeCase{0, 11, true}, RangeCase{22, 4, true}, RangeCase{28, 4, true},
                      RangeCase{0, 20, true}, RangeCase{12, 8, true}, RangeCase{31, 1, true},
                      RangeCase{20, 0, true}, RangeCase{22, 0, true}, RangeCase{32, 0, true},
                      RangeCase{19, 2, false}, RangeCase{24, 4, false}, RangeCase{0, 32, false},
                      RangeCase{0, 21, false}, RangeCase{22, 5, false}, RangeCase{26, 2, false},
                      RangeCase{21, 0, false}, RangeCase{27, 0, false}, RangeCase{33, 0, false},
                      RangeCase{255, 255, false}),
    [](const ::testing::TestParamInfo<RangeCase>& info) {
        return "offset" + std::to_string(info.param.offset) + "count" +
               std::to_string(info.param.count);
    });

// Bytes past the count are ignored, and so is the rest of a refused transfer.
TEST_F(DirEntryMountedTest, BytesBeyondTheRangeAreIgnored) {
    drive_.write("FILE.TXT", "x");
    ASSERT_EQ(bus_.open("FILE.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(read_entry(), USB_INT_SUCCESS);
    std::array<uint8_t, FAT_ENTRY_SIZE> before = buffered_entry();
    bus_.cmd(CMD_WR_OFS_DATA);
    bus_.data({0, 2, 'A', 'B', 'C', 'D'});
    std::array<uint8_t, FAT_ENTRY_SIZE> expected = before;
    expected[0] = 'A';
    expected[1] = 'B';
    EXPECT_EQ(buffered_entry(), expected);
    EXPECT_EQ(bus_.status(), CMD_RET_SUCCESS);
}

// --- saving ----------------------------------------------------------------------------

TEST_F(DirEntryMountedTest, LowerCaseFileSavedUnchangedTakesItsShortName) {
    drive_.write("readme.txt", "text");
    ASSERT_EQ(bus_.open("readme.txt"), USB_INT_SUCCESS);
    std::vector<uint8_t> entry = fetch_entry();
    EXPECT_EQ(name_of(entry), "README  TXT");
    EXPECT_EQ(save(), USB_INT_SUCCESS);
    EXPECT_EQ(names_in(drive_.path()), std::set<std::string>{"README.TXT"});
}

// The open file follows its new name: it reads on, its entry shows the name,
// and erasing it removes the renamed file.
TEST_F(DirEntryMountedTest, RenamedFileReadsOnAndErases) {
    drive_.write("old.txt", "hello");
    ASSERT_EQ(bus_.open("old.txt"), USB_INT_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(rename_entry("NEW     TXT"));
    ASSERT_EQ(save(), USB_INT_SUCCESS);
    EXPECT_EQ(names_in(drive_.path()), std::set<std::string>{"NEW.TXT"});

    EXPECT_EQ(name_of(fetch_entry()), "NEW     TXT");
    EXPECT_EQ(bus_.read_file(), "hello");
    EXPECT_EQ(bus_.run(CMD_FILE_ERASE), USB_INT_SUCCESS);
    EXPECT_TRUE(names_in(drive_.path()).empty());
}

// A refused save changes nothing on the host: every file keeps its name and
// content, and the open file's entry still shows its old name.
struct RefusedSaveCase {
    const char* label;
    const char* new_name;
};

class DirEntryRefusedSave : public DirEntryMountedTest,
                            public ::testing::WithParamInterface<RefusedSaveCase> {};

TEST_P(DirEntryRefusedSave, ChangesNothing) {
    drive_.write("A.TXT", "first");
    drive_.write("B.TXT", "second");
    ASSERT_EQ(bus_.open("A.TXT"), USB_INT_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(rename_entry(GetParam().new_name));
    EXPECT_EQ(save(), CMD_RET_ABORT);
    EXPECT_EQ(names_in(drive_.path()), (std::set<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_EQ(read_host_file(drive_ / "A.TXT"), "first");
    EXPECT_EQ(read_host_file(drive_ / "B.TXT"), "second");
    EXPECT_EQ(name_of(fetch_entry()), "A       TXT");
}

INSTANTIATE_TEST_SUITE_P(Names, DirEntryRefusedSave,
                         ::testing::Values(RefusedSaveCase{"BlankName", "           "},
                                           RefusedSaveCase{"NameOfAnotherFile", "B       TXT"}),
                         [](const ::testing::TestParamInfo<RefusedSaveCase>& info) {
                             return std::string(info.param.label);
                         });

// After the current directory was renamed, the following commands work inside
// it under its new name.
TEST_F(DirEntryMountedTest, RenamedCurrentDirectoryStaysCurrent) {
    drive_.mkdir("SUB");
    drive_.write("SUB/KEEP.TXT", "kept");
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    ASSERT_NO_FATAL_FAILURE(rename_entry("MOVED      "));
    ASSERT_EQ(save(), USB_INT_SUCCESS);
    EXPECT_EQ(names_in(drive_.path()), std::set<std::string>{"MOVED"});
    EXPECT_EQ(std::string(chip_->current_lock), (drive_ / "MOVED").string());

    EXPECT_EQ(name_of(fetch_entry()), "MOVED      ");
    EXPECT_EQ(bus_.create("NEW.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(names_in(drive_ / "MOVED"), (std::set<std::string>{"KEEP.TXT", "NEW.TXT"}));
    ASSERT_EQ(bus_.open("KEEP.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), "kept");
}

} // namespace
