// The host's plugin connection in-process: loading, creation with tool types,
// the port bus, saving, the settings view, and chooser choices made on the
// interface thread while another thread keeps the ports busy.
#if VANTREL_HOST_PLUGIN_LINKED

#include "host/drive/drive_session.h"
#include "host/machine/machine.h"
#include "host/plugin_host/host_plugin.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string PLUGIN_FILE = VANTREL_HOST_PLUGIN;

class HostPluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (PLUGIN_FILE.empty()) {
            GTEST_SKIP() << "the plugin is not built";
        }
        std::string error;
        ASSERT_TRUE(host_plugin_load(&plugin, PLUGIN_FILE, &error)) << error;
        loaded = true;
    }
    void TearDown() override {
        if (loaded) {
            host_plugin_close(&plugin);
        }
    }

    host_plugin plugin{};
    bool loaded = false;
};

TEST_F(HostPluginTest, ToolTypesGoInAndComeBack) {
    TempDir drive;
    drive.write("HELLO.TXT", "hello");
    std::string error;
    ASSERT_TRUE(host_plugin_create(&plugin, {"USBDRIVEPATH=" + drive.str(), "SDCARDDRIVEPATH=/s=d"},
                                   &error))
        << error;
    port_bus bus = host_plugin_bus(&plugin);
    ASSERT_EQ(host_chip_on(bus).detect_and_mount(USB_MODE_USB), USB_INT_SUCCESS);
    ASSERT_EQ(host_chip_on(bus).open_path("HELLO.TXT"), USB_INT_SUCCESS);
    std::string content;
    EXPECT_EQ(host_chip_on(bus).read_all(&content), USB_INT_SUCCESS);
    EXPECT_EQ(content, "hello");
    std::vector<std::string> saved;
    ASSERT_TRUE(host_plugin_prefs(&plugin, &saved, &error)) << error;
    EXPECT_EQ(saved,
              (std::vector<std::string>{"SDCARDDRIVEPATH=/s=d", "USBDRIVEPATH=" + drive.str()}));
}

TEST_F(HostPluginTest, PortsThePluginDoesNotAnswerFloatHigh) {
    std::string error;
    ASSERT_TRUE(host_plugin_create(&plugin, {}, &error)) << error;
    port_bus bus = host_plugin_bus(&plugin);
    EXPECT_EQ(port_bus_read(bus, 0xFE82), 0xFF);
    EXPECT_EQ(port_bus_read(bus, 0x0080), 0xFF);
    EXPECT_TRUE(host_chip_on(bus).exists());
}

TEST_F(HostPluginTest, TheTraceNamesEachAccess) {
    char* text = nullptr;
    size_t size = 0;
    plugin.trace = open_memstream(&text, &size);
    std::string error;
    ASSERT_TRUE(host_plugin_create(&plugin, {}, &error)) << error;
    port_bus bus = host_plugin_bus(&plugin);
    host_chip_on(bus).ic_version();
    port_bus_read(bus, 0x1234); // not the board's: not traced
    std::fclose(plugin.trace);
    plugin.trace = nullptr;
    EXPECT_EQ(std::string(text, size), "OUT FE81 <- 01 CMD_GET_IC_VER\nIN FE80 -> 43 'C'\n");
    std::free(text);
}

TEST_F(HostPluginTest, SettingsViewShowsBothRowsAndTakesChoices) {
    TempDir stick;
    std::string error;
    ASSERT_TRUE(host_plugin_create(&plugin, {}, &error)) << error;
    ASSERT_TRUE(host_plugin_choose(&plugin, ch376_drive::sdcard, stick.str(), &error)) << error;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_TRUE(host_plugin_print_settings(&plugin, out, &error)) << error;
    std::fclose(out);
    // A path that names no directory is marked, as the window marks it.
    const std::string usb_mark =
        std::filesystem::is_directory("/USB/") ? "" : " (no such directory)";
    EXPECT_EQ(std::string(text, size), "Drives configuration\n  Micro SD Card: " + stick.str() +
                                           "\n  USB port: /USB/" + usb_mark + "\n");
    std::free(text);
}

