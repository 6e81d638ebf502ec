// Names that are no exact host names, in a mounted drive: each finds the first
// entry, in directory order, that a listing shows under the same short name,
// and a missing name is told missing, whether the answer comes from a
// directory's name index or from reading the directory. The index is trusted
// while a notification of changes keeps it (the Linux path on a local file
// system), or else only while the directory is unchanged and was unchanged
// for its file system's margin when it was built; a hit is looked at as the
// entry is; a directory larger than the bound is read instead; a host error
// is an error, never a miss.
#include "bridge/dos_host.h"
#include "bridge/dos_internal.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string MISSING = "<missing>";
const std::string ERROR = "<error>";
// More host calls than one look-up makes: the sweep is bounded.
constexpr long CALL_LIMIT = 2000;

// The clock as the index reads it, well ahead: every directory looks unchanged
// for longer than the margin, so an index is built at the first look-up and
// trusted until the directory changes.
void long_unchanged(struct stat*, timespec* now) {
    now->tv_sec += 10 * DOS_NAME_INDEX_MARGIN_SECONDS;
}

// A file system whose stamps stand still, as two changes within one tick of a
// coarse clock leave them: the directory's stamps never move, and the clock
// stands in the same second as they do, or behind them.
constexpr time_t FROZEN_STAMP = 1700000000;
constexpr long HALF_A_SECOND = 500000000;
void stamps_of_this_second(struct stat* directory, timespec* now) {
    directory->st_ctim = directory->st_mtim = timespec{FROZEN_STAMP, 0};
    *now = timespec{FROZEN_STAMP, HALF_A_SECOND};
}
void stamps_ahead_of_the_clock(struct stat* directory, timespec* now) {
    directory->st_ctim = directory->st_mtim = timespec{FROZEN_STAMP, 0};
    *now = timespec{FROZEN_STAMP - 3600, 0};
}

// The host calls counted by kind, none failing; and the one call that fails.
// With `notify_refused` the notification cannot be had, as on a platform or a
// file system without one.
long readdir_calls = 0;
long calls_seen = 0;
long failing_call = 0;
bool notify_refused = false;
int count_calls(dos_call call) {
    if (notify_refused && call == dos_call::notify) {
        return ENOSYS;
    }
    ++calls_seen;
    if (call == dos_call::readdir) {
        ++readdir_calls;
    }
    return calls_seen == failing_call ? EIO : 0;
}

// The names of a folder in the order the host lists them.
std::vector<std::string> directory_order(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* stream = opendir(folder.c_str());
    if (stream == nullptr) {
        return names;
    }
    while (struct dirent* entry = readdir(stream)) {
        names.emplace_back(entry->d_name);
    }
    closedir(stream);
    return names;
}

// What a name should match: the first entry in directory order that lists
// under its short name and is a regular file or a directory, links followed.
std::string expected_match(const fs::path& folder, const std::string& name) {
    char wanted[FAT_SHORT_NAME_LENGTH + 1];
    if (normalize_file_name(name.c_str(), wanted) == nullptr) {
        return MISSING;
    }
    for (const std::string& entry : directory_order(folder)) {
        char listed[FAT_SHORT_NAME_LENGTH + 1];
        std::error_code ignored;
        fs::file_status status = fs::status(folder / entry, ignored);
        if (dos_listed_short_name(entry.c_str(), listed) != nullptr &&
            memcmp(listed, wanted, FAT_SHORT_NAME_LENGTH) == 0 &&
            (fs::is_regular_file(status) || fs::is_directory(status))) {
            return entry;
        }
    }
    return MISSING;
}

class NameIndexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = tmp_.mkdir("DRIVE");
        ASSERT_TRUE(system_mount_root(&context_, root_.c_str()));
        readdir_calls = 0;
        calls_seen = 0;
        failing_call = 0;
        dos_fault_hook = count_calls;
    }
    void TearDown() override {
        dos_fault_hook = nullptr;
        notify_refused = false;
        dos_name_index_time_hook = nullptr;
        dos_name_index_most_names = DOS_NAME_INDEX_MOST_NAMES;
        system_clean_context(&context_);
    }

    // The host spelling `name` matches in `folder` (the root by default).
    std::string match(const std::string& name, const fs::path& folder = {}) {
        char out[PATH_MAX];
        bool exists = false;
        std::string base = (folder.empty() ? root_ : folder).string();
        if (!system_match_entry_name(&context_, name.c_str(), base.c_str(), out, sizeof out,
                                     &exists)) {
            return ERROR;
        }
        return exists ? std::string(out) : MISSING;
    }
    // The same, and whether it read the directory.
    std::string match_reading(const std::string& name, bool* read) {
        long before = readdir_calls;
        std::string result = match(name);
        *read = readdir_calls != before;
        return result;
    }
    void make_files(int count) {
        for (int i = 0; i < count; ++i) {
            tmp_.write("DRIVE/f" + std::to_string(100 + i) + ".txt", std::to_string(i));
        }
    }

    TempDir tmp_;
    fs::path root_;
    DOS_CONTEXT context_{};
};

// --- a trusted index ----------------------------------------------------------------

// How an index is kept current: by the notification of changes, where there
// is one, or by the directory's stamps.
enum class Keeping { notified, by_stamps };

class KeptIndex : public NameIndexTest, public ::testing::WithParamInterface<Keeping> {
  protected:
    void SetUp() override {
        NameIndexTest::SetUp();
        if (GetParam() == Keeping::notified && !DOS_LINUX_PATH) {
            GTEST_SKIP() << "the POSIX path has no notification of a directory's changes";
        }
        notify_refused = GetParam() == Keeping::by_stamps;
    }
    bool notified() const { return GetParam() == Keeping::notified; }
};

INSTANTIATE_TEST_SUITE_P(Keeping, KeptIndex,
                         ::testing::Values(Keeping::notified, Keeping::by_stamps),
                         [](const ::testing::TestParamInfo<Keeping>& info) {
                             return std::string(info.param == Keeping::notified ? "Notified"
                                                                                : "ByStamps");
                         });

// Once built, the index answers hits and misses without reading the
// directory; a change by the host is seen at the next look-up: applied by
// name from its notification, or by reading the changed directory again.
TEST_P(KeptIndex, ATrustedIndexAnswersWithoutReadingAndSeesEveryChange) {
    dos_name_index_time_hook = long_unchanged;
    make_files(50);
    bool read = false;
    EXPECT_EQ(match_reading("F107.TXT", &read), "f107.txt");
    EXPECT_TRUE(read) << "the first look-up builds the index";
    EXPECT_EQ(dos_name_indexes_held(&context_), 1);
    EXPECT_EQ(dos_name_indexes_watched(&context_), notified() ? 1 : 0);
    EXPECT_EQ(match_reading("F131.TXT", &read), "f131.txt");
    EXPECT_FALSE(read);
    EXPECT_EQ(match_reading("NOPE.TXT", &read), MISSING);
    EXPECT_FALSE(read);

    tmp_.write("DRIVE/late.txt", "new");
    EXPECT_EQ(match_reading("LATE.TXT", &read), "late.txt");
    EXPECT_EQ(read, !notified()) << "a changed directory is read again only without notification";
    fs::remove(root_ / "f131.txt");
    EXPECT_EQ(match("F131.TXT"), MISSING);
    fs::rename(root_ / "f140.txt", root_ / "moved.txt");
    EXPECT_EQ(match("F140.TXT"), MISSING);
    EXPECT_EQ(match("MOVED.TXT"), "moved.txt");
    fs::create_directory(root_ / "sub");
    EXPECT_EQ(match("SUB"), "sub");
}

// --- stamps that do not move ----------------------------------------------------------

// Where the directory's stamps stay the same across changes and lie within the
// margin of the clock (or ahead of it), no index is trusted: a name the host
// makes or removes in the same second is found or missed at once.
struct StillStampCase {
    const char* label;
    dos_name_index_time_fn stamps;
};

class StillStamps : public NameIndexTest,
                    public ::testing::WithParamInterface<std::tuple<StillStampCase, Keeping>> {};

