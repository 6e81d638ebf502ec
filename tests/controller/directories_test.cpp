// The DATASHEET chip mode's directories as software written for the real chip
// relies on them: directory numbers (VAR_START_CLUSTER and the entries' cluster fields), a
// mount that keeps the current directory, "." and ".." in every
// subdirectory, and an opened directory read and patched as its content.
#include "controller/ch376_internal.h"
#include "tests/support/bus.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

uint32_t cluster_of(const uint8_t* entry) {
    return static_cast<uint32_t>(fat_get16(entry + FAT_ENTRY_CLUS_HI_AT)) << 16 |
           fat_get16(entry + FAT_ENTRY_CLUS_LO_AT);
}

std::string name_of(const uint8_t* entry) {
    return std::string(reinterpret_cast<const char*>(entry), FAT_SHORT_NAME_LENGTH);
}

// A DATASHEET chip on a drive three directory levels deep:
//   README.TXT  DOCS/NOTES.TXT  DOCS/SUB/DEEP/BOTTOM.TXT  TOOLS/
class DirectoryModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        drive_.write("README.TXT", "read me\n");
        drive_.write("DOCS/NOTES.TXT", "notes\n");
        drive_.write("DOCS/SUB/DEEP/BOTTOM.TXT", "bottom\n");
        drive_.mkdir("TOOLS");
        chip_ = ch376_create(nullptr);
        ASSERT_NE(chip_, nullptr);
        ch376_set_usb_drive_path(chip_, drive_.str().c_str());
        ch376_set_chip_mode(chip_, ch376_chip_mode::datasheet);
        bus_ = Bus(chip_);
        ASSERT_EQ(bus_.mount(USB_MODE_USB), USB_INT_SUCCESS);
    }
    void TearDown() override {
        ch376_directory_number_limit = CH376_DIRECTORY_NUMBERS;
        ch376_destroy(chip_);
    }

    uint32_t number() { return bus_.read_var32(VAR_START_CLUSTER); }
    void enter_number(uint32_t number) { bus_.write_var32(VAR_START_CLUSTER, number); }
    // The entries of a "*" listing of the current directory, in order.
    std::vector<Bytes> listing() { return bus_.list_entries("*"); }
    // The listed entry of that short name, or an empty one.
    Bytes listed(const std::string& short_name) {
        for (const Bytes& entry : listing()) {
            if (name_of(entry.data()) == short_name) {
                return entry;
            }
        }
        return {};
    }
    // The opened directory's content, read to its end.
    std::string content() {
        std::string bytes;
        EXPECT_EQ(bus_.read_all(&bytes), USB_INT_SUCCESS);
        return bytes;
    }

    TempDir drive_;
    ch376* chip_ = nullptr;
    Bus bus_{nullptr};
};

// --- directory numbers ---------------------------------------------------------------

