// Confinement at the moment of use: the host swaps the chip's current
// directory, or a directory on the way, for a link that leads outside the
// drive, between two commands or while they run. Nothing outside is ever read,
// listed or written; a link that stays inside goes on working. Each case runs
// with the kernel's beneath-the-root resolution and with the layer's own
// component walk (the kernel's call refused, as a sandbox may refuse it); a
// build on the POSIX path, which has the walk alone, runs the walk. Both run
// in each chip mode.
#include "bridge/dos_host.h"
#include "tests/support/bus.h"
#include "tests/support/chip_modes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr char INSIDE_TEXT[] = "inside the drive\n";
constexpr char OUTSIDE_TEXT[] = "outside: never to be read\n";
// Rounds of the race: enough for a few seconds of swapping, bounded by count.
constexpr int RACE_ROUNDS = 10000;
constexpr size_t EVENT_BUFFER_SIZE = 4096;

int refuse_openat2(dos_call call) {
    return call == dos_call::openat2 ? EPERM : 0;
}

enum class Resolver { kernel, walk };

class ConfinementUse : public ::testing::TestWithParam<std::tuple<Resolver, ch376_chip_mode>> {
  protected:
    void SetUp() override {
        Resolver resolver = std::get<0>(GetParam());
        if (resolver == Resolver::kernel && !DOS_LINUX_PATH) {
            GTEST_SKIP() << "the POSIX path resolves every name by the walk";
        }
        if (resolver == Resolver::walk) {
            dos_fault_hook = refuse_openat2;
        }
        drive_ = top_.mkdir("drive");
        top_.write("drive/SUB/F.TXT", INSIDE_TEXT);
        top_.write("outside/SUB/F.TXT", OUTSIDE_TEXT);
        top_.write("outside/SUB/SECRET.TXT", OUTSIDE_TEXT);
        watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch_, 0);
        for (const char* folder : {"outside", "outside/SUB"}) {
            ASSERT_GE(inotify_add_watch(watch_, (top_ / folder).c_str(), IN_ALL_EVENTS), 0);
        }
        chip_ = ch376_create(nullptr);
        ASSERT_NE(chip_, nullptr);
        ch376_set_usb_drive_path(chip_, drive_.c_str());
        ch376_set_chip_mode(chip_, std::get<1>(GetParam()));
        bus_ = Bus(chip_);
        ASSERT_EQ(bus_.mount(), USB_INT_SUCCESS);
    }
    void TearDown() override {
        if (IsSkipped()) {
            return;
        }
        ch376_destroy(chip_);
        dos_fault_hook = nullptr;
        EXPECT_EQ(outside_events(), 0) << "something outside the drive was opened or changed";
        EXPECT_EQ(fs::directory_entry(top_ / "outside/SUB").exists(), true);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(top_ / "outside/SUB")) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"F.TXT", "SECRET.TXT"}));
        close(watch_);
    }

    int outside_events() {
        alignas(inotify_event) char buffer[EVENT_BUFFER_SIZE];
        int events = 0;
        for (;;) {
            ssize_t got = read(watch_, buffer, sizeof buffer);
            if (got <= 0) {
                return events;
            }
            for (char* at = buffer; at < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                events += (event->mask & IN_IGNORED) == 0 ? 1 : 0;
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    // drive/SUB becomes a link: to the outside directory, or back into the drive.
    void swap_for_link(const char* target) {
        fs::rename(drive_ / "SUB", drive_ / "R");
        fs::create_directory_symlink(target, drive_ / "SUB");
    }

    TempDir top_;
    fs::path drive_;
    ch376* chip_ = nullptr;
    Bus bus_{nullptr};
    int watch_ = -1;
};

// The current directory is swapped for a link outside after it was entered:
// opening, listing and creating in it find nothing, and nothing lands outside.
TEST_P(ConfinementUse, CurrentDirectorySwappedForAnOutsideLink) {
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    swap_for_link("../outside/SUB");

    EXPECT_EQ(bus_.open("F.TXT"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.read_file(), "");
    EXPECT_EQ(bus_.open("f.txt"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.list("*"), std::vector<std::string>{});
    EXPECT_EQ(bus_.list("SECRET.*"), std::vector<std::string>{});
    EXPECT_EQ(bus_.create("NEW.TXT"), ERR_MISS_FILE);
    EXPECT_EQ(bus_.make_dir("NEWDIR"), ERR_MISS_FILE);
    bus_.set_name("F.TXT");
    EXPECT_NE(bus_.erase(), USB_INT_SUCCESS);
    // By a path from the root the link is refused as well.
    EXPECT_EQ(bus_.open("/SUB/F.TXT"), ERR_MISS_FILE);
    // The drive itself goes on working.
    EXPECT_EQ(bus_.open("/R/F.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), INSIDE_TEXT);
}

// The same swap for a link that stays inside the drive: everything works
// through it.
TEST_P(ConfinementUse, CurrentDirectorySwappedForAnInsideLinkKeepsWorking) {
    ASSERT_EQ(bus_.open("SUB"), ERR_OPEN_DIR);
    swap_for_link("R");

    EXPECT_EQ(bus_.open("F.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(), INSIDE_TEXT);
    std::vector<std::string> listed = bus_.list("*");
    EXPECT_NE(std::find(listed.begin(), listed.end(), "F       TXT"), listed.end());
    EXPECT_EQ(bus_.create("NEW.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_TRUE(fs::exists(drive_ / "R/NEW.TXT"));
}

// Another thread swaps the directory for an outside link and back as fast as
// it can while the chip enters it, opens and reads, lists and creates through
// it: whatever each command answers, nothing outside is read, listed or written.
TEST_P(ConfinementUse, RaceWithADirectorySwappedForAnOutsideLink) {
    fs::rename(drive_ / "SUB", drive_ / "REAL");
    fs::create_directory_symlink("REAL", drive_ / "IN");
    fs::create_directory_symlink("../outside/SUB", drive_ / "OUT");
    fs::create_directory_symlink("REAL", drive_ / "SUB");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // Each round replaces SUB atomically by one link or the other.
        for (long round = 0; !stop.load(); ++round) {
            std::error_code ignored;
            fs::path spare = drive_ / "SUB.new";
            fs::remove(spare, ignored);
            fs::create_directory_symlink(round % 2 == 0 ? "../outside/SUB" : "REAL", spare,
                                         ignored);
            fs::rename(spare, drive_ / "SUB", ignored);
        }
    });
    int opened = 0;
    for (int round = 0; round < RACE_ROUNDS; ++round) {
        uint8_t entered = bus_.open("/SUB");
        if (bus_.open("F.TXT") == USB_INT_SUCCESS) {
            ++opened;
            EXPECT_EQ(bus_.read_file(), INSIDE_TEXT) << "round " << round;
        }
        for (const std::string& name : bus_.list("*")) {
            EXPECT_EQ(name.find("SECRET"), std::string::npos) << "round " << round;
        }
        if (bus_.create("/SUB/MADE.TXT") == USB_INT_SUCCESS) {
            bus_.close_file();
        }
        (void)entered;
    }
    stop.store(true);
    swapper.join();
    // Both answers happened: the race was a race.
    EXPECT_GT(opened, 0);
}

// The sweep below: the host call before which a real entry is swapped for an
// outside link, and whether the kernel's resolution is refused meanwhile.
struct SwapSweep {
    long calls = 0;
    long swap_at = 0; // 0: never
    bool walk = false;
    void (*swap)(const fs::path& drive) = nullptr;
    fs::path drive;
};
SwapSweep swap_sweep;

int swap_before_the_call(dos_call call) {
    ++swap_sweep.calls;
    if (swap_sweep.calls == swap_sweep.swap_at && swap_sweep.swap != nullptr) {
        swap_sweep.swap(swap_sweep.drive);
    }
    return swap_sweep.walk ? refuse_openat2(call) : 0;
}

// drive/SUB, a real directory, becomes a link to the outside one (once the
// session has not erased it yet).
void swap_directory(const fs::path& drive) {
    std::error_code gone;
    fs::rename(drive / "SUB", drive / "R", gone);
    if (!gone) {
        fs::create_directory_symlink("../outside/SUB", drive / "SUB");
    }
}

// drive/G.TXT, a real file, becomes a link to a file outside.
void swap_file(const fs::path& drive) {
    std::error_code gone;
    fs::rename(drive / "G.TXT", drive / "G.OLD", gone);
    if (!gone) {
        fs::create_symlink("../outside/SUB/SECRET.TXT", drive / "G.TXT");
    }
}

// A real directory, and a real file, swapped for a link that leads outside just
// before each host call of a session in turn, so that it takes the entry's
// place between any two calls the walk and the opens make (a directory looked
// at and then opened, a file looked up and then opened): the open refuses the
// link, and nothing outside is read, listed, made, changed or removed.
TEST_P(ConfinementUse, ARealEntrySwappedForAnOutsideLinkBeforeEachHostCall) {
    dos_fault_hook = nullptr;
    swap_sweep = SwapSweep{};
    swap_sweep.walk = std::get<0>(GetParam()) == Resolver::walk;
    swap_sweep.drive = drive_;
    auto lay_out = [&] {
        for (const auto& entry : fs::directory_iterator(drive_)) {
            fs::remove_all(entry.path());
        }
        top_.write("drive/SUB/F.TXT", INSIDE_TEXT);
        top_.write("drive/G.TXT", INSIDE_TEXT);
    };
    // What the session read and listed, in order.
    auto session = [&] {
        std::vector<std::string> seen;
        auto read = [&](std::string_view name) {
            if (bus_.open(name) == USB_INT_SUCCESS) {
                seen.push_back(bus_.read_file());
                bus_.close_file();
            }
        };
        bus_.mount();
        read("/SUB/F.TXT");
        read("/G.TXT");
        if (bus_.open("/SUB") == ERR_OPEN_DIR) {
            read("F.TXT");
            for (const std::string& name : bus_.list("*")) {
                seen.push_back(name);
            }
            if (bus_.create("NEW.TXT") == USB_INT_SUCCESS) {
                bus_.write_file("new");
                bus_.close_file();
            }
            bus_.make_dir("/SUB/NEWDIR");
        }
        for (const char* name : {"/SUB/F.TXT", "/G.TXT"}) {
            if (bus_.open(name) == USB_INT_SUCCESS) {
                FatDirInfo entry{};
                if (bus_.read_entry(&entry) == USB_INT_SUCCESS) {
                    entry.DIR_Attr = ATTR_READ_ONLY;
                    bus_.save_entry(entry);
                }
                bus_.close_file();
            }
        }
        if (bus_.create("/G.TXT") == USB_INT_SUCCESS) {
            bus_.write_file("overwritten");
            bus_.close_file();
        }
        bus_.set_name("/SUB/F.TXT");
        bus_.erase();
        if (bus_.open("/G.TXT") == USB_INT_SUCCESS) {
            bus_.erase();
        }
        return seen;
    };
    for (auto swap : {swap_directory, swap_file}) {
        const char* kind = swap == swap_directory ? "directory" : "file";
        lay_out();
        swap_sweep.swap = swap;
        swap_sweep.swap_at = 0;
        swap_sweep.calls = 0;
        dos_fault_hook = swap_before_the_call;
        session();
        long total = swap_sweep.calls;
        ASSERT_GT(total, 0);
        for (long n = 1; n <= total; ++n) {
            dos_fault_hook = nullptr;
            lay_out();
            swap_sweep.calls = 0;
            swap_sweep.swap_at = n;
            dos_fault_hook = swap_before_the_call;
            std::vector<std::string> seen = session();
            dos_fault_hook = nullptr;
            for (const std::string& each : seen) {
                EXPECT_EQ(each.find("outside"), std::string::npos)
                    << "a " << kind << " swapped before call " << n << " of " << total;
                EXPECT_EQ(each.find("SECRET"), std::string::npos)
                    << "a " << kind << " swapped before call " << n << " of " << total;
            }
            ASSERT_EQ(outside_events(), 0) << "a " << kind << " swapped before call " << n << " of "
                                           << total << ": the outside was touched";
        }
    }
    dos_fault_hook = swap_sweep.walk ? refuse_openat2 : nullptr;
    swap_sweep = SwapSweep{};
}

INSTANTIATE_TEST_SUITE_P(Resolvers, ConfinementUse,
                         ::testing::Combine(::testing::Values(Resolver::kernel, Resolver::walk),
                                            ::testing::ValuesIn(every_chip_mode())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Resolver::kernel
                                                    ? "openat2"
                                                    : "walk") +
                                    "_" + chip_mode_case_name(std::get<1>(info.param));
                         });

} // namespace
