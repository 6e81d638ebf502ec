// Wildcard listing of host directories: which entries a pattern yields, the
// records they come as, and that stepping leaves the process alone.
#include "bridge/dos.h"
#include "bridge/dos_internal.h"
#include "tests/support/case_name.h"
#include "tests/support/fat_entry.h"
#include "tests/support/host_files.h"
#include "tests/support/host_times.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// More steps than any test directory has entries: a listing that runs past
// this never ends.
constexpr int STEP_LIMIT = 1000;
// Fill value for a record before a step writes it. A byte the step leaves alone then shows as 0xAA
// instead of as a zero that happens to be right or as a leftover of the record before.
constexpr uint8_t STALE = 0xAA;

// Gives the record as raw bytes, so that a test can check offsets and byte order without going
// through the field names. The pointer is valid only as long as `entry` itself.
const uint8_t* bytes_of(const FatDirInfo& entry) {
    return reinterpret_cast<const uint8_t*>(&entry);
}

// Holds one temporary directory with a lock on it. Handles made by start() and locks made by
// obtain() are remembered and given back in TearDown(), so a test must not finish or release those
// itself. A test that needs to do so calls the system functions directly.
class ExamineTest : public ::testing::Test {
  protected:
    // obtain() reports a missing lock with EXPECT, which does not end the test: on failure lock_
    // stays null and the body still runs.
    void SetUp() override { lock_ = obtain(dir_.path()); }
    void TearDown() override {
        // Handles go before the locks they were started with. The list may hold a null handle from
        // a failed start, which the finish call has to accept.
        for (_DOS_DIR* handle : handles_) {
            system_finish_examine_directory(&context_, handle);
        }
        for (char* lock : locks_) {
            system_release_directory_lock(&context_, lock);
        }
    }

    char* obtain(const fs::path& directory) {
        char* lock = system_obtain_directory_lock(&context_, directory.c_str(), nullptr);
        EXPECT_NE(lock, nullptr) << directory;
        if (lock != nullptr) {
            locks_.push_back(lock);
        }
        return lock;
    }
    // Expects a handle even when the listing cannot yield anything: a null lock, a null name and a
    // missing directory all still give one, and the failure shows later as a first step that
    // returns 0.
    _DOS_DIR* start(const char* name, const char* lock) {
        _DOS_DIR* handle = system_start_examine_directory(&context_, lock, name);
        EXPECT_NE(handle, nullptr);
        handles_.push_back(handle);
        return handle;
    }
    // Every record a listing of the test directory yields, stepped with `step_lock`.
    std::vector<FatDirInfo> list(const char* name, const char* step_lock) {
        // The listing is started on lock_ whatever `step_lock` is. Names therefore come from the
        // test directory, while the fields of a record come from the directory the step is told to
        // look in.
        _DOS_DIR* handle = start(name, lock_);
        std::vector<FatDirInfo> records;
        FatDirInfo entry;
        for (int step = 0; step < STEP_LIMIT; ++step) {
            // Refilled before each step, since the same variable receives all the records and
            // would otherwise carry the fields of the last one into the next.
            memset(&entry, STALE, sizeof entry);
            if (system_go_examine_directory(&context_, step_lock, handle, &entry) == 0) {
                return records;
            }
            records.push_back(entry);
        }
        // Reached after 1000 records without an end. The failure is recorded and the records are
        // returned, so that the caller's comparison still runs.
        ADD_FAILURE() << "the listing did not end";
        return records;
    }
    std::vector<FatDirInfo> list(const char* name) { return list(name, lock_); }
    // Drops the order, which a host directory does not promise, but keeps repeats: an entry listed
    // twice, or two host names with the same short name, gives two elements where a plain set
    // would hide one.
    std::multiset<std::string> names_listed(const char* name) {
        std::multiset<std::string> names;
        for (const FatDirInfo& entry : list(name)) {
            names.insert(short_name(entry));
        }
        return names;
    }
    // The one record that lists `short`.
    FatDirInfo only(const char* name, const std::string& expected_name) {
        // Checks with EXPECT because ASSERT needs a function that returns nothing. With no record
        // at all the caller gets a zeroed one, so its own checks read defined values after the
        // count has already failed.
        std::vector<FatDirInfo> records = list(name);
        EXPECT_EQ(records.size(), 1u) << name;
        FatDirInfo entry{};
        if (!records.empty()) {
            entry = records.front();
            EXPECT_EQ(short_name(entry), expected_name);
        }
        return entry;
    }

