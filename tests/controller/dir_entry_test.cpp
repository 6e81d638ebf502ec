// Directory-entry commands through the chip's ports: CMD_DIR_INFO_READ,
// CMD_WR_OFS_DATA and CMD_DIR_INFO_SAVE, as drivers issue them.
#include "bridge/dos_host.h"
#include "controller/ch376.h"
#include "tests/support/child_process.h"
#include "tests/support/chip_fixture.h"
#include "tests/support/entry_fixture.h"
#include "tests/support/host_files.h"
#include "tests/support/host_times.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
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

// --- the entry save: what it acts on, and what it never does -------------------------

// Saves the race makes: a few seconds at most, bounded by count.
constexpr int RACE_SAVES = 3000;
constexpr mode_t ALL_MODE_BITS = 07777;

using EntrySaveTest = EntryFixture;

TEST_F(EntrySaveTest, SaveOfAnOpenFileTheHostReplacedAbortsAndChangesNothing) {
    drive_.write("A.TXT", "the chip's");
    mount();
    ASSERT_EQ(bus_.open("A.TXT"), USB_INT_SUCCESS);
    host_replaces("A.TXT", "the host's");
    ASSERT_EQ(chmod((drive_ / "A.TXT").c_str(), 0644), 0);
    EXPECT_EQ(save_as("B       TXT", ATTR_READ_ONLY), CMD_RET_ABORT);
    EXPECT_EQ(names_in(drive_.path()), std::set<std::string>{"A.TXT"});
    EXPECT_EQ(read_host_file(drive_ / "A.TXT"), "the host's");
    EXPECT_EQ(host_status(drive_ / "A.TXT").st_mode & ALL_MODE_BITS, 0644u);
}

// The entry of a file opened through a link carries the link's name; a save
// renames the link in its own directory, and the mode and times go to the
// file it leads to, which keeps its name.
TEST_F(EntrySaveTest, SaveThroughALinkRenamesTheLink) {
    fs::path target = drive_.write("GAMES/V2.BAS", "10 PRINT\n");
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    fs::create_symlink("GAMES/V2.BAS", drive_ / "GAME.BAS");
    mount();
    ASSERT_EQ(bus_.open("GAME.BAS"), USB_INT_SUCCESS);
    EXPECT_EQ(entry_name(), "GAME    BAS");
    EXPECT_EQ(save_as("GAME    BAS"), USB_INT_SUCCESS) << "an unchanged save keeps the link";
    EXPECT_TRUE(fs::is_symlink(drive_ / "GAME.BAS"));

    EXPECT_EQ(save_as("NEW     BAS", ATTR_READ_ONLY), USB_INT_SUCCESS);
    EXPECT_EQ(names_in(drive_.path()), (std::set<std::string>{"GAMES", "NEW.BAS"}));
    ASSERT_TRUE(fs::is_symlink(drive_ / "NEW.BAS"));
    EXPECT_EQ(fs::read_symlink(drive_ / "NEW.BAS"), "GAMES/V2.BAS");
    EXPECT_EQ(names_in(drive_ / "GAMES"), std::set<std::string>{"V2.BAS"});
    EXPECT_EQ(host_status(target).st_mode & ALL_MODE_BITS, 0460u);
    EXPECT_EQ(entry_name(), "NEW     BAS");
    // The file reads on; an erase now removes the renamed link.
    EXPECT_EQ(bus_.read_file(), "10 PRINT\n");
    EXPECT_EQ(bus_.erase(), USB_INT_SUCCESS);
    EXPECT_EQ(names_in(drive_.path()), std::set<std::string>{"GAMES"});
    EXPECT_EQ(read_host_file(target), "10 PRINT\n");
}

// --- a rename never replaces ------------------------------------------------------------

