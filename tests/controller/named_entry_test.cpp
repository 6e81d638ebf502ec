// Erase and the names that reach it act on exactly the entry the program
// named, and a host error is never answered with success (the entry save's
// cases are in dir_entry_test.cpp):
// - the open file's entry, replaced by the host since the open, is not erased;
// - a symbolic link is erased as a link, never its target;
// - a failed close, a directory that cannot be read to the end while a name is
//   matched, and a directory the host may not read are errors;
// - a listed name opens, creates and erases the entry it lists, also when the
//   exact host name is an entry the listing hides;
// - a create never makes a name that no listing shows.
#include "bridge/dos_host.h"
#include "tests/support/child_process.h"
#include "tests/support/chip_fixture.h"
#include "tests/support/entry_fixture.h"
#include "tests/support/host_files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using NamedEntryTest = EntryFixture;

// --- the open file, replaced by the host ---------------------------------------------

TEST_F(NamedEntryTest, EraseOfAnOpenFileTheHostReplacedAbortsAndKeepsTheHostsFile) {
    drive_.write("A.TXT", "the chip's");
    mount();
    ASSERT_EQ(bus_.open("A.TXT"), USB_INT_SUCCESS);
    host_replaces("A.TXT", "the host's");
    EXPECT_EQ(bus_.erase(), CMD_RET_ABORT);
    EXPECT_EQ(names_in(drive_.path()), std::set<std::string>{"A.TXT"});
    EXPECT_EQ(read_host_file(drive_ / "A.TXT"), "the host's");
}

// --- symbolic links, erased and renamed as links ---------------------------------------

struct LinkCase {
    const char* label;
    const char* link;   // the link's name, also what the program names
    const char* target; // what it leads to: a file or an empty directory
    bool open_first;    // the file is open when the erase comes
};

class EraseOfALink : public NamedEntryTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(EraseOfALink, RemovesTheLinkAndLeavesItsTarget) {
    const LinkCase& c = GetParam();
    drive_.write("GAMES/V2.BAS", "10 PRINT\n");
    drive_.mkdir("EMPTY");
    fs::create_symlink(c.target, drive_ / c.link);
    mount();
    if (c.open_first) {
        ASSERT_EQ(bus_.open(c.link), USB_INT_SUCCESS);
    } else {
        bus_.set_name(c.link);
    }
    EXPECT_EQ(bus_.erase(), USB_INT_SUCCESS);
    EXPECT_FALSE(fs::is_symlink(drive_ / c.link));
    EXPECT_EQ(read_host_file(drive_ / "GAMES/V2.BAS"), "10 PRINT\n");
    EXPECT_TRUE(fs::is_directory(drive_ / "EMPTY"));
    EXPECT_EQ(names_in(drive_.path()), (std::set<std::string>{"EMPTY", "GAMES"}));
}

INSTANTIATE_TEST_SUITE_P(
    Links, EraseOfALink,
    ::testing::Values(LinkCase{"FileByName", "GAME.BAS", "GAMES/V2.BAS", false},
                      LinkCase{"OpenFile", "GAME.BAS", "GAMES/V2.BAS", true},
                      LinkCase{"DirectoryByName", "LDIR", "EMPTY", false}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.label); });

// --- host errors are errors ------------------------------------------------------------

int fail_fclose(dos_call call) {
    return call == dos_call::fclose ? EIO : 0;
}

int fail_readdir(dos_call call) {
    return call == dos_call::readdir ? EIO : 0;
}

// A close the host reports as failed (a network file system's late write
// error) answers CMD_RET_ABORT; the file is closed all the same.
TEST_F(NamedEntryTest, ACloseTheHostFailsAborts) {
    mount();
    ASSERT_EQ(bus_.create("NEW.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.write_file("kept?"), USB_INT_SUCCESS);
    dos_fault_hook = fail_fclose;
    EXPECT_EQ(bus_.close_file(), CMD_RET_ABORT);
    dos_fault_hook = nullptr;
    EXPECT_EQ(bus_.close_file(), CMD_RET_ABORT) << "no file is open any more";
}

// A directory that cannot be read to the end while a name is matched against
// its listed names tells nothing about the name: open, create, erase and
// directory create answer CMD_RET_ABORT, and create makes no second file
// beside the one the listing shows.
TEST_F(NamedEntryTest, AScanErrorInNameMatchingFailsTheCommand) {
    drive_.write("readme.txt", "lower");
    mount();
    dos_fault_hook = fail_readdir;
    EXPECT_EQ(bus_.open("README.TXT"), CMD_RET_ABORT);
    EXPECT_EQ(bus_.create("README.TXT"), CMD_RET_ABORT);
    bus_.set_name("README.TXT");
    EXPECT_EQ(bus_.erase(), CMD_RET_ABORT);
    EXPECT_EQ(bus_.make_dir("README.TXT"), CMD_RET_ABORT);
    dos_fault_hook = nullptr;
    EXPECT_EQ(names_in(drive_.path()), std::set<std::string>{"readme.txt"});
    EXPECT_EQ(read_host_file(drive_ / "readme.txt"), "lower");
}

// A directory the host may not read, or may read but not search, fails its
// listing with CMD_RET_ABORT, never an empty listing. (The POSIX path opens a
// directory to enter it, so one that may be searched but not read cannot be
// entered there at all.) Run as an unprivileged user, since root reads any
// directory.
struct UnreadableCase {
    const char* label;
    mode_t mode;
    bool enterable; // on this build's path
};

class UnreadableDirectory : public NamedEntryTest,
                            public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableDirectory, FailsItsListing) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop to uid 65534 in a child";
    }
    drive_.write("CLOSED/INSIDE.TXT", "x");
    ASSERT_EQ(chmod(drive_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((drive_ / "CLOSED").c_str(), GetParam().mode), 0);
    std::string drive = drive_.str();
    const bool enterable = GetParam().enterable;
    std::string failure = run_in_child(true, [&drive, enterable]() -> std::string {
        ch376* chip = ch376_create(nullptr);
        ch376_set_usb_drive_path(chip, drive.c_str());
        Bus bus(chip);
        std::string result;
        uint8_t entered = bus.mount() == USB_INT_SUCCESS ? bus.open("CLOSED") : CMD_RET_ABORT;
        if (!enterable) {
            if (entered == ERR_OPEN_DIR || bus.list("*").size() != 1) {
                result = "a directory that may not be read was entered";
            }
        } else if (entered != ERR_OPEN_DIR) {
            result = "could not enter the directory";
        } else if (uint8_t status = bus.open("*"); status != CMD_RET_ABORT) {
            result = std::string("the listing answered ") + ch376_status_name(status);
        }
        ch376_destroy(chip);
        return result;
    });
    EXPECT_EQ(failure, "");
}