    TempDir dir_;
    // Zeroed and used as it is, without system_init_context(). The pointer in lock_ below is also
    // in locks_, which is what releases it.
    DOS_CONTEXT context_{};
    char* lock_ = nullptr;

  private:
    std::vector<_DOS_DIR*> handles_;
    std::vector<char*> locks_;
};

// --- which entries a pattern yields ---------------------------------------------------

const std::multiset<std::string> EVERY_ENTRY = {
    "README  TXT", "ABC     TXT", "ABD     DOC", "AB         ", "AB      C  ",
    "ABX     TXT", "ABC     TZZ", "X       TXT", "ABDIR      ",
};
// Seven of the nine entries above; README.TXT and X.TXT are missing. The names are in record form:
// eight characters of base and three of extension, padded with blanks, without a dot, so "AB.C" is
// "AB", six blanks, "C" and two blanks.
const std::multiset<std::string> BEGINS_WITH_AB = {
    "ABC     TXT", "ABD     DOC", "AB         ", "AB      C  ",
    "ABX     TXT", "ABC     TZZ", "ABDIR      ",
};

struct PatternCase {
    const char* requested;
    std::multiset<std::string> yielded;
};

// Copies the two sets above when the program starts, so it has to stay below them: objects in one
// source file are built in the order they are defined. "AB*.TXT" yields ABD.DOC because the
// asterisk fills all places after "AB", while "AB.*" pads the base with blanks first and so leaves
// out ABC.TXT.
const PatternCase PATTERN_CASES[] = {
    {"*", EVERY_ENTRY},
    {"*.*", EVERY_ENTRY},
    // Everything after the first asterisk matches anything, the extension too.
    {"*.TXT", EVERY_ENTRY},
    {"*X", EVERY_ENTRY},
    {"AB*.TXT", BEGINS_WITH_AB},
    {"ab*", BEGINS_WITH_AB},
    {"A*B.C", BEGINS_WITH_AB},
    {"AB.*", {"AB         ", "AB      C  "}},
    {"ABC.T*", {"ABC     TXT", "ABC     TZZ"}},
    {"readme.txt", {"README  TXT"}},
    {"README.TXT", {"README  TXT"}},
    {"x.TxT", {"X       TXT"}},
    {"ABDIR", {"ABDIR      "}},
    {"NONE.TXT", {}},
    // Names that do not convert give an empty pattern.
    {"A?B.TXT", {}},
    {"/ABC.TXT", {}},
    {"TOOLONGNAME.TXT", {}},
    {"*.TAR.GZ", {}},
};

class ExaminePattern : public ExamineTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(ExaminePattern, YieldsTheMatchingEntries) {
    // Host names in both cases, since the expected records are in capitals whichever way the file
    // is spelled. With the directory made below they make up the nine entries of the full set.
    for (const char* name :
         {"readme.txt", "ABC.TXT", "ABD.DOC", "AB", "AB.C", "ABX.TXT", "abc.tzz", "x.txt"}) {
        dir_.write(name, "x");
    }
    // Two names that do not fit eight plus three characters. They are in no expected set, so even
    // "*" has to pass over them.
    dir_.write("TOOLONGNAME.TXT", "x");
    dir_.write("A.TAR.GZ", "x");
    dir_.mkdir("ABDIR");
    // A file one level down. It is in no expected set either, which shows that a listing stays in
    // its own directory.
    dir_.write("ABDIR/INNER.TXT", "x");
    EXPECT_EQ(names_listed(GetParam().requested), GetParam().yielded) << GetParam().requested;
}

