// Sequences that software written for the real chip sends: the datasheet's
// write loop, erasing by name, walking a tree, opening what the listing shows
// (host names in any case), and patching a new directory with a file left
// open. Each runs through the four port operations on temporary drives.
#include "controller/ch376.h"
#include "tests/support/case_name.h"
#include "tests/support/chip_fixture.h"
#include "tests/support/host_files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr uint8_t ATTR_DIRECTORY_BIT = 0x10;
// Deeper than any tree a test lays out: a walk that goes further loops.
constexpr int WALK_DEPTH_LIMIT = 8;

std::string pattern(size_t length) {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
    }
    return text;
}

// The name a driver writes for a listed 11-character short name: the base
// and, when there is one, '.' and the extension, without the padding.
std::string name_of_entry(const std::vector<uint8_t>& entry) {
    std::string base(entry.begin(), entry.begin() + 8);
    std::string extension(entry.begin() + 8, entry.begin() + FAT_SHORT_NAME_LENGTH);
    base.erase(base.find_last_not_of(' ') + 1);
    extension.erase(extension.find_last_not_of(' ') + 1);
    return extension.empty() ? base : base + "." + extension;
}

bool is_directory_entry(const std::vector<uint8_t>& entry) {
    return (entry[FAT_ENTRY_ATTR_AT] & ATTR_DIRECTORY_BIT) != 0;
}

// A chip with both drives attached; each test mounts the one it needs.
class DriverFlowTest : public ChipTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ChipTest::SetUp());
        ch376_set_sdcard_drive_path(chip_, card_.str().c_str());
    }

    // Opens an absolute path component by component, as drivers do: every
    // directory answers ERR_OPEN_DIR; the status of the last component.
    uint8_t open_path(const std::vector<std::string>& components) {
        uint8_t result = ERR_OPEN_DIR;
        for (size_t i = 0; i < components.size(); ++i) {
            result = bus_.open(i == 0 ? "/" + components[i] : components[i]);
            if (i + 1 < components.size() && result != ERR_OPEN_DIR) {
                return result;
            }
        }
        return result;
    }

    TempDir card_;
};

// --- the datasheet's write loop ----------------------------------------------------

struct WriteCase {
    uint8_t mode;
    size_t size;
};

class DriverWriteLoop : public DriverFlowTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(DriverWriteLoop, WritesEveryByteAndEndsWithSuccess) {
    const WriteCase& row = GetParam();
    ASSERT_EQ(bus_.mount(row.mode), USB_INT_SUCCESS);
    std::string content = pattern(row.size);
    ASSERT_EQ(bus_.create("SAVE.BIN"), USB_INT_SUCCESS);
    // write_file sends chunks only while the status is USB_INT_DISK_WRITE.
    EXPECT_EQ(bus_.write_file(content), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.file_size(), row.size);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    const TempDir& drive = row.mode == USB_MODE_USB ? drive_ : card_;
    EXPECT_EQ(read_host_file(drive / "SAVE.BIN"), content);
}

