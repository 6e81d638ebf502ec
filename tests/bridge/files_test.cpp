// The host file layer's core on temporary directories: memory helpers, path
// composition, resolution and confinement, directory locks, directory creation
// and removal, open files and their shared position, file size and disk size.
#include "bridge/dos_host.h"
#include "bridge/dos_internal.h"
#include "bridge/dos_path_text.h"
#include "tests/support/case_name.h"
#include "tests/support/child_exit.h"
#include "tests/support/host_files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A user that owns nothing in the trees these tests build, so the permission bits for others
// decide what it may do. Root would pass those checks regardless.
constexpr uid_t NOBODY_UID = 65534;
constexpr gid_t NOBODY_GID = 65534;
// Has to differ from what a body returns, 0 for success and 1 from CHILD_CHECK, and from 128 plus
// a signal number, so that a failed drop is not taken for a failed check.
constexpr int CHILD_CANNOT_DROP = 77;
constexpr unsigned CHILD_TIMEOUT_SECONDS = 10;
// Stands for a null lock in comparisons of text. It cannot be mistaken for a real one, since the
// locks compared here are absolute paths and begin with a slash.
constexpr const char* NULL_LOCK = "<null>";

// Takes over a lock and gives its text, or NULL_LOCK.
std::string take_lock(DOS_CONTEXT* context, char* lock) {
    // The text is copied before the release, after which the pointer may no longer be read. A null
    // lock goes through the release as well, which accepts it.
    std::string text = lock != nullptr ? std::string(lock) : std::string(NULL_LOCK);
    system_release_directory_lock(context, lock);
    return text;
}

// Sets the mask for new files for as long as the object lives. The mask belongs to the whole
// process, so without the destructor a changed one would reach the tests that follow.
class ScopedUmask {
  public:
    // umask() sets the new mask and returns the old one in the same call; there is no separate
    // call that only reads it.
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }

  private:
    mode_t old_;
};

// Runs `body` in a child that has dropped to uid/gid 65534 and returns its exit
// status; CHILD_CANNOT_DROP when the drop failed. The body reports a failed
// check on stderr and returns non-zero.
int run_as_nobody(const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) {
        alarm(CHILD_TIMEOUT_SECONDS); // an open that blocks ends the child
        // The order matters: groups first, then the group id, the user id last. Once the user id
        // is given up, the process no longer has the right to change its groups.
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY_GID) != 0 || setuid(NOBODY_UID) != 0) {
            child_exit(CHILD_CANNOT_DROP);
        }
        // The child must end here. If it returned, it would run the rest of the test program a
        // second time beside its parent.
        child_exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return -1;
    }
    // A child ended by a signal gives 128 plus the signal's number, as shells report it. The alarm
    // is signal 14, so an open that blocks comes back as 142.
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

// A gtest failure recorded in the child would stay in the child's memory and never reach the
// parent. The check therefore prints to stderr and returns 1 from the function around it, so it
// fits only where an int is returned. The do-while makes it a single statement that is also right
// after an if without braces.
#define CHILD_CHECK(condition)                                                                     \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);          \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

// Removes a tree by descriptors, for trees whose paths are too long to name.
void remove_tree_at(int parent, const char* name) {
    // Opens nothing but a real directory. A plain file fails because of O_DIRECTORY and a link
    // because of O_NOFOLLOW; both are then removed as entries, so a link is never followed out of
    // the tree.
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
        unlinkat(parent, name, 0);
        return;
    }
    // From here the directory stream owns the descriptor and closedir() closes it. It is closed by
    // hand only when the stream could not be made.
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    // The names are collected before anything is removed, because removing entries while the same
    // stream is being read can affect what it still gives.
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    for (const std::string& child : names) {
        // Works on a descriptor and a single name at each level, so no path grows with the depth.
        // One descriptor stays open for each level above the current one.
        remove_tree_at(dirfd(dir), child.c_str());
    }
    closedir(dir);
    unlinkat(parent, name, AT_REMOVEDIR);
}

// The drive's tree, beside a directory outside it:
//   ROOT/SUB/DEEP/, ROOT/SUB/F.TXT, ROOT/FILE.TXT, links inside and out,
//   OUTSIDE/SECRET.
class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Taken before anything else, for the comparison in TearDown() that shows the test left
        // the process where it was.
        cwd_before_ = current_directory();
        ASSERT_TRUE(system_init_context(&context_, nullptr));
        root_ = tmp_.mkdir("ROOT").string();
        tmp_.mkdir("ROOT/SUB/DEEP");
        tmp_.write("ROOT/SUB/F.TXT", "inner");
        // Each digit is equal to its offset, so what a read gives also tells the position it
        // started at: "45" can only come from offset 4.
        tmp_.write("ROOT/FILE.TXT", "0123456789");
        tmp_.write("OUTSIDE/SECRET", "secret");
        // A relative target counts from the directory that holds the link, not from the one the
        // process is in. "../OUTSIDE" in ROOT therefore lies beside ROOT, and "../.." in ROOT/SUB
        // is the temporary directory itself.
        link("SUB", "ROOT/INSIDE");
        link((tmp_ / "ROOT/SUB").string(), "ROOT/ABSIN");
        link("../ROOT/SUB", "ROOT/UPIN");
        link("SUB/F.TXT", "ROOT/FLINK");
        link("../OUTSIDE", "ROOT/OUTDIR");
        link("../OUTSIDE/SECRET", "ROOT/OUTFILE");
        link("../OUTSIDE/NOPE", "ROOT/DANGLE");
        link("SUB/NEW", "ROOT/DANGLEIN");
        link("/", "ROOT/TOPLINK");
        // Two links that point at each other, so following either one never arrives anywhere.
        link("LOOPB", "ROOT/LOOPA");
        link("LOOPA", "ROOT/LOOPB");
        link("..", "ROOT/SUB/BACK");
        link("../..", "ROOT/SUB/ESCAPE");
    }
    void TearDown() override {
        // Cleared first. A test that ended early at an ASSERT may have left its hook in place, and
        // the cleanup below and later tests would then run with it.
        dos_fault_hook = nullptr;
        // No operation may have moved the process's working directory.
        EXPECT_EQ(current_directory(), cwd_before_);
        system_clean_context(&context_);
    }

    // The target is stored as given and need not exist, which the dangling links rely on. The name
    // is relative to the temporary directory.
    void link(const std::string& target, const std::string& name) {
        fs::create_symlink(target, tmp_ / name);
    }
    // The empty case is handled apart because joining a path with an empty one appends a slash,
    // and "/tmp/x/" would not equal the "/tmp/x" that a resolved path gives.
    std::string at(const std::string& relative) const {
        return relative.empty() ? tmp_.str() : (tmp_ / relative).string();
    }

    TempDir tmp_;
    DOS_CONTEXT context_{};
    std::string root_;
    std::string cwd_before_;
};

// --- Context and memory -------------------------------------------------------

TEST_F(FilesTest, AllocationsAndFrees) {
    struct Case {
        int size;
        bool gives_block;
    };
    // A size of 0 still has to give a block, so a null result can be read as failure. Negative
    // sizes are refused: turned into an unsigned count, -1 would ask for the largest block there
    // is.
    for (const Case& c :
         {Case{16, true}, Case{1, true}, Case{0, true}, Case{-1, false}, Case{INT_MIN, false}}) {
        void* block = system_alloc_mem(c.size);
        EXPECT_EQ(block != nullptr, c.gives_block) << c.size;
        system_free_mem(block);
    }
    system_free_mem(nullptr);
}

TEST_F(FilesTest, CloneStringCopiesWithTerminator) {
    // An empty text, an ordinary one and one of 3000 characters, so that neither the lone
    // terminator nor the length is a special case. The copy is the caller's to free.
    for (const std::string& text :
         {std::string(), std::string("ch376_usb_drive/"), std::string(3000, 'x')}) {
        char* copy = system_clone_string(text.c_str());
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, text.c_str());
        EXPECT_EQ(std::string(copy), text);
        system_free_mem(copy);
    }
    EXPECT_EQ(system_clone_string(nullptr), nullptr);
}

// --- Path composition -----------------------------------------------------------

struct ComposeCase {
    const char* name;
    const char* base;
    size_t size;
    const char* expected; // null: fails
};

// gtest finds this by the type of its argument and uses it to print a row. Null pointers are
// spelled out, since a null text may not be written to a stream.
void PrintTo(const ComposeCase& c, std::ostream* os) {
    *os << (c.name != nullptr ? c.name : "(null)") << " in "
        << (c.base != nullptr ? c.base : "(no base)");
}

class ComposePathTest : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(ComposePathTest, ComposesOrRefuses) {
    const ComposeCase& c = GetParam();
    char out[64];
    // Filled with a visible character, so that a result without its NUL runs on into '#' and fails
    // the comparison instead of passing by luck.
    memset(out, '#', sizeof out);
    bool ok = dos_compose_path(c.name, c.base, out, c.size);
    ASSERT_EQ(ok, c.expected != nullptr);
    if (ok) {
        EXPECT_STREQ(out, c.expected);
    }
}

