// The host changes the drive under the chip: the drive directory moves or
// disappears while mounted, the current directory is removed, an open file is
// removed, the file system fills up during a write, a listed file turns into
// something else before it is opened. Each case must end in a status the
// emulated program can read, with nothing else lost and nothing touched
// outside the drive.
#include "tests/support/bus.h"
#include "tests/support/child_exit.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char README_TEXT[] = "a short text file\n";
constexpr const char INNER_TEXT[] = "inside the subdirectory\n";

// Statuses that tell the emulated program an operation did not happen.
bool is_failure(uint8_t status) {
    return status == ERR_MISS_FILE || status == CMD_RET_ABORT || status == USB_INT_DISK_ERR;
}

// Every host name below `root`, relative to it, for comparing whole trees.
std::set<std::string> tree_of(const fs::path& root) {
    std::set<std::string> names;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        names.insert(fs::relative(it->path(), root).string());
    }
    return names;
}

// The directory's own entry, as the host may list it.
constexpr const char OWN_ENTRY_NAME[] = "           ";

// The short names a wildcard listing of the current directory reports,
// without the directory's own entry.
std::vector<std::string> list_names(Bus& bus, std::string_view pattern) {
    std::vector<std::string> names = bus.list(pattern);
    names.erase(std::remove(names.begin(), names.end(), OWN_ENTRY_NAME), names.end());
    return names;
}

class HostFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        drive_ = top_.mkdir("drive");
        top_.write("drive/README.TXT", README_TEXT);
        top_.write("drive/SUB/INNER.TXT", INNER_TEXT);
        top_.write("outside/KEEP.TXT", "beside the drive\n");
        chip_ = ch376_create(nullptr);
        ASSERT_NE(chip_, nullptr);
        ch376_set_usb_drive_path(chip_, drive_.c_str());
        bus_ = std::make_unique<Bus>(chip_);
        ASSERT_EQ(bus_->mount(), USB_INT_SUCCESS);
        outside_before_ = tree_of(top_ / "outside");
    }
    void TearDown() override {
        ch376_destroy(chip_);
        EXPECT_EQ(tree_of(top_ / "outside"), outside_before_)
            << "something changed beside the drive";
        EXPECT_EQ(current_directory(), cwd_);
    }

    // The commands that take a name, each with the status they post.
    std::vector<uint8_t> name_commands() {
        std::vector<uint8_t> statuses;
        statuses.push_back(bus_->open("README.TXT"));
        statuses.push_back(bus_->open("*"));
        statuses.push_back(bus_->create("NEW.TXT"));
        bus_->set_name("NEWDIR");
        statuses.push_back(bus_->run(CMD_DIR_CREATE));
        return statuses;
    }

    TempDir top_;
    fs::path drive_;
    ch376* chip_ = nullptr;
    std::unique_ptr<Bus> bus_;
    std::set<std::string> outside_before_;
    std::string cwd_ = current_directory();
};