std::vector<WriteCase> write_cases() {
    std::vector<WriteCase> cases;
    for (uint8_t mode : {USB_MODE_USB, USB_MODE_SDCARD}) {
        for (size_t size : {1, 255, 256, 600, 10000}) {
            cases.push_back({mode, size});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, DriverWriteLoop, ::testing::ValuesIn(write_cases()),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                             return std::string(info.param.mode == USB_MODE_USB ? "Usb" : "Sd") +
                                    std::to_string(info.param.size);
                         });

// Simpler drivers never look at the status after CMD_BYTE_WRITE and go
// straight to CMD_WR_REQ_DATA; they write the same bytes.
TEST_F(DriverFlowTest, AWriteThatSkipsTheStatusWritesTheSameBytes) {
    mount();
    std::string content = pattern(600);
    ASSERT_EQ(bus_.create("SAVE.BIN"), USB_INT_SUCCESS);
    bus_.cmd(CMD_BYTE_WRITE);
    bus_.data({static_cast<uint8_t>(content.size()), static_cast<uint8_t>(content.size() >> 8)});
    size_t sent = 0;
    uint8_t result = USB_INT_DISK_WRITE;
    while (result == USB_INT_DISK_WRITE && sent < content.size()) {
        bus_.cmd(CMD_WR_REQ_DATA);
        uint8_t wanted = bus_.read();
        for (uint8_t i = 0; i < wanted; ++i) {
            bus_.data(static_cast<uint8_t>(content[sent++]));
        }
        result = bus_.run(CMD_BYTE_WR_GO);
    }
    EXPECT_EQ(result, USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(read_host_file(drive_ / "SAVE.BIN"), content);
}

// The listed size of a file still open counts every byte the chip has
// acknowledged, as CMD_GET_FILE_SIZE does.
TEST_F(DriverFlowTest, AListingShowsTheOpenFilesWrittenBytes) {
    mount();
    ASSERT_EQ(bus_.create("GROW.BIN"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.write_file(pattern(300)), USB_INT_SUCCESS);
    std::vector<std::vector<uint8_t>> entries = bus_.list_entries("GROW*");
    ASSERT_EQ(entries.size(), 1u);
    uint32_t listed = 0;
    for (int i = 3; i >= 0; --i) {
        listed = listed << 8 | entries[0][FAT_ENTRY_FILE_SIZE_AT + static_cast<size_t>(i)];
    }
    EXPECT_EQ(listed, 300u);
}

// --- erasing by name ---------------------------------------------------------------

struct EraseCase {
    const char* label;
    const char* name;
    uint8_t status;
    const char* removed; // the host entry that is gone afterwards ("" none)
};

class DriverEraseByName : public DriverFlowTest, public ::testing::WithParamInterface<EraseCase> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DriverFlowTest::SetUp());
        drive_.write("FILE.TXT", "file");
        drive_.write("lower.txt", "lower");
        drive_.write("SUB/INNER.TXT", "inner");
        drive_.mkdir("EMPTY");
        mount();
    }
};

