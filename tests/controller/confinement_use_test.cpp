// Confinement at the moment of use: the host swaps the chip's current
// directory, or a directory on the way, for a link that leads outside the
// drive, between two commands or while they run. Nothing outside is ever read,
// listed or written; a link that stays inside goes on working. Each case runs
// with the kernel's beneath-the-root resolution and with the layer's own
// component walk (the kernel's call refused, as a sandbox may refuse it); a
// build on the POSIX path, which has the walk alone, runs the walk. Both run
// in each chip mode.
#include "dos_host.h"
#include "support/bus.h"
#include "support/chip_modes.h"
#include "support/temp_dir.h"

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
