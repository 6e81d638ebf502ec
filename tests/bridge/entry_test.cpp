// Directory entries of single host objects: the entry read from host metadata
// and a rewritten entry applied back to the host.
#include "bridge/dos.h"
#include "bridge/dos_host.h"
#include "bridge/dos_internal.h"
#include "tests/support/child_exit.h"
#include "tests/support/fat_entry.h"
#include "tests/support/host_files.h"
#include "tests/support/host_times.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Owner id that the last test gives to a directory and then switches to, so that permission checks
// apply to it as they do not to root.
constexpr uid_t NOBODY = 65534;
// The twelve permission bits, with setuid, setgid and sticky. Masking st_mode with it drops the
// file type, so that a result compares directly with a chmod value.
constexpr mode_t ALL_MODE_BITS = 07777;

// `name` is the raw field: eleven characters, blank-padded, without a dot or a terminator, so "DST
// TXT" stands for DST.TXT. A wrong length records a fatal failure but returns only from this
// helper; the calling test runs on with the old name in the entry.
void set_short_name(FatDirInfo& entry, std::string_view name) {
    ASSERT_EQ(name.size(), sizeof entry.DIR_Name);
    memcpy(entry.DIR_Name, name.data(), name.size());
}

// Gives each test its own directory and context, and collects the handles and locks the test
// obtains. TearDown gives them back while dir_ and context_ still exist, since members are
// destroyed only after it has run.
class EntryTest : public ::testing::Test {
  protected:
    // Runs after a failed ASSERT too, so an early return leaks nothing. A test must not close a
    // collected handle or release a collected lock itself, because it would then be given back
    // twice.
    void TearDown() override {
        for (_DOS_FILE* file : files_) {
            system_file_close(&context_, file);
        }
        for (char* lock : locks_) {
            system_release_directory_lock(&context_, lock);
        }
    }

    // Opens `name` relative to the test's directory. A null result is passed on but not collected,
    // so the caller has to assert on it before use.
    _DOS_FILE* open(const std::string& name) {
        _DOS_FILE* file = system_file_open_existing(&context_, name.c_str(), dir_.str().c_str());
        if (file != nullptr) {
            files_.push_back(file);
        }
        return file;
    }
    // Like open, for a directory: the lock is collected only when it was granted, and null goes
    // back to the caller.
    char* lock(const std::string& name) {
        char* held = system_obtain_directory_lock(&context_, name.c_str(), dir_.str().c_str());
        if (held != nullptr) {
            locks_.push_back(held);
        }
        return held;
    }
    // Keeps a lock the layer handed out so that it is released at the end.
    char* keep(char* held) {
        // Null is accepted, so a test can hand over a result before asserting that it is there.
        if (held != nullptr) {
            locks_.push_back(held);
        }
        return held;
    }

    TempDir dir_;
    DOS_CONTEXT context_{};

  private:
    std::vector<_DOS_FILE*> files_;
    std::vector<char*> locks_;
};

// --- attributes, both ways ----------------------------------------------------------

enum class Way { read, save };
enum class Kind { file, directory };

// FAT's attribute bits of DIR_Attr, by the standard's names and numbers: the
// one place that holds fat_values.h to the FAT standard.
struct FatAttribute {
    // `bit` is the constant from the header, `number` the literal it has to equal. Writing the
    // number out is what makes the comparison mean something.
    uint8_t bit;
    uint8_t number;
    const char* name;
};

constexpr FatAttribute FAT_ATTRIBUTES[] = {
    {ATTR_READ_ONLY, 0x01, "ATTR_READ_ONLY"}, {ATTR_HIDDEN, 0x02, "ATTR_HIDDEN"},
    {ATTR_SYSTEM, 0x04, "ATTR_SYSTEM"},       {ATTR_VOLUME_ID, 0x08, "ATTR_VOLUME_ID"},
    {ATTR_DIRECTORY, 0x10, "ATTR_DIRECTORY"}, {ATTR_ARCHIVE, 0x20, "ATTR_ARCHIVE"},
};

TEST(FatAttributes, AreTheStandardsBits) {
    for (const FatAttribute& attribute : FAT_ATTRIBUTES) {
        EXPECT_EQ(attribute.bit, attribute.number) << attribute.name;
    }
}