TEST_P(DriverEraseByName, RemovesTheNamedEntryOnly) {
    const EraseCase& row = GetParam();
    std::set<std::string> expected = {"EMPTY", "FILE.TXT", "SUB", "SUB/INNER.TXT", "lower.txt"};
    expected.erase(row.removed);
    bus_.set_name(row.name);
    EXPECT_EQ(bus_.erase(), row.status);
    std::set<std::string> left;
    for (const auto& item : fs::recursive_directory_iterator(drive_.path())) {
        left.insert(fs::relative(item.path(), drive_.path()).string());
    }
    EXPECT_EQ(left, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DriverEraseByName,
    ::testing::Values(EraseCase{"File", "FILE.TXT", USB_INT_SUCCESS, "FILE.TXT"},
                      EraseCase{"ListedName", "LOWER.TXT", USB_INT_SUCCESS, "lower.txt"},
                      EraseCase{"Path", "/SUB/INNER.TXT", USB_INT_SUCCESS, "SUB/INNER.TXT"},
                      EraseCase{"EmptyDirectory", "EMPTY", USB_INT_SUCCESS, "EMPTY"},
                      EraseCase{"FullDirectory", "SUB", CMD_RET_ABORT, ""},
                      EraseCase{"Missing", "NONE.TXT", ERR_MISS_FILE, ""},
                      EraseCase{"Root", "/", ERR_MISS_FILE, ""},
                      EraseCase{"Outside", "../FILE.TXT", ERR_MISS_FILE, ""}),
    [](const ::testing::TestParamInfo<EraseCase>& info) { return std::string(info.param.label); });

// The vendor's library erases a file in a subdirectory by opening the path,
// then storing the file's name: the file goes, the directory stays. A close
// the chip refused in between changes nothing.
TEST_F(DriverFlowTest, EraseAfterOpeningTheDirectoryRemovesTheNamedFile) {
    drive_.write("SUB/INNER.TXT", "inner");
    drive_.write("SUB/OTHER.TXT", "other");
    mount();
    ASSERT_EQ(bus_.open("/SUB"), ERR_OPEN_DIR);
    EXPECT_NE(bus_.close_file(), USB_INT_SUCCESS);
    bus_.set_name("INNER.TXT");
    EXPECT_EQ(bus_.erase(), USB_INT_SUCCESS);
    EXPECT_EQ(names_in(drive_ / "SUB"), std::set<std::string>{"OTHER.TXT"});
    // The directory is still current.
    EXPECT_EQ(bus_.list("*"), std::vector<std::string>{"OTHER   TXT"});
}

// Without a name stored since the directory was entered, the erase still
// removes the directory itself.
TEST_F(DriverFlowTest, NameThenOpenTheDirectoryThenEraseRemovesTheDirectory) {
    drive_.mkdir("EMPTY");
    drive_.write("KEEP.TXT", "keep");
    mount();
    ASSERT_EQ(bus_.open("EMPTY"), ERR_OPEN_DIR);
    EXPECT_EQ(bus_.erase(), USB_INT_SUCCESS);
    EXPECT_EQ(names_in(drive_.path()), std::set<std::string>{"KEEP.TXT"});
    EXPECT_EQ(bus_.list("*"), std::vector<std::string>{"KEEP    TXT"});
}

// --- walking a tree ----------------------------------------------------------------

// A walker as drivers write it: list "*", skip names beginning with '.',
// open every file, recurse into every directory. It ends, and it reads every
// file once.
TEST_F(DriverFlowTest, ATreeWalkVisitsEveryFileOnce) {
    std::map<std::string, std::string> files = {
        {"README.TXT", "top"},       {"docs/guide.txt", "guide"},  {"Docs2/A/B/Deep.bin", "deep"},
        {"Docs2/A/note.md", "note"}, {"EMPTYDIR/.keep", "hidden"}, {".profile", "hidden"},
    };
    for (const auto& [name, content] : files) {
        drive_.write(name, content);
    }
    mount();
    std::multiset<std::string> visited;
    std::function<void(const std::vector<std::string>&, int)> walk =
        [&](const std::vector<std::string>& path, int depth) {
            ASSERT_LT(depth, WALK_DEPTH_LIMIT) << "the walk does not end";
            if (!path.empty()) {
                ASSERT_EQ(open_path(path), ERR_OPEN_DIR);
            }
            std::vector<std::vector<uint8_t>> entries =
                bus_.list_entries(path.empty() ? "/*" : "*");
            for (const std::vector<uint8_t>& entry : entries) {
                std::string name = name_of_entry(entry);
                ASSERT_FALSE(name.empty()) << "a nameless entry";
                if (name[0] == '.') {
                    continue;
                }
                std::vector<std::string> inner = path;
                inner.push_back(name);
                if (is_directory_entry(entry)) {
                    walk(inner, depth + 1);
                } else {
                    ASSERT_EQ(open_path(inner), USB_INT_SUCCESS) << name;
                    std::string joined;
                    for (const std::string& part : inner) {
                        joined += (joined.empty() ? "" : "/") + part;
                    }
                    visited.insert(joined + "=" + bus_.read_file());
                    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
                }
            }
        };
    walk({}, 0);
    EXPECT_EQ(visited,
              (std::multiset<std::string>{"README.TXT=top", "DOCS/GUIDE.TXT=guide",
                                          "DOCS2/A/B/DEEP.BIN=deep", "DOCS2/A/NOTE.MD=note"}));
}

// --- what the listing shows opens --------------------------------------------------

// Every listed name opens, a file with USB_INT_SUCCESS and a directory with
// ERR_OPEN_DIR; what the chip could not open is not listed at all.
TEST_F(DriverFlowTest, EveryListedNameOpens) {
    TempDir outside;
    outside.write("SECRET.TXT", "secret");
    drive_.write("UPPER.TXT", "upper");
    drive_.write("lower.txt", "lower");
    drive_.write("MiXed.Txt", "mixed");
    drive_.write("subdir/in.txt", "in");
    ASSERT_EQ(symlink("UPPER.TXT", (drive_ / "LINK.TXT").c_str()), 0);
    ASSERT_EQ(symlink("subdir", (drive_ / "DIRLINK").c_str()), 0);
    ASSERT_EQ(symlink((outside / "SECRET.TXT").c_str(), (drive_ / "OUT.TXT").c_str()), 0);
    ASSERT_EQ(symlink(outside.str().c_str(), (drive_ / "OUTDIR").c_str()), 0);
    ASSERT_EQ(symlink("missing", (drive_ / "DANGLING.TXT").c_str()), 0);
    ASSERT_EQ(mkfifo((drive_ / "PIPE").c_str(), 0600), 0);
    mount();
    std::set<std::string> listed;
    for (const std::vector<uint8_t>& entry : bus_.list_entries("/*")) {
        std::string name = name_of_entry(entry);
        listed.insert(name);
        uint8_t expected = is_directory_entry(entry) ? ERR_OPEN_DIR : USB_INT_SUCCESS;
        EXPECT_EQ(bus_.open("/" + name), expected) << name;
    }
    EXPECT_EQ(listed, (std::set<std::string>{"UPPER.TXT", "LOWER.TXT", "MIXED.TXT", "SUBDIR",
                                             "LINK.TXT", "DIRLINK"}));
}

// Host names in any case open under the name the listing shows; an exact
// match always wins.
struct CaseOpenCase {
    const char* name;
    uint8_t status;
    const char* content; // what the open file reads ("" for a directory)
};

class DriverListedNames : public DriverFlowTest,
                          public ::testing::WithParamInterface<CaseOpenCase> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DriverFlowTest::SetUp());
        drive_.write("lower.txt", "lower");
        drive_.write("MiXed.Txt", "mixed");
        drive_.write("dir/inner.txt", "inner");
        drive_.write("Dir2/s/d.txt", "deep");
        drive_.write("A.TXT", "upper a");
        drive_.write("a.txt", "lower a");
        mount();
    }
};