// Composing is work on text alone: "/x" and ".." give "/x/.." unfolded, an absolute name replaces
// the base, and a base of "/" gets no second slash. The size rows sit on the edge: "AB" without a
// base needs 3 bytes, so 3 succeeds and 2 fails.
INSTANTIATE_TEST_SUITE_P(
    Table, ComposePathTest,
    ::testing::Values(ComposeCase{"A", "/x", 64, "/x/A"},
                      ComposeCase{"A/B", "/x/y", 64, "/x/y/A/B"}, ComposeCase{"A", "/", 64, "/A"},
                      ComposeCase{"/abs", "/x", 64, "/abs"}, ComposeCase{"A", nullptr, 64, "A"},
                      ComposeCase{"/abs", nullptr, 64, "/abs"},
                      ComposeCase{"..", "/x", 64, "/x/.."}, ComposeCase{"", "/x", 64, nullptr},
                      ComposeCase{"", nullptr, 64, nullptr},
                      ComposeCase{nullptr, "/x", 64, nullptr},
                      // "/x/AB" and its NUL need exactly 6 bytes.
                      ComposeCase{"AB", "/x", 6, "/x/AB"}, ComposeCase{"AB", "/x", 5, nullptr},
                      ComposeCase{"AB", nullptr, 3, "AB"}, ComposeCase{"AB", nullptr, 2, nullptr},
                      ComposeCase{"A", "/x", 0, nullptr}),
    [](const auto& info) {
        // Name, base and size together make the test's name, because no one of them is unique:
        // "AB" in "/x" appears with 6 bytes and with 5.
        return spelled_name(info.param.name) + "_In_" + spelled_name(info.param.base) + "_" +
               std::to_string(info.param.size) + "Bytes";
    });

// --- Path resolution and confinement ----------------------------------------------

struct ResolveCase {
    const char* name;     // relative to ROOT unless it begins with '/'
    const char* expected; // relative to the temporary directory; '/' first: absolute
    bool within_root;
    bool exists; // then realpath() must agree
};

void PrintTo(const ResolveCase& c, std::ostream* os) {
    *os << c.name;
}

class ResolvePathTest : public FilesTest, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolvePathTest, ResolvesLikeTheKernelAndConfines) {
    const ResolveCase& c = GetParam();
    // Compared as text with a path below the temporary directory, so the path of that directory
    // must itself be free of links.
    std::string expected = c.expected[0] == '/' ? std::string(c.expected) : at(c.expected);
    char out[PATH_MAX];
    ASSERT_TRUE(system_resolve_path(&context_, c.name, root_.c_str(), out, sizeof out)) << c.name;
    EXPECT_EQ(std::string(out), expected) << c.name;
    // The check is made on the resolved path, not on the name. "OUTDIR/SECRET" put behind the root
    // still begins with the root's text; only once the link is resolved does it show as
    // OUTSIDE/SECRET.
    EXPECT_EQ(system_path_is_within(&context_, out, root_.c_str()), c.within_root) << c.name;
    if (c.exists) {
        char composed[PATH_MAX];
        ASSERT_TRUE(dos_compose_path(c.name, root_.c_str(), composed, sizeof composed));
        // The C library's own answer serves as a second opinion for entries that exist. It returns
        // a block it has allocated, which has to be freed here.
        char* real = realpath(composed, nullptr);
        ASSERT_NE(real, nullptr) << c.name;
        EXPECT_STREQ(out, real) << c.name;
        free(real);
    }
}

// "SUB//F.TXT/" is marked as not existing although the file is there: the resolver drops the last
// slash, while the kernel refuses one after a plain file. Going up further than the tree is deep
// ends at "/", whose parent is itself. In "MISSING/X/.." nothing can be looked up, so ".." just
// takes away the last component.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolvePathTest,
    ::testing::Values(ResolveCase{".", "ROOT", true, true}, ResolveCase{"..", "", false, true},
                      ResolveCase{"../X", "X", false, false},
                      ResolveCase{"SUB/../../X", "X", false, false},
                      ResolveCase{"SUB/../FILE.TXT", "ROOT/FILE.TXT", true, true},
                      ResolveCase{"/ETC/X", "/ETC/X", false, false},
                      ResolveCase{"../../../../../../../../../../..", "/", false, true},
                      ResolveCase{"SUB//F.TXT/", "ROOT/SUB/F.TXT", true, false},
                      ResolveCase{"./SUB/./DEEP", "ROOT/SUB/DEEP", true, true},
                      // Links that stay inside.
                      ResolveCase{"INSIDE", "ROOT/SUB", true, true},
                      ResolveCase{"INSIDE/F.TXT", "ROOT/SUB/F.TXT", true, true},
                      ResolveCase{"INSIDE/..", "ROOT", true, true},
                      ResolveCase{"ABSIN/DEEP", "ROOT/SUB/DEEP", true, true},
                      ResolveCase{"UPIN", "ROOT/SUB", true, true},
                      ResolveCase{"FLINK", "ROOT/SUB/F.TXT", true, true},
                      ResolveCase{"SUB/BACK", "ROOT", true, true},
                      ResolveCase{"SUB/BACK/SUB/BACK/FILE.TXT", "ROOT/FILE.TXT", true, true},
                      ResolveCase{"DANGLEIN", "ROOT/SUB/NEW", true, false},
                      // Links that lead out, to directories, files and nothing.
                      ResolveCase{"OUTDIR", "OUTSIDE", false, true},
                      ResolveCase{"OUTDIR/SECRET", "OUTSIDE/SECRET", false, true},
                      ResolveCase{"OUTFILE", "OUTSIDE/SECRET", false, true},
                      ResolveCase{"DANGLE", "OUTSIDE/NOPE", false, false},
                      ResolveCase{"SUB/ESCAPE", "", false, true},
                      ResolveCase{"TOPLINK", "/", false, true},
                      // Names that do not exist are kept and resolved by their text.
                      ResolveCase{"MISSING", "ROOT/MISSING", true, false},
                      ResolveCase{"MISSING/X/..", "ROOT/MISSING", true, false},
                      ResolveCase{"MISSING/../../X", "X", false, false},
                      ResolveCase{"FILE.TXT/X", "ROOT/FILE.TXT/X", true, false}),
    [](const auto& info) { return spelled_name(info.param.name); });

TEST_F(FilesTest, ResolveRefusesLoopsAndMoreThanFortyLinks) {
    // CHAIN0 -> CHAIN1 -> ... -> CHAIN40 -> SUB: 41 links from CHAIN0, 40 from CHAIN1.
    constexpr int chain_length = 41;
    for (int i = 0; i < chain_length; ++i) {
        // The last link leads to a real directory, so it is the number of links alone that decides
        // whether the name resolves.
        std::string target = i + 1 < chain_length ? "CHAIN" + std::to_string(i + 1) : "SUB";
        link(target, "ROOT/CHAIN" + std::to_string(i));
    }
    struct Case {
        const char* name;
        bool resolves;
    };
    // The chain rows differ by a single link and lie on either side of the limit. The last row
    // meets its loop in the middle of a path, with a component still to come.
    for (const Case& c : {Case{"CHAIN1", true}, Case{"CHAIN0", false}, Case{"LOOPA", false},
                          Case{"SUB/BACK/LOOPB/X", false}}) {
        char out[PATH_MAX];
        bool ok = system_resolve_path(&context_, c.name, root_.c_str(), out, sizeof out);
        EXPECT_EQ(ok, c.resolves) << c.name;
        if (ok) {
            EXPECT_EQ(std::string(out), at("ROOT/SUB"));
        }
        // The kernel draws the line at the same place.
        struct stat info;
        // Asks the kernel for the same path, so the test would also notice if the limit on the
        // host were not the one the resolver uses.
        std::string composed = root_ + "/" + c.name;
        EXPECT_EQ(stat(composed.c_str(), &info) == 0, c.resolves) << c.name;
    }
}

TEST_F(FilesTest, ResolveNeedsRoomForTheResult) {
    std::string expected = at("ROOT/SUB");
    // Exactly the length of the result plus its NUL. Told of one byte less, the call has to fail,
    // even though all the visible characters would still fit.
    std::vector<char> out(expected.size() + 1);
    EXPECT_TRUE(system_resolve_path(&context_, "SUB", root_.c_str(), out.data(), out.size()));
    EXPECT_EQ(std::string(out.data()), expected);
    EXPECT_FALSE(system_resolve_path(&context_, "SUB", root_.c_str(), out.data(), out.size() - 1));
    EXPECT_FALSE(system_resolve_path(&context_, nullptr, root_.c_str(), out.data(), out.size()));
    // A base has to be absolute. A relative one would bring the working directory into the result
    // by a side door.
    EXPECT_FALSE(system_resolve_path(&context_, "SUB", "relative/base", out.data(), out.size()));
}

TEST_F(FilesTest, ResolveWithoutBaseStartsAtTheWorkingDirectory) {
    ScopedWorkingDirectory inside(tmp_ / "ROOT/SUB");
    char out[PATH_MAX];
    struct Case {
        std::string name;
        std::string expected;
    };
    // "BACK/INSIDE" goes through two links: BACK leads from SUB up to ROOT, and INSIDE from there
    // into SUB again. The last row gives an absolute name, to which the working directory makes no
    // difference.
    for (const Case& c : {Case{"F.TXT", at("ROOT/SUB/F.TXT")}, Case{"BACK/INSIDE", at("ROOT/SUB")},
                          Case{"..", at("ROOT")}, Case{"NEW", at("ROOT/SUB/NEW")},
                          Case{at("ROOT/FLINK"), at("ROOT/SUB/F.TXT")}}) {
        ASSERT_TRUE(system_resolve_path(&context_, c.name.c_str(), nullptr, out, sizeof out))
            << c.name;
        EXPECT_EQ(std::string(out), c.expected) << c.name;
    }
}

struct WithinCase {
    const char* path;
    const char* root;
    bool within;
};

void PrintTo(const WithinCase& c, std::ostream* os) {
    *os << (c.path != nullptr ? c.path : "(null)") << " in "
        << (c.root != nullptr ? c.root : "(null)");
}

class PathIsWithinTest : public ::testing::TestWithParam<WithinCase> {};

// The rows use made-up paths and a context that was only zeroed: the answer comes from the two
// texts, which are expected to be resolved already.
TEST_P(PathIsWithinTest, ComparesWholeComponents) {
    const WithinCase& c = GetParam();
    DOS_CONTEXT context{};
    EXPECT_EQ(system_path_is_within(&context, c.path, c.root), c.within)
        << c.path << " in " << c.root;
}

