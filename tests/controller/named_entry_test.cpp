// Erase, entry save and the names that reach them act on exactly the entry the
// program named, and a host error is never answered with success:
// - the open file's entry, replaced by the host since the open, is neither
//   erased nor renamed;
// - a symbolic link is erased and renamed as a link, never its target;
// - a rename never replaces an existing entry, another name of the same file
//   included, also while a host thread keeps making the target name, and
//   also where the host refuses the no-replace rename itself;
// - a failed close, a directory that cannot be read to the end while a name is
//   matched, and a directory the host may not read are errors;
// - a listed name opens, creates and erases the entry it lists, also when the
//   exact host name is an entry the listing hides;
// - a save or a create never makes a name that no listing shows.
#include "dos_host.h"
#include "support/child_process.h"
#include "support/chip_fixture.h"
#include "support/host_files.h"
#include "support/temp_dir.h"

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

constexpr uint8_t ANY_BYTE = 0xFF;
constexpr mode_t ALL_MODE_BITS = 07777;
// Saves the race makes: a few seconds at most, bounded by count.
constexpr int RACE_SAVES = 3000;

class NamedEntryTest : public ChipTest {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(ChipTest::SetUp()); }
    void TearDown() override {
        dos_fault_hook = nullptr;
        ChipTest::TearDown();
    }

    // CMD_DIR_INFO_READ of the open entry, a new short name (and, when given,
    // attribute byte) over the old, and CMD_DIR_INFO_SAVE: the save's status.
    uint8_t save_as(std::string_view short_name, int attributes = -1) {
        bus_.cmd(CMD_DIR_INFO_READ);
        bus_.data(ANY_BYTE);
        EXPECT_EQ(bus_.status(), USB_INT_SUCCESS);
        std::string bytes(short_name);
        if (attributes >= 0) {
            bytes.push_back(static_cast<char>(attributes));
        }
        EXPECT_EQ(bus_.write_entry_bytes(0, bytes), CMD_RET_SUCCESS);
        return bus_.run(CMD_DIR_INFO_SAVE);
    }
    // The 11-character name of the open entry.
    std::string entry_name() {
        bus_.cmd(CMD_DIR_INFO_READ);
        bus_.data(ANY_BYTE);
        if (bus_.status() != USB_INT_SUCCESS) {
            return "";
        }
        std::vector<uint8_t> entry = bus_.fetch();
        return std::string(entry.begin(), entry.begin() + FAT_SHORT_NAME_LENGTH);
    }
    // The host writes a new file and renames it over `name`, as editors and
    // sync tools save.
    void host_replaces(const std::string& name, const std::string& content) {
        fs::path spare = drive_.write(name + ".new", content);
        fs::rename(spare, drive_ / name);
    }
};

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

TEST_F(NamedEntryTest, SaveOfAnOpenFileTheHostReplacedAbortsAndChangesNothing) {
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

// The entry of a file opened through a link carries the link's name; a save
// renames the link in its own directory, and the mode and times go to the
// file it leads to, which keeps its name.
TEST_F(NamedEntryTest, SaveThroughALinkRenamesTheLink) {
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
TEST_F(NamedEntryTest, SaveOntoItsOwnHardLinkAbortsAndKeepsBothNames) {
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

class RenameWay : public NamedEntryTest, public ::testing::WithParamInterface<RenameRoute> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(NamedEntryTest::SetUp());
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

// --- names no listing shows -------------------------------------------------------------

// A save refuses a name that a listing could not show, as a create does, and
// changes nothing: not the name, not the mode.
struct UnlistableSave {
    const char* label;
    std::string short_name;
};

class SaveOfAnUnlistableName : public NamedEntryTest,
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
TEST_F(NamedEntryTest, SaveOfASmallLetterNameKeepsItsLetters) {
    drive_.write("A.TXT", "a");
    mount();
    ASSERT_EQ(bus_.open("A.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(save_as("lower   txt"), USB_INT_SUCCESS);
    EXPECT_EQ(names_in(drive_.path()), std::set<std::string>{"lower.txt"});
}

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