// Renaming a file onto another name of itself (a hard link) fails like any
// other existing name: both names stay listed.
TEST_F(EntrySaveTest, SaveOntoItsOwnHardLinkAbortsAndKeepsBothNames) {
    fs::path one = drive_.write("A.TXT", "one file");
    ASSERT_EQ(link(one.c_str(), (drive_ / "B.TXT").c_str()), 0);
    mount();
    ASSERT_EQ(bus_.open("A.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(save_as("B       TXT"), CMD_RET_ABORT);
    EXPECT_EQ(bus_.list("*"), (std::vector<std::string>{"A       TXT", "B       TXT"}));
}

// How the host renames: as on this build's path, with RENAME_NOREPLACE
// refused (as NFS and other file systems refuse it: EINVAL), and with hard
// links refused as well (as file systems without them refuse linkat).
enum class RenameRoute { native, no_replace_refused, no_hard_links };
constexpr const char* RENAME_WAY_NAMES[] = {"Native", "NoReplaceRefused", "NoHardLinks"};

int refuse_no_replace(dos_call call) {
    return call == dos_call::rename_noreplace ? EINVAL : 0;
}

int refuse_no_replace_and_links(dos_call call) {
    if (call == dos_call::link) {
        return EPERM;
    }
    return refuse_no_replace(call);
}

class RenameWay : public EntrySaveTest, public ::testing::WithParamInterface<RenameRoute> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EntrySaveTest::SetUp());
        if (GetParam() == RenameRoute::no_replace_refused && !DOS_LINUX_PATH) {
            GTEST_SKIP() << "the POSIX path never asks for RENAME_NOREPLACE";
        }
        if (GetParam() == RenameRoute::no_replace_refused) {
            dos_fault_hook = refuse_no_replace;
        } else if (GetParam() == RenameRoute::no_hard_links) {
            dos_fault_hook = refuse_no_replace_and_links;
        }
    }
};

// Each way renames a file and a directory to a free name, and refuses every
// name that is taken: by a file, an empty directory, or the file itself.
TEST_P(RenameWay, RenamesToAFreeNameAndNeverOntoATakenOne) {
    drive_.write("A.TXT", "a");
    drive_.write("TAKEN.TXT", "taken");
    drive_.mkdir("EMPTY.DIR");
    fs::path sub = drive_.mkdir("SUB");
    drive_.write("SUB/IN.TXT", "in");
    ASSERT_EQ(link((drive_ / "A.TXT").c_str(), (drive_ / "SAME.TXT").c_str()), 0);
    mount();
    ASSERT_EQ(bus_.open("A.TXT"), USB_INT_SUCCESS);
    for (const char* taken : {"TAKEN   TXT", "EMPTY   DIR", "SAME    TXT"}) {
        EXPECT_EQ(save_as(taken), CMD_RET_ABORT) << taken;
    }
    EXPECT_EQ(save_as("B       TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    for (const char* taken : {"TAKEN   TXT", "EMPTY   DIR"}) {
        EXPECT_EQ(save_as(taken), CMD_RET_ABORT) << taken;
    }
    EXPECT_EQ(save_as("MOVED      "), USB_INT_SUCCESS);
    EXPECT_EQ(names_in(drive_.path()),
              (std::set<std::string>{"B.TXT", "EMPTY.DIR", "MOVED", "SAME.TXT", "TAKEN.TXT"}));
    EXPECT_EQ(read_host_file(drive_ / "TAKEN.TXT"), "taken");
    EXPECT_TRUE(fs::is_empty(drive_ / "EMPTY.DIR"));
    EXPECT_EQ(host_status(drive_ / "B.TXT").st_ino, host_status(drive_ / "SAME.TXT").st_ino);
    EXPECT_EQ(read_host_file(drive_ / "MOVED/IN.TXT"), "in");
}

// A host thread makes the target name again and again, each time a file of
// its own, and checks that it is still its own before it removes it, while
// the chip renames its open file onto that name and back. It makes the name
// either at once (O_EXCL, never replacing), or first as a second hard link of
// the chip's file which it then replaces by its own file (a rename over it).
// Where the host has a rename that refuses an existing target, or hard links,
// no host file is ever replaced. (Where it has neither, a check comes
// directly before a plain rename: the window that leaves is stated, not
// raced.)
TEST_P(RenameWay, RaceWithAHostThatKeepsMakingTheTargetNameReplacesNothing) {
    if (GetParam() == RenameRoute::no_hard_links) {
        GTEST_SKIP() << "without hard links the rename has a stated window";
    }
    drive_.write("A.TXT", "the chip's");
    mount();
    ASSERT_EQ(bus_.open("A.TXT"), USB_INT_SUCCESS);
    const fs::path source = drive_ / "A.TXT";
    const fs::path target = drive_ / "B.TXT";
    const fs::path spare = drive_ / "HOST.TMP";
    std::atomic<bool> stop{false};
    std::atomic<long> made{0};
    std::atomic<long> destroyed{0};
    std::thread host([&] {
        for (long round = 0; !stop.load(); ++round) {
            std::string token = "the host's " + std::to_string(round);
            if (round % 2 == 0) {
                int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0) {
                    continue;
                }
                bool written =
                    write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size());
                close(fd);
                if (!written) {
                    continue;
                }
            } else {
                if (link(source.c_str(), target.c_str()) != 0) {
                    continue;
                }
                drive_.write("HOST.TMP", token);
                if (rename(spare.c_str(), target.c_str()) != 0) {
                    continue;
                }
            }
            ++made;
            std::this_thread::yield();
            if (read_host_file(target) != token) {
                ++destroyed;
                continue;
            }
            unlink(target.c_str());
        }
    });
    int renamed = 0;
    for (int save = 0; save < RACE_SAVES; ++save) {
        if (save_as("B       TXT") == USB_INT_SUCCESS) {
            ++renamed;
            EXPECT_EQ(save_as("A       TXT"), USB_INT_SUCCESS);
        }
    }
    stop.store(true);
    host.join();
    EXPECT_EQ(destroyed.load(), 0) << "of " << made.load() << " host files";
    // Both happened: the race was a race.
    EXPECT_GT(made.load(), 0);
    EXPECT_GT(renamed, 0);
    EXPECT_EQ(bus_.read_file(), "the chip's");
}