// read: a host object with `mode` reads as `attributes`.
// save: saving `attributes` leaves the host object with `mode`.
struct AttributeCase {
    // Selects how the other fields are used: for read, `mode` is set up and `attributes` expected;
    // for save, it is the other way round.
    Way way;
    Kind kind;
    mode_t mode;
    uint8_t attributes;
};

// The rows follow from four permission bits: no owner write is READ_ONLY, no group read is HIDDEN,
// no group write is ARCHIVE, and group execute is SYSTEM. Mode 0644 lacks only group write, so it
// reads as ARCHIVE. A save starts from 0660, applies the same rules and leaves others no rights:
// all four attributes together (0x27) give 0410. DIRECTORY and VOLUME_ID do not affect the saved
// mode.
constexpr AttributeCase ATTRIBUTE_CASES[] = {
    {Way::read, Kind::file, 0644, ATTR_ARCHIVE},
    {Way::read, Kind::directory, 0755, ATTR_DIRECTORY | ATTR_ARCHIVE | ATTR_SYSTEM},
    {Way::read, Kind::file, 0444, ATTR_READ_ONLY | ATTR_ARCHIVE},
    {Way::read, Kind::file, 0600, ATTR_HIDDEN | ATTR_ARCHIVE},
    {Way::read, Kind::file, 0670, ATTR_SYSTEM},
    {Way::read, Kind::directory, 0500,
     ATTR_DIRECTORY | ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_ARCHIVE},
    {Way::save, Kind::file, 0660, 0x00},
    {Way::save, Kind::file, 0460, ATTR_READ_ONLY},
    {Way::save, Kind::file, 0410, ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE},
    {Way::save, Kind::file, 0640, ATTR_ARCHIVE},
    {Way::save, Kind::file, 0620, ATTR_HIDDEN},
    {Way::save, Kind::file, 0670, ATTR_SYSTEM},
    {Way::save, Kind::file, 0660, ATTR_DIRECTORY | ATTR_VOLUME_ID},
    // A directory keeps the owner's search right.
    {Way::save, Kind::directory, 0760, 0x00},
    {Way::save, Kind::directory, 0560, ATTR_READ_ONLY},
    {Way::save, Kind::directory, 0510, ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE},
    {Way::save, Kind::directory, 0740, ATTR_DIRECTORY | ATTR_ARCHIVE},
};

// Joins the fixture with the table, so each row runs as a test of its own in a fresh directory.
class AttributeMapping : public EntryTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(AttributeMapping, MatchesTheTable) {
    const AttributeCase& row = GetParam();
    // Upper-case names: saving the entry back keeps the name.
    bool directory = row.kind == Kind::directory;
    fs::path path = directory ? dir_.mkdir("ITEMDIR") : dir_.write("ITEM.TXT", "x");
    // Every bit set first, so that a save shows which bits it clears.
    ASSERT_EQ(chmod(path.c_str(), row.way == Way::read ? row.mode : ALL_MODE_BITS), 0);

    FatDirInfo entry{};
    _DOS_FILE* file = nullptr;
    char* held = nullptr;
    if (directory) {
        // Save rows read the entry first as well, because the update needs a complete one: its
        // name and stamps have to be those of the object.
        held = lock("ITEMDIR");
        ASSERT_NE(held, nullptr);
        ASSERT_TRUE(system_directory_info_read(&context_, held, &entry));
    } else {
        file = open("ITEM.TXT");
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(system_file_info_read(&context_, file, &entry));
    }
    if (row.way == Way::read) {
        EXPECT_EQ(entry.DIR_Attr, row.attributes);
        return;
    }
    // Only the attribute byte changes. The name stays as read, so the save has no rename to do and
    // the mode is the one thing under test.
    entry.DIR_Attr = row.attributes;
    bool saved = directory ? system_directory_update(&context_, held, &entry)
                           : system_file_update(&context_, file, &entry);
    ASSERT_TRUE(saved);
    // The comparison includes setuid, setgid and sticky, which were set beforehand, so a save that
    // left any of them in place fails here.
    EXPECT_EQ(host_status(path).st_mode & ALL_MODE_BITS, row.mode);
    // The object is still the only entry, under its old name: the save neither renamed it nor left
    // a second file behind.
    EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{path.filename().string()});
}