// The pattern itself becomes the name of the test. Names within a suite must differ, so two rows
// may not ask for the same pattern.
INSTANTIATE_TEST_SUITE_P(Patterns, ExaminePattern, ::testing::ValuesIn(PATTERN_CASES),
                         [](const auto& info) { return spelled_name(info.param.requested); });

TEST_F(ExamineTest, NamesDifferingInCaseAreAllYielded) {
    // The three files share one short name, so the records cannot be told apart by it. Lengths of
    // 1, 2 and 3 bytes show that each host file was listed once, and not one of them three times.
    const std::map<std::string, std::string> files = {
        {"readme.txt", "a"}, {"README.TXT", "bb"}, {"ReadMe.Txt", "ccc"}};
    for (const auto& [name, content] : files) {
        dir_.write(name, content);
    }
    std::multiset<uint32_t> sizes;
    for (const FatDirInfo& entry : list("readme.txt")) {
        EXPECT_EQ(short_name(entry), "README  TXT");
        sizes.insert(fat_get32(entry.DIR_FileSize));
    }
    EXPECT_EQ(sizes, (std::multiset<uint32_t>{1, 2, 3}));
}

TEST_F(ExamineTest, NamesThatDoNotConvertAreNeverYielded) {
    // Each name breaks the 8.3 form in its own way: "LONGBASE9" has nine characters before the
    // dot, "ABC.TXTX" four after it, "file.tar.gz" two dots, ".profile" nothing before the dot,
    // and others hold a blank, a comma, a question mark or bytes outside ASCII.
    for (const char* name :
         {"TOOLONGNAME.TXT", "LONGBASE9", "file.tar.gz", ".profile", "caf\xC3\xA9.txt", "\x80.TXT",
          "a,b", "what?", "ABC.TXTX", "MY FILE.TXT", " "}) {
        dir_.write(name, "x");
    }
    // One name that does convert, so that the result also shows the listing goes on past the
    // refused entries instead of ending at the first.
    dir_.write("OK.TXT", "x");
    EXPECT_EQ(names_listed("*"), (std::multiset<std::string>{"OK      TXT"}));
}

// Neither "." nor ".." is listed: a FAT root has no such entries, and a
// program that walks a tree would recurse into "." for ever.
TEST_F(ExamineTest, NeitherOwnEntryNorParentIsListed) {
    // Host directory streams give "." and ".." like other entries, and "*" matches anything, so
    // they would turn up here if they were not left out. Asking for them by name has to give
    // nothing as well.
    dir_.write("FILE.TXT", "x");
    EXPECT_EQ(names_listed("*"), (std::multiset<std::string>{"FILE    TXT"}));
    EXPECT_TRUE(names_listed(".").empty());
    EXPECT_TRUE(names_listed("..").empty());
}

// --- the records ----------------------------------------------------------------------