INSTANTIATE_TEST_SUITE_P(Modes, UnreadableDirectory,
                         ::testing::Values(UnreadableCase{"SearchOnly", 0311, DOS_LINUX_PATH},
                                           UnreadableCase{"ReadOnly", 0644, true}),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) {
                             return std::string(info.param.label);
                         });

// --- listed names lead to the entry they list -----------------------------------------

// The exact upper-case host name is an entry the listing hides; a case variant
// is a regular file, which the listing shows under that name. Every command
// on the listed name works on the listed file; the hidden entry stays as it
// was (a dangling link is not written through).
enum class HiddenKind { fifo, outside_link, dangling_link };
constexpr const char* HIDDEN_KIND_NAMES[] = {"Fifo", "OutsideLink", "DanglingLink"};

class HiddenExactName : public NamedEntryTest, public ::testing::WithParamInterface<HiddenKind> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(NamedEntryTest::SetUp());
        drive_.write("readme.txt", "lower");
        outside_ = top_.write("SECRET.TXT", "outside");
        switch (GetParam()) {
        case HiddenKind::fifo:
            ASSERT_EQ(mkfifo((drive_ / "README.TXT").c_str(), 0644), 0);
            break;
        case HiddenKind::outside_link:
            fs::create_symlink(outside_, drive_ / "README.TXT");
            break;
        case HiddenKind::dangling_link:
            fs::create_symlink("NOWHERE.TXT", drive_ / "README.TXT");
            break;
        }
        mount();
    }
    void expect_hidden_entry_unchanged() {
        EXPECT_FALSE(fs::exists(drive_ / "NOWHERE.TXT"));
        EXPECT_EQ(read_host_file(outside_), "outside");
        fs::file_status status = fs::symlink_status(drive_ / "README.TXT");
        EXPECT_TRUE(fs::is_fifo(status) || fs::is_symlink(status));
    }

    TempDir top_;
    fs::path outside_;
};

TEST_P(HiddenExactName, TheListedNameOpensCreatesAndErasesTheListedFile) {
    EXPECT_EQ(bus_.list("*"), std::vector<std::string>{"README  TXT"});
    ASSERT_EQ(bus_.open("README.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), "lower");
    ASSERT_EQ(bus_.create("README.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.write_file("new"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(read_host_file(drive_ / "readme.txt"), "new");
    expect_hidden_entry_unchanged();
    bus_.set_name("README.TXT");
    EXPECT_EQ(bus_.erase(), USB_INT_SUCCESS);
    EXPECT_FALSE(fs::exists(drive_ / "readme.txt"));
    expect_hidden_entry_unchanged();
    EXPECT_EQ(bus_.list("*"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Kinds, HiddenExactName,
                         ::testing::Values(HiddenKind::fifo, HiddenKind::outside_link,
                                           HiddenKind::dangling_link),
                         [](const ::testing::TestParamInfo<HiddenKind>& info) {
                             return std::string(HIDDEN_KIND_NAMES[static_cast<int>(info.param)]);
                         });

// A host name with an asterisk would turn every open of it into a listing:
// the listing hides it, and neither create nor directory create makes one.
TEST_F(NamedEntryTest, NamesWithAWildcardAreNeitherListedNorCreated) {
    drive_.write("a*b.txt", "star");
    mount();
    EXPECT_EQ(bus_.list("*"), std::vector<std::string>{});
    for (const char* name : {"A*B.TXT", "X*.TXT", "*"}) {
        EXPECT_EQ(bus_.create(name), ERR_MISS_FILE) << name;
        EXPECT_EQ(bus_.make_dir(name), ERR_MISS_FILE) << name;
    }
    EXPECT_EQ(names_in(drive_.path()), std::set<std::string>{"a*b.txt"});
    EXPECT_EQ(read_host_file(drive_ / "a*b.txt"), "star");
}

} // namespace
