// Reading host files whole: sizes around the block and the limit, the
// content replaced, and the causes of failures handed back as they stand.
#include "host/system/host_file.h"
#include "tests/support/case_name.h"
#include "tests/support/child_exit.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t BLOCK = 4096; // what one read takes, as the reader does
constexpr size_t MEMORY = 65536;
// The limit of a file that is read however large it is.
constexpr size_t NO_LIMIT = SIZE_MAX;
constexpr uid_t NOBODY_ID = 65534;
constexpr mode_t OWNER_ONLY_MODE = 0600;
constexpr mode_t SEARCHABLE_DIRECTORY_MODE = 0755;
constexpr int CHILD_DROP_FAILED = 2;

// Bytes that differ from their neighbours, so that a lost block shows.
std::string pattern(size_t size) {
    std::string bytes;
    for (size_t i = 0; i < size; ++i) {
        bytes.push_back(static_cast<char>(i * 7 + (i >> 8)));
    }
    return bytes;
}

struct SizeCase {
    size_t size;
    size_t limit;
};

class HostFileSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(HostFileSizes, WholeFileOrTooLarge) {
    const SizeCase& each = GetParam();
    TempDir dir;
    std::string bytes = pattern(each.size);
    std::string path = dir.write("file.bin", bytes).string();
    std::string content;
    if (each.size <= each.limit) {
        ASSERT_EQ(host_file_read_regular(path, each.limit, &content), 0);
        EXPECT_EQ(content, bytes);
    } else {
        EXPECT_EQ(host_file_read_regular(path, each.limit, &content), HOST_FILE_TOO_LARGE);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HostFileSizes,
                         ::testing::Values(SizeCase{0, NO_LIMIT}, SizeCase{1, NO_LIMIT},
                                           SizeCase{BLOCK - 1, NO_LIMIT}, SizeCase{BLOCK, NO_LIMIT},
                                           SizeCase{BLOCK + 1, NO_LIMIT},
                                           SizeCase{MEMORY + BLOCK * 3 + 5, NO_LIMIT},
                                           SizeCase{MEMORY, MEMORY}, SizeCase{MEMORY + 1, MEMORY},
                                           SizeCase{MEMORY * 4, MEMORY}, SizeCase{BLOCK * 2, 0}),
                         [](const auto& info) {
                             const SizeCase& each = info.param;
                             return std::to_string(each.size) + "Bytes" +
                                    (each.limit == NO_LIMIT ? std::string()
                                                            : "Limit" + std::to_string(each.limit));
                         });

TEST(HostFile, ReplacesWhatTheContentHeld) {
    TempDir dir;
    std::string path = dir.write("tail.txt", "tail").string();
    std::string content = "head ";
    ASSERT_EQ(host_file_read_regular(path, NO_LIMIT, &content), 0);
    EXPECT_EQ(content, "tail");
}

TEST(HostFile, FailuresHandBackTheirCause) {
    TempDir dir;
    dir.mkdir("folder");
    struct FailureCase {
        std::string path;
        int cause;
    };
    const FailureCase cases[] = {
        {(dir / "absent").string(), ENOENT},
        {(dir / "absent" / "deeper").string(), ENOENT},
        // A directory opens for reading; it is told apart before a read.
        {(dir / "folder").string(), EISDIR},
    };
    for (const FailureCase& each : cases) {
        std::string content = "old";
        EXPECT_EQ(host_file_read_regular(each.path, NO_LIMIT, &content), each.cause) << each.path;
        EXPECT_EQ(content, "") << each.path;
    }
}

// The file is the owner's alone; a reader of another uid is refused at the
// open. Root reads anything, so the read runs in a child that dropped to
// uid and gid 65534.
TEST(HostFile, AFileTheReaderMayNotReadIsRefused) {
    TempDir dir;
    std::string path = dir.write("secret.txt", "secret").string();
    ASSERT_EQ(chmod(path.c_str(), OWNER_ONLY_MODE), 0);
    // The directory itself lets everyone through, so that only the file's
    // own mode can refuse.
    ASSERT_EQ(chmod(dir.str().c_str(), SEARCHABLE_DIRECTORY_MODE), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY_ID) != 0 || setuid(NOBODY_ID) != 0) {
            child_exit(CHILD_DROP_FAILED);
        }
        std::string content;
        int cause = host_file_read_regular(path, NO_LIMIT, &content);
        child_exit(cause == EACCES && content.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == CHILD_DROP_FAILED) {
        GTEST_SKIP() << "the child could not drop to uid 65534";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the read was not refused with EACCES";
}

} // namespace