// Builds names such as SaveFile_mode0410_attr27. Test names must be unique and hold only letters,
// digits and underscores. The attribute byte is needed for the first: two save rows for files
// share mode 0660 and differ only in attr00 and attr18.
std::string attribute_case_name(const ::testing::TestParamInfo<AttributeCase>& info) {
    char name[40];
    snprintf(name, sizeof name, "%s%s_mode%04o_attr%02X",
             info.param.way == Way::read ? "Read" : "Save",
             info.param.kind == Kind::file ? "File" : "Dir", static_cast<unsigned>(info.param.mode),
             info.param.attributes);
    return name;
}

INSTANTIATE_TEST_SUITE_P(BothWays, AttributeMapping, ::testing::ValuesIn(ATTRIBUTE_CASES),
                         attribute_case_name);

// --- times ----------------------------------------------------------------------------

TEST_F(EntryTest, WriteStampReadsInLocalTime) {
    // The zone has to be in place before the first local_stamp call, so that the expected stamps
    // and the layer's conversion use the same local time.
    ScopedTimeZone zone(TEST_ZONE);
    fs::path path = dir_.write("STAMP.TXT", "x");
    // The access time comes first, then the modification time. They lie on different days, so an
    // entry that mixed them up would show it. The seconds are even because FAT stores them in
    // steps of two.
    set_host_times(path, local_stamp(2023, 7, 4, 9, 15, 0), local_stamp(2024, 3, 15, 14, 30, 46));
    _DOS_FILE* file = open("STAMP.TXT");
    ASSERT_NE(file, nullptr);

    FatDirInfo entry{};
    ASSERT_TRUE(system_file_info_read(&context_, file, &entry));
    // The date packs years since 1980, month and day into 7, 4 and 5 bits: 0x586F is 44, 3, 15, so
    // 15 March 2024.
    EXPECT_EQ(fat_get16(entry.DIR_WrtDate), 0x586F);
    // The time packs hours, minutes and half seconds into 5, 6 and 5 bits: 0x73D7 is 14, 30, 23,
    // so 14:30:46.
    EXPECT_EQ(fat_get16(entry.DIR_WrtTime), 0x73D7);
    EXPECT_EQ(fat_get16(entry.DIR_LstAccDate), 0x56E4); // 4 July 2023
}

// FAT date and time written back, and the host stamps they give: the write
// stamp becomes the modification time, the access date the access time at
// midnight. Out-of-range fields are brought into range (day 0 of month 0).
struct StampCase {
    uint16_t date;
    uint16_t time;
    uint16_t access_date;
    time_t modified;
    time_t accessed;
};

TEST_F(EntryTest, SavedStampsBecomeHostTimes) {
    ScopedTimeZone zone(TEST_ZONE);
    // The second row is the last time of day FAT can express: 0xBF7D is 23, 59, 29, so 23:59:58.
    // In the zero row the year is 1980; month 0 steps back to December 1979, and day 0 of that
    // month is 30 November 1979.
    const StampCase cases[] = {
        {0x586F, 0x73D7, 0x56E4, local_stamp(2024, 3, 15, 14, 30, 46),
         local_stamp(2023, 7, 4, 0, 0, 0)},
        {0x586F, 0xBF7D, 0x586F, local_stamp(2024, 3, 15, 23, 59, 58),
         local_stamp(2024, 3, 15, 0, 0, 0)},
        {0x0000, 0x0000, 0x0000, local_stamp(1979, 11, 30, 0, 0, 0),
         local_stamp(1979, 11, 30, 0, 0, 0)},
    };
    fs::path path = dir_.write("STAMP.TXT", "x");
    _DOS_FILE* file = open("STAMP.TXT");
    ASSERT_NE(file, nullptr);
    for (const StampCase& row : cases) {
        SCOPED_TRACE(row.date);
        FatDirInfo entry{};
        // Read anew for each row, so that name and attributes match the file as the previous row
        // left it and only the three stamps differ.
        ASSERT_TRUE(system_file_info_read(&context_, file, &entry));
        fat_put16(entry.DIR_WrtDate, row.date);
        fat_put16(entry.DIR_WrtTime, row.time);
        fat_put16(entry.DIR_LstAccDate, row.access_date);
        ASSERT_TRUE(system_file_update(&context_, file, &entry));
        struct stat status = host_status(path);
        EXPECT_EQ(status.st_mtim.tv_sec, row.modified);
        EXPECT_EQ(status.st_atim.tv_sec, row.accessed);
        // FAT's write stamp has no fraction of a second, so the save must set the host's to zero
        // and not keep the old one.
        EXPECT_EQ(status.st_mtim.tv_nsec, 0);
    }
}

