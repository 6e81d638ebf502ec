// One thread drives the ports under the host mutex, as the emulator does,
// while the host's interface thread makes choices in the settings view's
// directory choosers, whose callback takes the same mutex. Run under
// ThreadSanitizer by scripts/test-threads; every session must also see a
// drive that stayed the same from its mount to its last command.
#include "tests/robustness/plugin_session.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <string>
#include <thread>

namespace {

constexpr int PORT_SESSIONS = 150;
constexpr int CHOICES = 300;
// One choice in this many goes to the USB chooser, which prints a line.
constexpr int USB_CHOICE_EVERY = 10;
constexpr const char README_TEXT[] = "the same text on every drive\n";

class PluginThreads : public LoadedPluginTest {};

TEST_F(PluginThreads, PortsAndChooserChoicesShareTheHostMutex) {
    TempDir top;
    const std::string drives[2] = {top.mkdir("first").string(), top.mkdir("second").string()};
    for (const std::string& drive : drives) {
        top.write(std::filesystem::path(drive).filename().string() + "/README.TXT", README_TEXT);
    }
    std::string usb_tool_type = "USBDRIVEPATH=" + drives[0];
    std::string sd_tool_type = "SDCARDDRIVEPATH=" + drives[1];
    PluginRecord* record = create({usb_tool_type.c_str(), sd_tool_type.c_str()});
    ASSERT_NE(record, nullptr);
    BView* sd = host_find_view(record->settingsView, HOST_VIEW_CHOOSER, 0);
    BView* usb = host_find_view(record->settingsView, HOST_VIEW_CHOOSER, 1);
    ASSERT_NE(sd, nullptr);
    ASSERT_NE(usb, nullptr);

    StdoutCapture console;
    std::atomic<int> usb_choices{0};
    std::thread interface([&] {
        for (int i = 0; i < CHOICES; ++i) {
            const std::string& path = drives[i % 2];
            if (i % USB_CHOICE_EVERY == 0) {
                EXPECT_TRUE(host_chooser_choose(usb, path.c_str()));
                ++usb_choices;
            } else {
                EXPECT_TRUE(host_chooser_choose(sd, path.c_str()));
            }
        }
    });

    PortSession port(record);
    int failures = 0;
    for (int i = 0; i < PORT_SESSIONS; ++i) {
        pthread_mutex_lock(&mutex_);
        uint8_t mode = i % 2 == 0 ? USB_MODE_USB : USB_MODE_SDCARD;
        bool ok = port.mount(mode) == USB_INT_SUCCESS && !port.list("*").empty() &&
                  port.open("README.TXT") == USB_INT_SUCCESS && port.read_file() == README_TEXT &&
                  port.close_file() == USB_INT_SUCCESS && port.create("T.TXT") == USB_INT_SUCCESS &&
                  port.write_file("written") == USB_INT_SUCCESS &&
                  port.close_file() == USB_INT_SUCCESS;
        pthread_mutex_unlock(&mutex_);
        failures += ok ? 0 : 1;
    }
    interface.join();
    std::string printed = console.finish();

    EXPECT_EQ(failures, 0) << "a session saw its drive change under it";
    size_t lines = 0;
    for (size_t at = printed.find("Setting USB path to "); at != std::string::npos;
         at = printed.find("Setting USB path to ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<size_t>(usb_choices.load()));
}

} // namespace