TEST_F(ExamineTest, RecordBytesAreLittleEndianAtTheirOffsets) {
    // The expected time bytes below are constants, so the zone in which stamps are converted must
    // be fixed, not the machine's own.
    ScopedTimeZone zone(TEST_ZONE);
    fs::path path = dir_.write("SIZE.BIN", "");
    // Sparse: the size only needs four distinct bytes.
    ASSERT_EQ(truncate(path.c_str(), 0x01020304), 0);
    // Comes after the truncate, which moves the modification time to now. Setting the times in
    // turn moves the status-change time, so the status is read last.
    set_host_times(path, local_stamp(2023, 7, 4, 9, 15, 0), local_stamp(2024, 3, 15, 14, 30, 46));
    struct stat status = host_status(path);
    // The host sets the status-change time itself and a test cannot choose it. These two values
    // are therefore computed from the file's status instead of being written as constants.
    uint16_t created_time = dos_fat_time(status.st_ctim.tv_sec);
    uint16_t created_date = dos_fat_date(status.st_ctim.tv_sec);

    FatDirInfo entry = only("SIZE.BIN", "SIZE    BIN");
    const uint8_t* raw = bytes_of(entry);
    // The name field is 11 bytes with no NUL after it, so the length has to be given.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw), 11), "SIZE    BIN");
    // Low byte first. The access date is (2023 - 1980) * 512 + 7 * 32 + 4 = 0x56E4, stored as E4
    // 56. The write time is 14 * 2048 + 30 * 32 + 46 / 2 = 0x73D7, the write date 44 * 512 + 3 *
    // 32 + 15 = 0x586F. The size 0x01020304 ends the record as 04 03 02 01.
    const std::vector<std::pair<size_t, uint8_t>> expected = {
        {11, 0x00}, // DIR_Attr: a writable file
        {12, 0x00},
        {13, 0x00},
        {14, static_cast<uint8_t>(created_time)},
        {15, static_cast<uint8_t>(created_time >> 8)},
        {16, static_cast<uint8_t>(created_date)},
        {17, static_cast<uint8_t>(created_date >> 8)},
        {18, 0xE4}, // 4 July 2023
        {19, 0x56},
        {20, 0x00},
        {21, 0x00},
        {22, 0xD7}, // 14:30:46
        {23, 0x73},
        {24, 0x6F}, // 15 March 2024
        {25, 0x58},
        {26, 0x00},
        {27, 0x00},
        {28, 0x04},
        {29, 0x03},
        {30, 0x02},
        {31, 0x01},
    };
    for (const auto& [offset, value] : expected) {
        EXPECT_EQ(raw[offset], value) << "offset " << offset;
    }
}

struct TimeCase {
    const char* what;
    time_t accessed;
    time_t modified;
    uint16_t access_date;
    uint16_t write_time;
    uint16_t write_date;
};

// A worked row: 15 June 1975 is 5 years before 1980, and -5 in 7 bits is 123, so the date is 123 *
// 512 + 6 * 32 + 15 = 0xF6CF. In the last row stamp 1 is 03:00:01 in the test zone; seconds are
// halved, so the odd one is lost and 3 * 2048 = 0x1800 remains.
const TimeCase TIME_CASES[] = {
    {"both 0", 0, 0, 0, 0, 0},
    {"access 0", 0, local_stamp(2024, 3, 15, 14, 30, 46), 0, 0x73D7, 0x586F},
    // Before 1980 the 7-bit year field wraps: 1975 shows as 2103, 1970 as 2098.
    {"before 1980", local_stamp(1970, 1, 2, 0, 0, 0), local_stamp(1975, 6, 15, 12, 34, 56), 0xEC22,
     0x645C, 0xF6CF},
    // One second after 0 is converted like any other stamp.
    {"just after 0", 1, 1, 0xEC21, 0x1800, 0xEC21},
};

class ExamineTimes : public ExamineTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(ExamineTimes, ZeroStaysZeroAndOthersConvert) {
    ScopedTimeZone zone(TEST_ZONE);
    const TimeCase& row = GetParam();
    fs::path path = dir_.write("STAMP.TXT", "x");
    // Set after the write, which would otherwise replace the modification time. The access and
    // modification stamps are independent: the "access 0" row has one zero and one real stamp.
    set_host_times(path, row.accessed, row.modified);
    FatDirInfo entry = only("STAMP.TXT", "STAMP   TXT");
    EXPECT_EQ(fat_get16(entry.DIR_LstAccDate), row.access_date) << row.what;
    EXPECT_EQ(fat_get16(entry.DIR_WrtTime), row.write_time) << row.what;
    EXPECT_EQ(fat_get16(entry.DIR_WrtDate), row.write_date) << row.what;
    // The status-change time is now, and converted the same way.
    struct stat status = host_status(path);
    EXPECT_EQ(fat_get16(entry.DIR_CrtTime), dos_fat_time(status.st_ctim.tv_sec));
    EXPECT_EQ(fat_get16(entry.DIR_CrtDate), dos_fat_date(status.st_ctim.tv_sec));
    EXPECT_EQ(entry.DIR_CrtTimeTenth, 0);
}

