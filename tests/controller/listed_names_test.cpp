// Names the program writes as a listing shows them, in directories of many
// entries and while the host changes them: open, create, erase and directory
// create act on the entry the listing shows under the name, and a missing name
// is missing, whether the answer comes from the directory's name index or from
// reading the directory; a directory that cannot be read fails the command.
#include "bridge/dos_host.h"
#include "bridge/dos_internal.h"
#include "tests/support/chip_fixture.h"
#include "tests/support/host_files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Host files beside the ones a test names.
constexpr int MANY = 2000;

// The clock as the name index reads it, well ahead: every directory looks
// unchanged for longer than the margin, so its index is built and trusted.
void long_unchanged(struct stat*, timespec* now) {
    now->tv_sec += 10 * DOS_NAME_INDEX_MARGIN_SECONDS;
}

// Stamps that never move, in the second the clock stands in: the host's
// changes all fall within one tick.
constexpr time_t FROZEN_STAMP = 1700000000;
void stamps_of_this_second(struct stat* directory, timespec* now) {
    directory->st_ctim = directory->st_mtim = timespec{FROZEN_STAMP, 0};
    *now = timespec{FROZEN_STAMP, 0};
}

long readdir_calls = 0;
dos_call failing_kind = dos_call::count;
int count_readdir(dos_call call) {
    if (call == dos_call::readdir) {
        ++readdir_calls;
    }
    return call == failing_kind ? EIO : 0;
}

class ListedNamesTest : public ChipTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ChipTest::SetUp());
        readdir_calls = 0;
        failing_kind = dos_call::count;
        dos_fault_hook = count_readdir;
    }
    void TearDown() override {
        dos_fault_hook = nullptr;
        dos_name_index_time_hook = nullptr;
        ChipTest::TearDown();
    }
    void make_files(int count) {
        for (int i = 0; i < count; ++i) {
            drive_.write(std::string("f") + std::to_string(10000 + i) + ".txt", std::to_string(i));
        }
    }
    // The status of opening `name`, and whether it read a directory.
    uint8_t open_reading(const std::string& name, bool* read) {
        long before = readdir_calls;
        uint8_t status = bus_.open(name);
        *read = readdir_calls != before;
        return status;
    }
};

