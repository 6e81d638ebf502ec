// Short names, blank trimming, and the FAT time and date encodings of host
// time stamps.
#include "bridge/dos.h"
#include "bridge/dos_internal.h"
#include "tests/support/case_name.h"
#include "tests/support/host_times.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Checks tables of inputs and expected results against the bridge's name and time conversions, and
// reports each table row as a test of its own. Further tests sweep byte values through
// normalize_file_name, pass null arguments, and feed the output of system_trim_file_name into
// normalize_file_name. The time tests compare the separate and the combined FAT conversions with
// the same expected words. Those words hold for one time zone, so a ScopedTimeZone has to stand
// before a test converts anything.
constexpr size_t SHORT_NAME_LENGTH = FAT_SHORT_NAME_LENGTH;
constexpr size_t SHORT_NAME_BUFFER = SHORT_NAME_LENGTH + 1;
// Not NUL, so a terminator that was never written shows up when the buffer is checked.
constexpr char UNTOUCHED = '\xAA';
const std::string ELEVEN_BLANKS(SHORT_NAME_LENGTH, ' ');

// --- normalize_file_name --------------------------------------------------------------

struct NormalizeCase {
    const char* host_name;
    const char* short_name; // null: refused
};

// The base is padded to eight characters and the extension to three, and the dot itself is not
// stored. Parts that are too long are refused, not cut. One closing dot is accepted ("ABC."), a
// second is not ("ABC.."). A star is kept as a character and not expanded: "*.*" becomes a star,
// seven blanks, a star and two blanks.
constexpr NormalizeCase NORMALIZE_CASES[] = {
    {"", "           "},
    {".", "           "},
    {"..", nullptr},
    {".abc", "        ABC"},
    {".A", "        A  "},
    {".profile", nullptr},
    {"abc.txt", "ABC     TXT"},
    {"ReadMe.Txt", "README  TXT"},
    {"ABCDEFGH", "ABCDEFGH   "},
    {"ABCDEFGHI", nullptr},
    {"ABCDEFGH.TXT", "ABCDEFGHTXT"},
    {"ABCDEFGH.", "ABCDEFGH   "},
    {"ABCDEFGHI.TXT", nullptr},
    {"ABC.", "ABC        "},
    {"ABC.TXTX", nullptr},
    {"file.tar.gz", nullptr},
    {"ABC..", nullptr},
    {"ABC.T.", nullptr},
    {"a b", "A B        "},
    {" ", "           "},
    {"x+y", "X+Y        "},
    {"A?B", nullptr},
    {"A,B", nullptr},
    {"[a]", nullptr},
    {"a/b", nullptr},
    {"/ABC.TXT", nullptr},
    {"abc.t?t", nullptr},
    {"caf\xC3\xA9", nullptr},
    {"\x80", nullptr},
    {"A.\xFF", nullptr},
    {"*.*", "*       *  "},
    {"*", "*          "},
    {"AB*.T*", "AB*     T* "},
    {"~1{}!#$%", "~1{}!#$%   "},
    {"@^_`.&'(", "@^_`    &'("},
};

class NormalizeName : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeName, GivesTheShortNameOrRefuses) {
    const NormalizeCase& row = GetParam();
    char out[SHORT_NAME_BUFFER];
    memset(out, UNTOUCHED, sizeof out);
    char* result = normalize_file_name(row.host_name, out);
    if (row.short_name == nullptr) {
        EXPECT_EQ(result, nullptr);
        return;
    }
    // Fatal on failure, because the checks below read the buffer and mean nothing after a refusal.
    ASSERT_EQ(result, out);
    // A success writes all twelve bytes: eleven characters and the NUL.
    EXPECT_EQ(std::string(out, SHORT_NAME_LENGTH), row.short_name);
    EXPECT_EQ(out[SHORT_NAME_LENGTH], '\0');
}

// GoogleTest needs distinct names within a suite, so a host_name listed twice would clash.
INSTANTIATE_TEST_SUITE_P(Examples, NormalizeName, ::testing::ValuesIn(NORMALIZE_CASES),
                         [](const auto& info) { return spelled_name(info.param.host_name); });

// The characters a short name keeps, as they stand; small letters fold.
constexpr std::string_view KEPT_CHARACTERS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !#$%&'()*+-@^_`{}~";

// Returns NUL for a byte that must be refused, which is unambiguous because the caller starts at
// 1. A small letter folds by its distance from 'a': 'q' is 113 - 97 + 65 = 81, 'Q'.
char expected_short_character(int byte) {
    if (byte >= 'a' && byte <= 'z') {
        return static_cast<char>(byte - 'a' + 'A');
    }
    return KEPT_CHARACTERS.find(static_cast<char>(byte)) != std::string_view::npos
               ? static_cast<char>(byte)
               : '\0';
}