INSTANTIATE_TEST_SUITE_P(Stamps, ExamineTimes, ::testing::ValuesIn(TIME_CASES),
                         [](const auto& info) { return words_name(info.param.what); });

// A stamp of 0 lists as 0 however many other stamps the listing has converted
// before it.
TEST_F(ExamineTest, ZeroListsAsZeroAfterOtherStamps) {
    ScopedTimeZone zone(TEST_ZONE);
    // Lists five files with real stamps first, one listing each, so that a converted value kept
    // from an earlier call would show up in the zero file below. The record that only() returns is
    // not needed; its checks on count and name are enough.
    for (int day = 1; day <= 5; ++day) {
        std::string name = "DAY" + std::to_string(day) + ".TXT";
        fs::path path = dir_.write(name, "x");
        time_t stamp = local_stamp(2024, 3, day, 12, 0, 0);
        set_host_times(path, stamp, stamp);
        only(name.c_str(), "DAY" + std::to_string(day) + "    TXT");
    }
    fs::path path = dir_.write("ZERO.TXT", "x");
    set_host_times(path, 0, 0);
    FatDirInfo entry = only("ZERO.TXT", "ZERO    TXT");
    EXPECT_EQ(fat_get16(entry.DIR_LstAccDate), 0);
    EXPECT_EQ(fat_get16(entry.DIR_WrtTime), 0);
    EXPECT_EQ(fat_get16(entry.DIR_WrtDate), 0);
}

struct AttributeCase {
    bool directory;
    mode_t mode;
    uint8_t attributes;
};

// Only the owner's write bit and the file type count; the bit reads even for
// root, who could write regardless.
constexpr AttributeCase ATTRIBUTE_CASES[] = {
    {false, 0644, 0x00},
    {false, 0444, ATTR_READ_ONLY},
    {false, 0577, ATTR_READ_ONLY},
    {false, 0200, 0x00},
    {true, 0755, ATTR_DIRECTORY},
    {true, 0555, ATTR_DIRECTORY | ATTR_READ_ONLY},
    {true, 0000, ATTR_DIRECTORY | ATTR_READ_ONLY},
};

// "File0644", "Directory0555".
std::string mode_name(const AttributeCase& row) {
    // Four octal digits and the NUL fit with room to spare. The leading zeros keep the names of
    // one width, such as "Directory0000".
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(row.mode));
    return (row.directory ? "Directory" : "File") + std::string(mode);
}

