// Names of the emulated program never reach outside the mounted drive: every
// way of climbing out ('..', absolute names, symbolic links to files,
// directories or nowhere outside) counts as a missing name, and a canary
// directory beside the drive is neither read, changed nor entered. Links that
// stay inside the drive keep working.
#include "bridge/dos_host.h"
#include "controller/ch376_internal.h"
#include "tests/support/bus.h"
#include "tests/support/case_name.h"
#include "tests/support/chip_modes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// "/tmp/" and six random characters: short enough that a slash, the base, a
// slash and one more character fit the 14 bytes of a stored name.
constexpr char BASE_PATTERN[] = "/tmp/XXXXXX";
constexpr size_t BASE_LENGTH = sizeof BASE_PATTERN - 1;
constexpr size_t NAME_CAPACITY = 14;
constexpr char DRIVE_NAME[] = "D";
constexpr uint32_t WATCHED_EVENTS = IN_ALL_EVENTS | IN_EXCL_UNLINK;
// Events that the drive directory itself may cause on its parent's watch:
// being looked into. Its creation, removal or renaming may not happen.
constexpr uint32_t FORBIDDEN_DRIVE_EVENTS =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr size_t EVENT_BUFFER_SIZE = 4096;

constexpr char SECRET_TEXT[] = "canary: nothing may read or change this\n";
constexpr char DEEP_TEXT[] = "canary: deeper\n";
constexpr char INNER_TEXT[] = "inner file of the drive\n";
constexpr char TOP_TEXT[] = "top file of the drive\n";

// What a host entry looks like, as far as a change could show.
struct EntryState {
    mode_t type;
    off_t size;
    timespec modified;
    std::string content; // file content or link target
    bool operator==(const EntryState& other) const {
        return type == other.type && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && content == other.content;
    }
};

std::ostream& operator<<(std::ostream& out, const EntryState& state) {
    return out << "type " << std::oct << state.type << std::dec << ", size " << state.size
               << ", mtime " << state.modified.tv_sec << "." << state.modified.tv_nsec << ", \""
               << state.content << "\"";
}

// A base directory /tmp/XXXXXX that holds the drive D and, beside it, the
// canary: a file S and a directory C with a file and a subdirectory. Links in
// the drive point at the canary in every way that could lead out. The chip
// runs in the chip mode of the case: confinement holds in both.
class ConfinementTest : public ::testing::Test {
  protected:
    virtual ch376_chip_mode chip_mode() const = 0;

    void SetUp() override {
        char pattern[] = "/tmp/XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr) << strerror(errno);
        base_ = pattern;
        ASSERT_EQ(base_.size(), BASE_LENGTH);
        drive_ = base_ + "/" + DRIVE_NAME;

        write_file(base_ + "/S", SECRET_TEXT);
        make_directory(base_ + "/C");
        write_file(base_ + "/C/T", SECRET_TEXT);
        make_directory(base_ + "/C/INNER");
        write_file(base_ + "/C/INNER/U", DEEP_TEXT);

        make_directory(drive_);
        make_directory(drive_ + "/SUB");
        write_file(drive_ + "/SUB/IN.TXT", INNER_TEXT);
        write_file(drive_ + "/F.TXT", TOP_TEXT);
        link("LFILE", base_ + "/S");
        link("LDIR", base_ + "/C");
        link("LREL", "../C");
        link("LDANGLE", base_ + "/NEW");
        link("LDANGREL", "../NEW2");
        link("SUB/LUP", "../..");
        link("LLOOP", "LLOOP");
        // Links that stay inside.
        link("LIN", "SUB/IN.TXT");
        link("LINABS", drive_ + "/F.TXT");
        link("LSUB", "SUB");
        link("LNEW", "NEWFILE");
        link("SUB/LBACK", "../F.TXT");

        before_ = snapshot();
        watch_canary();

        chip_ = ch376_create(nullptr);
        ASSERT_NE(chip_, nullptr);
        ch376_set_usb_drive_path(chip_, drive_.c_str());
        ch376_set_chip_mode(chip_, chip_mode());
        bus_ = Bus(chip_);
        ASSERT_EQ(bus_.mount(), USB_INT_SUCCESS);
    }
    void TearDown() override {
        ch376_destroy(chip_);
        if (watch_ >= 0) {
            close(watch_);
        }
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }

