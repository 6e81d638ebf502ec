// Disk, directory and file commands through the chip's ports: mount, name,
// open, list, create, erase, close, directory creation and the size queries,
// as drivers issue them, on temporary host directories.
#include "controller/ch376.h"
#include "tests/support/case_name.h"
#include "tests/support/chip_fixture.h"
#include "tests/support/host_files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr size_t INQUIRY_SIZE = 36;
// Expected in the last of the nine bytes that CMD_DISK_QUERY leaves, after two 32-bit sector
// counts.
constexpr uint8_t FAT_TYPE = 12;
// The chip reports disk sizes in units of this many bytes, so the host's byte count is divided by
// it before the two are compared.
constexpr uint64_t SECTOR_SIZE = 512;
// The mode a new directory has before the process umask takes bits away: with a umask of 022 the
// host shows 0755.
constexpr mode_t DIRECTORY_MODE = 0775;
constexpr mode_t PERMISSION_BITS = 0777;
// A mode that selects no drive. The mount must fail with it even though the drive path is valid.
constexpr uint8_t UNKNOWN_MODE = 5;
// A port call that should never wait is given this long before the test fails.
constexpr unsigned HANG_LIMIT_SECONDS = 10;

// 21 bytes without the terminator. The listing test compares the size field of the directory
// record with strlen of this text, so the text can change without touching that test.
constexpr char README_TEXT[] = "Vantrel test drive.\r\n";
constexpr char INNER_TEXT[] = "inner file\n";
// The name field of a directory record that holds nothing but padding. Both visible() and the
// hand-written listing loop drop it.
const std::string BLANK_NAME(FAT_SHORT_NAME_LENGTH, ' ');

// The short names of a listing, without the entry of the directory itself
// (eleven blanks), which hosts that list "." yield.
std::set<std::string> visible(const std::vector<std::string>& names) {
    // A set makes the comparison independent of the order in which the host returns its entries.
    // It also folds duplicates, so a test that must count entries uses list_entries instead.
    std::set<std::string> shown;
    for (const std::string& name : names) {
        if (name != BLANK_NAME) {
            shown.insert(name);
        }
    }
    return shown;
}

// A chip with both drives: the USB drive and an SD card of its own.
class DiskTest : public ChipTest {
  protected:
    void SetUp() override {
        // A fatal assertion in the base SetUp only returns from that function. The wrapper stops
        // this one as well, so the code below does not run on a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(ChipTest::SetUp());
        ch376_set_sdcard_drive_path(chip_, card_.str().c_str());
    }

    TempDir card_;
};

// A mounted USB drive holding a file, a subdirectory with a file, a name with
// lower-case letters and one without a short name.
class DiskMountedTest : public DiskTest {
  protected:
    // The base fixture leaves the drive unmounted. The files are laid out first and the mount
    // comes last, so tests of this class start in the root with no file open and no listing under
    // way.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DiskTest::SetUp());
        drive_.write("README.TXT", README_TEXT);
        drive_.write("SUB/INNER.TXT", INNER_TEXT);
        drive_.write("lower.txt", "lower");
        drive_.write("long file name.text", "invisible");
        mount();
    }

    // Names as the chip lists them: eleven characters, the base padded to eight and the extension
    // to three, in upper case and without the dot. So "lower.txt" becomes "LOWER   TXT". "long
    // file name.text" is left out because it does not fit that form.
    std::set<std::string> root_listing() const {
        return {"README  TXT", "SUB        ", "LOWER   TXT"};
    }
    std::set<std::string> sub_listing() const { return {"INNER   TXT"}; }
};

// --- mounting ----------------------------------------------------------------------

TEST_F(DiskTest, MountLeavesTheInquiryData) {
    ASSERT_TRUE(bus_.set_mode(USB_MODE_USB));
    bus_.cmd(CMD_DISK_MOUNT);
    EXPECT_EQ(bus_.port(), PORT_STATUS_READY);
    EXPECT_EQ(bus_.status(), USB_INT_SUCCESS);

    // The answer is eight zero bytes followed by three padded text fields of 8, 16 and 4
    // characters: 8 + 8 + 16 + 4 = 36. The blanks after EMULATOR count, and strlen keeps the
    // terminators out.
    std::vector<uint8_t> expected(8, 0);
    for (const char* part : {"KESTOVAN", "CH376 EMULATOR  ", "0100"}) {
        expected.insert(expected.end(), part, part + strlen(part));
    }
    ASSERT_EQ(expected.size(), INQUIRY_SIZE);
    EXPECT_EQ(bus_.fetch(), expected);
    // Buffered data can be fetched once.
    EXPECT_TRUE(bus_.fetch().empty());
}

TEST_F(DiskTest, MountFailsWithoutADriveDirectory) {
    // The file serves two purposes: it is the "file instead of a directory" path, and it is the
    // name opened after each failed mount.
    drive_.write("PLAIN", "not a directory");
    struct MountCase {
        const char* label;
        uint8_t mode;
        std::string path;
    };
    const MountCase cases[] = {
        {"no mode selected", 0, drive_.str()},
        {"an unknown mode", UNKNOWN_MODE, drive_.str()},
        {"a missing directory", USB_MODE_USB, (drive_ / "MISSING").string()},
        {"a file instead of a directory", USB_MODE_USB, (drive_ / "PLAIN").string()},
        {"an empty path", USB_MODE_USB, ""},
    };
    for (const MountCase& item : cases) {
        SCOPED_TRACE(item.label);
        ch376_set_usb_drive_path(chip_, item.path.c_str());
        // Mode 0 stands for sending no mode command at all, so the chip is mounted in the state it
        // was left in by the fixture.
        if (item.mode != 0) {
            bus_.set_mode(item.mode);
        }
        bus_.cmd(CMD_DISK_MOUNT);
        EXPECT_EQ(bus_.port(), PORT_STATUS_IDLE);
        EXPECT_EQ(bus_.status(), USB_INT_DISK_ERR);
        // In the two rows with a wrong mode the file does exist under the drive path. The abort
        // therefore comes from the missing mount, where a mounted drive without the file would
        // answer ERR_MISS_FILE.
        EXPECT_EQ(bus_.open("PLAIN"), CMD_RET_ABORT);
        // Each row starts from a reset chip, so that a mode selected by one row cannot let a later
        // one mount.
        ch376_reset(chip_);
    }
}

