// The host's plugin connection in-process: loading, creation with tool types,
// the port bus, saving, the settings view, and chooser choices made on the
// interface thread while another thread keeps the ports busy.
#if VANTREL_HOST_PLUGIN_LINKED

#include "client.h"
#include "host_plugin.h"
#include "machine.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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
    ASSERT_EQ(client_mount(bus, USB_MODE_USB, nullptr), USB_INT_SUCCESS);
    ASSERT_EQ(client_open_path(bus, "HELLO.TXT"), USB_INT_SUCCESS);
    std::string content;
    EXPECT_EQ(client_read_all(bus, &content), USB_INT_SUCCESS);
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
    EXPECT_TRUE(client_check_exist(bus));
}

TEST_F(HostPluginTest, TheTraceNamesEachAccess) {
    char* text = nullptr;
    size_t size = 0;
    plugin.trace = open_memstream(&text, &size);
    std::string error;
    ASSERT_TRUE(host_plugin_create(&plugin, {}, &error)) << error;
    port_bus bus = host_plugin_bus(&plugin);
    client_ic_version(bus);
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
    ASSERT_TRUE(host_plugin_choose(&plugin, host_drive::sdcard, stick.str(), &error)) << error;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_TRUE(host_plugin_print_settings(&plugin, out, &error)) << error;
    std::fclose(out);
    EXPECT_EQ(std::string(text, size),
              "Drives configuration\n  Micro SD Card: " + stick.str() + "\n  USB port: /USB/\n");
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
            std::vector<client_entry> entries;
            if (client_mount(bus, USB_MODE_USB, nullptr) == USB_INT_SUCCESS) {
                client_list(bus, "*", &entries);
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
        EXPECT_TRUE(host_plugin_choose(&plugin, host_drive::usb, chosen.str(), &error)) << error;
    }
    std::fflush(stdout);
    dup2(kept, STDOUT_FILENO);
    close(kept);
    close(quiet);
    stop = true;
    emulation.join();
    // The last choice was `first`.
    ASSERT_EQ(client_mount(bus, USB_MODE_USB, nullptr), USB_INT_SUCCESS);
    ASSERT_EQ(client_open_path(bus, "FIRST.TXT"), USB_INT_SUCCESS);
    client_close(bus, false);
}

// The machine holds the host mutex a slice of instructions at a time: a
// choice made on another thread while a long program runs gets in between two
// slices, long before the program ends.
struct SliceWatch {
    host_plugin* plugin;
    machine* computer;
    std::atomic<bool>* chosen;
    uint64_t seen_at_step;
};

void watched_slice(void* user) {
    auto* watch = static_cast<SliceWatch*>(user);
    host_plugin_slice(watch->plugin);
    if (watch->seen_at_step == 0 && watch->chosen->load()) {
        watch->seen_at_step = watch->computer->steps;
    }
}

TEST_F(HostPluginTest, AChoiceGetsInWhileALongProgramRuns) {
    TempDir stick;
    std::string error;
    ASSERT_TRUE(host_plugin_create(&plugin, {}, &error)) << error;
    machine* computer = machine_create(host_plugin_held_bus(&plugin), nullptr);
    ASSERT_NE(computer, nullptr);
    // JR -2: a loop that never ends by itself.
    ASSERT_TRUE(machine_load_binary(computer, {0x18, 0xFE}, &error)) << error;
    std::atomic<bool> chosen{false};
    SliceWatch watch{&plugin, computer, &chosen, 0};
    computer->frame = host_plugin_held_frame;
    computer->frame_user = &plugin;
    computer->slice = watched_slice;
    computer->slice_user = &watch;
    constexpr uint64_t LONG_PROGRAM_STEPS = 50000000;

    int kept = dup(STDOUT_FILENO);
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    host_plugin_lock(&plugin);
    std::thread interface([&] {
        std::string choice_error;
        EXPECT_TRUE(host_plugin_choose(&plugin, host_drive::usb, stick.str(), &choice_error))
            << choice_error;
        chosen = true;
    });
    machine_outcome outcome = machine_run(computer, LONG_PROGRAM_STEPS);
    host_plugin_unlock(&plugin);
    interface.join();
    std::fflush(stdout);
    dup2(kept, STDOUT_FILENO);
    close(kept);
    close(quiet);
    machine_destroy(computer);

    EXPECT_EQ(outcome, machine_outcome::out_of_steps);
    EXPECT_NE(watch.seen_at_step, 0u) << "the choice waited for the whole program";
    EXPECT_LT(watch.seen_at_step, LONG_PROGRAM_STEPS / 2);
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