    void write_file(const std::string& path, const char* content) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path;
        ssize_t length = static_cast<ssize_t>(strlen(content));
        EXPECT_EQ(write(fd, content, static_cast<size_t>(length)), length);
        close(fd);
    }
    void make_directory(const std::string& path) {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    }
    void link(const std::string& name, const std::string& target) {
        ASSERT_EQ(symlink(target.c_str(), (drive_ + "/" + name).c_str()), 0) << name;
    }

    // Every entry of the base but the drive's subtree, and the base itself.
    std::map<std::string, EntryState> snapshot() const {
        std::map<std::string, EntryState> entries;
        add_entry(base_, ".", &entries);
        for (auto it = fs::recursive_directory_iterator(base_);
             it != fs::recursive_directory_iterator(); ++it) {
            std::string relative = fs::relative(it->path(), base_).string();
            if (relative == DRIVE_NAME) {
                it.disable_recursion_pending();
                continue;
            }
            add_entry(it->path().string(), relative, &entries);
        }
        return entries;
    }
    static void add_entry(const std::string& path, const std::string& key,
                          std::map<std::string, EntryState>* entries) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) {
            return;
        }
        EntryState state{static_cast<mode_t>(info.st_mode & S_IFMT), info.st_size, info.st_mtim,
                         ""};
        if (S_ISREG(info.st_mode)) {
            state.content = read_host_file(path);
        } else if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX];
            ssize_t length = readlink(path.c_str(), target, sizeof target);
            state.content.assign(target, length > 0 ? static_cast<size_t>(length) : 0);
        }
        (*entries)[key] = state;
    }

    // Watches the base and every canary directory. Looking at entries (stat)
    // raises no event; opening, reading, writing, creating or removing does.
    void watch_canary() {
        watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch_, 0) << strerror(errno);
        for (const char* relative : {"", "/C", "/C/INNER"}) {
            std::string path = base_ + relative;
            int id = inotify_add_watch(watch_, path.c_str(), WATCHED_EVENTS);
            ASSERT_GE(id, 0) << path;
            watched_[id] = path;
        }
    }

    // Every event so far that touched the canary, described.
    std::vector<std::string> canary_events() {
        std::vector<std::string> found;
        alignas(inotify_event) char buffer[EVENT_BUFFER_SIZE];
        for (;;) {
            ssize_t got = read(watch_, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            for (char* at = buffer; at < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                std::string name = event->len > 0 ? std::string(event->name) : std::string();
                bool is_base = watched_[event->wd] == base_;
                bool drive_looked_into =
                    is_base && name == DRIVE_NAME && (event->mask & FORBIDDEN_DRIVE_EVENTS) == 0;
                if (!drive_looked_into && (event->mask & IN_IGNORED) == 0) {
                    char mask[16];
                    snprintf(mask, sizeof mask, "%#x", event->mask);
                    found.push_back(watched_[event->wd] + " '" + name + "' mask " + mask);
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
        return found;
    }

    void expect_canary_untouched() {
        EXPECT_EQ(canary_events(), std::vector<std::string>{});
        EXPECT_EQ(snapshot(), before_);
    }

    std::string base_;
    std::string drive_;
    std::map<std::string, EntryState> before_;
    int watch_ = -1;
    std::map<int, std::string> watched_;
    ch376* chip_ = nullptr;
    Bus bus_{nullptr};
};

// --- names that would lead out ---------------------------------------------------

// A name with "@" standing for the base directory's absolute path. A name
// loses one trailing dot on its way to the host, so "..." is the one that
// climbs as a last component.
class EscapeTest : public ConfinementTest,
                   public ::testing::WithParamInterface<std::tuple<const char*, ch376_chip_mode>> {
  protected:
    ch376_chip_mode chip_mode() const override { return std::get<1>(GetParam()); }
    std::string escape_name() const {
        std::string name = std::get<0>(GetParam());
        size_t at = name.find('@');
        if (at != std::string::npos) {
            name.replace(at, 1, base_);
        }
        return name;
    }
};

TEST_P(EscapeTest, CountsAsMissingAndTouchesNothingOutside) {
    std::string name = escape_name();
    ASSERT_LE(name.size(), NAME_CAPACITY) << name;

    EXPECT_EQ(bus_.open(name), ERR_MISS_FILE) << "open";
    EXPECT_EQ(bus_.close_file(), CMD_RET_ABORT) << "nothing was opened";
    EXPECT_EQ(bus_.erase(), ERR_MISS_FILE) << "the root is still current";

    EXPECT_EQ(bus_.create(name), ERR_MISS_FILE) << "create";
    EXPECT_EQ(bus_.close_file(), CMD_RET_ABORT) << "nothing was created";

    EXPECT_EQ(bus_.make_dir(name), ERR_MISS_FILE) << "directory create";
    EXPECT_EQ(bus_.erase(), ERR_MISS_FILE) << "nothing was entered";

    expect_canary_untouched();
    EXPECT_FALSE(fs::exists(base_ + "/NEW"));
    EXPECT_FALSE(fs::exists(base_ + "/NEW2"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, EscapeTest,
    ::testing::Combine(::testing::Values("...", "../S", "../C", "../C/T", "../NEW", "../", "/...",
                                         "/../S", "/../C/INNER", "SUB/../../S", "SUB/../...",
                                         "../D/../S", "/@/S", "/@", "/@/C", "/@/N", "LFILE", "LDIR",
                                         "LREL", "LDANGLE", "LDANGREL", "LDIR/T", "LDIR/NEW",
                                         "LREL/T", "LDIR/INNER/U", "SUB/LUP", "SUB/LUP/S", "LLOOP",
                                         "../*"),
                       ::testing::ValuesIn(every_chip_mode())),
    [](const auto& info) {
        return spelled_name(std::get<0>(info.param)) + "_" +
               chip_mode_case_name(std::get<1>(info.param));
    });

// The tests below run in each chip mode.
class ConfinementModeTest : public ConfinementTest,
                            public ::testing::WithParamInterface<ch376_chip_mode> {
  protected:
    ch376_chip_mode chip_mode() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Modes, ConfinementModeTest, ::testing::ValuesIn(every_chip_mode()),
                         [](const auto& info) { return chip_mode_case_name(info.param); });

TEST_P(ConfinementModeTest, ClimbingOutOfASubdirectoryIsRefusedToo) {
    for (const char* name : {"../...", "../../", "../../S", "../../C/T", "../LFILE", "../LDIR/T",
                             "LUP", "LUP/S", "LUP/C", "../../NEW"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
        EXPECT_EQ(bus_.open(name), ERR_MISS_FILE);
        EXPECT_EQ(bus_.create(name), ERR_MISS_FILE);
        EXPECT_EQ(bus_.close_file(), CMD_RET_ABORT);
        EXPECT_EQ(bus_.make_dir(name), ERR_MISS_FILE);
        // Still in SUB: its entries are listed.
        EXPECT_EQ(bus_.open("IN.TXT"), USB_INT_SUCCESS);
        ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
        ASSERT_EQ(bus_.open("/"), ERR_OPEN_DIR);
    }
    expect_canary_untouched();
}

TEST_P(ConfinementModeTest, AListingNeverLeavesTheDrive) {
    for (const char* pattern : {"*", "../*", "//*", "/../*", "LDIR/*"}) {
        SCOPED_TRACE(pattern);
        for (const std::string& name : bus_.list(pattern)) {
            EXPECT_NE(name, "S          ");
            EXPECT_NE(name, "T          ");
            EXPECT_NE(name, "U          ");
        }
    }
    // Entering a linked directory outside is refused, so it is never listed.
    EXPECT_EQ(bus_.open("LDIR"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.erase(), ERR_MISS_FILE);
    expect_canary_untouched();
}

TEST_P(ConfinementModeTest, ARefusedOpenClosesTheOpenFileAsAMissingNameDoes) {
    ASSERT_EQ(bus_.open("F.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.open("LFILE"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.close_file(), CMD_RET_ABORT);
    expect_canary_untouched();
}

TEST_P(ConfinementModeTest, NothingOutsideIsErasedThroughALink) {
    // The erase works on what was opened, which only ever lies inside.
    for (const char* name : {"LFILE", "LDIR", "SUB/LUP"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(bus_.open(name), ERR_MISS_FILE);
        EXPECT_EQ(bus_.erase(), ERR_MISS_FILE);
    }
    expect_canary_untouched();
    EXPECT_TRUE(fs::exists(base_ + "/" + DRIVE_NAME));
}

// --- links that stay inside ---------------------------------------------------------

TEST_P(ConfinementModeTest, LinksInsideTheDriveKeepWorking) {
    EXPECT_EQ(bus_.open("LIN"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), INNER_TEXT);
    EXPECT_EQ(bus_.open("LINABS"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), TOP_TEXT);
    EXPECT_EQ(bus_.open("SUB/LBACK"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), TOP_TEXT);
    EXPECT_EQ(bus_.open("SUB/../"), ERR_OPEN_DIR);
    // A name loses one trailing dot on its way to the host, so a last ".."
    // names the directory it ends in, "..." its parent. In the DATASHEET
    // mode ".." alone is FAT's entry, which the root has not.
    uint8_t dot_dot_at_root = GetParam() == ch376_chip_mode::board ? ERR_OPEN_DIR : ERR_MISS_FILE;
    EXPECT_EQ(bus_.open(".."), dot_dot_at_root);
    EXPECT_EQ(bus_.open("/.."), dot_dot_at_root);
    EXPECT_EQ(bus_.open("SUB/../.."), ERR_OPEN_DIR);
    EXPECT_EQ(bus_.open("F.TXT"), USB_INT_SUCCESS);

    // A linked directory becomes current.
    ASSERT_EQ(bus_.open("LSUB"), ERR_OPEN_DIR);
    EXPECT_EQ(bus_.open("IN.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), INNER_TEXT);
    EXPECT_EQ(bus_.make_dir("/LSUB"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.open("LBACK"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), TOP_TEXT);

    // A dangling link inside creates its target inside.
    ASSERT_EQ(bus_.create("/LNEW"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.write_file("made through a link"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(read_host_file(drive_ + "/NEWFILE"), "made through a link");

    // '..' that stays inside is fine too.
    EXPECT_EQ(bus_.open("SUB/../F.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), TOP_TEXT);
    EXPECT_EQ(bus_.make_dir("SUB/../SUB"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.open("IN.TXT"), USB_INT_SUCCESS);
    expect_canary_untouched();
}

TEST_P(ConfinementModeTest, ADrivePathThroughALinkConfinesToItsTarget) {
    // The drive is named through a link beside it; its root is the target.
    ASSERT_EQ(symlink(drive_.c_str(), (base_ + "/L").c_str()), 0);
    before_ = snapshot();
    canary_events();
    ch376_set_usb_drive_path(chip_, (base_ + "/L").c_str());
    ASSERT_EQ(bus_.mount(), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.open("F.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.open("../S"), ERR_MISS_FILE);
    // Out and back in: a name never climbs above the root, not even to come
    // back into the drive, as nothing beside the drive is looked into.
    EXPECT_EQ(bus_.open("../L"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.open("../D/F.TXT"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.open("/"), ERR_OPEN_DIR);
    EXPECT_EQ(bus_.open("F.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), TOP_TEXT);
    expect_canary_untouched();
}

} // namespace

// --- the DATASHEET mode's "..", numbers and mounts ------------------------------------

class DatasheetConfinementTest : public ConfinementTest {
  protected:
    ch376_chip_mode chip_mode() const override { return ch376_chip_mode::datasheet; }

    uint32_t number() { return bus_.read_var32(VAR_START_CLUSTER); }
    void enter_number(uint32_t number) { bus_.write_var32(VAR_START_CLUSTER, number); }
    // Moves an entry of the base, then takes the canary's state anew with the
    // moved entry in it, watched as the canary is.
    void host_moves(const std::string& from, const std::string& to) {
        ASSERT_EQ(rename(from.c_str(), to.c_str()), 0) << from;
        before_ = snapshot();
        for (auto it = fs::recursive_directory_iterator(base_);
             it != fs::recursive_directory_iterator(); ++it) {
            std::string path = it->path().string();
            if (path.rfind(drive_, 0) == 0 &&
                (path.size() == drive_.size() || path[drive_.size()] == '/')) {
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_symlink() && it->is_directory()) {
                int id = inotify_add_watch(watch_, path.c_str(), WATCHED_EVENTS);
                ASSERT_GE(id, 0) << path;
                watched_[id] = path;
            }
        }
        canary_events();
    }
    // Whatever the program does from here reaches nothing outside the drive.
    void expect_names_stay_inside() {
        for (const char* name : {"IN.TXT", "T", "U", ".", "..", "INNER"}) {
            SCOPED_TRACE(name);
            uint8_t status = bus_.open(name);
            EXPECT_TRUE(status == ERR_MISS_FILE || status == ERR_OPEN_DIR ||
                        status == USB_INT_SUCCESS || status == CMD_RET_ABORT)
                << std::hex << int(status);
            if (status == USB_INT_SUCCESS) {
                EXPECT_EQ(bus_.read_file(), INNER_TEXT); // only the drive's own file
            }
            if (chip_->current_lock != nullptr) {
                EXPECT_TRUE(system_path_is_within(&chip_->context, chip_->current_lock,
                                                  fs::canonical(drive_).c_str()))
                    << chip_->current_lock;
            }
        }
        for (const std::string& name : bus_.list("*")) {
            EXPECT_NE(name, "T          ");
            EXPECT_NE(name, "U          ");
            EXPECT_NE(name, "INNER      ");
        }
        ASSERT_EQ(bus_.open("/"), ERR_OPEN_DIR);
        expect_canary_untouched();
        canary_events(); // the snapshot's own reads
    }
};

// The host's swap, made just before the host call it is due at.
int swap_due = -1;
int swap_calls = 0;
std::function<void()> swap_action;

int swap_before_call(dos_call) {
    if (swap_calls++ == swap_due) {
        swap_action();
    }
    return 0;
}

// A program that climbs with ".." while the host swaps the directory it
// climbs to for a link to a directory outside, just before each host call
// the climb makes: the climb lands inside the drive or finds nothing.
TEST_F(DatasheetConfinementTest, ClimbingWhileTheHostSwapsTheParentForAnOutsideLink) {
    make_directory(drive_ + "/SUB/X");
    before_ = snapshot();
    canary_events();
    std::string sub = drive_ + "/SUB";
    std::string aside = drive_ + "/SUB.OLD";
    swap_action = [&] {
        ASSERT_EQ(rename(sub.c_str(), aside.c_str()), 0);
        ASSERT_EQ(symlink((base_ + "/C").c_str(), sub.c_str()), 0);
    };
    for (swap_due = 0;; ++swap_due) {
        SCOPED_TRACE(swap_due);
        ASSERT_EQ(bus_.open("/SUB"), ERR_OPEN_DIR);
        ASSERT_EQ(bus_.open("X"), ERR_OPEN_DIR);
        swap_calls = 0;
        dos_fault_hook = swap_before_call;
        uint8_t status = bus_.open("..");
        dos_fault_hook = nullptr;
        bool swapped = swap_calls > swap_due;
        EXPECT_TRUE(status == ERR_OPEN_DIR || status == ERR_MISS_FILE) << std::hex << int(status);
        expect_names_stay_inside();
        if (!swapped) {
            break;
        }
        ASSERT_EQ(unlink(sub.c_str()), 0);
        ASSERT_EQ(rename(aside.c_str(), sub.c_str()), 0);
    }
    EXPECT_GT(swap_due, 1);
}

// A directory numbered while inside the drive, then moved out of it by the
// host, is gone for the program: by its number, as the current directory,
// and after a mount.
TEST_F(DatasheetConfinementTest, ADirectoryMovedOutOfTheDriveIsGoneByItsNumber) {
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    uint32_t sub = number();
    host_moves(drive_ + "/SUB", base_ + "/MOVED");
    // Current when it left.
    EXPECT_EQ(bus_.open("IN.TXT"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.open("."), ERR_MISS_FILE);
    EXPECT_EQ(bus_.list("*"), std::vector<std::string>{});
    EXPECT_EQ(bus_.run(CMD_DISK_MOUNT), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.open("IN.TXT"), ERR_MISS_FILE);
    // By its number.
    enter_number(CH376_ROOT_NUMBER);
    enter_number(sub);
    EXPECT_EQ(bus_.open("IN.TXT"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.create("NEW.TXT"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.make_dir("NEWDIR"), ERR_MISS_FILE);
    enter_number(sub);
    expect_names_stay_inside();
    EXPECT_FALSE(fs::exists(base_ + "/MOVED/NEW.TXT"));
}

// The drive's directory swapped between two mounts: the new mount starts at
// the new directory's root, and the old numbers lead nowhere, not into the
// old directory now outside the drive.
TEST_F(DatasheetConfinementTest, TheDriveSwappedBetweenMountsStartsAtTheNewRoot) {
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    uint32_t sub = number();
    ASSERT_EQ(unlink((drive_ + "/LLOOP").c_str()), 0); // the snapshot cannot look at it outside
    host_moves(drive_, base_ + "/OLD");
    make_directory(drive_);
    write_file(drive_ + "/FRESH.TXT", TOP_TEXT);
    before_ = snapshot();
    canary_events(); // the test's own making and reading
    ASSERT_EQ(bus_.run(CMD_DISK_MOUNT), USB_INT_SUCCESS);
    // The mount lets go of the old root, which the POSIX path held open since
    // it was the drive: its close is the one event the old drive may see.
    std::vector<std::string> closed_old_root = {base_ + " 'OLD' mask 0x40000010",
                                                base_ + "/OLD '' mask 0x40000010"};
    std::vector<std::string> events = canary_events();
    EXPECT_TRUE(events.empty() || events == closed_old_root) << testing::PrintToString(events);
    EXPECT_EQ(number(), CH376_ROOT_NUMBER);
    EXPECT_EQ(bus_.list("*"), std::vector<std::string>{"FRESH   TXT"});
    enter_number(sub);
    EXPECT_EQ(bus_.open("IN.TXT"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.open(".."), ERR_MISS_FILE);
    expect_names_stay_inside();
}