// The creation stamp is the birth time where the Linux path finds one, else
// the status-change time; the POSIX path on Linux, whose stat carries no
// creation time, takes the status-change time. The status-change time is
// moved on first, so that the two differ in their tenths of a second.
TEST_F(EntryTest, CreationStampIsTheBirthTime) {
    ScopedTimeZone zone(TEST_ZONE);
    fs::path path = dir_.write("BORN.TXT", "x");
    // A pause longer than a tenth of a second puts the chmod, which moves the status-change time,
    // into another tenth than the file's creation.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    _DOS_FILE* file = open("BORN.TXT");
    ASSERT_NE(file, nullptr);
    FatDirInfo entry{};
    ASSERT_TRUE(system_file_info_read(&context_, file, &entry));

#if DOS_LINUX_PATH
    struct statx extended {};
    ASSERT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_CTIME, &extended), 0);
    struct statx_timestamp expected = extended.stx_ctime;
    // stx_mask tells which fields the file system really supplied. Without a birth time the
    // status-change time remains the expected value.
    if ((extended.stx_mask & STATX_BTIME) != 0) {
        expected = extended.stx_btime;
        // Guards the test itself: if both times had the same tenth, the check below could pass
        // with the wrong one of the two.
        ASSERT_NE(extended.stx_btime.tv_nsec / 100000000, extended.stx_ctime.tv_nsec / 100000000);
    }
#else
    struct timespec expected = host_status(path).st_ctim;
#endif
    // The field counts whole tenths, 0 to 9: 370,000,000 ns gives 3.
    EXPECT_EQ(entry.DIR_CrtTimeTenth, expected.tv_nsec / 100000000);
    // Expected values come from the layer's own conversion, so these two lines check which host
    // time was chosen, not how it is packed. The write stamp test covers the packing with fixed
    // numbers.
    EXPECT_EQ(fat_get16(entry.DIR_CrtTime), dos_fat_time(static_cast<time_t>(expected.tv_sec)));
    EXPECT_EQ(fat_get16(entry.DIR_CrtDate), dos_fat_date(static_cast<time_t>(expected.tv_sec)));
}

// --- the other fields -------------------------------------------------------------------

TEST_F(EntryTest, SizeAndFixedFields) {
    dir_.write("SIZED.BIN", std::string(1234, 'z'));
    fs::path sub = dir_.mkdir("SUB");
    _DOS_FILE* file = open("SIZED.BIN");
    char* held = lock("SUB");
    ASSERT_NE(file, nullptr);
    ASSERT_NE(held, nullptr);

    FatDirInfo entries[2];
    // Fills the entries with a non-zero pattern, so a field that the read fails to set shows up:
    // 0xAA is neither the 0 nor the at most 9 expected below.
    memset(entries, 0xAA, sizeof entries);
    ASSERT_TRUE(system_file_info_read(&context_, file, &entries[0]));
    ASSERT_TRUE(system_directory_info_read(&context_, held, &entries[1]));
    EXPECT_EQ(short_name(entries[0]), "SIZED   BIN");
    EXPECT_EQ(short_name(entries[1]), "SUB        ");
    EXPECT_EQ(fat_get32(entries[0].DIR_FileSize), 1234u);
    // A directory reports its host size, not 0.
    EXPECT_EQ(fat_get32(entries[1].DIR_FileSize), static_cast<uint32_t>(host_status(sub).st_size));
    for (const FatDirInfo& entry : entries) {
        EXPECT_EQ(entry.DIR_NTRes, 0);
        EXPECT_EQ(fat_get16(entry.DIR_FstClusHI), 0);
        EXPECT_EQ(fat_get16(entry.DIR_FstClusLO), 0);
        EXPECT_LE(entry.DIR_CrtTimeTenth, 9);
    }
}