// Every byte but the dot, in the base and in the extension: the same set holds
// in both places.
TEST(NormalizeCharacterSet, EveryByteInBaseAndExtension) {
    // Where the byte lands in the short name: second of the base, second of the
    // extension.
    constexpr size_t BASE_POSITION = 1;
    // The extension starts at index 8, after the eight base characters, so in "X.A" plus the byte,
    // A lands at 8 and the byte at 9.
    constexpr size_t EXTENSION_POSITION = 9;
    // Zero is left out because it would end the C string before the byte was seen.
    for (int byte = 1; byte < 256; ++byte) {
        // A dot would split the name instead of standing as a character in it.
        if (byte == '.') {
            continue;
        }
        SCOPED_TRACE(byte);
        char c = static_cast<char>(byte);
        char expected = expected_short_character(byte);
        const struct {
            const char* part;
            std::string host_name;
            size_t position;
        } placements[] = {
            {"base", std::string("A") + c + "B", BASE_POSITION},
            {"extension", std::string("X.A") + c, EXTENSION_POSITION},
        };
        for (const auto& [part, host_name, position] : placements) {
            SCOPED_TRACE(part);
            char out[SHORT_NAME_BUFFER];
            char* result = normalize_file_name(host_name.c_str(), out);
            if (expected == '\0') {
                EXPECT_EQ(result, nullptr);
            } else {
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(out[position], expected);
            }
        }
    }
}

TEST(NormalizeCharacterSet, NullArgumentsAreRefused) {
    char out[SHORT_NAME_BUFFER];
    EXPECT_EQ(normalize_file_name(nullptr, out), nullptr);
    EXPECT_EQ(normalize_file_name("A", nullptr), nullptr);
}

// --- system_trim_file_name ------------------------------------------------------------

struct TrimCase {
    const char* name;
    const char* trimmed;
};

// More than blanks can go: "A B Z" must give "AB" and "  A B" must give "A". Only one closing dot
// is dropped, so "FOO.." keeps its first, and no dot is put in where the name had none ("FOO
// TXT").
constexpr TrimCase TRIM_CASES[] = {
    {"FOO     .TXT", "FOO.TXT"},
    {"FOO     .   ", "FOO"},
    {"FOO     TXT", "FOOTXT"},
    {"FOO.", "FOO"},
    {"FOO..", "FOO."},
    {".", ""},
    {"..", "."},
    {"", ""},
    {"        ", ""},
    {"  A B", "A"},
    {"A B Z", "AB"},
    {"A B.", "AB"},
    {"/DIR/FOO.TXT", "/DIR/FOO.TXT"},
    {"foo.txt", "foo.txt"},
    {"ABCDEFGHTXT", "ABCDEFGHTXT"},
    {"A       .B  ", "A.B"},
};

class TrimName : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimName, DropsTheBlanks) {
    const TrimCase& row = GetParam();
    // Exactly the room the interface promises is enough: strlen + 1.
    std::vector<char> out(strlen(row.name) + 1, UNTOUCHED);
    EXPECT_EQ(system_trim_file_name(row.name, out.data()), out.data());
    EXPECT_STREQ(out.data(), row.trimmed);
}

INSTANTIATE_TEST_SUITE_P(Examples, TrimName, ::testing::ValuesIn(TRIM_CASES),
                         [](const auto& info) { return spelled_name(info.param.name); });

TEST(TrimNameNull, NullNameGivesTheEmptyString) {
    // One byte is enough, since a null name writes only the terminator.
    char out[1] = {UNTOUCHED};
    EXPECT_EQ(system_trim_file_name(nullptr, out), out);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(system_trim_file_name("A", nullptr), nullptr);
}

// A name the emulated program writes as a padded 8.3 name and the short name
// of the host file it lands on agree.
TEST(TrimName, PaddedNameReachesItsShortName) {
    const char padded[] = "NOTES   .TXT";
    char host[sizeof padded];
    char short_name[SHORT_NAME_BUFFER];
    // The calls can be nested because trimming returns the buffer it was given. "NOTES   .TXT"
    // becomes "NOTES.TXT", which is then padded again without the dot.
    ASSERT_NE(normalize_file_name(system_trim_file_name(padded, host), short_name), nullptr);
    EXPECT_EQ(std::string(short_name), "NOTES   TXT");
}

// --- FAT time and date ----------------------------------------------------------------

struct StampCase {
    const char* what;
    time_t stamp;
    uint16_t fat_time;
    uint16_t fat_date;
    bool after_2038; // needs a 64-bit time_t
};

