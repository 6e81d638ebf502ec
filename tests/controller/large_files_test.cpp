// Files that FAT cannot hold, and files and dates a 32-bit build could not
// tell: a host file of 4 GiB or more is neither listed nor opened, one just
// below lists and opens with its exact size, nothing is ever written at a
// wrapped offset, and files of 2 GiB or more and dates after 2038 work on
// every architecture. The files are sparse (ftruncate): no disk space is used.
#include "dos.h"
#include "support/chip_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

static_assert(sizeof(off_t) >= 8, "every target is built with 64-bit file offsets");
static_assert(sizeof(time_t) >= 8, "every target is built with a 64-bit time_t");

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

struct size_case {
    const char* label;
    uint64_t size;
    bool shown; // listed and opened
};

class LargeFiles : public ChipTest, public ::testing::WithParamInterface<size_case> {};

// Listed with the exact size and opened when FAT can hold the size; else
// neither, as a name that does not fit 8.3.
TEST_P(LargeFiles, ListedAndOpenedOnlyWhenFatHoldsTheSize) {
    const size_case& c = GetParam();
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
                         ::testing::Values(size_case{"2 GiB", 2 * GIB, true},
                                           size_case{"3 GiB", 3 * GIB, true},
                                           size_case{"4 GiB - 1", FAT_LIMIT - 1, true},
                                           size_case{"4 GiB", FAT_LIMIT, false},
                                           size_case{"5 GiB", 5 * GIB, false}),
                         [](const ::testing::TestParamInfo<size_case>& info) {
                             std::string name = info.param.label;
                             for (char& c : name) {
                                 if (c == ' ' || c == '-') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// A write that would take a file to 4 GiB or more writes nothing: the stream
// stands 10 bytes before 4 GiB, so 10 bytes do not fit and 9 do.
TEST(LargeFileWrites, NothingIsWrittenAtOrBeyondFourGiB) {
    TempDir dir;
    std::string path = (dir / "EDGE.BIN").string();
    if (!make_sparse(path, FAT_LIMIT - 10)) {
        GTEST_SKIP() << "the file system refuses a sparse file of 4 GiB";
    }
    DOS_CONTEXT context{};
    _DOS_FILE* file = system_file_open_existing(&context, "EDGE.BIN", dir.str().c_str());
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fseeko(file->stream, static_cast<off_t>(FAT_LIMIT - 10), SEEK_SET), 0);
    const char bytes[] = "0123456789";
    EXPECT_EQ(system_file_write(&context, file, bytes, 10), 0);
    EXPECT_EQ(system_file_write(&context, file, bytes, 9), 9);
    EXPECT_EQ(system_file_write(&context, file, bytes, 1), 0);
    uint32_t size = 0;
    ASSERT_TRUE(system_file_size(&context, file, &size));
    EXPECT_EQ(size, 0xFFFFFFFFu);
    system_file_close(&context, file);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(static_cast<uint64_t>(status.st_size), FAT_LIMIT - 1);
}

// A file dated after January 2038 lists with its date (2040: FAT year 60).
TEST_F(ChipTest, DateAfter2038IsListed) {
    ScopedTimeZone utc("UTC0");
    drive_.write("LATE.TXT", "x");
    struct timespec stamps[2];
    stamps[0].tv_sec = 2215425600; // 2040-03-15 12:00:00 UTC
    stamps[0].tv_nsec = 0;
    stamps[1] = stamps[0];
    ASSERT_EQ(utimensat(AT_FDCWD, (drive_ / "LATE.TXT").c_str(), stamps, 0), 0);
    mount();
    std::vector<std::vector<uint8_t>> entries = bus_.list_entries("LATE.*");
    ASSERT_EQ(entries.size(), 1u);
    constexpr size_t WRITE_DATE_OFFSET = 24;
    uint16_t date = fat_get16(entries[0].data() + WRITE_DATE_OFFSET);
    EXPECT_EQ(date >> 9, 60) << "year";
    EXPECT_EQ((date >> 5) & 0x0F, 3) << "month";
    EXPECT_EQ(date & 0x1F, 15) << "day";
}

} // namespace