// The entry of an open file counts the bytes written so far, also those the
// stream still holds.
TEST_F(EntryTest, FileEntryCountsBufferedBytes) {
    fs::path path = dir_.write("DATA.BIN", "");
    _DOS_FILE* file = open("DATA.BIN");
    ASSERT_NE(file, nullptr);
    const std::string bytes(100, 'q');
    // The file was opened empty and stays open from here on, so a size of 100 can come only from
    // this write.
    ASSERT_EQ(system_file_write(&context_, file, bytes.data(), static_cast<int>(bytes.size())),
              100);

    FatDirInfo entry{};
    ASSERT_TRUE(system_file_info_read(&context_, file, &entry));
    EXPECT_EQ(fat_get32(entry.DIR_FileSize), 100u);
    // Read through the host while the handle is still open: by the time the entry has been read,
    // the bytes must have reached the file itself.
    EXPECT_EQ(read_host_file(path), bytes);
}

// A saved write stamp stays when the file is closed after bytes were written
// that the stream still held.
TEST_F(EntryTest, SavedWriteStampSurvivesTheClose) {
    ScopedTimeZone zone(TEST_ZONE);
    fs::path path = dir_.write("LATE.BIN", "");
    // Opened without the fixture's helper because the test closes the file itself; a collected
    // handle would be closed a second time in TearDown.
    _DOS_FILE* file = system_file_open_existing(&context_, "LATE.BIN", dir_.str().c_str());
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(system_file_write(&context_, file, "abc", 3), 3);
    FatDirInfo entry{};
    ASSERT_TRUE(system_file_info_read(&context_, file, &entry));
    // Written after the entry was read, so there is fresh data when the stamp is saved. If it
    // reached the host only at the close, that late write would move the modification time to the
    // present.
    ASSERT_EQ(system_file_write(&context_, file, "def", 3), 3);
    fat_put16(entry.DIR_WrtDate, 0x586F);
    fat_put16(entry.DIR_WrtTime, 0x73D7);
    ASSERT_TRUE(system_file_update(&context_, file, &entry));
    system_file_close(&context_, file);

    // The saved entry still carried the size read after three bytes, yet all six are there: an
    // update does not cut the file to DIR_FileSize.
    EXPECT_EQ(read_host_file(path), "abcdef");
    EXPECT_EQ(host_status(path).st_mtim.tv_sec, local_stamp(2024, 3, 15, 14, 30, 46));
}

// --- names --------------------------------------------------------------------------------

TEST_F(EntryTest, LowerCaseNameReadsUpperAndSavesAsWritten) {
    dir_.write("readme.txt", "content");
    _DOS_FILE* file = open("readme.txt");
    ASSERT_NE(file, nullptr);
    FatDirInfo entry{};
    ASSERT_TRUE(system_file_info_read(&context_, file, &entry));
    EXPECT_EQ(short_name(entry), "README  TXT");

    // The entry goes back unchanged, but its name is in upper case and the host's is not, so this
    // save is a rename.
    ASSERT_TRUE(system_file_update(&context_, file, &entry));
    EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"README.TXT"});
    // The handle's own path has to follow the rename, since later calls on the handle work with
    // it.
    EXPECT_EQ(std::string(file->path), (dir_ / "README.TXT").string());
    // The handle reads on, and its entry carries the new name.
    char bytes[8] = {};
    // The array has room for eight bytes and seven are read, so the last zero ends the string for
    // the comparison.
    ASSERT_EQ(system_file_seek(&context_, file, 0), 0);
    EXPECT_EQ(system_file_read(&context_, file, bytes, 7), 7);
    EXPECT_STREQ(bytes, "content");
}

TEST_F(EntryTest, HostNamesWithoutShortNameAreNotRead) {
    // Each name breaks the 8.3 form differently: a base of nine characters, two dots, a comma, an
    // extension of four. The directories get ".d" appended, so each of them has at least two dots.
    for (const char* name : {"ninechars.txt", "file.tar.gz", "a,b.txt", "long.text"}) {
        SCOPED_TRACE(name);
        dir_.write(name, "x");
        dir_.mkdir(std::string(name) + ".d");
        _DOS_FILE* file = open(name);
        char* held = lock(std::string(name) + ".d");
        // Opening and locking work with such names; only building an entry fails, as there is no
        // short name to put into it.
        ASSERT_NE(file, nullptr);
        ASSERT_NE(held, nullptr);
        FatDirInfo entry{};
        EXPECT_FALSE(system_file_info_read(&context_, file, &entry));
        EXPECT_FALSE(system_directory_info_read(&context_, held, &entry));
    }
}

