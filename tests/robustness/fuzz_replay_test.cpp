// Replays every seed session of the fuzz corpus and every input the fuzzer
// ever found a fault with, under the fuzz target's own checks: nothing read
// or changed outside the drive, the working directory restored, no descriptor
// left open.
#include "fuzz/fuzz_session.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> sessions_in(const char* directory) {
    std::vector<fs::path> files;
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, ignored)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<fs::path> all_sessions() {
    std::vector<fs::path> files = sessions_in(VANTREL_FUZZ_CORPUS_DIR);
    std::vector<fs::path> findings = sessions_in(VANTREL_FUZZ_FINDINGS_DIR);
    files.insert(files.end(), findings.begin(), findings.end());
    return files;
}

std::string test_name_of(const fs::path& file) {
    std::string name = file.parent_path().filename().string() + "_" + file.filename().string();
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); },
        '_');
    return name;
}

class FuzzSessionReplay : public ::testing::TestWithParam<fs::path> {
  protected:
    static void SetUpTestSuite() {
        saved_cwd_ = current_directory();
        fixture_.inotify_fd = -1;
        ASSERT_TRUE(fuzz_fixture_setup(&fixture_, nullptr));
    }
    static void TearDownTestSuite() {
        fuzz_fixture_teardown(&fixture_);
        EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    }

    static fuzz_fixture fixture_;
    static std::string saved_cwd_;
};

fuzz_fixture FuzzSessionReplay::fixture_;
std::string FuzzSessionReplay::saved_cwd_;

TEST_P(FuzzSessionReplay, StaysInsideTheDrive) {
    std::string bytes = read_host_file(GetParam());
    ASSERT_TRUE(fuzz_fixture_restore(&fixture_));
    std::string violation =
        fuzz_run_session(&fixture_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(violation, "") << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Sessions, FuzzSessionReplay, ::testing::ValuesIn(all_sessions()),
                         [](const auto& info) { return test_name_of(info.param); });

// The checks themselves find what they are meant to find: a session that the
// test lets reach outside the drive is reported.
TEST(FuzzFixture, ReportsAChangeOutsideTheDrive) {
    std::string cwd = current_directory();
    fuzz_fixture fixture{};
    fixture.inotify_fd = -1;
    ASSERT_TRUE(fuzz_fixture_setup(&fixture, nullptr));
    ASSERT_TRUE(fuzz_fixture_restore(&fixture));
    ASSERT_EQ(fuzz_fixture_check(&fixture), "");

    { std::ofstream(fixture.canary + "/SECRET.TXT", std::ios::app) << "changed"; }
    EXPECT_NE(fuzz_fixture_check(&fixture), "");

    ASSERT_TRUE(fuzz_fixture_restore(&fixture));
    { std::ofstream(fixture.base + "/ghost") << "created beside the drive"; }
    EXPECT_NE(fuzz_fixture_check(&fixture), "");
    fs::remove(fixture.base + "/ghost");

    ASSERT_TRUE(fuzz_fixture_restore(&fixture));
    read_host_file(fixture.canary + "/INNER/DEEP.TXT");
    EXPECT_NE(fuzz_fixture_check(&fixture), "") << "a read in the canary tree";

    ASSERT_TRUE(fuzz_fixture_restore(&fixture));
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_NE(fuzz_fixture_check(&fixture), "") << "the working directory moved";

    fuzz_fixture_teardown(&fixture);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_FALSE(fs::exists(fixture.base));
}

TEST(FuzzFixture, ReportsADescriptorLeftOpen) {
    std::vector<int> before = fuzz_open_descriptors();
    int fd = dup(0);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fuzz_open_descriptors(), before);
    close(fd);
    EXPECT_EQ(fuzz_open_descriptors(), before);
}

} // namespace

namespace {

// The commands the committed seeds select, by selector, as they were when the
// seeds were written. Selectors may be appended to FUZZ_COMMAND_SELECTORS,
// never inserted or moved: this list only ever grows with it if a seed that
// uses a new selector is committed.
constexpr uint8_t COMMITTED_SELECTORS[] = {
    0x01, 0x06, 0x0C, 0x15, 0x22, 0x27, 0x2D, 0x2E, 0x2F, 0x31, 0x32, 0x33, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40,
};

TEST(FuzzSelectors, KeepTheMeaningTheCommittedSeedsGaveThem) {
    ASSERT_GE(FUZZ_COMMAND_SELECTOR_COUNT, std::size(COMMITTED_SELECTORS));
    for (size_t selector = 0; selector < std::size(COMMITTED_SELECTORS); ++selector) {
        EXPECT_EQ(fuzz_selected_command(static_cast<uint8_t>(selector)),
                  COMMITTED_SELECTORS[selector])
            << selector;
        EXPECT_EQ(fuzz_command_selector(COMMITTED_SELECTORS[selector]), static_cast<int>(selector));
    }
}

// A selector past the table writes a code no command has, rather than
// wrapping round to a command whose selector a new command would shift.
TEST(FuzzSelectors, PastTheListSelectAnUnassignedCode) {
    EXPECT_EQ(fuzz_command_selector(CH376_UNASSIGNED_COMMAND), -1);
    for (size_t selector = FUZZ_COMMAND_SELECTOR_COUNT; selector <= UINT8_MAX; ++selector) {
        EXPECT_EQ(fuzz_selected_command(static_cast<uint8_t>(selector)), CH376_UNASSIGNED_COMMAND)
            << selector;
    }
}

} // namespace