TEST_F(HostPluginTest, ChoicesOnTheInterfaceThreadAreSerialisedWithPortTraffic) {
    TempDir first;
    TempDir second;
    first.write("FIRST.TXT", "1");
    second.write("SECOND.TXT", "2");
    std::string error;
    ASSERT_TRUE(host_plugin_create(&plugin, {"USBDRIVEPATH=" + first.str()}, &error)) << error;
    port_bus bus = host_plugin_bus(&plugin);
    std::atomic<bool> stop{false};
    std::thread emulation([&] {
        // A driver mounting and listing over and over; a choice in between
        // unmounts the drive, which only makes a step fail.
        while (!stop) {
            std::vector<FatDirInfo> entries;
            if (host_chip_on(bus).detect_and_mount(USB_MODE_USB) == USB_INT_SUCCESS) {
                host_chip_on(bus).list("*", &entries);
            }
        }
    });
    // The plugin prints a line on each USB choice; keep it out of the log.
    std::fflush(stdout);
    int kept = dup(STDOUT_FILENO);
    int quiet = open("/dev/null", O_WRONLY);
    ASSERT_GE(kept, 0);
    ASSERT_GE(quiet, 0);
    dup2(quiet, STDOUT_FILENO);
    for (int i = 0; i < 50; ++i) {
        const TempDir& chosen = i % 2 == 0 ? second : first;
        EXPECT_TRUE(host_plugin_choose(&plugin, ch376_drive::usb, chosen.str(), &error)) << error;
    }
    std::fflush(stdout);
    dup2(kept, STDOUT_FILENO);
    close(kept);
    close(quiet);
    stop = true;
    emulation.join();
    // The last choice was `first`.
    ASSERT_EQ(host_chip_on(bus).detect_and_mount(USB_MODE_USB), USB_INT_SUCCESS);
    ASSERT_EQ(host_chip_on(bus).open_path("FIRST.TXT"), USB_INT_SUCCESS);
    host_chip_on(bus).close_file();
}

// The machine holds the host mutex a slice of instructions at a time: a
// choice made on another thread while a long program runs gets in at the end
// of the slice during which it came, and the program runs on. The slice hook
// watches for the first slice that ends with a choice waiting, checks through
// the ports that the choice is in effect once the slice has let it in, and
// ends the run.
struct SliceWatch {
    host_plugin* plugin;
    machine* computer;
    bool let_in = false;    // a slice ended with a choice waiting
    bool in_effect = false; // and the chosen drive mounted right after it
    uint64_t slices = 0;
};

void watched_slice(void* user) {
    auto* watch = static_cast<SliceWatch*>(user);
    host_plugin* plugin = watch->plugin;
    ++watch->slices;
    bool waiting = plugin->waiters_come.load() != plugin->waiters_served.load();
    host_plugin_slice(plugin);
    if (!waiting) {
        return;
    }
    port_bus held = host_plugin_held_bus(plugin);
    watch->let_in = true;
    watch->in_effect = host_chip_on(held).detect_and_mount(USB_MODE_USB) == USB_INT_SUCCESS &&
                       host_chip_on(held).open_path("CHOSEN.TXT") == USB_INT_SUCCESS &&
                       host_chip_on(held).close_file() == USB_INT_SUCCESS;
    watch->computer->exit_requested = true;
}

TEST_F(HostPluginTest, AChoiceGetsInAtTheEndOfTheSliceDuringWhichItCame) {
    TempDir stick;
    stick.write("CHOSEN.TXT", "chosen");
    std::string error;
    ASSERT_TRUE(host_plugin_create(&plugin, {}, &error)) << error;
    machine* computer = machine_create(host_plugin_held_bus(&plugin), nullptr);
    ASSERT_NE(computer, nullptr);
    // JR -2: a loop that never ends by itself.
    ASSERT_TRUE(machine_load_binary(computer, {0x18, 0xFE}, &error)) << error;
    SliceWatch watch{&plugin, computer};
    computer->frame = host_plugin_held_frame;
    computer->frame_user = &plugin;
    computer->slice = watched_slice;
    computer->slice_user = &watch;

    int kept = dup(STDOUT_FILENO);
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    // The run holds the mutex before the choice starts, so the choice can
    // only get in through a slice.
    host_plugin_lock(&plugin);
    std::thread interface([&] {
        std::string choice_error;
        EXPECT_TRUE(host_plugin_choose(&plugin, ch376_drive::usb, stick.str(), &choice_error))
            << choice_error;
    });
    machine_outcome outcome = machine_run(computer, MACHINE_DEFAULT_MAX_STEPS);
    host_plugin_unlock(&plugin);
    interface.join();
    std::fflush(stdout);
    dup2(kept, STDOUT_FILENO);
    close(kept);
    close(quiet);
    machine_destroy(computer);

    EXPECT_EQ(outcome, machine_outcome::exited) << "the choice waited for the whole program";
    EXPECT_TRUE(watch.let_in);
    EXPECT_TRUE(watch.in_effect) << "a slice ended with the choice waiting, yet it was not made";
    std::vector<std::string> saved;
    ASSERT_TRUE(host_plugin_prefs(&plugin, &saved, &error)) << error;
    EXPECT_EQ(saved[1], "USBDRIVEPATH=" + stick.str());
}

TEST(HostPluginLoading, AMissingFileIsNamed) {
    host_plugin plugin{};
    std::string error;
    EXPECT_FALSE(host_plugin_load(&plugin, "/nonexistent/vantrel.zentrixmod", &error));
    EXPECT_EQ(error, "/nonexistent/vantrel.zentrixmod: no plugin there");
}

} // namespace

#endif
