// vantrel-host's copies, all or nothing: each way a copy can fail (a signal
// half-way, a full drive, a read-only one, a file too large, a target that
// is no regular file, a write the host refuses half-way, permissions) leaves
// both sides as a user would expect, and the dates and modes go with the
// bytes. The messages are checked for their cause only.
#include "bridge/fat/fat_format.h"
#include "tests/host/host_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace host_program;

constexpr uid_t NOBODY_ID = 65534;
constexpr size_t KIB = 1024;
constexpr size_t MIB = 1024 * KIB;
// Large enough that a copy of it is still running when a signal comes.
constexpr off_t SLOW_COPY_SIZE = 256 * static_cast<off_t>(MIB);
constexpr off_t FAT_LIMIT = 4LL * 1024 * 1024 * 1024;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void make_sparse(const fs::path& path, off_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, size), 0) << std::strerror(errno);
    close(fd);
}

// Whether `done` comes true within a bound, looked at every millisecond.
bool comes_true(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A file in `folder` whose name begins with `prefix` and that holds bytes
// already: a copy is under way.
bool copy_under_way(const fs::path& folder, const std::string& prefix) {
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(folder, ignored)) {
        std::string name = item.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0 && item.file_size(ignored) > 0) {
            return true;
        }
    }
    return false;
}

// Drops the child to uid and gid 65534, as a user without privileges.
bool drop_to_nobody() {
    return setgroups(0, nullptr) == 0 && setgid(NOBODY_ID) == 0 && setuid(NOBODY_ID) == 0;
}

