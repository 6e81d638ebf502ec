// Files that FAT cannot hold, and files and dates a 32-bit build could not
// tell: a host file of 4 GiB or more is neither listed nor opened, one just
// below lists and opens with its exact size, nothing is ever written at a
// wrapped offset, files of 2 GiB or more work on every architecture, and
// dates after 2038 work wherever time_t has 64 bits and fail cleanly where it
// has 32. The files are sparse (ftruncate): no disk space is used.
#include "bridge/dos.h"
#include "bridge/dos_host.h"
#include "tests/support/chip_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

static_assert(sizeof(off_t) >= 8, "every target is built with 64-bit file offsets");
// Whether this build's time_t tells dates after January 2038 (a build with
// VANTREL_64BIT_TIME off keeps the platform's, 32 bits on i386 as on Haiku).
constexpr bool TIME_T_HOLDS_2038 = sizeof(time_t) >= 8;

constexpr uint64_t GIB = uint64_t{1} << 30;
constexpr uint64_t FAT_LIMIT = uint64_t{1} << 32; // first size FAT cannot hold

// Makes a sparse host file of `size` bytes; false when the file system refuses.
bool make_sparse(const std::string& path, uint64_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool made = ftruncate(fd, static_cast<off_t>(size)) == 0;
    close(fd);
    return made;
}

uint32_t listed_size(const std::vector<uint8_t>& entry) {
    return fat_get32(entry.data() + FAT_ENTRY_FILE_SIZE_AT);
}

struct SizeCase {
    const char* label;
    uint64_t size;
    bool shown; // listed and opened
};

class LargeFiles : public ChipTest, public ::testing::WithParamInterface<SizeCase> {};