// Every named command on listed names in a large directory, from its index:
// repeated names are answered without reading the directory.
TEST_F(ListedNamesTest, EveryNamedCommandWorksFromTheIndexOfALargeDirectory) {
    dos_name_index_time_hook = long_unchanged;
    make_files(MANY);
    drive_.write("games/pong.bas", "10 PRINT\n");
    mount();
    bool read = false;
    ASSERT_EQ(bus_.open("F11234.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), "1234");
    EXPECT_EQ(open_reading("F11500.TXT", &read), USB_INT_SUCCESS);
    EXPECT_FALSE(read);
    EXPECT_EQ(bus_.read_file(), "1500");
    EXPECT_EQ(open_reading("NONE.TXT", &read), ERR_MISS_FILE);
    EXPECT_FALSE(read);

    ASSERT_EQ(bus_.create("F10007.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.write_file("new"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(read_host_file(drive_ / "f10007.txt"), "new");
    EXPECT_FALSE(fs::exists(drive_ / "F10007.TXT"));
    bus_.set_name("F10008.TXT");
    EXPECT_EQ(bus_.erase(), USB_INT_SUCCESS);
    EXPECT_FALSE(fs::exists(drive_ / "f10008.txt"));
    EXPECT_EQ(bus_.open("F10008.TXT"), ERR_MISS_FILE);

    EXPECT_EQ(bus_.make_dir("GAMES"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.open("PONG.BAS"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), "10 PRINT\n");
    EXPECT_EQ(bus_.make_dir("/NEWDIR"), USB_INT_SUCCESS);
    EXPECT_TRUE(fs::is_directory(drive_ / "NEWDIR"));
    EXPECT_EQ(bus_.make_dir("/F10009.TXT"), ERR_FOUND_NAME);
    EXPECT_EQ(names_in(drive_.path()).size(), static_cast<size_t>(MANY + 1));
}

// Where the host's changes leave the directory's stamps as they were, in the
// second of the clock, a name it makes or removes meanwhile is found or missed
// at once by every named command.
TEST_F(ListedNamesTest, ChangesInTheSameSecondAreSeenByEveryCommand) {
    dos_name_index_time_hook = stamps_of_this_second;
    make_files(50);
    mount();
    ASSERT_EQ(bus_.open("F10010.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.open("NEW.TXT"), ERR_MISS_FILE);

    drive_.write("new.txt", "the host's");
    ASSERT_EQ(bus_.open("NEW.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), "the host's");
    ASSERT_EQ(bus_.create("NEW.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(names_in(drive_.path()).count("NEW.TXT"), 0u) << "no second file beside new.txt";
    EXPECT_EQ(read_host_file(drive_ / "new.txt"), "");

    fs::remove(drive_ / "new.txt");
    EXPECT_EQ(bus_.open("NEW.TXT"), ERR_MISS_FILE);
    bus_.set_name("NEW.TXT");
    EXPECT_EQ(bus_.erase(), ERR_MISS_FILE);

    fs::create_directory(drive_ / "late");
    EXPECT_EQ(bus_.make_dir("LATE"), USB_INT_SUCCESS);
    EXPECT_EQ(std::string(chip_->current_lock), (drive_ / "late").string());
    EXPECT_FALSE(fs::exists(drive_ / "LATE"));
}

// A listed link whose target changes type or goes, inside another directory:
// the link's own directory and its index stand unchanged, and the open answers
// what the link leads to now.
TEST_F(ListedNamesTest, ALinkWhoseTargetChangesOpensWhatItLeadsToNow) {
    dos_name_index_time_hook = long_unchanged;
    make_files(50);
    fs::path target = drive_.write("GAMES/V2.BAS", "10 PRINT\n");
    fs::create_symlink("GAMES/V2.BAS", drive_ / "game.bas");
    mount();
    ASSERT_EQ(bus_.open("GAME.BAS"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    bool read = false;
    fs::remove(target);
    fs::create_directory(target);
    EXPECT_EQ(open_reading("GAME.BAS", &read), ERR_OPEN_DIR);
    EXPECT_FALSE(read);
    ASSERT_EQ(bus_.open("/"), ERR_OPEN_DIR);
    fs::remove(target);
    EXPECT_EQ(open_reading("GAME.BAS", &read), ERR_MISS_FILE);
    EXPECT_FALSE(read);
    drive_.write("GAMES/V2.BAS", "20 GOTO 10\n");
    EXPECT_EQ(open_reading("GAME.BAS", &read), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), "20 GOTO 10\n");
}

// A directory that cannot be read to the end while its index is built fails
// every named command with CMD_RET_ABORT, never with a miss; nothing is
// created beside the listed file, and once the host reads again every command
// finds it. (The host faults of every single call are swept in the bridge's
// own tests.)
TEST_F(ListedNamesTest, AReadErrorWhileTheIndexIsBuiltFailsTheCommand) {
    dos_name_index_time_hook = long_unchanged;
    make_files(50);
    drive_.write("readme.txt", "lower");
    mount();
    failing_kind = dos_call::readdir;
    EXPECT_EQ(bus_.open("README.TXT"), CMD_RET_ABORT);
    EXPECT_EQ(bus_.open("NONE.TXT"), CMD_RET_ABORT);
    EXPECT_EQ(bus_.create("README.TXT"), CMD_RET_ABORT);
    bus_.set_name("README.TXT");
    EXPECT_EQ(bus_.erase(), CMD_RET_ABORT);
    EXPECT_EQ(bus_.make_dir("README.TXT"), CMD_RET_ABORT);
    failing_kind = dos_call::count;
    EXPECT_EQ(names_in(drive_.path()).count("README.TXT"), 0u);
    ASSERT_EQ(bus_.open("README.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), "lower");
}

#if DOS_LINUX_PATH
// The program's own work, as the notification reports it: back-to-back
// creates, a listed name opened right after one, erases, renames and
// directory creates in a large directory read it once, to build its index,
// and then answer from the index that follows every change.
TEST_F(ListedNamesTest, TheProgramsOwnChangesKeepTheIndex) {
    make_files(MANY);
    drive_.write("lower.txt", "lower");
    mount();
    ASSERT_EQ(bus_.open("/F10000.TXT"), USB_INT_SUCCESS);
    long built = readdir_calls;
    for (int i = 0; i < 20; ++i) {
        std::string name = "NEW" + std::to_string(i) + ".TXT";
        ASSERT_EQ(bus_.create(name), USB_INT_SUCCESS) << name;
        ASSERT_EQ(bus_.write_file(name), USB_INT_SUCCESS);
        ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
        bool read = true;
        EXPECT_EQ(open_reading("LOWER.TXT", &read), USB_INT_SUCCESS);
        EXPECT_FALSE(read) << "after " << name;
        ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    }
    ASSERT_EQ(bus_.open("F10001.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.erase(), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.make_dir("/NEWDIR"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.open("/NEW0.TXT"), USB_INT_SUCCESS);
    FatDirInfo entry{};
    ASSERT_EQ(bus_.read_entry(&entry), USB_INT_SUCCESS);
    memcpy(entry.DIR_Name, "RENAMED TXT", FAT_SHORT_NAME_LENGTH);
    ASSERT_EQ(bus_.save_entry(entry), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.open("F10001.TXT"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.open("NEW0.TXT"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.open("RENAMED.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.open("NEWDIR"), ERR_OPEN_DIR);
    EXPECT_EQ(readdir_calls, built) << "no look-up read the directory again";
    EXPECT_TRUE(fs::exists(drive_ / "RENAMED.TXT"));
}
#endif

} // namespace