class ExamineAttributes : public ExamineTest,
                          public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(ExamineAttributes, FollowTypeAndOwnerWrite) {
    const AttributeCase& row = GetParam();
    fs::path path = row.directory ? dir_.mkdir("ITEM") : dir_.write("ITEM", "abc");
    // The mode is set by chmod after the entry exists, because the process's mask would change a
    // mode given at creation, and because the content has to be written before the write bit goes.
    ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
    FatDirInfo entry = only("ITEM", "ITEM       ");
    EXPECT_EQ(entry.DIR_Attr, row.attributes);
    EXPECT_EQ(entry.DIR_NTRes, 0);
    // A directory shows its host size, not 0.
    EXPECT_EQ(fat_get32(entry.DIR_FileSize), static_cast<uint32_t>(host_status(path).st_size));
    EXPECT_EQ(fat_get16(entry.DIR_FstClusHI), 0);
    EXPECT_EQ(fat_get16(entry.DIR_FstClusLO), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ExamineAttributes, ::testing::ValuesIn(ATTRIBUTE_CASES),
                         [](const auto& info) { return mode_name(info.param); });

// Entries the chip could not open are not listed: a link that points
// nowhere, a FIFO, a socket.
TEST_F(ExamineTest, EntriesThatCannotBeOpenedAreNotYielded) {
    ASSERT_EQ(symlink("missing-target", (dir_ / "LINK.TXT").c_str()), 0);
    ASSERT_EQ(mkfifo((dir_ / "PIPE").c_str(), 0600), 0);
    // Binding a local socket to a path creates the entry in the directory, and closing the
    // descriptor leaves it there. The path must fit the short sun_path field with its NUL, which
    // is checked before the copy.
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string sock_path = (dir_ / "SOCK").string();
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(sock);
    dir_.write("FILE.TXT", "x");
    EXPECT_EQ(names_listed("*"), (std::multiset<std::string>{"FILE    TXT"}));
}

// A link to a file lists as the file it points to.
TEST_F(ExamineTest, LinkToFileListsItsTarget) {
    // Five bytes, while the link's own size would be 10, the length of the text "target.bin". The
    // size in the record therefore tells which of the two was looked at.
    dir_.write("target.bin", "12345");
    ASSERT_EQ(symlink("target.bin", (dir_ / "LINK.BIN").c_str()), 0);
    FatDirInfo entry = only("LINK.BIN", "LINK    BIN");
    EXPECT_EQ(fat_get32(entry.DIR_FileSize), 5u);
    EXPECT_EQ(entry.DIR_Attr, 0x00);
}

// Entries removed after the stream has read them are not yielded: there is
// nothing left to open, and their fields would be made up.
TEST_F(ExamineTest, VanishedEntriesAreNotYielded) {
    const std::vector<std::string> names = {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"};
    for (const std::string& name : names) {
        dir_.write(name, "content");
    }
    _DOS_DIR* handle = start("*.TXT", lock_);
    FatDirInfo entry;
    // The first step makes the stream read from the host. It may then hold the names of the other
    // four files, which are removed below before the listing goes on.
    ASSERT_EQ(system_go_examine_directory(&context_, lock_, handle, &entry), 1);
    for (const std::string& name : names) {
        fs::remove(dir_ / name);
    }
    int yielded = 0;
    while (yielded < STEP_LIMIT && system_go_examine_directory(&context_, lock_, handle, &entry)) {
        ++yielded;
    }
    EXPECT_EQ(yielded, 0);
}

// --- stepping -------------------------------------------------------------------------

TEST_F(ExamineTest, StepAfterTheEndReturnsZeroAgain) {
    dir_.write("ONE.TXT", "x");
    _DOS_DIR* handle = start("ONE.TXT", lock_);
    FatDirInfo entry;
    ASSERT_EQ(system_go_examine_directory(&context_, lock_, handle, &entry), 1);
    // The handle's last_entry is set while a record has just been yielded and null once the end
    // was met. The loop repeats the step to show that the end is a lasting state.
    EXPECT_NE(handle->last_entry, nullptr);
    for (int again = 0; again < 3; ++again) {
        EXPECT_EQ(system_go_examine_directory(&context_, lock_, handle, &entry), 0);
        EXPECT_EQ(handle->last_entry, nullptr);
    }
}

TEST_F(ExamineTest, StepOnNullHandleReturnsZero) {
    std::string before = current_directory();
    FatDirInfo entry;
    EXPECT_EQ(system_go_examine_directory(&context_, lock_, nullptr, &entry), 0);
    EXPECT_EQ(system_go_examine_directory(&context_, nullptr, nullptr, &entry), 0);
    EXPECT_EQ(current_directory(), before);
}

TEST_F(ExamineTest, StepWithoutRecordReturnsZero) {
    dir_.write("ONE.TXT", "x");
    _DOS_DIR* handle = start("*", lock_);
    EXPECT_EQ(system_go_examine_directory(&context_, lock_, handle, nullptr), 0);
}

TEST_F(ExamineTest, MissingDirectoryListsNothing) {
    // A lock is used here as plain path text, so a path that was never locked can stand in for
    // one. The start still gives a handle, but without a stream.
    _DOS_DIR* handle = start("*", (dir_ / "gone").c_str());
    EXPECT_EQ(handle->stream, nullptr);
    FatDirInfo entry;
    EXPECT_EQ(system_go_examine_directory(&context_, lock_, handle, &entry), 0);
}

TEST_F(ExamineTest, NullLockOrNameListsNothing) {
    dir_.write("ONE.TXT", "x");
    FatDirInfo entry;
    // Both starts give a handle. Without a name the pattern is the empty string, which matches no
    // entry although the directory holds one.
    _DOS_DIR* without_lock = start("*", nullptr);
    EXPECT_EQ(system_go_examine_directory(&context_, lock_, without_lock, &entry), 0);
    _DOS_DIR* without_name = start(nullptr, lock_);
    EXPECT_EQ(without_name->pattern[0], '\0');
    EXPECT_EQ(system_go_examine_directory(&context_, lock_, without_name, &entry), 0);
}

TEST_F(ExamineTest, PatternIsExpandedAtTheStart) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"*", "???????????"},          {"*.*", "???????????"},  {"*.TXT", "???????????"},
        {"AB*.TXT", "AB?????????"},    {"AB.*", "AB      ???"}, {"ABC.T*", "ABC     T??"},
        {"readme.txt", "README  TXT"}, {"A?B.TXT", ""},         {"/X", ""},
    };
    for (const auto& [requested, pattern] : cases) {
        _DOS_DIR* handle = start(requested, lock_);
        EXPECT_EQ(std::string(handle->pattern), pattern) << requested;
    }
}