// Names that are no single entry of the folder are refused before anything
// changes, for files and directories alike.
TEST_F(EntryTest, NamesThatAreNoEntryAreRefused) {
    ScopedTimeZone zone(TEST_ZONE);
    fs::path path = dir_.write("KEEP.TXT", "x");
    fs::path sub = dir_.mkdir("SUB");
    const time_t stamp = local_stamp(2001, 2, 3, 4, 5, 6);
    for (const fs::path& object : {path, sub}) {
        // A known mode and an old stamp on both objects, so that any partial save can be seen at
        // the end.
        ASSERT_EQ(chmod(object.c_str(), 0644), 0);
        set_host_times(object, stamp, stamp);
    }
    _DOS_FILE* file = open("KEEP.TXT");
    char* held = lock("SUB");
    ASSERT_NE(file, nullptr);
    ASSERT_NE(held, nullptr);

    // All blanks leave no name at all; "." and ".." mean the folder itself and its parent; a slash
    // would lead into another folder.
    for (const char* name :
         {"           ", ".          ", "..         ", "A/B        ", "   /    ..."}) {
        SCOPED_TRACE(name);
        FatDirInfo entry{};
        ASSERT_TRUE(system_file_info_read(&context_, file, &entry));
        set_short_name(entry, name);
        // READ_ONLY alone would turn 0644 into 0460 for the file and 0560 for the directory. A
        // save that changed the mode before checking the name would therefore be caught.
        entry.DIR_Attr = ATTR_READ_ONLY;
        EXPECT_FALSE(system_file_update(&context_, file, &entry));
        ASSERT_TRUE(system_directory_info_read(&context_, held, &entry));
        set_short_name(entry, name);
        entry.DIR_Attr = ATTR_READ_ONLY;
        char* moved = nullptr;
        EXPECT_FALSE(system_directory_update_relock(&context_, held, &entry, &moved));
        EXPECT_EQ(moved, nullptr);
    }
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"KEEP.TXT", "SUB"}));
    // The test's directory must still be found in its parent, which a rename acting on "." or ".."
    // could have changed.
    EXPECT_EQ(names_in(dir_.path().parent_path()).count(dir_.path().filename().string()), 1u);
    for (const fs::path& object : {path, sub}) {
        EXPECT_EQ(host_status(object).st_mode & ALL_MODE_BITS, 0644u);
        EXPECT_EQ(host_status(object).st_mtim.tv_sec, stamp);
    }
    EXPECT_EQ(std::string(file->path), path.string());
}

TEST_F(EntryTest, MissingArgumentsFail) {
    FatDirInfo entry{};
    EXPECT_FALSE(system_file_info_read(&context_, nullptr, &entry));
    EXPECT_FALSE(system_directory_info_read(&context_, nullptr, &entry));
    EXPECT_FALSE(system_file_update(&context_, nullptr, &entry));
    EXPECT_FALSE(system_directory_update(&context_, nullptr, &entry));
    // A directory that is gone, and a file whose name was removed.
    fs::path sub = dir_.mkdir("GONE");
    char* held = lock("GONE");
    dir_.write("GONE.TXT", "x");
    _DOS_FILE* file = open("GONE.TXT");
    ASSERT_NE(held, nullptr);
    ASSERT_NE(file, nullptr);
    // Filled while the file still exists, so the update below fails because the name is gone and
    // not because the entry is empty.
    ASSERT_TRUE(system_file_info_read(&context_, file, &entry));
    // The lock does not keep the host from removing the directory; a call that uses it afterwards
    // has to notice and fail.
    fs::remove(sub);
    fs::remove(dir_ / "GONE.TXT");
    EXPECT_FALSE(system_directory_info_read(&context_, held, &entry));
    EXPECT_FALSE(system_file_update(&context_, file, &entry));
    // The failed update must not have created the file again under its old name.
    EXPECT_TRUE(names_in(dir_.path()).empty());
}

// --- a save never replaces another host entry ----------------------------------------