TEST_P(DriverListedNames, OpenUnderTheListedName) {
    const CaseOpenCase& row = GetParam();
    EXPECT_EQ(bus_.open(row.name), row.status) << row.name;
    if (row.status == USB_INT_SUCCESS) {
        EXPECT_EQ(bus_.read_file(), row.content);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, DriverListedNames,
                         ::testing::Values(CaseOpenCase{"LOWER.TXT", USB_INT_SUCCESS, "lower"},
                                           CaseOpenCase{"MIXED.TXT", USB_INT_SUCCESS, "mixed"},
                                           CaseOpenCase{"DIR", ERR_OPEN_DIR, ""},
                                           CaseOpenCase{"/DIR/INNER.TXT", USB_INT_SUCCESS, "inner"},
                                           CaseOpenCase{"/DIR2/S/D.TXT", USB_INT_SUCCESS, "deep"},
                                           CaseOpenCase{"A.TXT", USB_INT_SUCCESS, "upper a"},
                                           CaseOpenCase{"NONE.TXT", ERR_MISS_FILE, ""}),
                         [](const auto& info) { return spelled_name(info.param.name); });

TEST_F(DriverFlowTest, DirectoryComponentsMatchOneByOne) {
    drive_.write("dir/inner.txt", "inner");
    mount();
    ASSERT_EQ(open_path({"DIR", "INNER.TXT"}), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), "inner");
}