// The drive directory is renamed, or removed, while mounted: every command
// that needs the directory fails, nothing appears at the old path, and once
// the directory is back a new mount works on the same files.
TEST_F(HostFaults, DriveRenamedWhileMountedFailsUntilItIsBack) {
    ASSERT_EQ(bus_->open("README.TXT"), USB_INT_SUCCESS);
    fs::path moved = top_ / "moved";
    fs::rename(drive_, moved);

    for (uint8_t status : name_commands()) {
        EXPECT_TRUE(is_failure(status)) << "status " << int(status);
    }
    EXPECT_EQ(bus_->run(CMD_DISK_QUERY), CMD_RET_ABORT);
    EXPECT_EQ(bus_->run(CMD_DISK_CAPACITY), CMD_RET_ABORT);
    bus_->cmd(CMD_DIR_INFO_READ);
    bus_->data(0xFF);
    EXPECT_TRUE(is_failure(bus_->status()));
    EXPECT_FALSE(fs::exists(drive_)) << "a command recreated the drive path";
    EXPECT_EQ(bus_->mount(), USB_INT_DISK_ERR);
    EXPECT_EQ(bus_->open("README.TXT"), CMD_RET_ABORT);

    fs::rename(moved, drive_);
    ASSERT_EQ(bus_->mount(), USB_INT_SUCCESS);
    ASSERT_EQ(bus_->open("README.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_->read_file(), README_TEXT);
    EXPECT_EQ(tree_of(drive_), (std::set<std::string>{"README.TXT", "SUB", "SUB/INNER.TXT"}));
}

TEST_F(HostFaults, DriveRemovedWhileMountedFailsUntilItIsRecreated) {
    ASSERT_EQ(bus_->open("SUB"), ERR_OPEN_DIR);
    ASSERT_EQ(bus_->open("INNER.TXT"), USB_INT_SUCCESS);
    fs::remove_all(drive_);

    for (uint8_t status : name_commands()) {
        EXPECT_TRUE(is_failure(status)) << "status " << int(status);
    }
    EXPECT_EQ(bus_->open("/README.TXT"), ERR_MISS_FILE);
    EXPECT_EQ(bus_->run(CMD_FILE_ERASE), ERR_MISS_FILE) << "the root is current and no file open";
    EXPECT_FALSE(fs::exists(drive_));

    fs::create_directory(drive_);
    top_.write("drive/FRESH.TXT", "new drive\n");
    ASSERT_EQ(bus_->mount(), USB_INT_SUCCESS);
    EXPECT_EQ(list_names(*bus_, "*"), (std::vector<std::string>{"FRESH   TXT"}));
}

// An open file keeps working after the drive moved: its descriptor follows
// the file, so what the program writes is not lost.
TEST_F(HostFaults, OpenFileKeepsItsDataWhenTheDriveMoves) {
    ASSERT_EQ(bus_->create("LOG.TXT"), USB_INT_SUCCESS);
    fs::path moved = top_ / "moved";
    fs::rename(drive_, moved);
    EXPECT_EQ(bus_->write_file("written after the move"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_->close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(read_host_file(moved / "LOG.TXT"), "written after the move");
    fs::rename(moved, drive_);
}

// The current directory is removed under the chip: commands relative to it
// fail instead of acting on another directory, and a leading '/' or an erase
// of the directory itself brings the program back to the root.
TEST_F(HostFaults, CurrentDirectoryRemovedFailsWithoutTouchingTheRoot) {
    ASSERT_EQ(bus_->open("SUB"), ERR_OPEN_DIR);
    fs::remove_all(drive_ / "SUB");

    for (uint8_t status : name_commands()) {
        EXPECT_TRUE(is_failure(status)) << "status " << int(status);
    }
    bus_->cmd(CMD_DIR_INFO_READ);
    bus_->data(0xFF);
    EXPECT_EQ(bus_->status(), CMD_RET_ABORT);
    EXPECT_EQ(tree_of(drive_), (std::set<std::string>{"README.TXT"}))
        << "a command landed in the root";

    // The last name stored names nothing in the vanished directory.
    EXPECT_TRUE(is_failure(bus_->run(CMD_FILE_ERASE)));
    EXPECT_EQ(tree_of(drive_), (std::set<std::string>{"README.TXT"}));
    ASSERT_EQ(bus_->open("/README.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_->read_file(), README_TEXT);
}

TEST_F(HostFaults, CurrentDirectoryRemovedEraseReturnsToRoot) {
    ASSERT_EQ(bus_->open("SUB"), ERR_OPEN_DIR);
    fs::remove_all(drive_ / "SUB");
    EXPECT_EQ(bus_->run(CMD_FILE_ERASE), CMD_RET_ABORT) << "the directory is already gone";
    ASSERT_EQ(bus_->open("README.TXT"), USB_INT_SUCCESS) << "the erase made the root current";
    EXPECT_EQ(bus_->read_file(), README_TEXT);
}

TEST_F(HostFaults, CurrentDirectoryRemovedLeadingSlashReturnsToRoot) {
    ASSERT_EQ(bus_->open("SUB"), ERR_OPEN_DIR);
    fs::remove_all(drive_ / "SUB");
    ASSERT_EQ(bus_->open("/README.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_->read_file(), README_TEXT);
    EXPECT_EQ(list_names(*bus_, "*"), (std::vector<std::string>{"README  TXT"}));
}

// A file removed by the host while open still reads and writes through its
// descriptor; erasing it reports the failure, the handle is closed all the
// same, and nothing is recreated.
TEST_F(HostFaults, FileRemovedWhileOpenEndsInAStatus) {
    ASSERT_EQ(bus_->open("README.TXT"), USB_INT_SUCCESS);
    fs::remove(drive_ / "README.TXT");

    EXPECT_EQ(bus_->read_file(), README_TEXT);
    // The entry comes from the open descriptor; saving it back has no host
    // file to apply it to.
    bus_->cmd(CMD_DIR_INFO_READ);
    bus_->data(0xFF);
    ASSERT_EQ(bus_->status(), USB_INT_SUCCESS);
    EXPECT_EQ(bus_->fetch().size(), sizeof(FatDirInfo));
    EXPECT_EQ(bus_->run(CMD_DIR_INFO_SAVE), CMD_RET_ABORT) << "no host file to update";
    EXPECT_EQ(bus_->run(CMD_FILE_ERASE), CMD_RET_ABORT);
    EXPECT_EQ(bus_->close_file(), CMD_RET_ABORT) << "the erase closed the file";
    EXPECT_FALSE(fs::exists(drive_ / "README.TXT"));
    EXPECT_EQ(bus_->open("README.TXT"), ERR_MISS_FILE);
    EXPECT_EQ(bus_->open("/SUB"), ERR_OPEN_DIR);
}

TEST_F(HostFaults, FileRemovedWhileOpenWritesAreNotRecreatedOnClose) {
    ASSERT_EQ(bus_->create("GONE.TXT"), USB_INT_SUCCESS);
    fs::remove(drive_ / "GONE.TXT");
    EXPECT_EQ(bus_->write_file("into an unlinked file"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_->close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(tree_of(drive_), (std::set<std::string>{"README.TXT", "SUB", "SUB/INNER.TXT"}));
}

// A file the chip listed is replaced before the program opens it. Opening
// must report what is there now, never block, and never follow the
// replacement out of the drive.
struct Replacement {
    const char* label;
    void (*replace)(const fs::path& file, const fs::path& outside);
    uint8_t open_status;
};

const Replacement REPLACEMENTS[] = {
    {"directory",
     [](const fs::path& file, const fs::path&) {
         fs::remove(file);
         fs::create_directory(file);
     },
     ERR_OPEN_DIR},
    {"fifo",
     [](const fs::path& file, const fs::path&) {
         fs::remove(file);
         ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
     },
     ERR_MISS_FILE},
    {"link_outside",
     [](const fs::path& file, const fs::path& outside) {
         fs::remove(file);
         fs::create_symlink(outside / "KEEP.TXT", file);
     },
     ERR_MISS_FILE},
    {"removed", [](const fs::path& file, const fs::path&) { fs::remove(file); }, ERR_MISS_FILE},
};

void PrintTo(const Replacement& replacement, std::ostream* out) {
    *out << replacement.label;
}

class ReplacedAfterListing : public HostFaults,
                             public ::testing::WithParamInterface<Replacement> {};

TEST_P(ReplacedAfterListing, OpenReportsWhatIsThereNow) {
    top_.write("drive/VICTIM.TXT", "listed as a file\n");
    // The listing is left running, as drivers that return between entries do.
    ASSERT_EQ(bus_->open("V*"), USB_INT_DISK_READ);
    std::vector<uint8_t> entry = bus_->fetch();
    ASSERT_EQ(std::string(entry.begin(), entry.begin() + FAT_SHORT_NAME_LENGTH), "VICTIM  TXT");
    GetParam().replace(drive_ / "VICTIM.TXT", top_ / "outside");

    // Whether the listing shows the new entry as well is the host's business;
    // it must end all the same.
    uint8_t listed = bus_->run(CMD_FILE_ENUM_GO);
    for (int step = 0; step < 4 && listed == USB_INT_DISK_READ; ++step) {
        bus_->fetch();
        listed = bus_->run(CMD_FILE_ENUM_GO);
    }
    EXPECT_EQ(listed, ERR_MISS_FILE);
    EXPECT_EQ(bus_->open("VICTIM.TXT"), GetParam().open_status);
    bus_->cmd(CMD_BYTE_READ);
    bus_->data({0xFF, 0x00});
    EXPECT_NE(bus_->status(), USB_INT_DISK_READ) << "nothing may be read through the replacement";
    EXPECT_EQ(read_host_file(top_ / "outside" / "KEEP.TXT"), "beside the drive\n");
    EXPECT_EQ(bus_->open("/README.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_->read_file(), README_TEXT);
}

INSTANTIATE_TEST_SUITE_P(Replacements, ReplacedAfterListing, ::testing::ValuesIn(REPLACEMENTS),
                         [](const auto& info) { return std::string(info.param.label); });

// --- a full file system ------------------------------------------------------

constexpr const char SMALL_FS_SIZE[] = "size=64k";
constexpr size_t LARGE_WRITE = 200 * 1024;
constexpr int CHILD_SKIPPED = 77;

// Runs `body` in a forked child with a private mount namespace in which a
// 64 KiB tmpfs is mounted on `where`. The child's exit code: 0 passed,
// CHILD_SKIPPED when the namespace or the mount is refused, else failed.
int run_on_small_file_system(const fs::path& where, int (*body)(const fs::path&)) {
    pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", where.c_str(), "tmpfs", 0, SMALL_FS_SIZE) != 0) {
            child_exit(CHILD_SKIPPED);
        }
        child_exit(body(where));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child's checks, as exit codes (gtest assertions do not cross fork).
enum FullFsResult : int {
    FULL_OK = 0,
    FULL_NO_MOUNT = 1,
    FULL_WRITE_NOT_REFUSED = 2,
    FULL_KEEP_LOST = 3,
    FULL_NOT_USABLE_AFTER = 4,
    FULL_SPACE_NOT_BACK = 5,
    FULL_CLOSE_HID_LOSS = 6,
    FULL_CHUNK_NOT_ACKNOWLEDGED = 7,
};

int write_until_full(const fs::path& drive) {
    ch376* chip = ch376_create(nullptr);
    ch376_set_usb_drive_path(chip, drive.c_str());
    Bus bus(chip);
    {
        std::ofstream keep(drive / "KEEP.TXT");
        keep << README_TEXT;
    }
    if (bus.mount() != USB_INT_SUCCESS || bus.create("BIG.BIN") != USB_INT_SUCCESS) {
        return FULL_NO_MOUNT;
    }
    // More than the file system holds: some CMD_BYTE_WR_GO must fail.
    std::string bytes(LARGE_WRITE, 'x');
    uint8_t last = USB_INT_SUCCESS;
    for (int block = 0; block < 4 && last == USB_INT_SUCCESS; ++block) {
        last = bus.write_file(std::string_view(bytes).substr(0, LARGE_WRITE / 4 - 1));
    }
    uint8_t closed = bus.close_file();
    if (last != CMD_RET_ABORT && closed != CMD_RET_ABORT) {
        return FULL_WRITE_NOT_REFUSED;
    }
    // The other file is intact and the chip still works.
    if (bus.open("KEEP.TXT") != USB_INT_SUCCESS || bus.read_file() != README_TEXT) {
        return FULL_KEEP_LOST;
    }
    bus.close_file();
    // Erasing the big file gives the space back.
    if (bus.open("BIG.BIN") != USB_INT_SUCCESS || bus.run(CMD_FILE_ERASE) != USB_INT_SUCCESS) {
        return FULL_NOT_USABLE_AFTER;
    }
    if (bus.create("AGAIN.TXT") != USB_INT_SUCCESS ||
        bus.write_file("fits again") != USB_INT_SUCCESS || bus.close_file() != USB_INT_SUCCESS ||
        read_host_file(drive / "AGAIN.TXT") != "fits again") {
        return FULL_SPACE_NOT_BACK;
    }
    ch376_destroy(chip);
    return FULL_OK;
}

// Writes a host file until the file system is full.
void fill_file_system(const fs::path& drive) {
    std::ofstream filler(drive / "FILLER");
    std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
           filler.flush()) {
    }
}

// A small write into a file system that is already full fits the stream's
// buffer; the loss shows when the data reaches the host, and the program must
// learn of it, at the write or at the close.
int small_write_when_full(const fs::path& drive) {
    fill_file_system(drive);
    ch376* chip = ch376_create(nullptr);
    ch376_set_usb_drive_path(chip, drive.c_str());
    Bus bus(chip);
    if (bus.mount() != USB_INT_SUCCESS) {
        return FULL_NO_MOUNT;
    }
    uint8_t created = bus.create("TINY.TXT");
    if (created != USB_INT_SUCCESS) {
        ch376_destroy(chip);
        return is_failure(created) ? FULL_OK : FULL_WRITE_NOT_REFUSED;
    }
    uint8_t written = bus.write_file(std::string(100, 't'));
    uint8_t closed = bus.close_file();
    ch376_destroy(chip);
    if (written == USB_INT_SUCCESS && closed == USB_INT_SUCCESS &&
        fs::file_size(drive / "TINY.TXT") != 100) {
        return FULL_CLOSE_HID_LOSS;
    }
    return FULL_OK;
}

// A chunk acknowledged with USB_INT_DISK_WRITE in the middle of a transfer
// still waits in the stream when the program closes the file; on a full
// drive it cannot reach the file, and the close must say so.
int acknowledged_chunk_when_full(const fs::path& drive) {
    fill_file_system(drive);
    ch376* chip = ch376_create(nullptr);
    ch376_set_usb_drive_path(chip, drive.c_str());
    Bus bus(chip);
    if (bus.mount() != USB_INT_SUCCESS || bus.create("TINY.TXT") != USB_INT_SUCCESS) {
        ch376_destroy(chip);
        return FULL_NO_MOUNT;
    }
    constexpr uint8_t CHUNK = CH376_BUFFER_SIZE;
    int result = FULL_OK;
    if (write_first_chunk(bus, CHUNK + 1, CHUNK, 't') != USB_INT_DISK_WRITE) {
        result = FULL_CHUNK_NOT_ACKNOWLEDGED;
    } else if (bus.close_file() != CMD_RET_ABORT) {
        result = FULL_CLOSE_HID_LOSS;
    }
    ch376_destroy(chip);
    return result;
}

class FullFileSystem : public ::testing::Test {
  protected:
    void expect_child(int (*body)(const fs::path&)) {
        fs::path mount_point = top_.mkdir("small");
        int result = run_on_small_file_system(mount_point, body);
        if (result == CHILD_SKIPPED) {
            GTEST_SKIP()
                << "no private mount namespace with a 64 KiB tmpfs here (needs CAP_SYS_ADMIN)";
        }
        EXPECT_EQ(result, FULL_OK);
    }
    TempDir top_;
};

TEST_F(FullFileSystem, LargeWriteFailsCleanlyAndSpaceComesBack) {
    expect_child(write_until_full);
}

TEST_F(FullFileSystem, SmallWriteIntoFullFileSystemIsNotReportedAsWritten) {
    expect_child(small_write_when_full);
}

TEST_F(FullFileSystem, AnAcknowledgedChunkThatCannotReachTheFileFailsTheClose) {
    expect_child(acknowledged_chunk_when_full);
}

} // namespace