// Listed with the exact size and opened when FAT can hold the size; else
// neither, as a name that does not fit 8.3.
TEST_P(LargeFiles, ListedAndOpenedOnlyWhenFatHoldsTheSize) {
    const SizeCase& c = GetParam();
    if (!make_sparse((drive_ / "BIG.BIN").string(), c.size)) {
        GTEST_SKIP() << "the file system refuses a sparse file of " << c.size << " bytes";
    }
    mount();
    std::vector<std::vector<uint8_t>> entries = bus_.list_entries("BIG.*");
    if (!c.shown) {
        EXPECT_TRUE(entries.empty()) << c.label;
        EXPECT_EQ(bus_.open("BIG.BIN"), ERR_MISS_FILE) << c.label;
        EXPECT_EQ(bus_.create("BIG.BIN"), ERR_MISS_FILE) << c.label << ": never truncated";
        struct stat status;
        ASSERT_EQ(stat((drive_ / "BIG.BIN").c_str(), &status), 0);
        EXPECT_EQ(static_cast<uint64_t>(status.st_size), c.size);
        return;
    }
    ASSERT_EQ(entries.size(), 1u) << c.label;
    EXPECT_EQ(listed_size(entries[0]), static_cast<uint32_t>(c.size)) << c.label;
    ASSERT_EQ(bus_.open("BIG.BIN"), USB_INT_SUCCESS) << c.label;
    EXPECT_EQ(bus_.file_size(), static_cast<uint32_t>(c.size)) << c.label;
    bus_.cmd(CMD_DIR_INFO_READ);
    bus_.data(0xFF);
    ASSERT_EQ(bus_.status(), USB_INT_SUCCESS);
    EXPECT_EQ(listed_size(bus_.fetch()), static_cast<uint32_t>(c.size)) << c.label;
    // The top of the signed 32-bit range is the last position the chip takes.
    EXPECT_EQ(bus_.locate(0x7FFFFFFFu), USB_INT_SUCCESS) << c.label;
    EXPECT_EQ(bus_.locate(0x80000000u), CMD_RET_ABORT) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeFiles,
                         ::testing::Values(SizeCase{"2 GiB", 2 * GIB, true},
                                           SizeCase{"3 GiB", 3 * GIB, true},
                                           SizeCase{"4 GiB - 1", FAT_LIMIT - 1, true},
                                           SizeCase{"4 GiB", FAT_LIMIT, false},
                                           SizeCase{"5 GiB", 5 * GIB, false}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             std::string name = info.param.label;
                             for (char& c : name) {
                                 if (c == ' ' || c == '-') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

int fail_fwrite(dos_call call) {
    return call == dos_call::fwrite ? EIO : 0;
}

// A sparse file EDGE.BIN that the layer has open, its stream standing 10 bytes
// before 4 GiB.
class LargeFileWrites : public ::testing::Test {
  protected:
    void TearDown() override {
        dos_fault_hook = nullptr;
        system_file_close(&context_, file_);
    }
    // False (and the test skipped) when the file system refuses the file.
    bool open_edge(uint64_t size) {
        if (!make_sparse(path_, size)) {
            return false;
        }
        file_ = system_file_open_existing(&context_, "EDGE.BIN", dir_.str().c_str());
        return file_ != nullptr &&
               fseeko(file_->stream, static_cast<off_t>(FAT_LIMIT - 10), SEEK_SET) == 0;
    }
    // The host file's size once the layer has closed it.
    uint64_t closed_size() {
        system_file_close(&context_, file_);
        file_ = nullptr;
        struct stat status {};
        EXPECT_EQ(stat(path_.c_str(), &status), 0);
        return static_cast<uint64_t>(status.st_size);
    }

    TempDir dir_;
    std::string path_ = (dir_ / "EDGE.BIN").string();
    DOS_CONTEXT context_{};
    _DOS_FILE* file_ = nullptr;
};

constexpr char BYTES[] = "0123456789";

// A write that would take a file to 4 GiB or more writes nothing: 10 bytes do
// not fit and 9 do.
TEST_F(LargeFileWrites, NothingIsWrittenAtOrBeyondFourGiB) {
    if (!open_edge(FAT_LIMIT - 10)) {
        GTEST_SKIP() << "the file system refuses a sparse file of 4 GiB";
    }
    EXPECT_EQ(system_file_write(&context_, file_, BYTES, 10), 0);
    EXPECT_EQ(system_file_write(&context_, file_, BYTES, 9), 9);
    EXPECT_EQ(system_file_write(&context_, file_, BYTES, 1), 0);
    uint32_t size = 0;
    ASSERT_TRUE(system_file_size(&context_, file_, &size));
    EXPECT_EQ(size, 0xFFFFFFFFu);
    EXPECT_EQ(closed_size(), FAT_LIMIT - 1);
}

// The limit goes by the position the layer keeps for the stream: moved by
// each read and by each write that went through whole, not by one that
// failed, and set by a seek. The file is one byte short of 4 GiB.
TEST_F(LargeFileWrites, TheLimitFollowsReadsSeeksAndFailedWrites) {
    if (!open_edge(FAT_LIMIT - 1)) {
        GTEST_SKIP() << "the file system refuses a sparse file of 4 GiB";
    }
    dos_fault_hook = fail_fwrite;
    EXPECT_EQ(system_file_write(&context_, file_, BYTES, 3), 0);
    dos_fault_hook = nullptr;
    char got[3];
    EXPECT_EQ(system_file_read(&context_, file_, got, 3), 3); // to 4 GiB - 7
    EXPECT_EQ(system_file_write(&context_, file_, BYTES, 7), 0);
    EXPECT_EQ(system_file_write(&context_, file_, BYTES, 6), 6);
    EXPECT_EQ(system_file_write(&context_, file_, BYTES, 1), 0);
    EXPECT_EQ(system_file_seek(&context_, file_, 0), 0);
    EXPECT_EQ(system_file_write(&context_, file_, "S", 1), 1);
    EXPECT_EQ(closed_size(), FAT_LIMIT - 1);

    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char tail[7] = {};
    EXPECT_EQ(pread(fd, tail, sizeof tail, static_cast<off_t>(FAT_LIMIT - 8)), 7);
    EXPECT_EQ(std::string(tail, sizeof tail), std::string("\0"
                                                          "012345",
                                                          7));
    char first = 0;
    EXPECT_EQ(pread(fd, &first, 1, 0), 1);
    EXPECT_EQ(first, 'S');
    close(fd);
}

// 2040-03-15 12:00:00 UTC, written by a program of its own (the host's
// touch): a 32-bit build could not even set it.
constexpr const char LATE_STAMP[] = "@2215425600";
// FAT's write date of that day: year 60 from 1980, March, the 15th.
constexpr uint16_t LATE_FAT_DATE = (60 << 9) | (3 << 5) | 15;
// 2040-03-15 00:00:00 UTC, the moment that date at FAT time 0 stands for.
constexpr int64_t LATE_MIDNIGHT = 2215382400;
constexpr size_t WRITE_TIME_OFFSET = 22;
constexpr size_t WRITE_DATE_OFFSET = 24;

bool set_late_stamps(const fs::path& path) {
    std::string command = std::string("touch -d ") + LATE_STAMP + " '" + path.string() + "'";
    return std::system(command.c_str()) == 0;
}

// A file dated after January 2038 lists with its date and opens where time_t
// has 64 bits. Where it has 32, the host cannot tell its stamps: the listing
// passes the file over and it does not open, as a file FAT cannot hold, while
// the rest of the directory lists and opens as ever.
TEST_F(ChipTest, ADateAfter2038ListsWhereTheHostCanTellIt) {
    ScopedTimeZone utc("UTC0");
    drive_.write("LATE.TXT", "x");
    drive_.write("NOW.TXT", "y");
    ASSERT_TRUE(set_late_stamps(drive_ / "LATE.TXT"));
    mount();
    std::vector<std::vector<uint8_t>> entries = bus_.list_entries("*");
    EXPECT_EQ(bus_.status(), ERR_MISS_FILE) << "the listing ends, not cut short";
    std::vector<uint8_t> late;
    for (const std::vector<uint8_t>& entry : entries) {
        if (std::string(entry.begin(), entry.begin() + FAT_SHORT_NAME_LENGTH) == "LATE    TXT") {
            late = entry;
        }
    }
    EXPECT_EQ(bus_.open("NOW.TXT"), USB_INT_SUCCESS);
    if (!TIME_T_HOLDS_2038) {
        EXPECT_EQ(entries.size(), 1u);
        EXPECT_TRUE(late.empty());
        EXPECT_EQ(bus_.open("LATE.TXT"), ERR_MISS_FILE);
        return;
    }
    EXPECT_EQ(entries.size(), 2u);
    ASSERT_FALSE(late.empty());
    EXPECT_EQ(fat_get16(late.data() + WRITE_DATE_OFFSET), LATE_FAT_DATE);
    EXPECT_EQ(bus_.open("LATE.TXT"), USB_INT_SUCCESS);
}

// An entry saved with a write date after January 2038 sets it where time_t
// has 64 bits; where it has 32, the save answers CMD_RET_ABORT and changes
// nothing: neither the name nor the permission bits nor the times.
TEST_F(ChipTest, AnEntrySavedWithADateAfter2038SetsItWhereTheHostCanTellIt) {
    ScopedTimeZone utc("UTC0");
    fs::path path = drive_.write("OLD.TXT", "x");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    mount();
    ASSERT_EQ(bus_.open("OLD.TXT"), USB_INT_SUCCESS);
    bus_.cmd(CMD_DIR_INFO_READ);
    bus_.data(0xFF);
    ASSERT_EQ(bus_.status(), USB_INT_SUCCESS);
    // The name, DIR_Attr 0 (read-write, shown, archived), and the write time
    // and date: midnight of the late day.
    ASSERT_EQ(bus_.write_entry_bytes(0, std::string("NEW     TXT\0", 12)), CMD_RET_SUCCESS);
    const char stamp[] = {0, 0, LATE_FAT_DATE & 0xFF, LATE_FAT_DATE >> 8};
    ASSERT_EQ(bus_.write_entry_bytes(WRITE_TIME_OFFSET, std::string_view(stamp, sizeof stamp)),
              CMD_RET_SUCCESS);
    uint8_t saved = bus_.run(CMD_DIR_INFO_SAVE);
    if (!TIME_T_HOLDS_2038) {
        EXPECT_EQ(saved, CMD_RET_ABORT);
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_FALSE(fs::exists(drive_ / "NEW.TXT"));
        return;
    }
    EXPECT_EQ(saved, USB_INT_SUCCESS);
    struct stat after;
    ASSERT_EQ(stat((drive_ / "NEW.TXT").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0660u);
    EXPECT_EQ(static_cast<int64_t>(after.st_mtim.tv_sec), LATE_MIDNIGHT);
}

} // namespace