// A notification sees every change whatever the stamps, and keeps an index;
// without one no index is held.
TEST_P(StillStamps, ANameMadeOrRemovedMeanwhileIsFoundOrMissed) {
    bool notified = std::get<1>(GetParam()) == Keeping::notified;
    if (notified && !DOS_LINUX_PATH) {
        GTEST_SKIP() << "the POSIX path has no notification of a directory's changes";
    }
    notify_refused = !notified;
    dos_name_index_time_hook = std::get<0>(GetParam()).stamps;
    make_files(20);
    tmp_.write("DRIVE/old.txt", "old");
    EXPECT_EQ(match("OLD.TXT"), "old.txt");
    EXPECT_EQ(match("NEW.TXT"), MISSING);
    tmp_.write("DRIVE/new.txt", "new");
    EXPECT_EQ(match("NEW.TXT"), "new.txt");
    fs::remove(root_ / "old.txt");
    EXPECT_EQ(match("OLD.TXT"), MISSING);
    fs::create_directory(root_ / "newdir");
    EXPECT_EQ(match("NEWDIR"), "newdir");
    EXPECT_EQ(dos_name_indexes_held(&context_), notified ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, StillStamps,
    ::testing::Combine(::testing::Values(StillStampCase{"SameSecond", stamps_of_this_second},
                                         StillStampCase{"AheadOfTheClock",
                                                        stamps_ahead_of_the_clock}),
                       ::testing::Values(Keeping::notified, Keeping::by_stamps)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) +
               (std::get<1>(info.param) == Keeping::notified ? "_Notified" : "_ByStamps");
    });

// A directory the host really changes just now is read as it is (the real
// stamps and clock).
TEST_F(NameIndexTest, ADirectoryChangedJustNowIsReadAsItIs) {
    make_files(20);
    EXPECT_EQ(match("F105.TXT"), "f105.txt");
    tmp_.write("DRIVE/made.txt", "x");
    EXPECT_EQ(match("MADE.TXT"), "made.txt");
    fs::remove(root_ / "made.txt");
    EXPECT_EQ(match("MADE.TXT"), MISSING);
}

// --- hits are looked at as they are ---------------------------------------------------

// The link readme.txt leads into SUB; what it leads to changes there, which
// leaves the root directory (and so its index) as it is. Each hit is looked at
// anew: the index holds names only.
struct TargetChange {
    const char* label;
    void (*change)(const fs::path& target);
    bool shown;
};

class HitLookedAtAnew : public NameIndexTest, public ::testing::WithParamInterface<TargetChange> {};

TEST_P(HitLookedAtAnew, ThroughATrustedIndex) {
    dos_name_index_time_hook = long_unchanged;
    fs::path target = tmp_.write("DRIVE/SUB/TARGET.TXT", "target");
    fs::create_symlink("SUB/TARGET.TXT", root_ / "readme.txt");
    make_files(10);
    ASSERT_EQ(match("README.TXT"), "readme.txt");
    GetParam().change(target);
    bool read = false;
    EXPECT_EQ(match_reading("README.TXT", &read), GetParam().shown ? "readme.txt" : MISSING);
    EXPECT_FALSE(read) << "the index still stands for the root";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, HitLookedAtAnew,
    ::testing::Values(TargetChange{"TargetRemoved", [](const fs::path& t) { fs::remove(t); },
                                   false},
                      TargetChange{"TargetBecomesADirectory",
                                   [](const fs::path& t) {
                                       fs::remove(t);
                                       fs::create_directory(t);
                                   },
                                   true},
                      TargetChange{"TargetBecomesAFifo",
                                   [](const fs::path& t) {
                                       fs::remove(t);
                                       mkfifo(t.c_str(), 0644);
                                   },
                                   false},
                      TargetChange{"TargetRemadeElsewhereAndBack",
                                   [](const fs::path& t) {
                                       fs::rename(t, t.parent_path() / "AWAY.TXT");
                                       fs::rename(t.parent_path() / "AWAY.TXT", t);
                                   },
                                   true}),
    [](const ::testing::TestParamInfo<TargetChange>& info) {
        return std::string(info.param.label);
    });

// --- directory order ----------------------------------------------------------------