// Creating a name that an existing file lists under replaces that file; a
// directory listed under it refuses the create, as for the exact name.
TEST_F(DriverFlowTest, CreateOfAListedNameTruncatesThatFile) {
    drive_.write("lower.txt", "old content");
    drive_.mkdir("folder");
    drive_.mkdir("EXACT");
    mount();
    ASSERT_EQ(bus_.create("LOWER.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.write_file("new"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(read_host_file(drive_ / "lower.txt"), "new");
    uint8_t exact = bus_.create("EXACT");
    EXPECT_NE(exact, USB_INT_SUCCESS);
    EXPECT_EQ(bus_.create("FOLDER"), exact);
    EXPECT_EQ(names_in(drive_.path()), (std::set<std::string>{"EXACT", "folder", "lower.txt"}));
}

TEST_F(DriverFlowTest, DirCreateUsesTheListedEntry) {
    drive_.write("folder/old.txt", "old");
    drive_.write("file.txt", "file");
    mount();
    // An existing directory listed under the name is entered, not doubled.
    ASSERT_EQ(bus_.make_dir("FOLDER"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.create("NEW.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(names_in(drive_ / "folder"), (std::set<std::string>{"NEW.TXT", "old.txt"}));
    // A file listed under the name blocks it.
    EXPECT_EQ(bus_.make_dir("/FILE.TXT"), ERR_FOUND_NAME);
    EXPECT_EQ(names_in(drive_.path()), (std::set<std::string>{"file.txt", "folder"}));
}

// A directory-entry save onto a name that another entry lists under aborts.
TEST_F(DriverFlowTest, SavingANameAnotherEntryListsUnderAborts) {
    drive_.write("A.TXT", "first");
    drive_.write("lower.txt", "second");
    mount();
    ASSERT_EQ(bus_.open("A.TXT"), USB_INT_SUCCESS);
    bus_.cmd(CMD_DIR_INFO_READ);
    bus_.data(0xFF);
    ASSERT_EQ(bus_.status(), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.write_entry_bytes(0, "LOWER   TXT"), CMD_RET_SUCCESS);
    EXPECT_EQ(bus_.run(CMD_DIR_INFO_SAVE), CMD_RET_ABORT);
    EXPECT_EQ(names_in(drive_.path()), (std::set<std::string>{"A.TXT", "lower.txt"}));
    EXPECT_EQ(read_host_file(drive_ / "lower.txt"), "second");
}

// --- names no listing could show ---------------------------------------------------

class DriverUnlistableName : public DriverFlowTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(DriverUnlistableName, CreatesNothing) {
    mount();
    EXPECT_EQ(bus_.create(GetParam()), ERR_MISS_FILE);
    EXPECT_EQ(bus_.make_dir(GetParam()), ERR_MISS_FILE);
    EXPECT_TRUE(names_in(drive_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Names, DriverUnlistableName,
                         ::testing::Values("TOOLONGNAME.TX", "ABC.TEXT", "A,B.TXT", "A.B.C",
                                           ".HIDDEN", "NAME;1"),
                         [](const auto& info) { return spelled_name(info.param); });

// A leading '\' means the root, as '/' does.
TEST_F(DriverFlowTest, ALeadingBackslashMeansTheRoot) {
    drive_.write("TOP.TXT", "top");
    drive_.write("SUB/INNER.TXT", "inner");
    mount();
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    ASSERT_EQ(bus_.open("\\TOP.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), "top");
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.open("\\SUB"), ERR_OPEN_DIR);
}

// --- a new directory patched with a file left open ---------------------------------

// The vendor's library patches a new directory's entries with a locate to 52
// and a 2-byte write; a file the program left open must not take them.
TEST_F(DriverFlowTest, DirCreateClosesTheOpenFile) {
    mount();
    ASSERT_EQ(bus_.create("KEEP.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.write_file(pattern(100)), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.make_dir("/A"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.make_dir("B"), USB_INT_SUCCESS);
    EXPECT_NE(bus_.locate(52), USB_INT_SUCCESS);
    EXPECT_NE(bus_.write_file("\x01\x02"), USB_INT_SUCCESS);
    EXPECT_EQ(read_host_file(drive_ / "KEEP.TXT"), pattern(100));
    EXPECT_TRUE(fs::is_directory(drive_ / "A" / "B"));
    EXPECT_TRUE(names_in(drive_ / "A" / "B").empty());
}

} // namespace