INSTANTIATE_TEST_SUITE_P(Ways, RenameWay,
                         ::testing::Values(RenameRoute::native, RenameRoute::no_replace_refused,
                                           RenameRoute::no_hard_links),
                         [](const ::testing::TestParamInfo<RenameRoute>& info) {
                             return std::string(RENAME_WAY_NAMES[static_cast<int>(info.param)]);
                         });

// --- names no listing shows -------------------------------------------------------------

// A save refuses a name that a listing could not show, as a create does, and
// changes nothing: not the name, not the mode.
struct UnlistableSave {
    const char* label;
    std::string short_name;
};

class SaveOfAnUnlistableName : public EntrySaveTest,
                               public ::testing::WithParamInterface<UnlistableSave> {};

TEST_P(SaveOfAnUnlistableName, AbortsAndChangesNothing) {
    fs::path file = drive_.write("A.TXT", "a");
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    mount();
    ASSERT_EQ(bus_.open("A.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(save_as(GetParam().short_name, ATTR_READ_ONLY), CMD_RET_ABORT);
    EXPECT_EQ(names_in(drive_.path()), std::set<std::string>{"A.TXT"});
    EXPECT_EQ(host_status(file).st_mode & ALL_MODE_BITS, 0644u);
    EXPECT_EQ(entry_name(), "A       TXT");
}

INSTANTIATE_TEST_SUITE_P(
    Names, SaveOfAnUnlistableName,
    ::testing::Values(UnlistableSave{"QuestionMark", "A?      TXT"},
                      UnlistableSave{"Backslash", "A\\      TXT"},
                      UnlistableSave{"Colon", "A:      TXT"},
                      UnlistableSave{"ControlByte", std::string("A\x01      TXT")},
                      UnlistableSave{"DeletedMarker", std::string("\xE5       TXT")},
                      UnlistableSave{"Asterisk", "A*      TXT"},
                      UnlistableSave{"BlankInside", "A B     TXT"},
                      UnlistableSave{"BlankInExtension", "A       T T"},
                      UnlistableSave{"LeadingBlank", " A      TXT"}),
    [](const ::testing::TestParamInfo<UnlistableSave>& info) {
        return std::string(info.param.label);
    });

// A name the program writes in small letters is one a listing shows: it
// reaches the host as written, as a create's does.
TEST_F(EntrySaveTest, SaveOfASmallLetterNameKeepsItsLetters) {
    drive_.write("A.TXT", "a");
    mount();
    ASSERT_EQ(bus_.open("A.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(save_as("lower   txt"), USB_INT_SUCCESS);
    EXPECT_EQ(names_in(drive_.path()), std::set<std::string>{"lower.txt"});
}

} // namespace