// Each drive holds a file the other lacks, so one successful open and one ERR_MISS_FILE together
// show which directory is behind the mount. The second half repeats this without a reset, which
// shows that a new mount switches drives.
TEST_F(DiskTest, TheModeSelectsTheDrive) {
    card_.write("CARD.TXT", "on the card");
    drive_.write("STICK.TXT", "on the stick");
    ASSERT_EQ(bus_.mount(USB_MODE_SDCARD), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.open("CARD.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), "on the card");
    EXPECT_EQ(bus_.open("STICK.TXT"), ERR_MISS_FILE);

    ASSERT_EQ(bus_.mount(USB_MODE_USB), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.open("STICK.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.open("CARD.TXT"), ERR_MISS_FILE);
}

TEST_F(DiskTest, ARelativeDrivePathIsTakenFromTheWorkingDirectory) {
    drive_.write("REL.TXT", "relative");
    // The working directory belongs to the whole process, so it has to be put back for the tests
    // that run afterwards.
    std::string saved = current_directory();
    ASSERT_EQ(chdir(drive_.path().parent_path().c_str()), 0);
    // Only the last component of the temporary path is passed, with a trailing slash. It resolves
    // solely because the process now stands in the parent directory.
    ch376_set_usb_drive_path(chip_, (drive_.path().filename().string() + "/").c_str());
    EXPECT_EQ(bus_.mount(), USB_INT_SUCCESS);
    // Going back before the open is the point of the test: the relative path no longer leads to
    // the drive from here, so the open works only if the mount settled which directory was meant.
    ASSERT_EQ(chdir(saved.c_str()), 0);
    EXPECT_EQ(bus_.open("REL.TXT"), USB_INT_SUCCESS);
}

// Both kinds of state are set up before the second mount: SUB is current and INNER.TXT is open.
// The refused close shows that the file is gone, and the listing of "*", which follows the current
// directory, shows the root.
TEST_F(DiskTest, AMountClosesTheOpenFileAndReturnsToTheRoot) {
    drive_.write("SUB/INNER.TXT", INNER_TEXT);
    ASSERT_EQ(bus_.mount(), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    ASSERT_EQ(bus_.open("INNER.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.mount(), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.close_file(), CMD_RET_ABORT);
    EXPECT_EQ(visible(bus_.list("*")), std::set<std::string>{"SUB        "});
}

// --- commands that need a mounted drive ---------------------------------------------

class UnmountedCommandTest : public DiskTest, public ::testing::WithParamInterface<uint8_t> {};

// The mode is selected but no mount follows, so the missing mount is the only thing in the way.
// The four names cover a file, a directory, a name that does not exist and a listing pattern, and
// the answer must be the same for all of them.
TEST_P(UnmountedCommandTest, AbortsAndTouchesNothing) {
    drive_.write("A.TXT", "keep");
    drive_.mkdir("SUB");
    ASSERT_TRUE(bus_.set_mode(USB_MODE_USB));
    for (const char* name : {"A.TXT", "SUB", "NEW", "*"}) {
        SCOPED_TRACE(name);
        bus_.set_name(name);
        bus_.cmd(GetParam());
        EXPECT_EQ(bus_.port(), PORT_STATUS_IDLE);
        EXPECT_EQ(bus_.status(), CMD_RET_ABORT);
    }
    EXPECT_EQ(names_in(drive_.path()), (std::set<std::string>{"A.TXT", "SUB"}));
    EXPECT_EQ(read_host_file(drive_ / "A.TXT"), "keep");
}

INSTANTIATE_TEST_SUITE_P(NamedAndDiskCommands, UnmountedCommandTest,
                         ::testing::Values(CMD_FILE_OPEN, CMD_FILE_CREATE, CMD_FILE_ERASE,
                                           CMD_DIR_CREATE, CMD_DISK_CAPACITY, CMD_DISK_QUERY),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             // The test name is taken from the command name, which must be unique
                             // within the suite and made of characters that GoogleTest accepts.
                             return std::string(ch376_command_name(info.param));
                         });

// A drive path set to the very string the chip holds stays that path.
TEST_F(DiskTest, SettingADrivePathToItsOwnValueKeepsIt) {
    // The argument points at the string that is about to be replaced. A setter that released or
    // cleared the old value before reading the new one would lose the path here.
    ch376_set_usb_drive_path(chip_, ch376_get_usb_drive_path(chip_));
    ch376_set_sdcard_drive_path(chip_, ch376_get_sdcard_drive_path(chip_));
    EXPECT_EQ(std::string(ch376_get_usb_drive_path(chip_)), drive_.str());
    EXPECT_EQ(std::string(ch376_get_sdcard_drive_path(chip_)), card_.str());
    EXPECT_EQ(bus_.mount(USB_MODE_USB), USB_INT_SUCCESS);
}

// --- the stored name -----------------------------------------------------------------

TEST_F(DiskMountedTest, ANameKeepsItsFirstFourteenBytes) {
    // 17 characters and the terminator: the chip keeps 14 and terminates
    // them; the host name then loses the blanks.
    ASSERT_EQ(bus_.create("ABCD  EFGH.TXTXYZ"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    // The 14 bytes kept are "ABCD  EFGH.TXT". Dropping the two blanks gives ABCDEFGH.TXT, and the
    // trailing XYZ leaves no trace on the host.
    EXPECT_EQ(names_in(drive_.path()), (std::set<std::string>{"ABCDEFGH.TXT", "README.TXT", "SUB",
                                                              "lower.txt", "long file name.text"}));
}

// The longer name is stored first so that its bytes lie behind the shorter one. If the chip waited
// for a NUL from the driver, the leftover bytes would join the new name and give ABNGNAME.TXT.
TEST_F(DiskMountedTest, EveryNameByteIsTerminated) {
    bus_.set_name("LONGNAME.TXT");
    // A shorter name without its NUL still ends after its last byte.
    bus_.cmd(CMD_SET_FILE_NAME);
    bus_.data({'A', 'B'});
    ASSERT_EQ(bus_.run(CMD_FILE_CREATE), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_TRUE(fs::exists(drive_ / "AB"));
    EXPECT_FALSE(fs::exists(drive_ / "ABNGNAME.TXT"));
}

// The name and the file data share a buffer, so a driver that reads and then creates without
// naming anything uses the data as a name. The file starts with exactly 14 bytes of name and
// blanks, and any Q in the result would mean that the name ran on past them.
TEST_F(DiskMountedTest, ANameLeftByFileDataEndsWithinFourteenBytes) {
    // A chunk of file data without any NUL lies where the name would be.
    drive_.write("DATA.BIN", "NAME  .TX     " + std::string(286, 'Q'));
    ASSERT_EQ(bus_.open("DATA.BIN"), USB_INT_SUCCESS);
    bus_.cmd(CMD_BYTE_READ);
    // The count goes low byte first, so this asks for 255 bytes. The 300-byte file fills that
    // request, and the buffer is left without a NUL.
    bus_.data({0xFF, 0x00});
    ASSERT_EQ(bus_.status(), USB_INT_DISK_READ);
    // No name is set between the read and this command. The create takes "NAME  .TX     " from the
    // chunk and drops the blanks, which gives NAME.TX.
    ASSERT_EQ(bus_.run(CMD_FILE_CREATE), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_TRUE(fs::exists(drive_ / "NAME.TX"));
}

// --- opening -------------------------------------------------------------------------

struct OpenCase {
    const char* name;
    uint8_t status;
};

class OpenTest : public DiskMountedTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTest, ReportsWhatTheNameIs) {
    bus_.set_name(GetParam().name);
    bus_.cmd(CMD_FILE_OPEN);
    uint8_t expected = GetParam().status;
    // The port turns ready for a file that opened and also for a directory, although ERR_OPEN_DIR
    // reads like an error. A missing name leaves the port idle.
    bool ready = expected == USB_INT_SUCCESS || expected == ERR_OPEN_DIR;
    EXPECT_EQ(bus_.port(), ready ? PORT_STATUS_READY : PORT_STATUS_IDLE);
    EXPECT_EQ(bus_.status(), expected);
}

// An empty name and a blank one differ: "" answers ERR_OPEN_DIR, while " " counts as a missing
// file even though its blank is dropped. "SUB/../" leads back to the root and so answers as a
// directory, but "." is not accepted as a name.
INSTANTIATE_TEST_SUITE_P(
    Names, OpenTest,
    ::testing::Values(OpenCase{"README.TXT", USB_INT_SUCCESS},
                      OpenCase{"/README.TXT", USB_INT_SUCCESS},
                      OpenCase{"README  .TXT", USB_INT_SUCCESS}, // blanks are dropped
                      OpenCase{"SUB/INNER.TXT", USB_INT_SUCCESS},
                      OpenCase{"lower.txt", USB_INT_SUCCESS}, // reaches the host as written
                      OpenCase{"SUB", ERR_OPEN_DIR}, OpenCase{"/", ERR_OPEN_DIR},
                      OpenCase{"", ERR_OPEN_DIR}, OpenCase{"SUB/../", ERR_OPEN_DIR},
                      OpenCase{"MISSING", ERR_MISS_FILE}, OpenCase{"/MISSING", ERR_MISS_FILE},
                      OpenCase{" ", ERR_MISS_FILE}, OpenCase{".", ERR_MISS_FILE},
                      OpenCase{"SUB/MISSING", ERR_MISS_FILE}),
    [](const auto& info) { return spelled_name(info.param.name); });

// The second open gives no path. It finds INNER.TXT only because names without a leading slash
// start from the directory entered before.
TEST_F(DiskMountedTest, ADirectoryBecomesCurrent) {
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    EXPECT_EQ(visible(bus_.list("*")), sub_listing());
    EXPECT_EQ(bus_.open("INNER.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), INNER_TEXT);
}

// A name that starts with a slash makes the root current again, whatever the
// command and whether or not the rest of the name is found.
struct SlashCase {
    const char* label;
    uint8_t command;
    const char* name;
    uint8_t status;
};

class SlashNameTest : public DiskMountedTest, public ::testing::WithParamInterface<SlashCase> {};

// The test starts in SUB, since from the root a failure to return there would go unseen. The final
// "*" has no slash of its own, so it lists whatever directory the command left current.
TEST_P(SlashNameTest, ReturnsToTheRoot) {
    const SlashCase& row = GetParam();
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    bus_.set_name(row.name);
    EXPECT_EQ(bus_.run(row.command), row.status);
    EXPECT_EQ(visible(bus_.list("*")), root_listing());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SlashNameTest,
    ::testing::Values(SlashCase{"OpenOfTheRoot", CMD_FILE_OPEN, "/", ERR_OPEN_DIR},
                      SlashCase{"OpenOfAMissingName", CMD_FILE_OPEN, "/MISSING", ERR_MISS_FILE},
                      SlashCase{"CreateOfTheRoot", CMD_FILE_CREATE, "/", USB_INT_SUCCESS}),
    [](const ::testing::TestParamInfo<SlashCase>& info) { return std::string(info.param.label); });

TEST_F(DiskMountedTest, AnEmptyNameChangesNothing) {
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    ASSERT_EQ(bus_.open("INNER.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.open(""), ERR_OPEN_DIR);
    // The file is still open and the subdirectory still current.
    EXPECT_EQ(bus_.read_file(), INNER_TEXT);
    EXPECT_EQ(visible(bus_.list("*")), sub_listing());
}

// The name stored last is SUB, yet the erase goes to README.TXT: an open file comes before the
// current directory as its target.
TEST_F(DiskMountedTest, OpeningADirectoryLeavesTheFileOpen) {
    ASSERT_EQ(bus_.open("README.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    // The erase removes the open file, not the directory just entered.
    EXPECT_EQ(bus_.erase(), USB_INT_SUCCESS);
    EXPECT_FALSE(fs::exists(drive_ / "README.TXT"));
    EXPECT_TRUE(fs::exists(drive_ / "SUB" / "INNER.TXT"));
}

// The old file is given up even when the new name is not found. Otherwise a driver that ignored
// the error would go on reading or writing the previous file.
TEST_F(DiskMountedTest, AFailedOpenLeavesNoFileOpen) {
    ASSERT_EQ(bus_.open("README.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.open("MISSING"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.close_file(), CMD_RET_ABORT);
}

// The second close is refused, so the first file was replaced and is not still open underneath.
TEST_F(DiskMountedTest, OpeningAnotherFileReplacesTheOpenOne) {
    ASSERT_EQ(bus_.open("README.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.open("SUB/INNER.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), INNER_TEXT);
    EXPECT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.close_file(), CMD_RET_ABORT);
}

// Special files would make a port call wait (a FIFO without a writer) or read
// without end; they are files the chip cannot open.
enum class SpecialKind { fifo, socket, device };

// Runs once for each kind of node. Making the node may need rights that the test user lacks, so
// failure to make it skips the test and does not fail it.
class SpecialFileTest : public DiskMountedTest, public ::testing::WithParamInterface<SpecialKind> {
  protected:
    // Makes the special file NODE in the drive; false with a reason when the
    // host does not allow it.
    bool make_node(std::string* reason) {
        std::string path = (drive_ / "NODE").string();
        switch (GetParam()) {
        case SpecialKind::fifo:
            if (mkfifo(path.c_str(), 0666) == 0) {
                return true;
            }
            break;
        case SpecialKind::socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The path needs room for its terminator as well, hence >= and not >. With a 108-byte
            // sun_path, a path of 107 characters is the longest that fits.
            if (path.size() >= sizeof address.sun_path) {
                *reason = "the socket path does not fit sun_path";
                return false;
            }
            memcpy(address.sun_path, path.c_str(), path.size() + 1);
            socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
            // Binding alone makes the node appear in the file system, so no listen or accept is
            // needed. The descriptor is kept in the fixture for TearDown to close.
            if (socket_ >= 0 &&
                bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                return true;
            }
            break;
        }
        // Hosts usually reserve the creation of device nodes for privileged users. A refusal falls
        // through to the reason below, and the test is skipped.
        case SpecialKind::device:
            // The same device numbers as /dev/null.
            if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
                return true;
            }
            break;
        }
        *reason = std::string("the host refused to make the node: ") + strerror(errno);
        return false;
    }
    void TearDown() override {
        if (socket_ >= 0) {
            close(socket_);
        }
        // Cancels an alarm that is still pending if the test body ended before its own cancel, so
        // that it cannot go off in a later test.
        alarm(0);
        DiskMountedTest::TearDown();
    }

    // Negative means that no socket was made. Zero would not do as a marker, because it is a valid
    // descriptor.
    int socket_ = -1;
};

TEST_P(SpecialFileTest, CannotBeOpenedOrCreatedAndNothingWaits) {
    std::string reason;
    if (!make_node(&reason)) {
        GTEST_SKIP() << reason;
    }
    // If a call blocks, SIGALRM ends the whole test process by its default action. That is harsh,
    // but a blocked call could not be made to return as an ordinary failure.
    alarm(HANG_LIMIT_SECONDS);
    EXPECT_EQ(bus_.open("NODE"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.close_file(), CMD_RET_ABORT);
    EXPECT_EQ(bus_.create("NODE"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.close_file(), CMD_RET_ABORT);
    // A regular file under this name would answer ERR_FOUND_NAME. A special file is reported as
    // missing, as it is for open and create.
    EXPECT_EQ(bus_.make_dir("NODE"), ERR_MISS_FILE);
    alarm(0);
    struct stat info;
    // lstat looks at the node itself. The two checks after it show that neither the create nor the
    // directory command replaced the node with a file or directory of its own.
    ASSERT_EQ(lstat((drive_ / "NODE").c_str(), &info), 0);
    EXPECT_FALSE(S_ISREG(info.st_mode));
    EXPECT_FALSE(S_ISDIR(info.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFileTest,
                         ::testing::Values(SpecialKind::fifo, SpecialKind::socket,
                                           SpecialKind::device),
                         [](const ::testing::TestParamInfo<SpecialKind>& info) {
                             switch (info.param) {
                             case SpecialKind::fifo:
                                 return std::string("Fifo");
                             case SpecialKind::socket:
                                 return std::string("Socket");
                             case SpecialKind::device:
                                 return std::string("Device");
                             }
                             // Reached only for a value outside the three enumerators; it gives
                             // the function a return on that path too.
                             return std::string("Unknown");
                         });

// --- listing -------------------------------------------------------------------------

TEST_F(DiskMountedTest, AnAsteriskListsTheCurrentDirectory) {
    EXPECT_EQ(visible(bus_.list("*")), root_listing());
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    EXPECT_EQ(visible(bus_.list("*")), sub_listing());
    // With a leading slash the root is listed, and becomes current.
    EXPECT_EQ(visible(bus_.list("/*")), root_listing());
    EXPECT_EQ(bus_.open("README.TXT"), USB_INT_SUCCESS);
}

// The raw commands are used here because the record itself is under test: 11 name bytes, then the
// attribute and size fields at their offsets. One file matches "RE*", so the first
// CMD_FILE_ENUM_GO already ends the listing with ERR_MISS_FILE.
TEST_F(DiskMountedTest, EntriesArriveAsDirectoryRecords) {
    bus_.set_name("RE*");
    bus_.cmd(CMD_FILE_OPEN);
    EXPECT_EQ(bus_.port(), PORT_STATUS_READY);
    ASSERT_EQ(bus_.status(), USB_INT_DISK_READ);
    std::vector<uint8_t> entry = bus_.fetch();
    ASSERT_EQ(entry.size(), FAT_ENTRY_SIZE);
    EXPECT_EQ(std::string(entry.begin(), entry.begin() + FAT_SHORT_NAME_LENGTH), "README  TXT");
    EXPECT_EQ(entry[FAT_ENTRY_ATTR_AT] & ATTR_DIRECTORY, 0);
    EXPECT_EQ(fat_get32(&entry[FAT_ENTRY_FILE_SIZE_AT]), strlen(README_TEXT));
    EXPECT_EQ(bus_.run(CMD_FILE_ENUM_GO), ERR_MISS_FILE);

    // The same check for a directory, where the attribute bit must be set. The count of one also
    // rules out a duplicate record, which a set of names would hide.
    std::vector<std::vector<uint8_t>> directories = bus_.list_entries("SU*");
    ASSERT_EQ(directories.size(), 1u);
    EXPECT_NE(directories[0][FAT_ENTRY_ATTR_AT] & ATTR_DIRECTORY, 0);
}

TEST_F(DiskMountedTest, AListingThatMatchesNothingEndsAtOnce) {
    bus_.set_name("Q*");
    bus_.cmd(CMD_FILE_OPEN);
    EXPECT_EQ(bus_.port(), PORT_STATUS_IDLE);
    EXPECT_EQ(bus_.status(), ERR_MISS_FILE);
    EXPECT_EQ(bus_.run(CMD_FILE_ENUM_GO), ERR_MISS_FILE);
}

// The answer is the same before and after the reset, although the reset chip has no mounted drive.
// Unlike the named commands, CMD_FILE_ENUM_GO does not abort in that state.
TEST_F(DiskMountedTest, EnumGoWithoutAListingReportsNoFile) {
    EXPECT_EQ(bus_.run(CMD_FILE_ENUM_GO), ERR_MISS_FILE);
    ch376_reset(chip_);
    EXPECT_EQ(bus_.run(CMD_FILE_ENUM_GO), ERR_MISS_FILE);
}

// The listing is stopped after its first entry, with more left to come, so ERR_MISS_FILE here
// means that it was dropped and not that it ran out.
TEST_F(DiskMountedTest, ANamedOpenEndsTheListing) {
    ASSERT_EQ(bus_.open("*"), USB_INT_DISK_READ);
    ASSERT_EQ(bus_.open("README.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.run(CMD_FILE_ENUM_GO), ERR_MISS_FILE);
}

TEST_F(DiskMountedTest, AnEmptyNameKeepsTheListingGoing) {
    std::set<std::string> seen;
    ASSERT_EQ(bus_.open("*"), USB_INT_DISK_READ);
    // The first entry is fetched by hand because the empty open has to fall between it and the
    // rest. If that open restarted or ended the listing, the set would still need all the
    // remaining names to match.
    std::vector<uint8_t> first = bus_.fetch();
    seen.insert(std::string(first.begin(), first.begin() + FAT_SHORT_NAME_LENGTH));
    ASSERT_EQ(bus_.open(""), ERR_OPEN_DIR);
    while (bus_.run(CMD_FILE_ENUM_GO) == USB_INT_DISK_READ) {
        std::vector<uint8_t> entry = bus_.fetch();
        seen.insert(std::string(entry.begin(), entry.begin() + FAT_SHORT_NAME_LENGTH));
    }
    // This loop does not pass through visible(), so the blank entry for the directory itself is
    // removed here.
    seen.erase(BLANK_NAME);
    EXPECT_EQ(seen, root_listing());
}

TEST_F(DiskMountedTest, AListingLeavesTheFileOpen) {
    ASSERT_EQ(bus_.open("README.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(visible(bus_.list("*")), root_listing());
    EXPECT_EQ(bus_.read_file(), README_TEXT);
}

// --- creating -----------------------------------------------------------------------

TEST_F(DiskMountedTest, CreateMakesAnEmptyOpenFile) {
    bus_.set_name("NEW.TXT");
    bus_.cmd(CMD_FILE_CREATE);
    EXPECT_EQ(bus_.port(), PORT_STATUS_READY);
    ASSERT_EQ(bus_.status(), USB_INT_SUCCESS);
    // The file is on the host, empty, as soon as the command has answered and before any data is
    // written.
    EXPECT_EQ(fs::file_size(drive_ / "NEW.TXT"), 0u);
    ASSERT_EQ(bus_.write_file("fresh"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(read_host_file(drive_ / "NEW.TXT"), "fresh");
}

// The size is asked while the file is open and its content is read after the close, so both the
// chip's view and the host's show the truncation.
TEST_F(DiskMountedTest, CreateTruncatesAnExistingFile) {
    ASSERT_EQ(bus_.create("README.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.file_size(), 0u);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(read_host_file(drive_ / "README.TXT"), "");
}

// The empty name reports success here but does nothing, just as an empty open changes nothing. A
// create that closed the open file first would fail the read at the end.
TEST_F(DiskMountedTest, CreateWithAnEmptyNameCreatesNothing) {
    ASSERT_EQ(bus_.open("README.TXT"), USB_INT_SUCCESS);
    std::set<std::string> before = names_in(drive_.path());
    EXPECT_EQ(bus_.create(""), USB_INT_SUCCESS);
    EXPECT_EQ(names_in(drive_.path()), before);
    // The open file stays open.
    EXPECT_EQ(bus_.read_file(), README_TEXT);
}

TEST_F(DiskMountedTest, CreateLandsInTheCurrentDirectory) {
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    ASSERT_EQ(bus_.create("HERE.TXT"), USB_INT_SUCCESS);
    // HERE.TXT is still open at this point and is replaced by the new file, so one close is
    // enough. The leading slash places the file in the root although SUB is current.
    ASSERT_EQ(bus_.create("/THERE.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_TRUE(fs::exists(drive_ / "SUB" / "HERE.TXT"));
    EXPECT_TRUE(fs::exists(drive_ / "THERE.TXT"));
}

TEST_F(DiskMountedTest, AFailedCreateLeavesNoFileOpen) {
    ASSERT_EQ(bus_.open("README.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.create("NODIR/X.TXT"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.close_file(), CMD_RET_ABORT);
    // The missing parent directory must not be made along the way.
    EXPECT_FALSE(fs::exists(drive_ / "NODIR"));
    // Creating over a directory fails the same way and leaves it alone.
    EXPECT_EQ(bus_.create("SUB"), ERR_MISS_FILE);
    EXPECT_TRUE(fs::exists(drive_ / "SUB" / "INNER.TXT"));
}

// --- erasing ------------------------------------------------------------------------

TEST_F(DiskMountedTest, EraseRemovesTheOpenFile) {
    ASSERT_EQ(bus_.open("README.TXT"), USB_INT_SUCCESS);
    bus_.cmd(CMD_FILE_ERASE);
    EXPECT_EQ(bus_.port(), PORT_STATUS_READY);
    EXPECT_EQ(bus_.status(), USB_INT_SUCCESS);
    EXPECT_FALSE(fs::exists(drive_ / "README.TXT"));
    // The erase also gives up the open file, so nothing is left to close.
    EXPECT_EQ(bus_.close_file(), CMD_RET_ABORT);
}

// With no file open and no name stored, the target of the erase is the current directory. For the
// root that must be refused, or the drive directory itself could go.
TEST_F(DiskMountedTest, EraseWithTheRootCurrentRemovesNothing) {
    std::set<std::string> before = names_in(drive_.path());
    EXPECT_EQ(bus_.erase(), ERR_MISS_FILE);
    EXPECT_EQ(names_in(drive_.path()), before);
    EXPECT_TRUE(fs::exists(drive_.path()));
}

TEST_F(DiskMountedTest, EraseRemovesAnEmptyCurrentDirectory) {
    drive_.mkdir("EMPTY");
    ASSERT_EQ(bus_.open("EMPTY"), ERR_OPEN_DIR);
    EXPECT_EQ(bus_.erase(), USB_INT_SUCCESS);
    EXPECT_FALSE(fs::exists(drive_ / "EMPTY"));
    // The directory that was current no longer exists, so the chip has to fall back to the root
    // for names and listings to work.
    EXPECT_EQ(visible(bus_.list("*")), root_listing());
}

// SUB still holds a file and stays on the host. The current directory becomes the root all the
// same, so a driver has to enter SUB again after this abort.
TEST_F(DiskMountedTest, EraseOfAFullDirectoryAbortsAndReturnsToTheRoot) {
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    EXPECT_EQ(bus_.erase(), CMD_RET_ABORT);
    EXPECT_TRUE(fs::exists(drive_ / "SUB" / "INNER.TXT"));
    EXPECT_EQ(visible(bus_.list("*")), root_listing());
}

TEST_F(DiskMountedTest, EraseOfAFileThatVanishedAbortsAndClosesIt) {
    ASSERT_EQ(bus_.open("README.TXT"), USB_INT_SUCCESS);
    // Removes the file behind the chip's back. The erase then fails on the host, but the chip must
    // still let go of the file, as the refused close shows.
    fs::remove(drive_ / "README.TXT");
    EXPECT_EQ(bus_.erase(), CMD_RET_ABORT);
    EXPECT_EQ(bus_.close_file(), CMD_RET_ABORT);
}

// --- closing ------------------------------------------------------------------------

class CloseByteTest : public DiskMountedTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(CloseByteTest, AnyByteClosesTheFile) {
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    ASSERT_EQ(bus_.open("INNER.TXT"), USB_INT_SUCCESS);
    // Selecting the command alone closes nothing.
    bus_.cmd(CMD_FILE_CLOSE);
    EXPECT_EQ(bus_.read_file(), INNER_TEXT);
    // The command is sent again because the read in between selected commands of its own, and a
    // data byte belongs to the command selected last.
    bus_.cmd(CMD_FILE_CLOSE);
    bus_.data(GetParam());
    EXPECT_EQ(bus_.port(), PORT_STATUS_READY);
    EXPECT_EQ(bus_.status(), USB_INT_SUCCESS);
    bus_.cmd(CMD_FILE_CLOSE);
    bus_.data(GetParam());
    // The same byte now aborts, so the answer depends on whether a file is open and not on the
    // value of the byte.
    EXPECT_EQ(bus_.status(), CMD_RET_ABORT);
    // The directory stays current.
    EXPECT_EQ(visible(bus_.list("*")), sub_listing());
}

INSTANTIATE_TEST_SUITE_P(Bytes, CloseByteTest, ::testing::Values(0x00, 0x01, 0xFF),
                         [](const auto& info) { return hex_name(info.param); });

// --- creating directories -------------------------------------------------------------

TEST_F(DiskMountedTest, DirCreateMakesAndEntersANewDirectory) {
    // The umask can be read only by setting it, so it is set to 0 and put back at once. The
    // directory must be created under the original mask.
    mode_t mask = umask(0);
    umask(mask);
    bus_.set_name("NEWDIR");
    bus_.cmd(CMD_DIR_CREATE);
    EXPECT_EQ(bus_.port(), PORT_STATUS_READY);
    ASSERT_EQ(bus_.status(), USB_INT_SUCCESS);
    struct stat info;
    ASSERT_EQ(stat((drive_ / "NEWDIR").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // For example, 0775 with a umask of 022 gives 0755.
    EXPECT_EQ(info.st_mode & PERMISSION_BITS, DIRECTORY_MODE & ~mask);
    // The name has no slash, so the file lands in NEWDIR only if creating the directory also made
    // it current.
    ASSERT_EQ(bus_.create("IN.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_TRUE(fs::exists(drive_ / "NEWDIR" / "IN.TXT"));
}

TEST_F(DiskMountedTest, DirCreateEntersAnExistingDirectory) {
    EXPECT_EQ(bus_.make_dir("SUB"), USB_INT_SUCCESS);
    EXPECT_EQ(visible(bus_.list("*")), sub_listing());
    // The existing directory is entered with its content untouched, and the status is the same as
    // for a new one.
    EXPECT_EQ(names_in(drive_ / "SUB"), std::set<std::string>{"INNER.TXT"});
}

// A name that cannot become a directory, with the status that tells why.
struct DirCreateCase {
    const char* name;
    uint8_t status;
};

class DirCreateRefusedTest : public DiskMountedTest,
                             public ::testing::WithParamInterface<DirCreateCase> {};

// A refusal must leave three things alone: the host entries, the current directory and the content
// of README.TXT, whose name one of the rows uses.
TEST_P(DirCreateRefusedTest, StaysInTheRootAndCreatesNothing) {
    std::set<std::string> before = names_in(drive_.path());
    bus_.set_name(GetParam().name);
    bus_.cmd(CMD_DIR_CREATE);
    EXPECT_EQ(bus_.port(), PORT_STATUS_IDLE);
    EXPECT_EQ(bus_.status(), GetParam().status);
    EXPECT_EQ(names_in(drive_.path()), before);
    EXPECT_EQ(visible(bus_.list("*")), root_listing());
    EXPECT_EQ(read_host_file(drive_ / "README.TXT"), README_TEXT);
}

// A name taken by a file has a status of its own. The empty name and "/" give nothing to create,
// and "NO/DIR" fails because its parent is missing and is not made on the way.
INSTANTIATE_TEST_SUITE_P(Names, DirCreateRefusedTest,
                         ::testing::Values(DirCreateCase{"README.TXT", ERR_FOUND_NAME},
                                           DirCreateCase{"", ERR_MISS_FILE},
                                           DirCreateCase{"/", ERR_MISS_FILE},
                                           DirCreateCase{"NO/DIR", ERR_MISS_FILE}),
                         [](const auto& info) { return spelled_name(info.param.name); });

// The slash in "/A" starts at the root, and "B" and "C" build on the directory entered by the call
// before. Drivers need one command per level, since a path with a missing parent is refused.
TEST_F(DiskMountedTest, DirCreateWalksAPathComponentByComponent) {
    for (const char* component : {"/A", "B", "C"}) {
        ASSERT_EQ(bus_.make_dir(component), USB_INT_SUCCESS) << component;
    }
    ASSERT_EQ(bus_.create("LEAF.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_TRUE(fs::exists(drive_ / "A" / "B" / "C" / "LEAF.TXT"));
}

// --- sizes --------------------------------------------------------------------------

TEST_F(DiskMountedTest, FileSizeWithoutAFileIsAllOnes) {
    bus_.cmd(CMD_GET_FILE_SIZE);
    bus_.data(CH376_FILE_SIZE_KEY);
    // Without an open file the size reads as 0xFFFFFFFF, which a driver can tell apart from the 0
    // of an empty file. After those four bytes the port yields 0x00.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bus_.read(), 0xFF);
    }
    EXPECT_EQ(bus_.read(), 0x00);
    EXPECT_EQ(bus_.status(), USB_INT_SUCCESS);
}

TEST_F(DiskMountedTest, FileSizeOfTheOpenFile) {
    // 70000 does not fit in 16 bits (65536 + 4464), so the test fails if the upper half of the
    // size is lost.
    drive_.write("BIG.BIN", std::string(70000, 'b'));
    ASSERT_EQ(bus_.open("BIG.BIN"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.file_size(), 70000u);
}

class FileSizeSelectorTest : public DiskMountedTest,
                             public ::testing::WithParamInterface<uint8_t> {};

TEST_P(FileSizeSelectorTest, AnyOtherByteAborts) {
    ASSERT_EQ(bus_.open("README.TXT"), USB_INT_SUCCESS);
    bus_.cmd(CMD_GET_FILE_SIZE);
    bus_.data(GetParam());
    EXPECT_EQ(bus_.status(), CMD_RET_ABORT);
}

INSTANTIATE_TEST_SUITE_P(Bytes, FileSizeSelectorTest, ::testing::Values(0x00, 0x67, 0x69, 0xFF),
                         [](const auto& info) { return hex_name(info.param); });

TEST_F(DiskMountedTest, DiskCapacityAndQueryDescribeTheHostFileSystem) {
    struct statvfs host;
    ASSERT_EQ(statvfs(drive_.str().c_str(), &host), 0);
    // The product is taken in 64 bits and only the sector count is narrowed. With 4096-byte blocks
    // and 1,000,000 of them, 4,096,000,000 / 512 gives 8,000,000.
    auto total =
        static_cast<uint32_t>(static_cast<uint64_t>(host.f_bsize) * host.f_blocks / SECTOR_SIZE);

    bus_.cmd(CMD_DISK_CAPACITY);
    EXPECT_EQ(bus_.port(), PORT_STATUS_READY);
    ASSERT_EQ(bus_.status(), USB_INT_SUCCESS);
    std::vector<uint8_t> capacity = bus_.fetch();
    ASSERT_EQ(capacity.size(), 4u);
    EXPECT_EQ(fat_get32(capacity.data()), total);

    ASSERT_EQ(bus_.run(CMD_DISK_QUERY), USB_INT_SUCCESS);
    std::vector<uint8_t> query = bus_.fetch();
    ASSERT_EQ(query.size(), 9u);
    EXPECT_EQ(fat_get32(query.data()), total);
    // The second count is held only to an upper bound. Other programs may use the same file system
    // while the test runs, so an exact figure from the host could be out of date.
    EXPECT_LE(fat_get32(&query[4]), total);
    EXPECT_EQ(query[8], FAT_TYPE);
}

TEST_F(DiskMountedTest, DiskQueryAbortsWhenTheDriveIsGone) {
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    // The root lock names a directory that no longer exists.
    fs::path moved = drive_.path().string() + "-moved";
    // The directory is renamed and not deleted, so its content survives and can be put back at the
    // end.
    fs::rename(drive_.path(), moved);
    EXPECT_EQ(bus_.run(CMD_DISK_QUERY), CMD_RET_ABORT);
    EXPECT_EQ(bus_.run(CMD_DISK_CAPACITY), CMD_RET_ABORT);
    // Restores the path, so that the fixture finds its directory where it made it when it cleans
    // up.
    fs::rename(moved, drive_.path());
}

// --- a whole session ------------------------------------------------------------------

TEST_F(DiskMountedTest, SessionAsADriverRunsIt) {
    // List the root.
    EXPECT_EQ(visible(bus_.list("*")), root_listing());

    // Read a file of several chunks.
    std::string content;
    // The letters repeat every 26 bytes, which does not divide the chunk sizes, so a chunk that is
    // lost or out of place changes the text.
    for (int i = 0; i < 700; ++i) {
        content.push_back(static_cast<char>('A' + i % 26));
    }
    drive_.write("DATA.BIN", content);
    ASSERT_EQ(bus_.open("DATA.BIN"), USB_INT_SUCCESS);
    std::vector<size_t> chunks;
    // The request is larger than the file, so the read ends at the end of the file and not at the
    // count.
    EXPECT_EQ(bus_.read_file(0xFFFF, &chunks), content);
    // A chunk holds at most 255 bytes and stops at a 512-byte boundary: 255 + 255 = 510, then 2 to
    // reach 512, then the remaining 188 of 700.
    EXPECT_EQ(chunks, (std::vector<size_t>{255, 255, 2, 188}));

    // Seek, overwrite, read back.
    ASSERT_EQ(bus_.locate(500), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.write_file("OVERWRITTEN"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.locate(495), USB_INT_SUCCESS);
    // Reads bytes 495 to 515: five old ones, the eleven just written at 500 to 510, and five old
    // ones from 511. Both edges of the overwrite are checked.
    EXPECT_EQ(bus_.read_file(21), content.substr(495, 5) + "OVERWRITTEN" + content.substr(511, 5));
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    // Eleven bytes replace eleven, so the file must still be 700 bytes long.
    content.replace(500, 11, "OVERWRITTEN");
    EXPECT_EQ(read_host_file(drive_ / "DATA.BIN"), content);

    // Create a directory, enter it, create and write a file.
    ASSERT_EQ(bus_.make_dir("WORK"), USB_INT_SUCCESS);
    // The file goes into WORK because make_dir entered it. The name needs no path.
    ASSERT_EQ(bus_.create("NOTE.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.write_file("a note"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.file_size(), 6u);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(read_host_file(drive_ / "WORK" / "NOTE.TXT"), "a note");
    EXPECT_EQ(visible(bus_.list("*")), std::set<std::string>{"NOTE    TXT"});

    // Erase the file, then the directory.
    ASSERT_EQ(bus_.open("NOTE.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.erase(), USB_INT_SUCCESS);
    EXPECT_FALSE(fs::exists(drive_ / "WORK" / "NOTE.TXT"));
    // The name is stored but not opened. The erase resolves it itself, and the slash is needed
    // because WORK is still the current directory and "WORK" would be looked up inside it.
    bus_.set_name("/WORK");
    ASSERT_EQ(bus_.erase(), USB_INT_SUCCESS);
    EXPECT_FALSE(fs::exists(drive_ / "WORK"));
    // The session leaves one addition behind, DATA.BIN. The listing also shows that erasing the
    // current directory led back to the root.
    std::set<std::string> expected = root_listing();
    expected.insert("DATA    BIN");
    EXPECT_EQ(visible(bus_.list("*")), expected);
}

} // namespace
