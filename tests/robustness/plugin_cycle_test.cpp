// The plugin's whole life through its entry points: create, use (mount, list,
// write, read, close, save the settings) and delete, several times. Nothing
// may stay behind: scripts/test-leaks runs this under Valgrind for memory,
// and the test itself compares the process's descriptors and live views.
#include "tests/robustness/plugin_session.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <dirent.h>
#include <string>

namespace {

// The numbers of the process's open descriptors, in order.
std::vector<int> open_descriptors() {
    std::vector<int> descriptors;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return descriptors;
    }
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(dir)) {
            descriptors.push_back(atoi(entry->d_name));
        }
    }
    closedir(dir);
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors;
}

constexpr int CYCLES = 3;
constexpr const char CONTENT[] = "written through the ports, read back through them\n";

void use_the_chip(PluginRecord* record) {
    PortSession port(record);
    ASSERT_EQ(port.mount(USB_MODE_USB), USB_INT_SUCCESS);
    EXPECT_EQ(port.list("*").size(), 1u) << "README.TXT alone";
    ASSERT_EQ(port.create("NEW.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(port.write_file(CONTENT), USB_INT_SUCCESS);
    EXPECT_EQ(port.close_file(), USB_INT_SUCCESS);
    ASSERT_EQ(port.open("NEW.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(port.read_file(), CONTENT);
    // The file and a listing are left open for DeletePlugin to release.
    EXPECT_EQ(port.open("/*"), USB_INT_DISK_READ);
}

class PluginCycle : public LoadedPluginTest {};

TEST_F(PluginCycle, CreateUseDeleteLeavesNothingBehind) {
    TempDir top;
    std::filesystem::path drive = top.mkdir("drive");
    std::string usb_tool_type = "USBDRIVEPATH=" + drive.string();
    std::vector<int> descriptors = open_descriptors();
    for (int cycle = 0; cycle < CYCLES; ++cycle) {
        SCOPED_TRACE(cycle);
        std::filesystem::remove(drive / "NEW.TXT");
        top.write("drive/README.TXT", "a file that was there before\n");
        PluginRecord* record = plugin().CreatePlugin(
            std::vector<const char*>{usb_tool_type.c_str(), nullptr}.data(), &mutex_);
        ASSERT_NE(record, nullptr);
        use_the_chip(record);
        EXPECT_EQ(prefs(record).size(), 2u);
        BView* view = record->settingsView;
        plugin().DeletePlugin(record);
        delete view;
        EXPECT_EQ(read_host_file(drive / "NEW.TXT"), CONTENT);
        EXPECT_EQ(open_descriptors(), descriptors) << "a descriptor stayed open";
    }
}

} // namespace