// "/a/bc" begins with the characters of "/a/b" but is no part of it: after the root must come a
// slash or the end. A slash at the end of the root changes nothing, and an empty root holds
// nothing, not even an absolute path.
INSTANTIATE_TEST_SUITE_P(
    Table, PathIsWithinTest,
    ::testing::Values(WithinCase{"/a/b", "/a/b", true}, WithinCase{"/a/b/c", "/a/b", true},
                      WithinCase{"/a/bc", "/a/b", false}, WithinCase{"/a", "/a/b", false},
                      WithinCase{"/a/b/c", "/a/b/", true}, WithinCase{"/", "/", true},
                      WithinCase{"/etc/passwd", "/", true}, WithinCase{"/a/b", "/a/b/c", false},
                      WithinCase{"", "/a", false}, WithinCase{nullptr, "/a", false},
                      WithinCase{"/a", nullptr, false}, WithinCase{"/a", "", false}),
    [](const auto& info) {
        return spelled_name(info.param.path) + "_In_" + spelled_name(info.param.root);
    });

// --- Directory locks ----------------------------------------------------------

struct LockCase {
    const char* name;     // relative to ROOT unless absolute ('@' first: below the temp dir)
    const char* expected; // relative to the temporary directory; null: no lock
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.name;
}

class ObtainLockTest : public FilesTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(ObtainLockTest, GivesTheCanonicalDirectory) {
    const LockCase& c = GetParam();
    // The path of the temporary directory is known only at run time, so a table row cannot spell
    // an absolute name. '@' marks those that are completed here.
    std::string name = c.name[0] == '@' ? at(c.name + 1) : std::string(c.name);
    std::string lock =
        take_lock(&context_, system_obtain_directory_lock(&context_, name.c_str(), root_.c_str()));
    EXPECT_EQ(lock, c.expected != nullptr ? at(c.expected) : std::string(NULL_LOCK)) << c.name;
}

// The lock must be a directory that exists, which is stricter than resolving. "FILE.TXT/.." would
// fold to ROOT as text, yet a file has no parent entry to go through, so no lock is given.
// "DANGLEIN" resolves to a name, but nothing is there.
INSTANTIATE_TEST_SUITE_P(
    Table, ObtainLockTest,
    ::testing::Values(LockCase{".", "ROOT"}, LockCase{"SUB", "ROOT/SUB"},
                      LockCase{"SUB/", "ROOT/SUB"}, LockCase{"SUB/DEEP/..", "ROOT/SUB"},
                      LockCase{"INSIDE", "ROOT/SUB"}, LockCase{"ABSIN", "ROOT/SUB"},
                      LockCase{"SUB/BACK", "ROOT"}, LockCase{"..", ""},
                      // The layer itself does not confine; the controller does.
                      LockCase{"OUTDIR", "OUTSIDE"}, LockCase{"@OUTSIDE/", "OUTSIDE"},
                      LockCase{"FILE.TXT", nullptr}, LockCase{"FLINK", nullptr},
                      LockCase{"MISSING", nullptr}, LockCase{"DANGLEIN", nullptr},
                      LockCase{"LOOPA", nullptr}, LockCase{"", nullptr},
                      // Through a file, as the kernel sees it, not as the text folds.
                      LockCase{"FILE.TXT/..", nullptr}, LockCase{"MISSING/..", nullptr}),
    [](const auto& info) { return spelled_name(info.param.name); });

TEST_F(FilesTest, LocksWithoutBaseAndThroughLinksCompareEqual) {
    // A link beside ROOT that leads to it. Both locks below hold the canonical path, so a drive
    // reached through the link and one named directly compare as the same directory.
    fs::create_directory_symlink(tmp_ / "ROOT", tmp_ / "DRIVELINK");
    std::string with_slash = at("ROOT") + "/";
    char* direct = system_obtain_directory_lock(&context_, with_slash.c_str(), nullptr);
    char* linked = system_obtain_directory_lock(&context_, at("DRIVELINK").c_str(), nullptr);
    ASSERT_NE(direct, nullptr);
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(std::string(direct), root_);
    EXPECT_TRUE(system_is_root_dir(&context_, direct, linked));
    {
        ScopedWorkingDirectory here(tmp_.path());
        // Without a base the name counts from the working directory. take_lock() releases this
        // lock at once; the other two are released at the end.
        EXPECT_EQ(take_lock(&context_, system_obtain_directory_lock(&context_, "ROOT/", nullptr)),
                  root_);
    }
    system_release_directory_lock(&context_, direct);
    system_release_directory_lock(&context_, linked);
}

TEST_F(FilesTest, CloneReleaseAndCompareLocks) {
    EXPECT_EQ(system_clone_directory_lock(&context_, nullptr), nullptr);
    system_release_directory_lock(&context_, nullptr);
    char* lock = system_obtain_directory_lock(&context_, ".", root_.c_str());
    char* copy = system_clone_directory_lock(&context_, lock);
    char* sub = system_obtain_directory_lock(&context_, "SUB", root_.c_str());
    ASSERT_NE(copy, nullptr);
    // The copy has the same text in a block of its own, so the original and the copy are both
    // released, in either order.
    EXPECT_NE(copy, lock);
    EXPECT_TRUE(system_is_root_dir(&context_, copy, lock));
    EXPECT_FALSE(system_is_root_dir(&context_, sub, lock));
    // A null lock on either side is never the root, so a caller without a lock does not pass for
    // one that stands at the top.
    EXPECT_FALSE(system_is_root_dir(&context_, nullptr, lock));
    EXPECT_FALSE(system_is_root_dir(&context_, lock, nullptr));
    system_release_directory_lock(&context_, lock);
    system_release_directory_lock(&context_, copy);
    system_release_directory_lock(&context_, sub);
}

// --- Directory creation and removal -----------------------------------------------

