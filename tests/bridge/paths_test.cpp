// Names resolved beneath a mounted root: which names reach what, with the
// kernel's resolution and with the layer's own walk (the kernel's call
// refused; a build on the POSIX path has the walk alone). Every name that
// would leave the root finds nothing.
#include "bridge/dos.h"
#include "bridge/dos_host.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

int refuse_openat2(dos_call call) {
    return call == dos_call::openat2 ? EPERM : 0;
}

struct PathCase {
    const char* name;
    const char* opens; // the file's content, "dir" for the root, or null: nothing found
};

class BeneathTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (!GetParam() && !DOS_LINUX_PATH) {
            GTEST_SKIP() << "the POSIX path resolves every name by the walk";
        }
        if (GetParam()) {
            dos_fault_hook = refuse_openat2;
        }
        root_ = top_.mkdir("root").string();
        top_.write("root/F.TXT", "top");
        top_.write("root/SUB/IN.TXT", "inner");
        top_.write("outside.txt", "outside");
        fs::create_directory_symlink(root_, top_ / "alias");
        fs::create_directory_symlink(root_, top_ / "root/LROOT");
        fs::create_symlink((top_ / "alias/F.TXT").string(), top_ / "root/LALIAS");
        fs::create_symlink((top_ / "outside.txt").string(), top_ / "root/LOUT");
        fs::create_symlink("LOOP", top_ / "root/LOOP");
        fs::create_symlink("SUB/../F.TXT", top_ / "root/LDOTS");
        system_init_context(&context_, nullptr);
        ASSERT_TRUE(system_mount_root(&context_, root_.c_str()));
    }
    void TearDown() override {
        system_clean_context(&context_);
        dos_fault_hook = nullptr;
    }

    TempDir top_;
    std::string root_;
    DOS_CONTEXT context_{};
};

TEST_P(BeneathTest, NamesReachOnlyWhatLiesBeneathTheRoot) {
    const std::string long_name(300, 'x');
    const PathCase cases[] = {
        {"F.TXT", "top"},
        {"SUB/IN.TXT", "inner"},
        {"SUB/../F.TXT", "top"},
        {"./SUB//IN.TXT", "inner"},
        {"LROOT/F.TXT", "top"}, // an absolute link to the root itself
        {"LALIAS", "top"},      // an absolute link through another path of the root
        {"LDOTS", "top"},
        {"LOUT", nullptr},
        {"LOOP", nullptr},
        {"../outside.txt", nullptr},
        {"SUB/../../outside.txt", nullptr},
        {"F.TXT/", nullptr},
        {"ABSENT/F.TXT", nullptr},
        {long_name.c_str(), nullptr},
    };
    for (const PathCase& c : cases) {
        _DOS_FILE* file = system_file_open_existing(&context_, c.name, root_.c_str());
        if (c.opens == nullptr) {
            EXPECT_EQ(file, nullptr) << c.name;
            system_file_close(&context_, file);
            continue;
        }
        ASSERT_NE(file, nullptr) << c.name;
        char buffer[16] = {};
        EXPECT_EQ(system_file_read(&context_, file, buffer, sizeof buffer - 1),
                  static_cast<int>(strlen(c.opens)))
            << c.name;
        EXPECT_STREQ(buffer, c.opens) << c.name;
        // The handle's path is the canonical one, beneath the root.
        EXPECT_TRUE(system_path_is_within(&context_, file->path, root_.c_str())) << file->path;
        system_file_close(&context_, file);
    }
    // A directory lock through the link to the root is the root's own.
    char* lock = system_obtain_directory_lock(&context_, "LROOT", root_.c_str());
    ASSERT_NE(lock, nullptr);
    EXPECT_STREQ(lock, root_.c_str());
    system_release_directory_lock(&context_, lock);
    // A lock outside the root is no base.
    EXPECT_EQ(system_file_open_existing(&context_, "outside.txt", top_.str().c_str()), nullptr);
}

// Once the root's path names another directory, nothing is found on it.
TEST_P(BeneathTest, ARootMovedAwayFindsNothing) {
    fs::rename(root_, top_ / "moved");
    fs::create_directory(root_);
    EXPECT_EQ(system_file_open_existing(&context_, "F.TXT", root_.c_str()), nullptr);
    EXPECT_EQ(system_obtain_directory_lock(&context_, "SUB", root_.c_str()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Resolvers, BeneathTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "walk" : "openat2";
                         });

} // namespace