// Case variants all list under README.TXT; the first in directory order that a
// listing shows is the one the name opens, with the index and without, and it
// stays so when the first ones stop being shown and when they are shown again.
TEST_F(NameIndexTest, CaseVariantsMatchTheFirstShownInDirectoryOrder) {
    const std::vector<std::string> variants = {"readme.txt", "ReadMe.txt", "README.txt",
                                               "Readme.TXT", "rEADME.tXT"};
    for (size_t i = 0; i < variants.size(); ++i) {
        tmp_.write("DRIVE/SUB/" + std::to_string(i), variants[i]);
        fs::create_symlink("SUB/" + std::to_string(i), root_ / variants[i]);
    }
    make_files(30);
    std::vector<std::string> order;
    for (const std::string& name : directory_order(root_)) {
        for (size_t i = 0; i < variants.size(); ++i) {
            if (name == variants[i]) {
                order.push_back(std::to_string(i));
            }
        }
    }
    ASSERT_EQ(order.size(), variants.size());
    for (dos_name_index_time_fn view : {stamps_of_this_second, long_unchanged}) {
        dos_name_index_time_hook = view;
        SCOPED_TRACE(view == long_unchanged ? "from the index" : "by reading");
        // Hide the variants one by one, in directory order, then show them
        // again: the first shown one is matched each time.
        for (size_t hidden = 0; hidden <= order.size(); ++hidden) {
            std::string expected = expected_match(root_, "README.TXT");
            EXPECT_EQ(match("README.TXT"), expected) << hidden << " hidden";
            if (hidden < order.size()) {
                fs::rename(root_ / "SUB" / order[hidden],
                           root_ / "SUB" / (order[hidden] + ".away"));
            }
        }
        EXPECT_EQ(match("README.TXT"), MISSING);
        for (const std::string& file : order) {
            fs::rename(root_ / "SUB" / (file + ".away"), root_ / "SUB" / file);
        }
        EXPECT_EQ(match("README.TXT"), variants[std::stoul(order[0])]);
    }
}

// --- the bound ---------------------------------------------------------------------

// A directory with more listable names than an index may hold is read at every
// look-up and keeps no index; every answer is the same as with one, case
// variants on either side of the bound included.
class IndexBound : public NameIndexTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(IndexBound, AnswersAreTheSameOnBothSidesOfIt) {
    dos_name_index_time_hook = long_unchanged;
    dos_name_index_most_names = GetParam();
    make_files(24);
    for (const char* variant : {"pair.txt", "PAIR.txt", "Pair.Txt"}) {
        tmp_.write(std::string("DRIVE/") + variant, variant);
    }
    fs::create_symlink("NOWHERE", root_ / "pAIR.TXT");
    mkfifo((root_ / "f111.TXT").c_str(), 0644);
    tmp_.write("DRIVE/a long name.txt", "not listed");
    const size_t listable = 24 + 3 + 2;
    const bool indexed = GetParam() >= listable;
    for (int round = 0; round < 2; ++round) {
        for (const char* name : {"PAIR.TXT", "F100.TXT", "F111.TXT", "F123.TXT", "NONE.TXT"}) {
            bool read = false;
            EXPECT_EQ(match_reading(name, &read), expected_match(root_, name)) << name;
            if (round == 1) {
                EXPECT_EQ(read, !indexed) << name;
            }
        }
    }
    EXPECT_EQ(dos_name_indexes_held(&context_), indexed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Bounds, IndexBound,
                         ::testing::Values(size_t{1}, size_t{10}, size_t{28}, size_t{29},
                                           DOS_NAME_INDEX_MOST_NAMES),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return "Bound" + std::to_string(info.param);
                         });

// Only a few directories keep an index at a time; the others are indexed again
// when they are looked in, and every answer stays right.
TEST_F(NameIndexTest, AFewDirectoriesKeepAnIndexAtATime) {
    dos_name_index_time_hook = long_unchanged;
    constexpr int FOLDERS = DOS_NAME_INDEX_DIRECTORIES + 3;
    for (int folder = 0; folder < FOLDERS; ++folder) {
        tmp_.write("DRIVE/D" + std::to_string(folder) + "/file.txt", std::to_string(folder));
    }
    for (int round = 0; round < 2; ++round) {
        for (int folder = 0; folder < FOLDERS; ++folder) {
            fs::path in = root_ / (std::string("D") + std::to_string(folder));
            EXPECT_EQ(match("FILE.TXT", in), "file.txt");
            EXPECT_EQ(match("NONE.TXT", in), MISSING);
            EXPECT_LE(dos_name_indexes_held(&context_), DOS_NAME_INDEX_DIRECTORIES);
        }
    }
    system_unmount_root(&context_);
    EXPECT_EQ(dos_name_indexes_held(&context_), 0);
}