struct CollisionCase {
    Kind source;
    Kind target;
};

class SaveOntoExistingName : public EntryTest,
                             public ::testing::WithParamInterface<CollisionCase> {};

TEST_P(SaveOntoExistingName, FailsAndKeepsBoth) {
    const CollisionCase& row = GetParam();
    fs::path source;
    fs::path target;
    // The directory source gets a file inside, so the test can tell later that its contents stayed
    // with it.
    if (row.source == Kind::file) {
        source = dir_.write("SRC.TXT", "source");
    } else {
        source = dir_.mkdir("SRC");
        dir_.write("SRC/IN.TXT", "inside source");
    }
    // Both kinds of target are called DST.TXT, so the same short name collides in all four
    // combinations.
    if (row.target == Kind::file) {
        target = dir_.write("DST.TXT", "target");
    } else {
        // Empty, so that a plain rename of a directory would replace it.
        target = dir_.mkdir("DST.TXT");
    }
    ASSERT_EQ(chmod(source.c_str(), 0644), 0);

    FatDirInfo entry{};
    bool saved = true;
    if (row.source == Kind::file) {
        _DOS_FILE* file = open("SRC.TXT");
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(system_file_info_read(&context_, file, &entry));
        set_short_name(entry, "DST     TXT");
        // Asks for a mode change along with the rename. The 0644 checked below then proves that a
        // refused rename leaves the attributes unapplied as well.
        entry.DIR_Attr = ATTR_READ_ONLY;
        saved = system_file_update(&context_, file, &entry);
        // After the refusal the handle must still name the source, or later calls on it would
        // reach the target.
        EXPECT_EQ(std::string(file->path), source.string());
    } else {
        char* held = lock("SRC");
        ASSERT_NE(held, nullptr);
        ASSERT_TRUE(system_directory_info_read(&context_, held, &entry));
        set_short_name(entry, "DST     TXT");
        entry.DIR_Attr = ATTR_READ_ONLY;
        char* moved = nullptr;
        saved = system_directory_update_relock(&context_, held, &entry, &moved);
        // Null tells the caller that there is no new lock and that the old one is still the one to
        // use.
        EXPECT_EQ(moved, nullptr);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(host_status(source).st_mode & ALL_MODE_BITS, 0644u);
    if (row.source == Kind::file) {
        EXPECT_EQ(read_host_file(source), "source");
    } else {
        EXPECT_EQ(read_host_file(source / "IN.TXT"), "inside source");
    }
    if (row.target == Kind::file) {
        EXPECT_EQ(read_host_file(target), "target");
    } else {
        EXPECT_TRUE(fs::is_directory(target));
        // Still empty, so the source was not moved into the target directory either.
        EXPECT_TRUE(fs::is_empty(target));
    }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, SaveOntoExistingName,
                         ::testing::Values(CollisionCase{Kind::file, Kind::file},
                                           CollisionCase{Kind::file, Kind::directory},
                                           CollisionCase{Kind::directory, Kind::file},
                                           CollisionCase{Kind::directory, Kind::directory}),
                         [](const ::testing::TestParamInfo<CollisionCase>& info) {
                             // Gives names such as FileOntoDir, made of letters only, as the test
                             // framework requires.
                             auto kind = [](Kind k) { return k == Kind::file ? "File" : "Dir"; };
                             return std::string(kind(info.param.source)) + "Onto" +
                                    kind(info.param.target);
                         });

// A target name that is another name of the same file (a second hard link) is
// another entry all the same: the save fails, and both names stay as they
// were, the open file's under its old name.
TEST_F(EntryTest, SaveOntoAnotherNameOfTheSameFileFails) {
    fs::path one = dir_.write("ONE.TXT", "shared");
    fs::path two = dir_ / "TWO.TXT";
    // POSIX rename reports success and does nothing when both names are links to the same file. A
    // save built on that result alone would claim a rename that never happened.
    ASSERT_EQ(link(one.c_str(), two.c_str()), 0);
    ASSERT_EQ(chmod(one.c_str(), 0644), 0);
    _DOS_FILE* file = open("ONE.TXT");
    ASSERT_NE(file, nullptr);
    FatDirInfo entry{};
    ASSERT_TRUE(system_file_info_read(&context_, file, &entry));
    set_short_name(entry, "TWO     TXT");
    entry.DIR_Attr = ATTR_READ_ONLY;

    EXPECT_FALSE(system_file_update(&context_, file, &entry));
    EXPECT_EQ(std::string(file->path), one.string());
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"ONE.TXT", "TWO.TXT"}));
    // Both names still lead to one inode, so neither was replaced by a copy.
    EXPECT_EQ(host_status(one).st_ino, host_status(two).st_ino);
    EXPECT_EQ(host_status(one).st_mode & ALL_MODE_BITS, 0644u);
}