// The entry is looked up in the directory of the lock the step is given: the
// listed one (by an equal lock, not the same pointer), another one, or the
// working directory without a lock.
TEST_F(ExamineTest, StepLooksEntriesUpUnderItsLock) {
    TempDir other;
    dir_.write("DATA.BIN", "1");
    other.write("DATA.BIN", "55555");
    char* equal_lock = obtain(dir_.path());
    char* other_lock = obtain(other.path());
    // Same text at another address, so the check below can tell a comparison of texts from one of
    // pointers.
    ASSERT_NE(equal_lock, lock_);

    // The size marks the directory the entry was looked up in: 1 byte in the test directory, 5 in
    // the other. The name comes from the test directory in all calls.
    auto size_under = [this](const char* step_lock) {
        std::vector<FatDirInfo> records = list("DATA.BIN", step_lock);
        EXPECT_EQ(records.size(), 1u);
        return records.empty() ? 0u : fat_get32(records[0].DIR_FileSize);
    };
    EXPECT_EQ(size_under(lock_), 1u);
    EXPECT_EQ(size_under(equal_lock), 1u);
    EXPECT_EQ(size_under(other_lock), 5u);
    {
        ScopedWorkingDirectory inside(other.path());
        EXPECT_EQ(size_under(nullptr), 5u);
        EXPECT_EQ(current_directory(), other.str());
    }
    {
        ScopedWorkingDirectory inside(dir_.path());
        EXPECT_EQ(size_under(nullptr), 1u);
    }
}