TEST_F(FilesTest, CreateDirectoryAppliesModeLessTheMask) {
    struct Case {
        mode_t mask;
        mode_t mode;
    };
    int index = 0;
    // The directory is asked for with 0775, less the mask: 0775 without 022 is 0755 and without
    // 077 is 0700. A mask of 002 changes nothing, since 0775 gives others no write bit in the
    // first place.
    for (const Case& c : {Case{022, 0755}, Case{0, 0775}, Case{077, 0700}, Case{002, 0775}}) {
        ScopedUmask mask(c.mask);
        // A new name for each round, because creating a directory that already exists fails.
        std::string name = "NEW" + std::to_string(index++);
        std::string lock =
            take_lock(&context_, system_create_directory(&context_, name.c_str(), root_.c_str()));
        EXPECT_EQ(lock, at("ROOT/" + name));
        struct stat info;
        ASSERT_EQ(stat(lock.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // Compares the set-id and sticky bits as well as the nine permission bits, so an extra one
        // would show.
        EXPECT_EQ(info.st_mode & 07777, c.mode) << std::oct << c.mask;
    }
}

TEST_F(FilesTest, CreateDirectoryRefusesWhatCannotBeMade) {
    struct Case {
        const char* name;
        const char* expected; // relative to the temporary directory; null: fails
    };
    // In "INSIDE/NEWDIR" the link is part of the way and is followed, and the lock names the real
    // place. In "DANGLEIN" the link is the last component: its name is taken, even though it leads
    // to nothing, and no directory is made at its target.
    for (const Case& c :
         {Case{"INSIDE/NEWDIR", "ROOT/SUB/NEWDIR"}, Case{"SUB/", nullptr},
          Case{"FILE.TXT", nullptr}, Case{"DANGLEIN", nullptr}, Case{"MISSING/NEWDIR", nullptr},
          Case{"", nullptr}, Case{"FILE.TXT/NEWDIR", nullptr}}) {
        std::string lock =
            take_lock(&context_, system_create_directory(&context_, c.name, root_.c_str()));
        EXPECT_EQ(lock, c.expected != nullptr ? at(c.expected) : std::string(NULL_LOCK)) << c.name;
    }
    // What was there before is left alone.
    EXPECT_EQ(read_host_file(tmp_ / "ROOT/FILE.TXT"), "0123456789");
    EXPECT_TRUE(fs::is_directory(tmp_ / "ROOT/SUB/DEEP"));
    // The dangling link is still a link, and the place it points to is still empty: the refused
    // call neither replaced it nor created anything through it.
    EXPECT_TRUE(fs::is_symlink(tmp_ / "ROOT/DANGLEIN"));
    EXPECT_FALSE(fs::exists(tmp_ / "ROOT/SUB/NEW"));
}

TEST_F(FilesTest, DirectoryDeleteConsumesTheLockOnlyOnSuccess) {
    EXPECT_FALSE(system_directory_delete(&context_, nullptr));
    char* full = system_obtain_directory_lock(&context_, "SUB", root_.c_str());
    ASSERT_NE(full, nullptr);
    // SUB holds a file, a directory and links, so the host refuses to remove it. The lock then
    // stays with the caller, who has to release it.
    EXPECT_FALSE(system_directory_delete(&context_, full));
    EXPECT_EQ(std::string(full), at("ROOT/SUB")); // still the caller's and intact
    EXPECT_TRUE(fs::is_directory(full));
    system_release_directory_lock(&context_, full);

    char* empty = system_obtain_directory_lock(&context_, "SUB/DEEP", root_.c_str());
    ASSERT_NE(empty, nullptr);
    // On success the lock is used up with the directory, which is why no release follows.
    // Releasing it again would free the same block twice.
    EXPECT_TRUE(system_directory_delete(&context_, empty));
    EXPECT_FALSE(fs::exists(tmp_ / "ROOT/SUB/DEEP"));
}

// --- A base that is gone, and the working directory ---------------------------------

TEST_F(FilesTest, BaseThatNoLongerExistsFailsEveryOperation) {
    std::string file = at("ROOT/FILE.TXT");
    // Whether a step gave a lock or an open file; either is given back at once.
    auto gave_lock = [&](char* lock) { return take_lock(&context_, lock) != NULL_LOCK; };
    auto gave_file = [&](_DOS_FILE* opened) {
        system_file_close(&context_, opened);
        return opened != nullptr;
    };
    using Operation = std::function<bool(const char* base)>;
    // The absolute names do not need the base to be found, but they are held to the same rule:
    // with a base that is gone they fail too. The two creating steps work once for each live base,
    // because the live base is used for a single round.
    const std::vector<std::pair<const char*, Operation>> operations = {
        {"lock of .",
         [&](const char* base) {
             return gave_lock(system_obtain_directory_lock(&context_, ".", base));
         }},
        {"lock of an absolute name",
         [&](const char* base) {
             return gave_lock(system_obtain_directory_lock(&context_, root_.c_str(), base));
         }},
        {"create",
         [&](const char* base) {
             return gave_lock(system_create_directory(&context_, "NEWDIR", base));
         }},
        {"open of an absolute name",
         [&](const char* base) {
             return gave_file(system_file_open_existing(&context_, file.c_str(), base));
         }},
        {"open of a relative name",
         [&](const char* base) {
             return gave_file(system_file_open_existing(&context_, "F", base));
         }},
        {"new file",
         [&](const char* base) {
             return gave_file(system_file_open_new(&context_, "NEWFILE", base));
         }},
    };
    tmp_.write("GONE/F", "f");
    // The lock is text and outlives the directory. It is still a proper path when the directory
    // behind it has been removed or replaced.
    char* base = system_obtain_directory_lock(&context_, at("GONE").c_str(), nullptr);
    ASSERT_NE(base, nullptr);
    // Each operation works while the base is there...
    for (const auto& [label, operation] : operations) {
        EXPECT_TRUE(operation(base)) << label;
    }
    // ...and fails, touching nothing, once it has gone or become a file.
    for (const char* replacement : {"removed", "file"}) {
        fs::remove_all(tmp_ / "GONE");
        if (std::string(replacement) == "file") {
            tmp_.write("GONE", "now a file");
        }
        for (const auto& [label, operation] : operations) {
            EXPECT_FALSE(operation(base)) << label << ", base " << replacement;
        }
        EXPECT_EQ(read_host_file(file), "0123456789");
    }
    EXPECT_EQ(read_host_file(tmp_ / "GONE"), "now a file");
    system_release_directory_lock(&context_, base);
}

TEST_F(FilesTest, NamesRelativeToABaseLeaveTheWorkingDirectoryAlone) {
    // The working directory holds entries of the same names as the base, so an
    // operation that resolved against it would find the wrong ones.
    tmp_.write("ELSEWHERE/FILE.TXT", "working directory");
    tmp_.mkdir("ELSEWHERE/SUB");
    ScopedWorkingDirectory elsewhere(tmp_ / "ELSEWHERE");
    const std::string cwd = current_directory();
    // Called after each operation with its name, so a failure says which one moved the process.
    auto unchanged = [&](const char* step) { EXPECT_EQ(current_directory(), cwd) << step; };

    EXPECT_EQ(take_lock(&context_, system_obtain_directory_lock(&context_, "SUB", root_.c_str())),
              at("ROOT/SUB"));
    unchanged("lock");
    EXPECT_EQ(take_lock(&context_, system_create_directory(&context_, "MADE", root_.c_str())),
              at("ROOT/MADE"));
    unchanged("create");
    EXPECT_FALSE(fs::exists(tmp_ / "ELSEWHERE/MADE"));

    _DOS_FILE* file = system_file_open_existing(&context_, "FILE.TXT", root_.c_str());
    ASSERT_NE(file, nullptr);
    unchanged("open");
    // The first sign of the right file is its path, the second its content: ten bytes of the one
    // in the working directory would read "working di".
    EXPECT_EQ(std::string(file->path), at("ROOT/FILE.TXT"));
    char bytes[16] = {};
    EXPECT_EQ(system_file_read(&context_, file, bytes, 10), 10);
    EXPECT_STREQ(bytes, "0123456789");
    system_file_close(&context_, file);

    file = system_file_open_new(&context_, "NEW.TXT", root_.c_str());
    ASSERT_NE(file, nullptr);
    unchanged("new file");
    system_file_close(&context_, file);
    EXPECT_TRUE(fs::exists(tmp_ / "ROOT/NEW.TXT"));
    EXPECT_FALSE(fs::exists(tmp_ / "ELSEWHERE/NEW.TXT"));

    char out[PATH_MAX];
    EXPECT_TRUE(system_resolve_path(&context_, "INSIDE", root_.c_str(), out, sizeof out));
    unchanged("resolve");
    // MADE was created above and is empty, so the delete succeeds and takes the lock with it;
    // nothing is left to release.
    char* lock = system_obtain_directory_lock(&context_, "MADE", root_.c_str());
    EXPECT_TRUE(system_directory_delete(&context_, lock));
    unchanged("delete");
}

// --- Opening files -----------------------------------------------------------------

struct OpenCase {
    const char* name;     // relative to ROOT unless absolute
    const char* expected; // canonical path below the temporary directory; null: fails
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds entries that are neither files nor directories: a FIFO, a link to it and a socket. The base
// class's SetUp() has to run first, since it makes ROOT, where they are placed.
class OpenExistingTest : public FilesTest, public ::testing::WithParamInterface<OpenCase> {
  protected:
    void SetUp() override {
        FilesTest::SetUp();
        ASSERT_EQ(mkfifo((tmp_ / "ROOT/FIFO").c_str(), 0666), 0);
        link("FIFO", "ROOT/FIFOLINK");
        int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = (tmp_ / "ROOT/SOCKET").string();
        // The socket's address has a short fixed field for the path. The length is checked with
        // room for the NUL before the copy of size() + 1 bytes.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The entry in the directory stays after the socket is closed, which is all the test needs
        // of it.
        close(sock);
    }
};

TEST_P(OpenExistingTest, OpensOnlyRegularFiles) {
    const OpenCase& c = GetParam();
    // Counted before the open and again at the end. In the refused rows this shows that a file
    // opened for inspection and then turned down was closed again.
    size_t descriptors = open_descriptor_count();
    _DOS_FILE* file = system_file_open_existing(&context_, c.name, root_.c_str());
    if (c.expected == nullptr) {
        EXPECT_EQ(file, nullptr) << c.name;
    } else {
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(std::string(file->path), at(c.expected));
        EXPECT_FALSE(file->read_only);
        char first = 0;
        EXPECT_EQ(system_file_read(&context_, file, &first, 1), 1);
        // Compares with the first byte on the host, so an open that left the position elsewhere
        // would be noticed.
        EXPECT_EQ(first, read_host_file(at(c.expected))[0]); // positioned at the start
    }
    // Also runs in the rows where nothing was opened; closing a null file does nothing.
    system_file_close(&context_, file);
    EXPECT_EQ(open_descriptor_count(), descriptors) << c.name;
}

// OUTFILE leads out of ROOT and opens all the same, because keeping names inside the root is not
// done at this level. A name that ends in a slash asks for a directory, so "FILE.TXT/" fails,
// although system_resolve_path() would accept the text.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenExistingTest,
    ::testing::Values(
        OpenCase{"FILE.TXT", "ROOT/FILE.TXT"}, OpenCase{"SUB/F.TXT", "ROOT/SUB/F.TXT"},
        OpenCase{"FLINK", "ROOT/SUB/F.TXT"}, OpenCase{"INSIDE/F.TXT", "ROOT/SUB/F.TXT"},
        OpenCase{"SUB/../FILE.TXT", "ROOT/FILE.TXT"},
        OpenCase{"SUB/BACK/FILE.TXT", "ROOT/FILE.TXT"}, OpenCase{"OUTFILE", "OUTSIDE/SECRET"},
        OpenCase{"SUB", nullptr}, OpenCase{"INSIDE", nullptr}, OpenCase{".", nullptr},
        OpenCase{"..", nullptr}, OpenCase{"MISSING", nullptr}, OpenCase{"DANGLE", nullptr},
        OpenCase{"LOOPA", nullptr}, OpenCase{"FIFO", nullptr}, OpenCase{"FIFOLINK", nullptr},
        OpenCase{"SOCKET", nullptr}, OpenCase{"/dev/null", nullptr}, OpenCase{"", nullptr},
        OpenCase{"FILE.TXT/", nullptr}),
    [](const auto& info) { return spelled_name(info.param.name); });

TEST_F(FilesTest, OpenWithoutBaseAndWithAbsoluteName) {
    std::string absolute = at("ROOT/FLINK");
    // The cast gives both elements the same type. With a bare nullptr beside a text pointer, the
    // type of the list could not be deduced.
    for (const char* base : {static_cast<const char*>(nullptr), root_.c_str()}) {
        _DOS_FILE* file = system_file_open_existing(&context_, absolute.c_str(), base);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(std::string(file->path), at("ROOT/SUB/F.TXT"));
        system_file_close(&context_, file);
    }
    ScopedWorkingDirectory inside(tmp_ / "ROOT");
    _DOS_FILE* file = system_file_open_existing(&context_, "INSIDE/F.TXT", nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(file->path), at("ROOT/SUB/F.TXT"));
    system_file_close(&context_, file);
    system_file_close(&context_, nullptr);
}

TEST_F(FilesTest, OpenNewCreatesOrTruncatesRegularFilesOnly) {
    ASSERT_EQ(mkfifo((tmp_ / "ROOT/FIFO").c_str(), 0666), 0);
    // Fixes the permissions of the new files for the check at the end: 0666 less 022 is 0644.
    ScopedUmask mask(022);
    struct Case {
        const char* name;
        const char* expected; // canonical path below the temporary directory; null: fails
    };
    // Unlike creating a directory, opening a new file does follow a link in the last place: FLINK
    // empties the file it leads to, and DANGLEIN creates its missing target ROOT/SUB/NEW. The
    // directory, the FIFO and the device are refused.
    for (const Case& c :
         {Case{"NEW.TXT", "ROOT/NEW.TXT"}, Case{"FILE.TXT", "ROOT/FILE.TXT"},
          Case{"FLINK", "ROOT/SUB/F.TXT"}, Case{"DANGLEIN", "ROOT/SUB/NEW"},
          Case{"INSIDE/NEW2", "ROOT/SUB/NEW2"}, Case{"SUB", nullptr}, Case{"FIFO", nullptr},
          Case{"MISSING/NEW", nullptr}, Case{"FILE.TXT/NEW", nullptr}, Case{"/dev/null", nullptr},
          Case{"", nullptr}}) {
        size_t descriptors = open_descriptor_count();
        _DOS_FILE* file = system_file_open_new(&context_, c.name, root_.c_str());
        if (c.expected == nullptr) {
            EXPECT_EQ(file, nullptr) << c.name;
        } else {
            ASSERT_NE(file, nullptr) << c.name;
            EXPECT_EQ(std::string(file->path), at(c.expected));
            // Old content must be gone by the time the open returns. FILE.TXT had ten bytes and
            // holds "ab" alone at the end; if it had only been overwritten, it would read
            // "ab23456789".
            EXPECT_EQ(system_get_file_size(&context_, file), 0);
            EXPECT_EQ(system_file_write(&context_, file, "ab", 2), 2);
            struct stat info;
            ASSERT_EQ(stat(file->path, &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
        }
        system_file_close(&context_, file);
        EXPECT_EQ(open_descriptor_count(), descriptors) << c.name;
    }
    EXPECT_EQ(read_host_file(tmp_ / "ROOT/FILE.TXT"), "ab");
    EXPECT_EQ(read_host_file(tmp_ / "ROOT/SUB/F.TXT"), "ab");
    EXPECT_EQ(read_host_file(tmp_ / "ROOT/SUB/NEW"), "ab");
    // The refused rows must also leave things as they were: the FIFO is still one, and the
    // directory behind the refused name SUB keeps its contents.
    EXPECT_TRUE(fs::is_fifo(tmp_ / "ROOT/FIFO"));
    EXPECT_TRUE(fs::is_directory(tmp_ / "ROOT/SUB/DEEP"));
    struct stat info;
    ASSERT_EQ(stat((tmp_ / "ROOT/NEW.TXT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// A file whose canonical path is longer than a path may be: it can be opened
// through links, but a handle without a path could be neither deleted nor
// updated, so the open fails and leaves nothing behind.
TEST_F(FilesTest, OpenFailsWhenTheCanonicalPathCannotBeHeld) {
    // Below the 255 characters that a single name may have. With its slash a component adds 251,
    // so 13 of them make 3263 and 5 more 1255, together 4518, past the 4096 of PATH_MAX. Either
    // part alone stays below it and can serve as the target of a link.
    constexpr size_t component_length = 250;
    constexpr int first_depth = 13; // about 3260 characters below ROOT
    constexpr int second_depth = 5; // about 1250 more: past PATH_MAX together
    const std::string first(component_length, 'a');
    const std::string second(component_length, 'b');
    int root_fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(root_fd, 0);
    // Builds the chain one level at a time from a descriptor, since the full path could not be
    // passed to the host. It starts from a duplicate, so the caller's descriptor stays open. The
    // caller owns the one returned, which is -1 if a level failed; a failed mkdirat() shows in the
    // openat() after it.
    auto make_chain = [](int from, const std::string& component, int depth) {
        int fd = dup(from);
        for (int i = 0; i < depth && fd >= 0; ++i) {
            mkdirat(fd, component.c_str(), 0755);
            int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = next;
        }
        return fd;
    };
    auto chain_text = [](const std::string& component, int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) {
            text += (i == 0 ? "" : "/") + component;
        }
        return text;
    };
    int first_fd = make_chain(root_fd, first, first_depth);
    ASSERT_GE(first_fd, 0);
    int second_fd = make_chain(first_fd, second, second_depth);
    ASSERT_GE(second_fd, 0);
    int file_fd = openat(second_fd, "F", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file_fd, 0);
    close(file_fd);
    // L1 stands in ROOT and jumps over the first part; L2 stands at the bottom of that part and
    // jumps over the second. "L1/L2/F" is thus a short name for a file whose real path is too
    // long.
    ASSERT_EQ(symlinkat(chain_text(first, first_depth).c_str(), root_fd, "L1"), 0);
    ASSERT_EQ(symlinkat(chain_text(second, second_depth).c_str(), first_fd, "L2"), 0);

    // The kernel itself reaches the file.
    struct stat info;
    ASSERT_EQ(stat((root_ + "/L1/L2/F").c_str(), &info), 0);

    size_t descriptors = open_descriptor_count();
    // All four calls get a name the host can follow, and all have to fail, because each of them
    // would have to keep the real path. The descriptor count shows that nothing stays open.
    EXPECT_EQ(system_file_open_existing(&context_, "L1/L2/F", root_.c_str()), nullptr);
    EXPECT_EQ(system_file_open_new(&context_, "L1/L2/G", root_.c_str()), nullptr);
    EXPECT_EQ(system_obtain_directory_lock(&context_, "L1/L2", root_.c_str()), nullptr);
    EXPECT_EQ(system_create_directory(&context_, "L1/L2/D", root_.c_str()), nullptr);
    EXPECT_EQ(open_descriptor_count(), descriptors);
    // Looked up through the directory's descriptor, the one way to name these places directly. The
    // refused open and create must not have left a new entry.
    EXPECT_NE(fstatat(second_fd, "G", &info, 0), 0);
    EXPECT_NE(fstatat(second_fd, "D", &info, 0), 0);

    close(second_fd);
    close(first_fd);
    // Removed here by descriptors, because the tree is too deep to be reached by path names. L2
    // goes with the first chain, as it stands inside it.
    remove_tree_at(root_fd, first.c_str());
    unlinkat(root_fd, "L1", 0);
    close(root_fd);
}

// --- Reading, writing and the shared position ----------------------------------------

struct StreamStep {
    // The fields change their meaning with the kind. A read has its count in `number` and the
    // bytes it must give in `text`; a write has the bytes in `text` and the expected count in
    // `number`. A seek has its offset in `number` and the expected result as digits in `text`. A
    // size uses `number` alone, a flush just `text`.
    enum Kind { read, write, seek, size, flush } kind;
    std::string text; // bytes to write, or bytes a read must give
    int number;       // count to read, offset to seek to; the expected result
};

struct StreamCase {
    const char* label;
    std::vector<StreamStep> steps;
    std::string final_content;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.label;
}

class StreamTest : public FilesTest, public ::testing::WithParamInterface<StreamCase> {};

// Plays the steps of one row on FILE.TXT through a single handle and then compares the file on the
// host. Reads and writes are mixed without a seek in between, so the layer itself has to manage
// the turn from one to the other.
TEST_P(StreamTest, ReadsAndWritesShareOnePosition) {
    const StreamCase& c = GetParam();
    _DOS_FILE* file = system_file_open_existing(&context_, "FILE.TXT", root_.c_str());
    ASSERT_NE(file, nullptr);
    int step_number = 0;
    for (const StreamStep& step : c.steps) {
        SCOPED_TRACE(std::string(c.label) + ", step " + std::to_string(step_number++));
        switch (step.kind) {
        case StreamStep::read: {
            // One byte more than asked for, filled with a guard value. That last byte has to be
            // unchanged afterwards, so a read that ran past its count is caught.
            std::string bytes(static_cast<size_t>(step.number) + 1, '\x7E');
            int got = system_file_read(&context_, file, bytes.data(), step.number);
            // Ends the step on a negative result, which as an unsigned length in the next line
            // would be enormous.
            ASSERT_GE(got, 0);
            EXPECT_EQ(bytes.substr(0, static_cast<size_t>(got)), step.text);
            EXPECT_EQ(bytes[static_cast<size_t>(step.number)], '\x7E'); // nothing past the count
            break;
        }
        case StreamStep::write:
            EXPECT_EQ(system_file_write(&context_, file, step.text.data(),
                                        static_cast<int>(step.text.size())),
                      step.number);
            break;
        case StreamStep::seek:
            EXPECT_EQ(system_file_seek(&context_, file, step.number), std::stoi(step.text));
            break;
        case StreamStep::size:
            EXPECT_EQ(system_get_file_size(&context_, file), step.number);
            break;
        case StreamStep::flush:
            EXPECT_TRUE(system_file_flush(&context_, file));
            // Read from the host by path and not through the handle, so bytes still held in the
            // stream's buffer would be missing here.
            EXPECT_EQ(read_host_file(file->path), step.text);
            break;
        }
    }
    system_file_close(&context_, file);
    EXPECT_EQ(read_host_file(tmp_ / "ROOT/FILE.TXT"), c.final_content);
}

StreamStep expect_read(int count, std::string expected) {
    return {StreamStep::read, std::move(expected), count};
}
StreamStep do_write(std::string bytes) {
    // Counted before the string is moved into the step, after which its length can no longer be
    // relied on.
    int count = static_cast<int>(bytes.size());
    return {StreamStep::write, std::move(bytes), count};
}
StreamStep seek_to(int offset, int result) {
    // The result travels as text because `number` already holds the offset; the test turns it back
    // with stoi.
    return {StreamStep::seek, std::to_string(result), offset};
}
StreamStep expect_size(int size) {
    return {StreamStep::size, "", size};
}
StreamStep flush_shows(std::string content) {
    return {StreamStep::flush, std::move(content), 0};
}

// A trace of the failed seek: reading "012" leaves the position at 3, the seek to -1 returns -1,
// "34" comes from 3 and 4, and "x" lands on 5. After another refused seek the next read gives "6".
// In the row with the hole, "Z" written at 20 makes a size of 21, with zeros at 10 to 19.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamTest,
    ::testing::Values(
        StreamCase{"read, write, read",
                   {expect_read(2, "01"), do_write("XY"), expect_read(2, "45"), seek_to(0, 0),
                    expect_read(10, "01XY456789")},
                   "01XY456789"},
        StreamCase{"a read after a write gives the bytes just written",
                   {do_write("abc"), seek_to(0, 0), expect_read(3, "abc"), expect_read(2, "34")},
                   "abc3456789"},
        StreamCase{"write, read, write",
                   {do_write("ab"), expect_read(2, "23"), do_write("cd"), expect_read(1, "6"),
                    seek_to(0, 0), expect_read(10, "ab23cd6789")},
                   "ab23cd6789"},
        StreamCase{"byte by byte in turns",
                   {do_write("a"), expect_read(1, "1"), do_write("b"), expect_read(1, "3"),
                    do_write("c"), expect_read(1, "5"), expect_size(10)},
                   "a1b3c56789"},
        StreamCase{"read to the end, then append",
                   {expect_read(20, "0123456789"), expect_read(5, ""), do_write("AB"),
                    expect_size(12), seek_to(0, 0), expect_read(12, "0123456789AB")},
                   "0123456789AB"},
        StreamCase{"seek past the end leaves a hole",
                   {seek_to(20, 20), expect_read(4, ""), expect_size(10), do_write("Z"),
                    expect_size(21), seek_to(10, 10), expect_read(11, std::string(10, '\0') + "Z")},
                   "0123456789" + std::string(10, '\0') + "Z"},
        StreamCase{"a failed seek leaves the position",
                   {expect_read(3, "012"), seek_to(-1, -1), expect_read(2, "34"), do_write("x"),
                    seek_to(-5, -1), expect_read(1, "6")},
                   "01234x6789"},
        StreamCase{"the size counts bytes the stream still holds",
                   {seek_to(10, 10), do_write("abcdefghij"), expect_size(20), do_write("k"),
                    expect_size(21), seek_to(30, 30), do_write("!"), expect_size(31)},
                   "0123456789abcdefghijk" + std::string(9, '\0') + "!"},
        StreamCase{"a flush pushes the buffered bytes",
                   {do_write("hello"), flush_shows("hello56789"), expect_read(2, "56"),
                    flush_shows("hello56789")},
                   "hello56789"}),
    [](const auto& info) { return words_name(info.param.label); });

// Kept outside the test because the hook is a plain function that cannot carry state of its own. A
// test sets it to 0 before it starts to count.
long seeks_asked = 0;
// Returning 0 lets the host call go ahead, so this hook watches without disturbing anything.
int count_seeks(dos_call call) {
    seeks_asked += call == dos_call::fseek ? 1 : 0;
    return 0;
}

// A stream of chunks does not ask the host where the file stands per chunk:
// the layer keeps the position its own calls moved, and asks again only
// after a call that failed left it unknown.
TEST_F(FilesTest, ChunkedWritesAskThePositionOnlyWhenItIsNotKnown) {
    constexpr int CHUNK = 255;
    constexpr int CHUNKS = 40;
    _DOS_FILE* file = system_file_open_new(&context_, "CHUNKS.BIN", root_.c_str());
    ASSERT_NE(file, nullptr);
    const std::string chunk(CHUNK, 'c');
    // Reset after the open, whose own look at the position is not what the test measures.
    seeks_asked = 0;
    dos_fault_hook = count_seeks;
    for (int i = 0; i < CHUNKS; ++i) {
        ASSERT_EQ(system_file_write(&context_, file, chunk.data(), CHUNK), CHUNK);
    }
    EXPECT_LE(seeks_asked, 1) << "one look at most, at the first write";
    char byte = 0;
    // The seek and the read put the position at 11 and leave the stream in reading. The writes
    // that follow need one turn to writing, which is allowed for below.
    ASSERT_EQ(system_file_seek(&context_, file, 10), 10);
    ASSERT_EQ(system_file_read(&context_, file, &byte, 1), 1);
    seeks_asked = 0;
    for (int i = 0; i < CHUNKS; ++i) {
        ASSERT_EQ(system_file_write(&context_, file, chunk.data(), CHUNK), CHUNK);
    }
    EXPECT_LE(seeks_asked, 1) << "the turn from reading to writing, nothing per chunk";
    dos_fault_hook = nullptr;
    // The second run starts at 11 and adds 40 * 255 = 10200 bytes, which makes 10211. It
    // overwrites the 10200 bytes of the first run and passes their end by 11.
    ASSERT_EQ(system_get_file_size(&context_, file), 11 + CHUNKS * CHUNK);
    system_file_close(&context_, file);
}

TEST_F(FilesTest, LongAlternatingRunsAgreeWithAModel) {
    // Runs longer than the stream's buffer, in turns, checked against a string
    // that models the file and one position.
    _DOS_FILE* file = system_file_open_new(&context_, "MODEL.BIN", root_.c_str());
    ASSERT_NE(file, nullptr);
    std::string model;
    size_t position = 0;
    // A fixed seed gives the same steps on every run, so a failure at a given step can be
    // repeated.
    unsigned seed = 12345;
    auto next = [&seed](unsigned limit) {
        // Unsigned arithmetic wraps round at 32 bits, which the generator relies on. The lowest 8
        // bits are dropped because in this kind of generator they repeat after short cycles.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % limit;
    };
    constexpr int steps = 400;
    for (int i = 0; i < steps; ++i) {
        unsigned count = next(9000);
        switch (next(3)) {
        case 0: {
            std::string bytes(count, '\0');
            for (char& byte : bytes) {
                byte = static_cast<char>(next(256));
            }
            ASSERT_EQ(system_file_write(&context_, file, bytes.data(), static_cast<int>(count)),
                      static_cast<int>(count));
            // The model grows first, with zero bytes for a gap between its end and the position,
            // just as a hole in the file reads. The replace after it needs a position that is not
            // beyond the end of the string.
            if (model.size() < position + count) {
                model.resize(position + count, '\0');
            }
            model.replace(position, count, bytes);
            position += count;
            break;
        }
        case 1: {
            std::string bytes(count, '\0');
            int got = system_file_read(&context_, file, bytes.data(), static_cast<int>(count));
            size_t expected =
                position < model.size() ? std::min<size_t>(count, model.size() - position) : 0;
            ASSERT_EQ(got, static_cast<int>(expected)) << "step " << i;
            ASSERT_EQ(bytes.substr(0, expected), model.substr(position, expected)) << "step " << i;
            position += expected;
            break;
        }
        default: {
            // May lie up to 99 bytes past the end, so that later writes also leave holes. The
            // added 100 keeps the limit above zero while the file is still empty.
            position = next(static_cast<unsigned>(model.size()) + 100);
            ASSERT_EQ(system_file_seek(&context_, file, static_cast<int>(position)),
                      static_cast<int>(position));
            break;
        }
        }
        // Compared after each step, while written bytes may still be in the stream's buffer; the
        // size has to count them.
        ASSERT_EQ(system_get_file_size(&context_, file), static_cast<int>(model.size()));
    }
    system_file_close(&context_, file);
    EXPECT_EQ(read_host_file(tmp_ / "ROOT/MODEL.BIN"), model);
}

TEST_F(FilesTest, NullHandlesAndEmptyRequests) {
    char bytes[8] = {};
    // Without a file, the calls that return a number give -1 and those that return a bool give
    // false. That differs from the empty requests on an open file below, which give 0.
    EXPECT_EQ(system_file_read(&context_, nullptr, bytes, 1), -1);
    EXPECT_EQ(system_file_write(&context_, nullptr, bytes, 1), -1);
    EXPECT_EQ(system_file_seek(&context_, nullptr, 0), -1);
    EXPECT_EQ(system_get_file_size(&context_, nullptr), -1);
    EXPECT_FALSE(system_file_flush(&context_, nullptr));
    EXPECT_FALSE(system_file_delete(&context_, nullptr));

    // A negative count would be a huge one to the stream: it moves nothing.
    _DOS_FILE* file = system_file_open_existing(&context_, "FILE.TXT", root_.c_str());
    ASSERT_NE(file, nullptr);
    for (int count : {0, -1, INT_MIN}) {
        EXPECT_EQ(system_file_read(&context_, file, bytes, count), 0) << count;
        EXPECT_EQ(system_file_write(&context_, file, bytes, count), 0) << count;
    }
    EXPECT_EQ(system_file_read(&context_, file, nullptr, 4), 0);
    EXPECT_EQ(system_file_write(&context_, file, nullptr, 4), 0);
    // Reading "01" shows that none of the requests above moved the position, and the content at
    // the end shows that none of them wrote anything.
    EXPECT_EQ(system_file_read(&context_, file, bytes, 2), 2);
    EXPECT_EQ(std::string(bytes, 2), "01");
    system_file_close(&context_, file);
    EXPECT_EQ(read_host_file(tmp_ / "ROOT/FILE.TXT"), "0123456789");
}

// --- Position and truncation -------------------------------------------------------

// FILE.TXT ("0123456789") after `written` at position 0 (nothing when empty)
// and a seek to `position`, cut to `size`: what it holds, and where the next
// byte, a "Z", lands.
struct TruncateCase {
    const char* label;
    const char* written;
    int position;
    uint32_t size;
    const char* content;
    uint32_t position_after;
};

class TruncateTest : public FilesTest, public ::testing::WithParamInterface<TruncateCase> {};

TEST_P(TruncateTest, CutsNeverGrowsAndKeepsThePositionInside) {
    const TruncateCase& c = GetParam();
    _DOS_FILE* file = system_file_open_existing(&context_, "FILE.TXT", root_.c_str());
    ASSERT_NE(file, nullptr);
    std::string written = c.written;
    // An empty text leaves out the write, so those rows begin with nothing in the stream's buffer.
    if (!written.empty()) {
        ASSERT_EQ(
            system_file_write(&context_, file, written.data(), static_cast<int>(written.size())),
            static_cast<int>(written.size()));
    }
    ASSERT_EQ(system_file_seek(&context_, file, c.position), c.position);
    EXPECT_TRUE(system_file_truncate(&context_, file, c.size));
    uint32_t position = 0;
    // The position is pulled back to the new end when it would lie beyond it: from 8 it goes to 5
    // after a cut to 5, while a position of 2 stays. A position left past the end would open a
    // hole at the next write.
    EXPECT_TRUE(system_file_position(&context_, file, &position));
    EXPECT_EQ(position, c.position_after);
    // Read from the host while the handle is still open: the cut has to have pushed out the
    // buffered bytes first, or "ABCDEFGHIJK" would not be there.
    EXPECT_EQ(read_host_file(tmp_ / "ROOT/FILE.TXT"), c.content);
    ASSERT_EQ(system_file_write(&context_, file, "Z", 1), 1);
    EXPECT_TRUE(system_file_close(&context_, file));
    std::string expected = c.content;
    // Does to the text what the "Z" does to the file. At position 2 it replaces a byte, "01234"
    // becoming "01Z34"; at 5, the end, there is nothing to replace and it is appended.
    expected.replace(c.position_after, 1, "Z");
    EXPECT_EQ(read_host_file(tmp_ / "ROOT/FILE.TXT"), expected);
}

// The buffered row writes 12 letters over the ten digits, so the file is 12 bytes long. The cut to
// 11 takes the "L" and moves the position from 12 to 11. Had the unwritten bytes not counted, the
// file would have seemed shorter than the cut.
INSTANTIATE_TEST_SUITE_P(
    Cuts, TruncateTest,
    ::testing::Values(
        TruncateCase{"shorter keeps an earlier position", "", 2, 5, "01234", 2},
        TruncateCase{"shorter pulls a later position to the end", "", 8, 5, "01234", 5},
        TruncateCase{"the same size changes nothing", "", 3, 10, "0123456789", 3},
        TruncateCase{"a larger size never grows the file", "", 4, 100, "0123456789", 4},
        TruncateCase{"to nothing", "", 6, 0, "", 0},
        TruncateCase{"buffered bytes count before the cut", "ABCDEFGHIJKL", 12, 11, "ABCDEFGHIJK",
                     11}),
    [](const auto& info) { return words_name(info.param.label); });

// A hook's non-zero result is the error with which the call fails; here that is the truncation
// alone, and other calls go through.
int refuse_ftruncate(dos_call call) {
    return call == dos_call::ftruncate ? EIO : 0;
}

TEST_F(FilesTest, TruncateFailsWithoutAFileAWritableOneOrTheHost) {
    uint32_t position = 0;
    EXPECT_FALSE(system_file_truncate(&context_, nullptr, 0));
    EXPECT_FALSE(system_file_position(&context_, nullptr, &position));
    _DOS_FILE* file = system_file_open_existing(&context_, "FILE.TXT", root_.c_str());
    ASSERT_NE(file, nullptr);
    dos_fault_hook = refuse_ftruncate;
    EXPECT_FALSE(system_file_truncate(&context_, file, 3));
    dos_fault_hook = nullptr;
    // Set by hand, because the file here is writable and opens that way. The flag itself has to
    // stop the cut.
    file->read_only = true; // as a file that may only be read opens
    EXPECT_FALSE(system_file_truncate(&context_, file, 3));
    system_file_close(&context_, file);
    EXPECT_EQ(read_host_file(tmp_ / "ROOT/FILE.TXT"), "0123456789");
}

// A cut takes only what the handle knows of: the file's size at the open and
// the bytes written through it. Once the host has made the file longer than
// that, nothing is cut; bytes the handle wrote itself past the old end may go.
TEST_F(FilesTest, TruncateNeverCutsBytesTheHostAdded) {
    _DOS_FILE* file = system_file_open_existing(&context_, "FILE.TXT", root_.c_str());
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(system_file_seek(&context_, file, 10), 10);
    ASSERT_EQ(system_file_write(&context_, file, "ab", 2), 2);
    // The handle knew of 10 bytes at the open and has written up to 12, so cutting to 11 removes
    // just the "b" it wrote itself.
    EXPECT_TRUE(system_file_truncate(&context_, file, 11));
    EXPECT_EQ(read_host_file(tmp_ / "ROOT/FILE.TXT"), "0123456789a");

    // A separate descriptor plays another program on the host and adds 4 bytes behind the handle's
    // back. The file is then 15 long while the handle accounts for 11, so the next cut is refused
    // as a whole.
    int appender = open((tmp_ / "ROOT/FILE.TXT").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(appender, 0);
    ASSERT_EQ(write(appender, "HOST", 4), 4);
    close(appender);
    EXPECT_FALSE(system_file_truncate(&context_, file, 3));
    EXPECT_TRUE(system_file_close(&context_, file));
    EXPECT_EQ(read_host_file(tmp_ / "ROOT/FILE.TXT"), "0123456789aHOST");
}

// --- Deleting -------------------------------------------------------------------------

TEST_F(FilesTest, DeletedFileStaysUsableUntilClosed) {
    _DOS_FILE* file = system_file_open_existing(&context_, "FILE.TXT", root_.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(system_file_delete(&context_, file));
    EXPECT_FALSE(fs::exists(tmp_ / "ROOT/FILE.TXT"));
    // The name is gone after the first delete, so a second one has nothing to remove and says so.
    EXPECT_FALSE(system_file_delete(&context_, file)); // already gone
    // The host keeps a removed file alive as long as it is open. "ab" replaces the first two
    // digits, the read from 0 gives "ab23", and the size is still 10.
    EXPECT_EQ(system_file_write(&context_, file, "ab", 2), 2);
    EXPECT_EQ(system_file_seek(&context_, file, 0), 0);
    char bytes[4] = {};
    EXPECT_EQ(system_file_read(&context_, file, bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "ab23");
    EXPECT_EQ(system_get_file_size(&context_, file), 10);
    system_file_close(&context_, file);
}

// The delete removes the entry the file was opened by only while it is that
// file: once the host removed it, or put a directory, another file or a link
// to another file in its place, nothing is removed.
TEST_F(FilesTest, DeleteNeverRemovesWhatTookTheName) {
    for (std::string replacement : {"removed", "directory", "file", "link"}) {
        tmp_.write("ROOT/VICTIM", "v");
        _DOS_FILE* file = system_file_open_existing(&context_, "VICTIM", root_.c_str());
        ASSERT_NE(file, nullptr);
        // Removed while the handle is open. The old file's inode therefore stays in use, and a new
        // file made under the name cannot be given the same one, so the two can be told apart.
        fs::remove(tmp_ / "ROOT/VICTIM");
        if (replacement == "directory") {
            tmp_.mkdir("ROOT/VICTIM");
        } else if (replacement == "file") {
            tmp_.write("ROOT/VICTIM", "the host's");
        } else if (replacement == "link") {
            fs::create_symlink("FILE.TXT", tmp_ / "ROOT/VICTIM");
        }
        EXPECT_FALSE(system_file_delete(&context_, file)) << replacement;
        EXPECT_TRUE(system_file_close(&context_, file));
        // Looks at the entry itself without following it, so a link counts as present in its own
        // right.
        EXPECT_EQ(fs::exists(fs::symlink_status(tmp_ / "ROOT/VICTIM")), replacement != "removed")
            << replacement;
        // FILE.TXT is the target of the link in the last round; a delete that followed the link
        // would have taken it.
        EXPECT_EQ(read_host_file(tmp_ / "ROOT/FILE.TXT"), "0123456789");
        fs::remove(tmp_ / "ROOT/VICTIM");
    }
}

// A file opened through a link is deleted as the link: the file it leads to
// stays, and reads on through the handle.
TEST_F(FilesTest, DeleteThroughALinkRemovesTheLink) {
    _DOS_FILE* file = system_file_open_existing(&context_, "FLINK", root_.c_str());
    ASSERT_NE(file, nullptr);
    // The handle keeps two names: `path` is the file that was reached, `entry` the name it was
    // opened by. The delete works on the second, so the target survives.
    EXPECT_EQ(std::string(file->path), at("ROOT/SUB/F.TXT"));
    EXPECT_EQ(std::string(file->entry), at("ROOT/FLINK"));
    EXPECT_TRUE(system_file_delete(&context_, file));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_ / "ROOT/FLINK")));
    EXPECT_EQ(read_host_file(tmp_ / "ROOT/SUB/F.TXT"), "inner");
    system_file_close(&context_, file);
}

// The identity check of an erase and a save tells objects apart by device and
// inode both: the same inode on another device is another object.
TEST_F(FilesTest, TheIdentityCheckTellsDevicesApart) {
    struct stat one = host_status(tmp_ / "ROOT/FILE.TXT");
    struct stat same = one;
    struct stat other_device = one;
    // Changes one of the two numbers at a time, so a check that looked at just one of them would
    // fail on one of these objects.
    other_device.st_dev = one.st_dev + 1;
    struct stat other_inode = one;
    other_inode.st_ino = one.st_ino + 1;
    EXPECT_TRUE(dos_same_object(&one, &same));
    EXPECT_FALSE(dos_same_object(&one, &other_device));
    EXPECT_FALSE(dos_same_object(&one, &other_inode));
}

// An erase or a rename told that the entry is an object of another device,
// with the same inode, takes the entry aside, finds it is not that object and
// puts it back: nothing is removed or renamed, and no private name is left.
// Given the entry's own status, both go through.
TEST_F(FilesTest, AStepGivenAnotherDevicesStatusChangesNothing) {
    const std::set<std::string> before = names_in(tmp_ / "ROOT");
    dos_place place;
    ASSERT_TRUE(dos_locate(&context_, root_.c_str(), "FILE.TXT", false, &place));
    struct stat entry;
    // Takes the entry's own status without following a link, relative to the folder held open in
    // the place.
    ASSERT_EQ(fstatat(place.folder, place.name, &entry, AT_SYMLINK_NOFOLLOW), 0);
    struct stat elsewhere = entry;
    elsewhere.st_dev = entry.st_dev + 1;
    EXPECT_FALSE(dos_remove_entry(&context_, &place, &elsewhere, &elsewhere));
    EXPECT_FALSE(dos_rename_entry(&context_, &place, "MOVED.TXT", &elsewhere, &elsewhere));
    // The whole set of names is compared, so a private name left from setting the entry aside
    // would show up as an extra one.
    EXPECT_EQ(names_in(tmp_ / "ROOT"), before);
    EXPECT_EQ(read_host_file(tmp_ / "ROOT/FILE.TXT"), "0123456789");

    EXPECT_TRUE(dos_rename_entry(&context_, &place, "MOVED.TXT", &entry, &entry));
    dos_place_release(&place);
    EXPECT_EQ(read_host_file(tmp_ / "ROOT/MOVED.TXT"), "0123456789");
    // The place is released and located again, since the entry now has another name. The status
    // taken before the rename still fits, because device and inode stay with the file.
    ASSERT_TRUE(dos_locate(&context_, root_.c_str(), "MOVED.TXT", false, &place));
    EXPECT_TRUE(dos_remove_entry(&context_, &place, &entry, &entry));
    dos_place_release(&place);
    std::set<std::string> after = before;
    after.erase("FILE.TXT");
    EXPECT_EQ(names_in(tmp_ / "ROOT"), after);
}

// --- Disk size --------------------------------------------------------------------------

TEST_F(FilesTest, DiskInfoInSectorsModuloTwoToTheThirtyTwo) {
    DiskQuery query;
    // Filled with a pattern, so a field that the call does not write cannot pass for a zero.
    memset(&query, 0xAA, sizeof query);
    ASSERT_TRUE(system_get_disk_info(&context_, root_.c_str(), &query));
    struct statvfs info;
    ASSERT_EQ(statvfs(root_.c_str(), &info), 0);
    // Worked out in 64 bits and cut to 32 only in the comparison. A disk of 3 TiB has 6442450944
    // sectors of 512 bytes, which does not fit; the record then holds 2147483648.
    uint64_t total = static_cast<uint64_t>(info.f_bsize) * info.f_blocks / 512;
    // Other programs may use space between the two calls, so the free count gets a tolerance of
    // 65536 sectors, which is 32 MiB, while the total has to match exactly.
    uint64_t available = static_cast<uint64_t>(info.f_bsize) * info.f_bavail / 512;
    EXPECT_EQ(fat_get32(query.total_sectors), static_cast<uint32_t>(total));
    // Free space may move between the two calls; it stays close.
    EXPECT_NEAR(static_cast<double>(fat_get32(query.free_sectors)),
                static_cast<double>(static_cast<uint32_t>(available)), 1 << 16);
    EXPECT_EQ(query.fat_type, DISK_QUERY_FAT_TYPE);

    // Used for the failing calls, which must not write to the record: all of its bytes are checked
    // to be still 0xAA.
    DiskQuery untouched;
    memset(&untouched, 0xAA, sizeof untouched);
    EXPECT_FALSE(system_get_disk_info(&context_, at("ROOT/MISSING").c_str(), &untouched));
    EXPECT_FALSE(system_get_disk_info(&context_, nullptr, &untouched));
    EXPECT_FALSE(system_get_disk_info(&context_, root_.c_str(), nullptr));
    for (size_t i = 0; i < sizeof untouched; ++i) {
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&untouched)[i], 0xAA) << i;
    }
}

// --- Permissions (in a child that is not root) ----------------------------------------------

class PermissionTest : public FilesTest {
  protected:
    void SetUp() override {
        FilesTest::SetUp();
        // Permission bits do not hold root back, and only root can switch to another user, so
        // these tests start as root and do their checks in a child. Any other user skips them.
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to drop to uid 65534 in a child; running as uid "
                         << geteuid();
        }
        // The child must be able to reach the tree.
        fs::permissions(tmp_.path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
    }
    // Runs the body in the child and judges it by its exit status. The child works on a copy of
    // the memory, so what it changes in variables is lost; effects on files remain and can be
    // checked by the parent.
    void expect_child_passes(const std::function<int()>& body) {
        int status = run_as_nobody(body);
        if (status == CHILD_CANNOT_DROP) {
            GTEST_SKIP() << "the child could not drop to uid/gid 65534";
        }
        EXPECT_EQ(status, 0) << "child failed (128 + 14: an open blocked until the alarm)";
    }
};

TEST_F(PermissionTest, FileThatMayOnlyBeReadOpensReadOnly) {
    tmp_.write("ROOT/RO.TXT", "keep me");
    tmp_.write("ROOT/RW.TXT", "change me");
    fs::permissions(tmp_ / "ROOT/RO.TXT",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(tmp_ / "ROOT/RW.TXT", fs::perms::all);
    expect_child_passes([&]() {
        // A context of the child's own, so that nothing set up in the parent's takes part in the
        // checks.
        DOS_CONTEXT context{};
        _DOS_FILE* file = system_file_open_existing(&context, "RO.TXT", root_.c_str());
        CHILD_CHECK(file != nullptr);
        CHILD_CHECK(file->read_only);
        // A write to a file opened for reading moves 0 bytes; -1 is kept for a missing handle. The
        // reads and the size afterwards show that the refused writes changed nothing.
        CHILD_CHECK(system_file_write(&context, file, "XX", 2) == 0);
        char bytes[8] = {};
        CHILD_CHECK(system_file_read(&context, file, bytes, 7) == 7);
        CHILD_CHECK(std::string(bytes, 7) == "keep me");
        CHILD_CHECK(system_file_seek(&context, file, 0) == 0);
        CHILD_CHECK(system_file_write(&context, file, "XX", 2) == 0);
        CHILD_CHECK(system_get_file_size(&context, file) == 7);
        // With nothing waiting to be written, a flush succeeds on a file that may only be read.
        CHILD_CHECK(system_file_flush(&context, file));
        system_file_close(&context, file);
        // A new file of that name would need writing: it fails and truncates nothing.
        CHILD_CHECK(system_file_open_new(&context, "RO.TXT", root_.c_str()) == nullptr);

        file = system_file_open_existing(&context, "RW.TXT", root_.c_str());
        CHILD_CHECK(file != nullptr);
        CHILD_CHECK(!file->read_only);
        // One byte is enough to show that the file opened for writing: the parent finds "Change
        // me" in place of "change me".
        CHILD_CHECK(system_file_write(&context, file, "C", 1) == 1);
        system_file_close(&context, file);
        return 0;
    });
    EXPECT_EQ(read_host_file(tmp_ / "ROOT/RO.TXT"), "keep me");
    EXPECT_EQ(read_host_file(tmp_ / "ROOT/RW.TXT"), "Change me");
}

TEST_F(PermissionTest, FifoThatMayOnlyBeReadNeverBlocks) {
    // Without write permission the open falls back to reading alone, which
    // would wait for a writer if it were allowed to block.
    ASSERT_EQ(mkfifo((tmp_ / "ROOT/FIFO").c_str(), 0444), 0);
    // If an open did wait, the alarm would end the child after 10 seconds and the helper would
    // report 142 instead of the test hanging.
    expect_child_passes([&]() {
        DOS_CONTEXT context{};
        CHILD_CHECK(system_file_open_existing(&context, "FIFO", root_.c_str()) == nullptr);
        CHILD_CHECK(system_file_open_new(&context, "FIFO", root_.c_str()) == nullptr);
        return 0;
    });
    EXPECT_TRUE(fs::is_fifo(tmp_ / "ROOT/FIFO"));
}

TEST_F(PermissionTest, DirectoryThatMayNotBeEnteredFailsAsBase) {
    tmp_.write("ROOT/CLOSED/FILE.TXT", "inside");
    tmp_.mkdir("ROOT/CLOSED/SUB");
    std::string closed = at("ROOT/CLOSED");
    // A file outside the closed directory, named by its absolute path. It could be opened on its
    // own, so a refusal can only come from the base.
    std::string outside_file = at("ROOT/FILE.TXT");
    // Readable and writable, but not searchable.
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read |
                                fs::perms::others_write);
    expect_child_passes([&]() {
        DOS_CONTEXT context{};
        // Without the search right a directory cannot be entered, not even to reach "." in it. The
        // rows with absolute names show that the base is tested before the name is used.
        CHILD_CHECK(system_obtain_directory_lock(&context, ".", closed.c_str()) == nullptr);
        CHILD_CHECK(system_obtain_directory_lock(&context, "SUB", closed.c_str()) == nullptr);
        CHILD_CHECK(system_obtain_directory_lock(&context, root_.c_str(), closed.c_str()) ==
                    nullptr);
        CHILD_CHECK(system_create_directory(&context, "NEW", closed.c_str()) == nullptr);
        CHILD_CHECK(system_file_open_existing(&context, "FILE.TXT", closed.c_str()) == nullptr);
        CHILD_CHECK(system_file_open_existing(&context, outside_file.c_str(), closed.c_str()) ==
                    nullptr);
        CHILD_CHECK(system_file_open_new(&context, "NEW.TXT", closed.c_str()) == nullptr);
        // The same absolute name opens with a base that may be entered.
        _DOS_FILE* file = system_file_open_existing(&context, outside_file.c_str(), root_.c_str());
        CHILD_CHECK(file != nullptr);
        system_file_close(&context, file);
        return 0;
    });
    // Gives the owner the search right back before the checks, which look inside the directory by
    // path.
    fs::permissions(closed, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_FALSE(fs::exists(tmp_ / "ROOT/CLOSED/NEW"));
    EXPECT_FALSE(fs::exists(tmp_ / "ROOT/CLOSED/NEW.TXT"));
}

} // namespace