// --- a renamed directory -------------------------------------------------------------------

TEST_F(EntryTest, RenamedDirectoryComesBackAsANewLock) {
    dir_.mkdir("SUB");
    dir_.write("SUB/IN.TXT", "inside");
    char* held = lock("SUB");
    ASSERT_NE(held, nullptr);
    FatDirInfo entry{};
    ASSERT_TRUE(system_directory_info_read(&context_, held, &entry));

    // Starts as a non-null marker that is never followed, so the check below proves that the call
    // itself stored null.
    char* moved = reinterpret_cast<char*>(1);
    ASSERT_TRUE(system_directory_update_relock(&context_, held, &entry, &moved));
    EXPECT_EQ(moved, nullptr) << "the name stayed";

    set_short_name(entry, "MOVED   D  ");
    ASSERT_TRUE(system_directory_update_relock(&context_, held, &entry, &moved));
    // Collected before the assertion, so that the new lock is released however the test ends.
    keep(moved);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(std::string(moved), (dir_ / "MOVED.D").string());
    // The old lock keeps its old path and is not released by the call: the caller owns two locks
    // now, and TearDown releases both.
    EXPECT_EQ(std::string(held), (dir_ / "SUB").string());
    EXPECT_EQ(read_host_file(dir_ / "MOVED.D" / "IN.TXT"), "inside");
    // The new lock must work at once, as the old path no longer exists.
    ASSERT_TRUE(system_directory_info_read(&context_, moved, &entry));
    EXPECT_EQ(short_name(entry), "MOVED   D  ");
}

// The owner can still enter a directory after saving its entry. Run as the
// unprivileged owner, since root enters any directory whatever its mode.
TEST_F(EntryTest, SavedDirectoryStaysSearchableForItsOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand a directory to another user";
    }
    // The other user reaches the directory through this one, so it has to be searchable by
    // everybody.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    fs::path owned = dir_.mkdir("OWNED");
    fs::path inner = dir_.write("OWNED/INNER.TXT", "x");
    ASSERT_EQ(chown(owned.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(chown(inner.c_str(), NOBODY, NOBODY), 0);

    // The change of user cannot be undone, so it happens in a child. A failed assertion there
    // would not reach the parent's results, so each step reports through its own exit code, and
    // each path ends in child_exit instead of returning into the test.
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The group goes first: once the user id is given up, the process no longer has the right
        // to change its group.
        if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) {
            child_exit(10);
        }
        // The child uses a context of its own and gives back its handle and lock itself, apart
        // from the fixture's lists.
        DOS_CONTEXT context{};
        char* held = system_obtain_directory_lock(&context, owned.c_str(), nullptr);
        if (held == nullptr) {
            child_exit(11);
        }
        FatDirInfo entry{};
        if (!system_directory_info_read(&context, held, &entry)) {
            child_exit(12);
        }
        // No attributes at all would give a file 0660, without any search right; the directory has
        // to keep the owner's.
        entry.DIR_Attr = 0;
        if (!system_directory_update(&context, held, &entry)) {
            child_exit(13);
        }
        // This is the real check: opening a file inside needs the search right on the directory
        // just saved.
        _DOS_FILE* file = system_file_open_existing(&context, "INNER.TXT", held);
        if (file == nullptr) {
            child_exit(14);
        }
        system_file_close(&context, file);
        system_release_directory_lock(&context, held);
        child_exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a child killed by a signal from one that exited, since the exit code means something
    // only in the second case.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 drop, 11 lock, 12 read, 13 save, 14 open inside";
    // 0660 for no attributes, plus the owner's search bit 0100.
    EXPECT_EQ(host_status(owned).st_mode & ALL_MODE_BITS, 0760u);
}

} // namespace