TEST_F(DirectoryModelTest, EveryDirectoryReachedKeepsItsNumber) {
    EXPECT_EQ(number(), CH376_ROOT_NUMBER);
    ASSERT_EQ(bus_.open("DOCS"), ERR_OPEN_DIR);
    uint32_t docs = number();
    EXPECT_GE(docs, CH376_FIRST_NUMBER);
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    uint32_t sub = number();
    EXPECT_NE(sub, docs);
    EXPECT_GE(sub, CH376_FIRST_NUMBER);

    // The same directory has the same number, however it is reached.
    ASSERT_EQ(bus_.open(".."), ERR_OPEN_DIR);
    EXPECT_EQ(number(), docs);
    EXPECT_EQ(cluster_of(listed("SUB        ").data()), sub);
    FatDirInfo entry{};
    ASSERT_EQ(bus_.read_entry(&entry), USB_INT_SUCCESS);
    EXPECT_EQ(cluster_of(reinterpret_cast<const uint8_t*>(&entry)), docs);
    ASSERT_EQ(bus_.open("/"), ERR_OPEN_DIR);
    EXPECT_EQ(number(), CH376_ROOT_NUMBER);
    EXPECT_EQ(cluster_of(listed("DOCS       ").data()), docs);
    ASSERT_EQ(bus_.open_path("DOCS/SUB"), ERR_OPEN_DIR);
    EXPECT_EQ(number(), sub);

    // Written back, a number makes its directory current again.
    enter_number(docs);
    EXPECT_EQ(bus_.open("NOTES.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(number(), 0u); // a file has no start cluster here
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    enter_number(CH376_ROOT_NUMBER);
    EXPECT_EQ(bus_.open("README.TXT"), USB_INT_SUCCESS);
}

TEST_F(DirectoryModelTest, ANumberIsNeverGivenToAnotherDirectory) {
    ASSERT_EQ(bus_.open("TOOLS"), ERR_OPEN_DIR);
    uint32_t tools = number();
    ASSERT_EQ(bus_.erase(), USB_INT_SUCCESS); // the empty directory goes
    ASSERT_EQ(bus_.make_dir("TOOLS"), USB_INT_SUCCESS);
    uint32_t again = number();
    EXPECT_NE(again, tools);
    // The old number names a directory that is gone.
    enter_number(tools);
    EXPECT_EQ(bus_.open("ANY.TXT"), ERR_MISS_FILE);
    enter_number(again);
    EXPECT_EQ(bus_.create("IN.TXT"), USB_INT_SUCCESS);
    EXPECT_TRUE(fs::exists(drive_ / "TOOLS/IN.TXT"));
}

// A save that renames the current directory keeps its number, under which it
// is found by its new name.
TEST_F(DirectoryModelTest, ARenamedDirectoryKeepsItsNumber) {
    ASSERT_EQ(bus_.open("/DOCS"), ERR_OPEN_DIR);
    uint32_t docs = number();
    FatDirInfo entry{};
    ASSERT_EQ(bus_.read_entry(&entry), USB_INT_SUCCESS);
    memcpy(entry.DIR_Name, "PAPERS     ", FAT_SHORT_NAME_LENGTH);
    ASSERT_EQ(bus_.save_entry(entry), USB_INT_SUCCESS);
    EXPECT_TRUE(fs::is_directory(drive_ / "PAPERS"));
    EXPECT_EQ(number(), docs);
    ASSERT_EQ(bus_.open("/"), ERR_OPEN_DIR);
    EXPECT_EQ(cluster_of(listed("PAPERS     ").data()), docs);
    enter_number(docs);
    EXPECT_EQ(bus_.open("NOTES.TXT"), USB_INT_SUCCESS);
}

// A number this mount never gave leaves no current directory: a name without
// a leading '/' is missing, never found in the root or anywhere else.
TEST_F(DirectoryModelTest, ANumberNeverGivenLeavesNoCurrentDirectory) {
    enter_number(999);
    EXPECT_EQ(number(), 999u);
    EXPECT_EQ(bus_.open("README.TXT"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.create("NEW.TXT"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.make_dir("NEWDIR"), ERR_MISS_FILE);
    bus_.set_name("*");
    EXPECT_EQ(bus_.run(CMD_FILE_OPEN), ERR_MISS_FILE);
    bus_.set_name("README.TXT");
    EXPECT_EQ(bus_.erase(), ERR_MISS_FILE);
    EXPECT_EQ(bus_.open(".."), ERR_MISS_FILE);
    EXPECT_TRUE(fs::exists(drive_ / "README.TXT"));
    EXPECT_FALSE(fs::exists(drive_ / "NEW.TXT"));
    EXPECT_FALSE(fs::exists(drive_ / "NEWDIR"));
    // A leading '/' starts at the root as ever.
    EXPECT_EQ(bus_.open("/README.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(number(), 0u);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(number(), CH376_ROOT_NUMBER);
}

// Past the bound, what would need a new number is refused; numbers given stay.
TEST_F(DirectoryModelTest, ADirectoryPastTheBoundIsRefused) {
    ch376_directory_number_limit = 2;
    ASSERT_EQ(bus_.open("DOCS"), ERR_OPEN_DIR);
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    uint32_t sub = number();
    EXPECT_EQ(bus_.open("DEEP"), CMD_RET_ABORT);
    EXPECT_EQ(number(), sub);
    EXPECT_EQ(bus_.make_dir("NEWDIR"), CMD_RET_ABORT);
    EXPECT_EQ(number(), sub);
    // A listing that meets a directory with no number yet ends in a refusal.
    bus_.set_name("*");
    uint8_t status = bus_.run(CMD_FILE_OPEN);
    while (status == USB_INT_DISK_READ) {
        status = bus_.run(CMD_FILE_ENUM_GO);
    }
    EXPECT_EQ(status, CMD_RET_ABORT);
    ASSERT_EQ(bus_.open("/DOCS"), ERR_OPEN_DIR);
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    EXPECT_EQ(number(), sub);
}

// The chip maker's walk of a whole drive by directory numbers alone: list a
// directory given by its number, then for each subdirectory write the
// parent's number, open the bare name, read the number, close, and go on.
TEST_F(DirectoryModelTest, AWalkByNumbersListsEveryDirectoryOnce) {
    std::map<std::string, int> visited;
    std::set<uint32_t> numbers;
    std::function<void(uint32_t, const std::string&)> walk = [&](uint32_t parent,
                                                                 const std::string& path) {
        ++visited[path];
        numbers.insert(parent);
        enter_number(parent);
        std::vector<std::string> directories;
        for (const Bytes& entry : listing()) {
            if (entry[0] != '.' && (entry[FAT_ENTRY_ATTR_AT] & ATTR_DIRECTORY) != 0) {
                std::string name = name_of(entry.data());
                directories.push_back(name.substr(0, name.find(' ')));
            }
        }
        for (const std::string& name : directories) {
            enter_number(parent);
            ASSERT_EQ(bus_.open(name), ERR_OPEN_DIR) << path << "/" << name;
            uint32_t child = number();
            ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
            walk(child, path + "/" + name);
        }
    };
    walk(CH376_ROOT_NUMBER, "");
    std::map<std::string, int> expected = {
        {"", 1}, {"/DOCS", 1}, {"/DOCS/SUB", 1}, {"/DOCS/SUB/DEEP", 1}, {"/TOOLS", 1}};
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(numbers.size(), expected.size());
}

// --- the mount keeps the current directory ----------------------------------------------

// A program that changes into DOCS, mounts, writes NEW.TXT, goes up with ".."
// and lists: the file is in DOCS, and the listing is the root's.
TEST_F(DirectoryModelTest, AMountKeepsTheCurrentDirectoryAndItsNumber) {
    ASSERT_EQ(bus_.open("/DOCS"), ERR_OPEN_DIR);
    uint32_t docs = number();
    ASSERT_EQ(bus_.run(CMD_DISK_MOUNT), USB_INT_SUCCESS);
    EXPECT_EQ(number(), docs);
    ASSERT_EQ(bus_.create("NEW.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.write_file("new"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.open(".."), ERR_OPEN_DIR);
    std::vector<std::string> names = bus_.list("*");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DOCS       ", "README  TXT", "TOOLS      "}));
    EXPECT_EQ(read_host_file(drive_ / "DOCS/NEW.TXT"), "new");
    EXPECT_FALSE(fs::exists(drive_ / "NEW.TXT"));
}

// Anything that makes the drive another starts at the root with new numbers.
struct DriveChange {
    const char* label;
    std::function<void(ch376*, Bus&, const TempDir&)> change;
};

const DriveChange DRIVE_CHANGES[] = {
    {"path set again",
     [](ch376* chip, Bus&, const TempDir& drive) {
         ch376_set_usb_drive_path(chip, drive.str().c_str());
     }},
    {"drive mode selected", [](ch376*, Bus& bus, const TempDir&) { bus.set_mode(USB_MODE_USB); }},
    {"reset all",
     [](ch376*, Bus& bus, const TempDir&) {
         bus.reset_all();
         bus.set_mode(USB_MODE_USB);
     }},
    {"drive directory swapped",
     [](ch376*, Bus&, const TempDir& drive) {
         fs::rename(drive / "", drive.path().string() + ".old");
         fs::create_directories(drive / "DOCS");
     }},
};

class DriveChangeTest : public DirectoryModelTest,
                        public ::testing::WithParamInterface<DriveChange> {
  protected:
    void TearDown() override {
        DirectoryModelTest::TearDown();
        std::error_code ignored;
        fs::remove_all(drive_.path().string() + ".old", ignored);
    }
};

TEST_P(DriveChangeTest, StartsTheNextMountAtTheRoot) {
    ASSERT_EQ(bus_.open("/TOOLS"), ERR_OPEN_DIR);
    ASSERT_EQ(bus_.open("/DOCS"), ERR_OPEN_DIR);
    uint32_t docs = number();
    GetParam().change(chip_, bus_, drive_);
    ASSERT_EQ(bus_.run(CMD_DISK_MOUNT), USB_INT_SUCCESS);
    EXPECT_EQ(number(), CH376_ROOT_NUMBER);
    EXPECT_EQ(bus_.open("NOTES.TXT"), ERR_MISS_FILE);
    // The numbers start anew: DOCS is the first directory reached.
    ASSERT_EQ(bus_.open("DOCS"), ERR_OPEN_DIR);
    EXPECT_EQ(number(), CH376_FIRST_NUMBER);
    EXPECT_NE(number(), docs);
}

INSTANTIATE_TEST_SUITE_P(Changes, DriveChangeTest, ::testing::ValuesIn(DRIVE_CHANGES),
                         [](const auto& info) { return words_name(info.param.label); });

// A current directory moved away while the drive stays leaves none after the
// mount; a leading '/' still works.
TEST_F(DirectoryModelTest, AMountAfterTheCurrentDirectoryMovedLeavesNone) {
    ASSERT_EQ(bus_.open("/DOCS"), ERR_OPEN_DIR);
    fs::rename(drive_ / "DOCS", drive_ / "MOVED");
    ASSERT_EQ(bus_.run(CMD_DISK_MOUNT), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.open("NOTES.TXT"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.open_path("MOVED/NOTES.TXT"), USB_INT_SUCCESS);
}

// --- "." and ".." ---------------------------------------------------------------------

TEST_F(DirectoryModelTest, ASubdirectoryListsDotAndDotDotFirst) {
    ScopedTimeZone zone("UTC");
    Bytes docs_in_root = listed("DOCS       ");
    ASSERT_FALSE(docs_in_root.empty());
    uint32_t docs = cluster_of(docs_in_root.data());
    for (const Bytes& entry : listing()) {
        EXPECT_NE(entry[0], '.') << "the root has neither entry";
    }

    ASSERT_EQ(bus_.open("DOCS"), ERR_OPEN_DIR);
    std::vector<Bytes> in_docs = listing();
    ASSERT_GE(in_docs.size(), 4u);
    EXPECT_EQ(name_of(in_docs[0].data()), FAT_DOT_NAME);
    EXPECT_EQ(name_of(in_docs[1].data()), FAT_DOT_DOT_NAME);
    EXPECT_EQ(cluster_of(in_docs[0].data()), docs);
    EXPECT_EQ(cluster_of(in_docs[1].data()), CH376_ROOT_NUMBER);
    // "." is the directory itself, as its parent lists it (the access date
    // aside, which the listing itself may move).
    auto same_but_name = [](const Bytes& a, const Bytes& b) {
        for (size_t at = FAT_SHORT_NAME_LENGTH; at < FAT_ENTRY_SIZE; ++at) {
            if (at != FAT_ENTRY_ACC_DATE_AT && at != FAT_ENTRY_ACC_DATE_AT + 1 && a[at] != b[at]) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(same_but_name(in_docs[0], docs_in_root));
    EXPECT_EQ(in_docs[0][FAT_ENTRY_ATTR_AT] & ATTR_DIRECTORY, ATTR_DIRECTORY);
    EXPECT_EQ(in_docs[1][FAT_ENTRY_ATTR_AT] & ATTR_DIRECTORY, ATTR_DIRECTORY);

    // One level down, ".." is DOCS, with its number and times.
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    std::vector<Bytes> in_sub = listing();
    ASSERT_GE(in_sub.size(), 2u);
    EXPECT_EQ(name_of(in_sub[1].data()), FAT_DOT_DOT_NAME);
    EXPECT_EQ(cluster_of(in_sub[1].data()), docs);
    EXPECT_TRUE(same_but_name(in_sub[1], docs_in_root));
}

// A pattern takes the dot entries by their 11-byte names, as any entry.
TEST_F(DirectoryModelTest, APatternMatchesTheDotEntriesByTheirNames) {
    ASSERT_EQ(bus_.open("/DOCS"), ERR_OPEN_DIR);
    std::vector<std::string> names = bus_.list("NOTES.*");
    EXPECT_EQ(names, std::vector<std::string>{"NOTES   TXT"});
    names = bus_.list("*");
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string(FAT_DOT_NAME)), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string(FAT_DOT_DOT_NAME)), 1);
}

TEST_F(DirectoryModelTest, DotAndDotDotOpenTheDirectoryAndItsParent) {
    EXPECT_EQ(bus_.open("."), ERR_MISS_FILE);
    EXPECT_EQ(bus_.open(".."), ERR_MISS_FILE);
    EXPECT_EQ(bus_.open("/.."), ERR_MISS_FILE);
    EXPECT_EQ(number(), CH376_ROOT_NUMBER);

    ASSERT_EQ(bus_.open_path("DOCS/SUB/DEEP"), ERR_OPEN_DIR);
    uint32_t deep = number();
    EXPECT_EQ(bus_.open("."), ERR_OPEN_DIR);
    EXPECT_EQ(number(), deep);
    EXPECT_EQ(bus_.open(".."), ERR_OPEN_DIR);
    EXPECT_EQ(bus_.open(".."), ERR_OPEN_DIR);
    EXPECT_EQ(bus_.open("NOTES.TXT"), USB_INT_SUCCESS);
    // CMD_DIR_CREATE of ".." enters the parent as an existing directory.
    EXPECT_EQ(bus_.make_dir(".."), USB_INT_SUCCESS);
    EXPECT_EQ(number(), CH376_ROOT_NUMBER);
    EXPECT_EQ(bus_.make_dir(".."), ERR_MISS_FILE);

    // The dot entries are never erased.
    ASSERT_EQ(bus_.open("/TOOLS"), ERR_OPEN_DIR);
    bus_.set_name("..");
    EXPECT_EQ(bus_.erase(), CMD_RET_ABORT);
    bus_.set_name(".");
    EXPECT_EQ(bus_.erase(), CMD_RET_ABORT);
    EXPECT_TRUE(fs::is_directory(drive_ / "TOOLS"));
    EXPECT_TRUE(fs::exists(drive_ / "README.TXT"));
}

// --- the directory's content -------------------------------------------------------------

// Exactly the entries of a "*" listing, in its order, then zero bytes to the
// next 512-byte boundary; then the read ends as at the end of a file.
std::string expected_content(const std::vector<Bytes>& entries) {
    std::string bytes;
    for (const Bytes& entry : entries) {
        bytes.append(entry.begin(), entry.end());
    }
    bytes.resize((bytes.size() + FAT_DIRECTORY_SECTOR - 1) / FAT_DIRECTORY_SECTOR *
                     FAT_DIRECTORY_SECTOR,
                 '\0');
    return bytes;
}

TEST_F(DirectoryModelTest, AnOpenedDirectoryReadsAsItsListing) {
    for (int i = 0; i < 40; ++i) {
        drive_.write("DOCS/F" + std::to_string(i) + ".TXT", "x");
    }
    for (const char* path : {"/", "/DOCS", "/DOCS/SUB", "/TOOLS"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(bus_.open(path), ERR_OPEN_DIR);
        std::string expected = expected_content(listing());
        ASSERT_EQ(bus_.open(path), ERR_OPEN_DIR);
        std::string read = content();
        EXPECT_EQ(read, expected);
        EXPECT_EQ(read.size() % FAT_DIRECTORY_SECTOR, 0u);
        EXPECT_EQ(bus_.read_file(), ""); // at its end
    }
    ASSERT_EQ(bus_.open("/DOCS"), ERR_OPEN_DIR);
    EXPECT_EQ(bus_.file_size(), CH376_NO_FILE_SIZE); // a directory has no file size
}

TEST_F(DirectoryModelTest, ALocateMovesInTheContentAndStopsAtItsEnd) {
    ASSERT_EQ(bus_.open("/DOCS"), ERR_OPEN_DIR);
    std::string expected = expected_content(listing());
    ASSERT_EQ(bus_.open("/DOCS"), ERR_OPEN_DIR);
    uint32_t reached = 0;
    ASSERT_EQ(bus_.locate(52, &reached), USB_INT_SUCCESS);
    EXPECT_EQ(reached, 52u);
    EXPECT_EQ(bus_.read_file(40), expected.substr(52, 40));
    ASSERT_EQ(bus_.locate(0, &reached), USB_INT_SUCCESS); // back to the start
    EXPECT_EQ(bus_.read_file(32), expected.substr(0, 32));
    ASSERT_EQ(bus_.locate(100000, &reached), USB_INT_SUCCESS);
    EXPECT_EQ(reached, CH376_LOCATE_TO_END);
    EXPECT_EQ(bus_.read_var32(VAR_CURRENT_OFFSET), expected.size());
    EXPECT_EQ(bus_.read_file(), "");
}

// Writing into the content changes nothing on the host: bytes equal to what
// is there and the cluster fields of "." and ".." are taken, anything else
// is refused where it would be written.
TEST_F(DirectoryModelTest, WritesIntoTheContentChangeNothing) {
    ASSERT_EQ(bus_.open("/DOCS/SUB"), ERR_OPEN_DIR);
    std::string expected = expected_content(listing());
    auto names_on_host = [this] {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(drive_.path())) {
            names.insert(entry.path().string());
        }
        return names;
    };
    std::set<std::string> before = names_on_host();
    ASSERT_EQ(bus_.open("/DOCS/SUB"), ERR_OPEN_DIR);

    EXPECT_EQ(bus_.write_file(expected.substr(0, 100)), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_var32(VAR_CURRENT_OFFSET), 100u);
    for (size_t field :
         {FAT_ENTRY_CLUS_HI_AT, FAT_ENTRY_CLUS_LO_AT, FAT_ENTRY_SIZE + FAT_ENTRY_CLUS_HI_AT,
          FAT_ENTRY_SIZE + FAT_ENTRY_CLUS_LO_AT}) {
        ASSERT_EQ(bus_.locate(static_cast<uint32_t>(field)), USB_INT_SUCCESS);
        EXPECT_EQ(bus_.write_file("\x12\x34"), USB_INT_SUCCESS) << field;
    }
    // Another byte is refused, and the position stays.
    ASSERT_EQ(bus_.locate(3), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.write_file("X"), CMD_RET_ABORT);
    EXPECT_EQ(bus_.read_var32(VAR_CURRENT_OFFSET), 3u);
    // As is any byte beyond the end, zero or not.
    ASSERT_EQ(bus_.locate(static_cast<uint32_t>(expected.size() - 1)), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.write_file(std::string(2, '\0')), CMD_RET_ABORT);
    EXPECT_EQ(names_on_host(), before);
    // The chip keeps its own numbers: the content reads as before.
    ASSERT_EQ(bus_.open("/DOCS/SUB"), ERR_OPEN_DIR);
    EXPECT_EQ(content(), expected);
}

// A file opened after the directory is what the byte commands work on; a
// closed directory has no content to read.
TEST_F(DirectoryModelTest, TheContentIsReadOnlyWhileTheDirectoryIsOpen) {
    ASSERT_EQ(bus_.open("/DOCS"), ERR_OPEN_DIR);
    ASSERT_EQ(bus_.open("NOTES.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), "notes\n");
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    bus_.cmd(CMD_BYTE_READ);
    bus_.count(32);
    EXPECT_EQ(bus_.status(), CMD_RET_ABORT);
    ASSERT_EQ(bus_.open("."), ERR_OPEN_DIR);
    EXPECT_EQ(bus_.read_file(32).substr(0, FAT_SHORT_NAME_LENGTH), FAT_DOT_NAME);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    bus_.cmd(CMD_BYTE_READ);
    bus_.count(32);
    EXPECT_EQ(bus_.status(), CMD_RET_ABORT);
}

} // namespace