// --- host errors --------------------------------------------------------------------

// Every host call of a look-up failing in turn (EIO), with no index yet (it is
// being built) and with one: the answer is the right one or an error, never a
// miss of a name that is there or a hit of one that is not, and the next
// look-up without a fault is right again.
struct FaultCase {
    const char* label;
    bool built_first;
};

class IndexFaults : public NameIndexTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(IndexFaults, AFailingHostCallIsAnErrorNeverAWrongAnswer) {
    dos_name_index_time_hook = long_unchanged;
    make_files(40);
    tmp_.write("DRIVE/readme.txt", "lower");
    fs::create_symlink("f100.txt", root_ / "link.txt");
    const std::vector<std::pair<std::string, std::string>> lookups = {
        {"README.TXT", "readme.txt"}, {"LINK.TXT", "link.txt"}, {"NONE.TXT", MISSING}};
    for (const auto& [name, right] : lookups) {
        SCOPED_TRACE(name);
        system_unmount_root(&context_);
        ASSERT_TRUE(system_mount_root(&context_, root_.c_str()));
        if (GetParam().built_first) {
            ASSERT_EQ(match(name), right);
        }
        calls_seen = 0;
        failing_call = 0;
        ASSERT_EQ(match(name), right);
        long total = calls_seen;
        ASSERT_LT(total, CALL_LIMIT);
        for (long n = 1; n <= total; ++n) {
            system_unmount_root(&context_);
            ASSERT_TRUE(system_mount_root(&context_, root_.c_str()));
            if (GetParam().built_first) {
                ASSERT_EQ(match(name), right);
            }
            calls_seen = 0;
            failing_call = n;
            std::string answer = match(name);
            failing_call = 0;
            EXPECT_TRUE(answer == right || answer == ERROR)
                << "call " << n << " failing: " << answer;
            EXPECT_EQ(match(name), right) << "after call " << n << " failed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(States, IndexFaults,
                         ::testing::Values(FaultCase{"WhileBuilding", false},
                                           FaultCase{"FromTheIndex", true}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.label);
                         });

// --- one call for a command -----------------------------------------------------------

// What a name of the program opens: the exact name first, a file before a
// directory, then the listed spelling; a name that is neither, or nothing.
struct NamedCase {
    const char* label;
    const char* name;
    const char* spelling;
    enum { file, directory, neither, nothing } opens;
};

class OpenNamedEntry : public NameIndexTest, public ::testing::WithParamInterface<NamedCase> {};

TEST_P(OpenNamedEntry, OpensWhatTheNameStandsFor) {
    const NamedCase& c = GetParam();
    tmp_.write("DRIVE/EXACT.TXT", "exact");
    tmp_.write("DRIVE/lower.txt", "lower");
    tmp_.mkdir("DRIVE/folder");
    tmp_.mkdir("DRIVE/DIR");
    ASSERT_EQ(mkfifo((root_ / "PIPE").c_str(), 0644), 0);
    system_named_entry entry;
    ASSERT_TRUE(system_open_named_entry(&context_, c.name, root_.c_str(), &entry));
    EXPECT_EQ(entry.file != nullptr, c.opens == NamedCase::file);
    EXPECT_EQ(entry.lock != nullptr, c.opens == NamedCase::directory);
    EXPECT_EQ(entry.exists, c.opens != NamedCase::nothing);
    EXPECT_STREQ(entry.spelling, c.spelling);
    if (entry.lock != nullptr) {
        EXPECT_EQ(std::string(entry.lock), (root_ / c.spelling).string());
    }
    system_file_close(&context_, entry.file);
    system_release_directory_lock(&context_, entry.lock);
}

INSTANTIATE_TEST_SUITE_P(
    Names, OpenNamedEntry,
    ::testing::Values(NamedCase{"ExactFile", "EXACT.TXT", "EXACT.TXT", NamedCase::file},
                      NamedCase{"ListedFile", "LOWER.TXT", "lower.txt", NamedCase::file},
                      NamedCase{"ExactDirectory", "DIR", "DIR", NamedCase::directory},
                      NamedCase{"ListedDirectory", "FOLDER", "folder", NamedCase::directory},
                      NamedCase{"PathOfListedNames", "FOLDER/../LOWER.TXT", "folder/../lower.txt",
                                NamedCase::file},
                      NamedCase{"HiddenEntry", "PIPE", "PIPE", NamedCase::neither},
                      NamedCase{"Missing", "NONE.TXT", "NONE.TXT", NamedCase::nothing},
                      NamedCase{"Empty", "", "", NamedCase::nothing}),
    [](const ::testing::TestParamInfo<NamedCase>& info) { return std::string(info.param.label); });

// --- the notification of changes ---------------------------------------------------------

#if DOS_LINUX_PATH
// The Linux path on a local file system: the index follows the directory by
// its notification, whatever the directory's stamps say.
class NotifiedIndex : public NameIndexTest {
  protected:
    void SetUp() override {
        NameIndexTest::SetUp();
        // Stamps that never move: only the notification can keep the index.
        dos_name_index_time_hook = stamps_of_this_second;
    }
    // Every name in `names` answers as the directory says, without a read.
    void expect_answers_unread(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            bool read = false;
            EXPECT_EQ(match_reading(name, &read), expected_match(root_, name)) << name;
            EXPECT_FALSE(read) << name;
        }
    }
};