// A lock released mid-listing and one of another directory made in its
// place (where the allocator hands out the same address, as it mostly does
// for a string of the same length) is that other directory for the next
// step, even though the step was handed the same pointer before.
TEST_F(ExamineTest, StepFollowsALockMadeAgainMidListing) {
    TempDir other;
    // Equal lengths make it likely that the new lock gets the released one's address. The test
    // holds either way; the address only decides how sharp it is.
    ASSERT_EQ(other.str().size(), dir_.str().size());
    for (const char* name : {"A.BIN", "B.BIN", "C.BIN"}) {
        dir_.write(name, "1");
        other.write(name, "55555");
    }
    _DOS_DIR* handle = start("*", lock_);
    // Taken directly and not through obtain(), because the test releases it halfway and TearDown()
    // would release it a second time.
    char* step_lock = system_obtain_directory_lock(&context_, dir_.path().c_str(), nullptr);
    ASSERT_NE(step_lock, nullptr);
    FatDirInfo entry;
    ASSERT_EQ(system_go_examine_directory(&context_, step_lock, handle, &entry), 1);
    EXPECT_EQ(fat_get32(entry.DIR_FileSize), 1u);
    ASSERT_EQ(system_go_examine_directory(&context_, step_lock, handle, &entry), 1);
    EXPECT_EQ(fat_get32(entry.DIR_FileSize), 1u);

    system_release_directory_lock(&context_, step_lock);
    char* other_lock = obtain(other.path());
    // The third of three entries. Its size is 5 if the step used the new lock's text, and 1 if it
    // went by what it had found out for the earlier lock.
    ASSERT_EQ(system_go_examine_directory(&context_, other_lock, handle, &entry), 1);
    EXPECT_EQ(fat_get32(entry.DIR_FileSize), 5u)
        << (other_lock == step_lock ? "at the released lock's address" : "at a new address");
    EXPECT_EQ(system_go_examine_directory(&context_, other_lock, handle, &entry), 0);
}

TEST_F(ExamineTest, StepsLeaveTheWorkingDirectoryAlone) {
    dir_.write("A.TXT", "x");
    dir_.write("B.TXT", "y");
    std::string before = current_directory();
    _DOS_DIR* handle = start("*", lock_);
    FatDirInfo entry;
    int yielded = 0;
    while (yielded < STEP_LIMIT && system_go_examine_directory(&context_, lock_, handle, &entry)) {
        ++yielded;
        // Checked after each step and not just at the end, where a change that a later step had
        // undone would no longer show.
        EXPECT_EQ(current_directory(), before);
    }
    EXPECT_EQ(yielded, 2);
    EXPECT_EQ(current_directory(), before);
}

// A working directory that no longer exists does not disturb a listing with a
// lock: nothing is resolved against it.
TEST_F(ExamineTest, ListingWorksWhileTheWorkingDirectoryIsGone) {
    dir_.write("DATA.BIN", "123");
    TempDir doomed;
    fs::path gone = doomed / "gone";
    fs::create_directory(gone);
    // The process enters the directory and then removes it, which Linux allows; from there on a
    // relative name leads nowhere. Sizes of 3 and 4 bytes show that both lookups still reach the
    // directory of their lock.
    ScopedWorkingDirectory inside(gone);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    TempDir other;
    other.write("DATA.BIN", "4444");
    char* other_lock = obtain(other.path());

    std::vector<FatDirInfo> listed = list("DATA.BIN", lock_);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(fat_get32(listed[0].DIR_FileSize), 3u);
    std::vector<FatDirInfo> elsewhere = list("DATA.BIN", other_lock);
    ASSERT_EQ(elsewhere.size(), 1u);
    EXPECT_EQ(fat_get32(elsewhere[0].DIR_FileSize), 4u);
}

TEST_F(ExamineTest, FinishReleasesTheStream) {
    dir_.write("A.TXT", "x");
    size_t before = open_descriptor_count();
    // Started directly, since the test finishes the handle itself and TearDown() must not do it
    // again. The open stream accounts for the one extra descriptor, and the count has to fall back
    // once the handle is finished.
    _DOS_DIR* handle = system_start_examine_directory(&context_, lock_, "*");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(open_descriptor_count(), before + 1);
    FatDirInfo entry;
    EXPECT_EQ(system_go_examine_directory(&context_, lock_, handle, &entry), 1);
    system_finish_examine_directory(&context_, handle);
    EXPECT_EQ(open_descriptor_count(), before);
    system_finish_examine_directory(&context_, nullptr);
}

} // namespace