constexpr bool TIME_T_HOLDS_2038 = sizeof(time_t) >= 8;

// Built during static initialization, before a test sets its zone, so local_stamp cannot lean on
// the ScopedTimeZone in the tests. The time word is hour << 11 | minute << 5 | second / 2, so
// 14:30:46 gives 28672 + 960 + 23 = 0x73D7. The year is stored as its distance from 1980 in seven
// bits: 1975 is -5, which wraps to 123 and reads as 2103.
const StampCase STAMP_CASES[] = {
    {"ordinary", local_stamp(2024, 3, 15, 14, 30, 46), 0x73D7, 0x586F, false},
    {"odd second rounds down", local_stamp(2024, 3, 15, 14, 30, 47), 0x73D7, 0x586F, false},
    {"first FAT day", local_stamp(1980, 1, 1, 0, 0, 0), 0x0000, 0x0021, false},
    {"last FAT moment", local_stamp(2107, 12, 31, 23, 59, 59), 0xBF7D, 0xFF9F, true},
    {"year 2108 wraps to 1980", local_stamp(2108, 1, 1, 0, 0, 0), 0x0000, 0x0021, true},
    {"1975 shows as 2103", local_stamp(1975, 6, 15, 12, 34, 56), 0x645C, 0xF6CF, false},
    // No special case for 0: it is 03:00 on 1 January 1970 here, shown as 2098.
    {"stamp 0 is converted", 0, 0x1800, 0xEC21, false},
};

class FatStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(FatStamp, EncodesLocalTime) {
    ScopedTimeZone zone(TEST_ZONE);
    const StampCase& row = GetParam();
    // The row stays in the table on such builds, but its stamp did not fit, so it must be skipped
    // before any conversion.
    if (row.after_2038 && !TIME_T_HOLDS_2038) {
        GTEST_SKIP() << "a 32-bit time_t cannot hold dates after 2038";
    }
    EXPECT_EQ(dos_fat_time(row.stamp), row.fat_time) << row.what;
    EXPECT_EQ(dos_fat_date(row.stamp), row.fat_date) << row.what;
    uint16_t fat_time = 0;
    uint16_t fat_date = 0;
    dos_fat_time_and_date(row.stamp, &fat_time, &fat_date);
    EXPECT_EQ(fat_time, row.fat_time) << row.what;
    EXPECT_EQ(fat_date, row.fat_date) << row.what;
}

INSTANTIATE_TEST_SUITE_P(Examples, FatStamp, ::testing::ValuesIn(STAMP_CASES),
                         [](const auto& info) { return words_name(info.param.what); });

TEST(FatStampZone, FollowsDaylightSaving) {
    // The rule is spelled out in the string, so no installed zone file is needed. Summer time is
    // two hours ahead of UTC; the winter offset would give 13:00.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    time_t noon_utc = utc_stamp(2024, 7, 1, 12, 0, 0);
    EXPECT_EQ(dos_fat_time(noon_utc), 14 << 11); // 14:00 summer time
    EXPECT_EQ(dos_fat_date(noon_utc), (44 << 9) | (7 << 5) | 1);
}

// Conversions on several threads at once each see their own stamp.
TEST(FatStampThreads, ConversionsDoNotShareState) {
    // The zone belongs to the whole process, so it is set before the first thread starts and
    // outlives the joins.
    ScopedTimeZone zone(TEST_ZONE);
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 20000;
    std::vector<std::thread> workers;
    // One slot for each worker, so counting needs no lock; the slots are read only after the
    // joins.
    std::vector<int> mismatches(THREADS, 0);
    std::vector<const StampCase*> rows;
    for (const StampCase& row : STAMP_CASES) {
        // Takes the first four rows that fit a 32-bit time_t. The table must hold at least that
        // many, or rows[worker] would run past the end.
        if (!row.after_2038 && rows.size() < THREADS) {
            rows.push_back(&row);
        }
    }
    for (int worker = 0; worker < THREADS; ++worker) {
        // The worker number is captured by value because the loop goes on changing it, while the
        // vectors can be captured by reference because they outlive the joined threads.
        workers.emplace_back([worker, &mismatches, &rows] {
            const StampCase& row = *rows[worker];
            for (int round = 0; round < ROUNDS; ++round) {
                if (dos_fat_time(row.stamp) != row.fat_time ||
                    dos_fat_date(row.stamp) != row.fat_date) {
                    ++mismatches[worker];
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (int worker = 0; worker < THREADS; ++worker) {
        EXPECT_EQ(mismatches[worker], 0) << rows[worker]->what;
    }
}

} // namespace