// Names made, removed, renamed in and out, and folders made, by the host:
// each is applied by name, and nothing is read again.
TEST_F(NotifiedIndex, AppliesTheHostsChangesByName) {
    make_files(40);
    ASSERT_EQ(match("F100.TXT"), "f100.txt");
    ASSERT_EQ(dos_name_indexes_watched(&context_), 1);
    tmp_.write("DRIVE/made.txt", "x");
    fs::remove(root_ / "f101.txt");
    fs::rename(root_ / "f102.txt", root_ / "renamed.txt");
    tmp_.write("DRIVE/SUB/away.txt", "y");
    fs::rename(root_ / "SUB/away.txt", root_ / "arrived.txt");
    fs::rename(root_ / "f103.txt", root_ / "SUB/left.txt");
    fs::create_directory(root_ / "newdir");
    tmp_.write("DRIVE/a long name.txt", "not listed");
    expect_answers_unread({"MADE.TXT", "F101.TXT", "F102.TXT", "RENAMED.TXT", "ARRIVED.TXT",
                           "F103.TXT", "NEWDIR", "F139.TXT", "NONE.TXT"});
    // Made and removed again, and removed and made again.
    tmp_.write("DRIVE/brief.txt", "x");
    fs::remove(root_ / "brief.txt");
    fs::remove(root_ / "f104.txt");
    tmp_.write("DRIVE/f104.txt", "again");
    expect_answers_unread({"BRIEF.TXT", "F104.TXT"});
    EXPECT_EQ(dos_name_indexes_watched(&context_), 1);
}

// A name gained beside another of its short name: which the directory lists
// first is not known, so the index gives way, and the answer is the
// directory's own.
TEST_F(NotifiedIndex, ACaseVariantGainedIsReadAsTheDirectoryLists) {
    make_files(10);
    tmp_.write("DRIVE/readme.txt", "first");
    ASSERT_EQ(match("README.TXT"), "readme.txt");
    tmp_.write("DRIVE/ReadMe.txt", "second");
    EXPECT_EQ(match("README.TXT"), expected_match(root_, "README.TXT"));
    fs::remove(root_ / "readme.txt");
    EXPECT_EQ(match("README.TXT"), "ReadMe.txt");
}

// More changes than the notification's queue holds before the next look-up:
// the overflow empties the index, which is read anew, and every answer stays
// right.
TEST_F(NotifiedIndex, AnOverflowedQueueReadsTheDirectoryAnew) {
    make_files(10);
    ASSERT_EQ(match("F100.TXT"), "f100.txt");
    int queued = 0;
    FILE* limit = fopen("/proc/sys/fs/inotify/max_queued_events", "r");
    ASSERT_NE(limit, nullptr);
    ASSERT_EQ(fscanf(limit, "%d", &queued), 1);
    fclose(limit);
    for (int i = 0; i <= queued; ++i) {
        fs::path made = tmp_.write("DRIVE/x" + std::to_string(i) + ".tmp", "");
        fs::remove(made);
    }
    tmp_.write("DRIVE/after.txt", "x");
    bool read = false;
    EXPECT_EQ(match_reading("AFTER.TXT", &read), "after.txt");
    EXPECT_TRUE(read) << "the lost changes are read";
    EXPECT_EQ(match_reading("F105.TXT", &read), "f105.txt");
    EXPECT_FALSE(read) << "and the index is kept again";
    EXPECT_EQ(dos_name_indexes_watched(&context_), 1);
}