bool can_drop_to_nobody() {
    pid_t child = fork();
    if (child == 0) {
        _exit(drop_to_nobody() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Whether uid 65534 may run the program at `path`: the checkout, and with
// it the build, may lie where only its owner can enter.
bool nobody_can_run(const fs::path& path) {
    pid_t child = fork();
    if (child == 0) {
        _exit(drop_to_nobody() && access(path.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A file filled until its file system has no room left.
void fill_up(const fs::path& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
}

// A small tmpfs on `folder`, in a mount namespace of this test process's
// own, so that it goes with the process whatever happens; false when
// mounting is not allowed here.
bool mount_small_tmpfs(const fs::path& folder, const char* size, std::string* reason) {
    static bool separated = unshare(CLONE_NEWNS) == 0 &&
                            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!separated ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
        *reason = std::string("a tmpfs cannot be mounted here (") + std::strerror(errno) +
                  "): the check of a small drive needs that";
        return false;
    }
    return true;
}

class HostCopies : public HostProgramTest {
  protected:
    void TearDown() override {
        for (const fs::path& folder : mounted) {
            umount2(folder.c_str(), MNT_DETACH);
        }
    }

    // A drive of `size` on a tmpfs of its own, as the USB drive, holding
    // KEEP.BIN with `keep` in it.
    bool small_drive(const char* size, const std::string& keep, std::string* reason) {
        fs::path folder = work.mkdir("small");
        if (!mount_small_tmpfs(folder, size, reason)) {
            return false;
        }
        mounted.push_back(folder);
        work.write("small/KEEP.BIN", keep);
        work.write("settings", "USBDRIVEPATH=" + folder.string() + "\n");
        return true;
    }

    std::vector<fs::path> mounted;
};

TEST_F(HostCopies, GetWritesRegularFilesOnlyAndIntoADirectory) {
    const std::string readme = sample("README.TXT");
    ASSERT_EQ(mkfifo((work / "fifo").c_str(), 0644), 0);
    bool device = mknod((work / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    work.write("linked.txt", "old\n");
    fs::create_symlink("linked.txt", work / "link");
    fs::create_directory(work / "into");
    struct Row {
        const char* target;
        bool copied;
        const char* cause; // of a refusal
    };
    const Row rows[] = {
        {"fifo", false, "FIFO"},
        {"device", false, "device"},
        {"link", true, ""}, // written through: the link stays
        {"into", true, ""}, // the copy goes inside, as cp does
        {"nowhere/", false, "directory"},
    };
    for (const Row& each : rows) {
        SCOPED_TRACE(each.target);
        if (std::string(each.target) == "device" && !device) {
            continue; // mknod needs a privilege this run lacks
        }
        std::set<std::string> before = names_in(work.path());
        ProcessResult result = host({"get", "README.TXT", each.target});
        EXPECT_EQ(result.status, each.copied ? 0 : 1) << result.err;
        EXPECT_TRUE(contains(result.err, each.cause)) << result.err;
        EXPECT_EQ(names_in(work.path()), before) << "nothing is left beside the target";
    }
    EXPECT_TRUE(S_ISFIFO(host_status(work / "fifo").st_mode));
    if (device) {
        EXPECT_TRUE(S_ISCHR(host_status(work / "device").st_mode));
    }
    EXPECT_TRUE(S_ISLNK(host_status(work / "link").st_mode));
    EXPECT_EQ(read_host_file(work / "linked.txt"), readme);
    EXPECT_EQ(read_host_file(work / "into" / "README.TXT"), readme);
}

TEST_F(HostCopies, GetGivesTheUmasksModeAndTheEntrysDates) {
    mode_t saved = umask(027);
    ProcessResult fresh = host({"get", "README.TXT", "fresh.txt"});
    work.write("kept.txt", "old\n");
    fs::permissions(work / "kept.txt", fs::perms(0604));
    ProcessResult replaced = host({"get", "README.TXT", "kept.txt"});
    umask(saved);
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(host_status(work / "fresh.txt").st_mode & 07777, 0640u);
    EXPECT_EQ(host_status(work / "kept.txt").st_mode & 07777, 0604u)
        << "a replaced file keeps its own";
    EXPECT_EQ(host_status(work / "fresh.txt").st_mtime, SAMPLE_TIME);
    EXPECT_EQ(read_host_file(work / "kept.txt"), sample("README.TXT"));
}

// The host file's date goes with it, also where the chip's save takes the
// entry's time as standard time while the zone keeps summer time.
TEST_F(HostCopies, PutGivesTheNewFileTheHostFilesDate) {
    // 2024-07-01 10:00:00 UTC: 12:00:00 in Berlin's summer time.
    constexpr time_t SUMMER = 1719828000;
    struct ZoneCase {
        const char* zone;
        const char* listed;
    };
    for (const ZoneCase& each : {ZoneCase{"UTC", "2024-07-01 10:00:00"},
                                 ZoneCase{"Europe/Berlin", "2024-07-01 12:00:00"}}) {
        SCOPED_TRACE(each.zone);
        fs::path source = work.write("dated.txt", "dated\n");
        set_time(source, SUMMER);
        ProcessSetup zone;
        zone.env = {{"TZ", each.zone}};
        ProcessResult put = host({"put", source.string(), "DATED.TXT"}, zone);
        ASSERT_EQ(put.status, 0) << put.err;
        EXPECT_EQ(host_status(drive / "DATED.TXT").st_mtime, SUMMER);
        ProcessResult listed = host({"ls", "DATED.TXT"}, zone);
        EXPECT_TRUE(contains(listed.out, each.listed)) << listed.out;
    }
}

TEST_F(HostCopies, ASignalHalfWayLeavesBothSidesAsTheyWere) {
    work.write("drive/KEEP.BIN", "the old file\n");
    make_sparse(work / "big.bin", SLOW_COPY_SIZE);
    make_sparse(drive / "BIG.BIN", SLOW_COPY_SIZE);
    work.write("kept.bin", "the old host file\n");
    struct Row {
        bool put;
        int signal;
    };
    for (const Row& each : {Row{true, SIGTERM}, Row{true, SIGHUP}, Row{false, SIGINT}}) {
        SCOPED_TRACE(std::string(each.put ? "put " : "get ") + strsignal(each.signal));
        std::set<std::string> on_drive = names_in(drive);
        std::set<std::string> on_host = names_in(work.path());
        auto copy = each.put ? started_host({"put", "big.bin", "KEEP.BIN"}, {})
                             : started_host({"get", "BIG.BIN", "kept.bin"}, {});
        ASSERT_TRUE(comes_true([&] {
            return each.put ? copy_under_way(drive, "KEEP~BIN.")
                            : copy_under_way(work.path(), "kept.bin.");
        })) << "the copy never got under way";
        kill(copy->pid(), each.signal);
        ProcessResult result = copy->wait();
        EXPECT_EQ(result.signal, each.signal) << "status " << result.status << ": " << result.err;
        EXPECT_EQ(read_host_file(drive / "KEEP.BIN"), "the old file\n");
        EXPECT_EQ(read_host_file(work / "kept.bin"), "the old host file\n");
        EXPECT_EQ(names_in(drive), on_drive);
        EXPECT_EQ(names_in(work.path()), on_host);
    }
}

TEST_F(HostCopies, AFileOf4GiBOrMoreIsRefusedBeforeAnythingIsSent) {
    make_sparse(work / "huge.bin", FAT_LIMIT);
    std::set<std::string> on_drive = names_in(drive);
    ProcessResult result = host({"put", "huge.bin"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.err, "4 GiB")) << result.err;
    EXPECT_EQ(names_in(drive), on_drive);
}

TEST_F(HostCopies, AFullDriveKeepsTheOldFile) {
    std::string reason;
    const std::string keep(600 * KIB, 'k');
    if (!small_drive("1m", keep, &reason)) {
        GTEST_SKIP() << reason;
    }
    fs::path small = work / "small";
    std::set<std::string> before = names_in(small);
    work.write("three.bin", std::string(3 * MIB, 't'));
    // The new copy must fit beside the old file, which goes only once the
    // copy is whole.
    work.write("beside.bin", std::string(600 * KIB, 'b'));
    // The free space as the drive reports it, in whole sectors.
    struct statvfs info;
    ASSERT_EQ(statvfs(small.c_str(), &info), 0);
    uint64_t free_bytes =
        static_cast<uint64_t>(info.f_bsize) * info.f_bavail / DISK_SECTOR_SIZE * DISK_SECTOR_SIZE;
    struct Row {
        const char* source;
        const char* needs;
        bool old_stays; // the copy alone would fit where the old file is
    };
    for (const Row& each : {Row{"three.bin", "needs 3145728 bytes", false},
                            Row{"beside.bin", "needs 614400 bytes", true}}) {
        SCOPED_TRACE(each.source);
        // Refused before anything was sent: no file made, no byte written.
        ProcessResult result = host({"--trace", "put", each.source, "KEEP.BIN"});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(contains(result.err, "drive full")) << result.err;
        EXPECT_TRUE(contains(result.err, each.needs)) << result.err;
        EXPECT_TRUE(contains(result.err, "has " + std::to_string(free_bytes) + " free"))
            << result.err;
        EXPECT_EQ(contains(result.err, "the old KEEP.BIN stays until the new copy is whole"),
                  each.old_stays)
            << result.err;
        EXPECT_FALSE(contains(result.err, "CMD_FILE_CREATE")) << result.err;
        EXPECT_FALSE(contains(result.err, "CMD_BYTE_WRITE")) << result.err;
        EXPECT_EQ(names_in(small), before);
        EXPECT_EQ(read_host_file(small / "KEEP.BIN"), keep);
    }
}

// A write the host refuses half-way (here: past the process's file size
// limit) fails the copy after part of it went out; the part goes again.
TEST_F(HostCopies, AWriteRefusedHalfWayKeepsTheOldFile) {
    work.write("drive/KEEP.BIN", "the old file\n");
    work.write("large.bin", std::string(MIB, 'l'));
    std::set<std::string> on_drive = names_in(drive);
    ProcessSetup limited;
    limited.in_child = [] {
        constexpr rlim_t LIMIT = 200 * KIB;
        rlimit limit{LIMIT, LIMIT};
        return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };
    ProcessResult result = host({"put", "large.bin", "KEEP.BIN"}, limited);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.err, "CMD_RET_ABORT")) << result.err;
    EXPECT_EQ(read_host_file(drive / "KEEP.BIN"), "the old file\n");
    EXPECT_EQ(names_in(drive), on_drive);
}

TEST_F(HostCopies, AReadOnlyDriveIsSaidToBeOne) {
    std::string reason;
    if (!small_drive("1m", "kept\n", &reason)) {
        GTEST_SKIP() << reason;
    }
    fs::path small = work / "small";
    fs::create_directory(small / "DIR");
    ASSERT_EQ(mount(nullptr, small.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    work.write("note.txt", "a note\n");
    std::set<std::string> before = names_in(small);
    const std::vector<std::vector<std::string>> changes = {{"put", "note.txt", "KEEP.BIN"},
                                                           {"put", "note.txt", "NOTE.TXT"},
                                                           {"rm", "KEEP.BIN"},
                                                           {"mkdir", "NEW"},
                                                           {"mv", "KEEP.BIN", "MOVED.BIN"}};
    for (const std::vector<std::string>& args : changes) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        ProcessResult result = host(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(contains(result.err, "read-only")) << result.err;
        EXPECT_EQ(names_in(small), before);
    }
    EXPECT_EQ(read_host_file(small / "KEEP.BIN"), "kept\n");
    // A program's refused change is explained as the drive commands do.
    if (examples_built()) {
        ProcessResult run = host({"run", example("mktree")});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(run.err, "run: the chip refused the program's CMD_DIR_CREATE on the "
                                      "USB drive"))
            << run.err;
        EXPECT_TRUE(contains(run.err, "read-only")) << run.err;
        EXPECT_TRUE(contains(run.err, "--usb DIR")) << run.err;
        EXPECT_EQ(names_in(small), before);
    }
}

// A program whose writes a full drive refused is told why once it ends.
TEST_F(HostCopies, RunSaysWhenTheDriveWasFull) {
    SKIP_WITHOUT_EXAMPLES();
    std::string reason;
    if (!small_drive("64k", "kept\n", &reason)) {
        GTEST_SKIP() << reason;
    }
    fs::path small = work / "small";
    fs::copy_file(drive / "DATA.BIN", small / "DATA.BIN");
    fill_up(small / "FILLER.BIN");
    ProcessResult run = host({"run", example("copy")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "run: the chip refused the program's ")) << run.err;
    EXPECT_TRUE(contains(run.err, "drive full: the USB drive has no free space left")) << run.err;
    // A drive with room says nothing of the kind.
    fs::remove(small / "FILLER.BIN");
    run = host({"run", example("copy")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(contains(run.err, "refused")) << run.err;
}

// Root may do anything, so these run as uid 65534, from a copy of the
// program that user can reach.
TEST_F(HostCopies, PermissionDeniedIsNamedAsTheCause) {
    if (!can_drop_to_nobody()) {
        GTEST_SKIP() << "the test child cannot drop to uid 65534";
    }
    fs::permissions(work.path(), fs::perms(0755));
    fs::path programs = work.mkdir("programs");
    for (const std::string& file : {HOST_PROGRAM, HOST_PLUGIN, HOST_PLATFORM}) {
        fs::copy_file(file, programs / fs::path(file).filename());
    }
    program = (programs / fs::path(HOST_PROGRAM).filename()).string();
    if (!nobody_can_run(program)) {
        GTEST_SKIP() << "uid 65534 cannot reach " << programs
                     << " (under the temporary directory, TMPDIR), where the program was copied";
    }
    fs::path home = work.mkdir("nobody");
    ASSERT_EQ(chown(home.c_str(), NOBODY_ID, NOBODY_ID), 0);
    work.write("note.txt", "a note\n");
    fs::permissions(work / "note.txt", fs::perms(0644));
    fs::path locked = work.mkdir("locked");
    fs::permissions(drive / "DATA.BIN", fs::perms::none);
    fs::permissions(drive / "DOCS" / "OLD", fs::perms::none);
    fs::permissions(drive, fs::perms(0555));
    std::string settings_of_nobody = (home / "settings").string();
    work.write("nobody/settings", "USBDRIVEPATH=" + drive.string() + "\n");
    ASSERT_EQ(chown(settings_of_nobody.c_str(), NOBODY_ID, NOBODY_ID), 0);
    std::set<std::string> on_drive = names_in(drive);
    const std::vector<std::vector<std::string>> refused = {
        {"put", "note.txt", "NOTE.TXT"},
        {"rm", "README.TXT"},
        {"mkdir", "NEW"},
        {"cat", "DATA.BIN"},
        {"ls", "DOCS/OLD"},
        {"mv", "README.TXT", "R.TXT"},
        {"get", "README.TXT", (locked / "README.TXT").string()}};
    ProcessSetup nobody;
    nobody.in_child = drop_to_nobody;
    nobody.env = {{"LD_LIBRARY_PATH", programs.string()}};
    for (std::vector<std::string> args : refused) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        args.insert(args.begin(), {"--settings", settings_of_nobody});
        ProcessResult result = host(args, nobody);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_TRUE(contains(result.err, "permission denied")) << result.err;
        EXPECT_EQ(names_in(drive), on_drive);
        EXPECT_TRUE(names_in(locked).empty());
    }
    // A directory the user may not enter is no drive: it is refused, and
    // not kept for the next runs.
    fs::path closed = work.mkdir("closed");
    fs::permissions(closed, fs::perms(0700));
    std::string kept = read_host_file(settings_of_nobody);
    ProcessResult chosen =
        host({"--settings", settings_of_nobody, "--usb", closed.string(), "ls"}, nobody);
    EXPECT_EQ(chosen.status, 1) << chosen.err;
    EXPECT_TRUE(contains(chosen.err, "--usb: " + closed.string() + ": permission denied"))
        << chosen.err;
    EXPECT_EQ(read_host_file(settings_of_nobody), kept);
}

// What a killed put may leave is told of by ls and by the next put of the
// name, which leaves it alone: it is the user's to keep or drop.
TEST_F(HostCopies, LeftoversOfAKilledPutAreToldOf) {
    work.write("note.txt", "a note\n");
    for (const char* left : {"KEEP~BIN.NEW", "KEEP~BIN.PUT"}) {
        SCOPED_TRACE(left);
        work.write(std::string("drive/") + left, "what the put left\n");
        ProcessResult listed = host({"ls"});
        EXPECT_EQ(listed.status, 0);
        EXPECT_TRUE(contains(listed.err, left)) << listed.err;
        ProcessResult refused = host({"put", "note.txt", "KEEP.BIN"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(contains(refused.err, left)) << refused.err;
        EXPECT_EQ(read_host_file(drive / left), "what the put left\n");
        EXPECT_FALSE(fs::exists(drive / "KEEP.BIN"));
        fs::remove(drive / left);
    }
    ProcessResult put = host({"put", "note.txt", "KEEP.BIN"});
    EXPECT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(read_host_file(drive / "KEEP.BIN"), "a note\n");
}

// A replaced file keeps its attributes; nothing but the new file is left.
TEST_F(HostCopies, PutReplacesAFileWhole) {
    work.write("note.txt", "the new note\n");
    fs::permissions(drive / "README.TXT", fs::perms(0444)); // read-only on the drive
    std::set<std::string> on_drive = names_in(drive);
    ProcessResult result = host({"put", "note.txt", "README.TXT"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_host_file(drive / "README.TXT"), "the new note\n");
    EXPECT_EQ(names_in(drive), on_drive);
    // The entry a program reads for the file shows all its attributes; a
    // listing carries the read-only one.
    ProcessResult entry = host({"stat", "README.TXT"});
    EXPECT_EQ(text_lines(entry.out).at(1), "attributes  0x21 -R--A-") << entry.out;
    ProcessResult listed = host({"ls", "README.TXT"});
    EXPECT_EQ(listed.out.substr(13, 6), "-R----") << listed.out;
}

} // namespace