// A notification that cannot be read (EIO) is a change not known: the index
// is read anew, never trusted with a name missed.
int fail_reading_events(dos_call call) {
    return call == dos_call::notify ? EIO : count_calls(call);
}

TEST_F(NotifiedIndex, AFailedReadOfTheNotificationReadsTheDirectoryAnew) {
    make_files(10);
    ASSERT_EQ(match("NEW.TXT"), MISSING);
    tmp_.write("DRIVE/new.txt", "x");
    dos_fault_hook = fail_reading_events;
    bool read = false;
    EXPECT_EQ(match_reading("NEW.TXT", &read), "new.txt");
    EXPECT_TRUE(read);
    EXPECT_EQ(dos_name_indexes_watched(&context_), 0);
}

// A directory whose own entry the host removes and makes again (as a new
// inode may take the old one's number) is a new directory: its index goes.
TEST_F(NotifiedIndex, AFolderRemadeIsANewFolder) {
    tmp_.write("DRIVE/SUB/old.txt", "old");
    fs::path sub = root_ / "SUB";
    ASSERT_EQ(match("OLD.TXT", sub), "old.txt");
    fs::remove_all(sub);
    tmp_.write("DRIVE/SUB/new.txt", "new");
    EXPECT_EQ(match("OLD.TXT", sub), MISSING);
    EXPECT_EQ(match("NEW.TXT", sub), "new.txt");
}
#endif

// --- the stamps' margin ---------------------------------------------------------------------

// Half a second after the directory's last change, and no notification: an
// index is built where the kind of file system and the stamps' fractions of
// a second say that the stamps follow the clock, never where that cannot be
// told (the POSIX path, a kind not known, stamps of whole seconds), which
// takes FAT's 2 s.
void changed_half_a_second_ago(struct stat* directory, timespec* now) {
    const timespec& latest = directory->st_mtim.tv_sec > directory->st_ctim.tv_sec
                                 ? directory->st_mtim
                                 : directory->st_ctim;
    *now = latest;
    now->tv_nsec += HALF_A_SECOND;
    if (now->tv_nsec >= 1000000000) {
        now->tv_nsec -= 1000000000;
        ++now->tv_sec;
    }
}

int refuse_notify_and_kind(dos_call call) {
    return call == dos_call::notify || call == dos_call::statfs ? ENOSYS : count_calls(call);
}

TEST_F(NameIndexTest, TheMarginIsTheFileSystemsOwn) {
    make_files(10);
    dos_name_index_time_hook = changed_half_a_second_ago;
    notify_refused = true;
    EXPECT_EQ(match("F100.TXT"), "f100.txt");
    EXPECT_EQ(dos_name_indexes_held(&context_), DOS_LINUX_PATH ? 1 : 0)
        << "this drive's file system (ext4 or tmpfs) keeps fine stamps";
    system_unmount_root(&context_);
    ASSERT_TRUE(system_mount_root(&context_, root_.c_str()));
    dos_fault_hook = refuse_notify_and_kind;
    EXPECT_EQ(match("F100.TXT"), "f100.txt");
    EXPECT_EQ(dos_name_indexes_held(&context_), 0) << "a kind that cannot be told takes 2 s";
    system_unmount_root(&context_);
    ASSERT_TRUE(system_mount_root(&context_, root_.c_str()));
    dos_fault_hook = count_calls;
    dos_name_index_time_hook = [](struct stat* directory, timespec* now) {
        changed_half_a_second_ago(directory, now);
        directory->st_ctim.tv_nsec = directory->st_mtim.tv_nsec = 0;
    };
    EXPECT_EQ(match("F100.TXT"), "f100.txt");
    EXPECT_EQ(dos_name_indexes_held(&context_), 0) << "whole seconds take 2 s";
}

} // namespace
