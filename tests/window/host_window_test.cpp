// vantrel-host settings --window as a user runs it: the built program in a
// child process on the test's display, its window used by the driver module
// (window_driver.cpp, loaded through GTK_MODULES) as a person would, and the
// outcome read from outside: the console, the exit status, the settings file.
#include "tests/host/host_process.h"
#include "tests/support/temp_dir.h"

#include "host/window/host_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string HOST_PROGRAM = VANTREL_HOST_PROGRAM;
const std::string WINDOW_DRIVER = VANTREL_WINDOW_DRIVER;

class HostWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!host_window_display_named()) {
            GTEST_SKIP() << "no display: these tests run under xvfb-run (scripts/test does that)";
        }
        sd = work.mkdir("sd").string();
        usb = work.mkdir("usb").string();
        chosen = work.mkdir("chosen").string();
        settings = (work / "settings").string();
        work.write("settings", "SDCARDDRIVEPATH=" + sd + "\nUSBDRIVEPATH=" + usb + "\n");
    }

    // vantrel-host's settings window, with the driver carrying out `steps`;
    // `plain`: in the environment a plain xvfb-run gives, with no session
    // bus and the toolkit's own settings store.
    ProcessResult run_window(const std::string& steps, bool plain = false) {
        return run_process(HOST_PROGRAM, {"--settings", settings, "settings", "--window"},
                           {{"GTK_MODULES", WINDOW_DRIVER},
                            {"VANTREL_WINDOW_STEPS", steps},
                            {"VANTREL_WINDOW_REPORT", (work / "report").string()},
                            {"HOME", work.str()},
                            {"XDG_CONFIG_HOME", (work / "config").string()},
                            {"XDG_DATA_HOME", (work / "data").string()},
                            {"GSETTINGS_BACKEND", plain ? "" : "memory"},
                            {"DBUS_SESSION_BUS_ADDRESS", ""},
                            {"XDG_RUNTIME_DIR", ""},
                            {"NO_AT_BRIDGE", "1"}});
    }

    std::vector<std::string> report() { return text_lines(read_host_file(work / "report")); }

    TempDir work;
    std::string sd;
    std::string usb;
    std::string chosen;
    std::string settings;
};

TEST_F(HostWindow, AChoiceIsSavedWhenTheWindowCloses) {
    ProcessResult result = run_window("choose usb " + chosen + "\ncancel sd\nclose\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Setting USB path to " + chosen + "\n");
    // What the rows showed: at first, after the choice, after the cancel.
    EXPECT_EQ(report(), (std::vector<std::string>{"sd " + sd, "usb " + usb, "sd " + sd,
                                                  "usb " + chosen, "sd " + sd, "usb " + chosen}));
    EXPECT_EQ(read_host_file(settings),
              "SDCARDDRIVEPATH=" + sd + "\nUSBDRIVEPATH=" + chosen + "\n");
}

TEST_F(HostWindow, ASignalClosesTheWindowAndTheChoiceIsSaved) {
    for (const char* signal : {"TERM", "INT", "HUP"}) {
        SCOPED_TRACE(signal);
        work.write("settings", "SDCARDDRIVEPATH=" + sd + "\nUSBDRIVEPATH=" + usb + "\n");
        ProcessResult result =
            run_window("choose sd " + chosen + "\nsignal " + std::string(signal) + "\n");
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read_host_file(settings),
                  "SDCARDDRIVEPATH=" + chosen + "\nUSBDRIVEPATH=" + usb + "\n");
    }
}

TEST_F(HostWindow, TheCloseButtonClosesAndSaves) {
    ProcessResult result = run_window("choose sd " + chosen + "\npress close\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_host_file(settings),
              "SDCARDDRIVEPATH=" + chosen + "\nUSBDRIVEPATH=" + usb + "\n");
}

// The window saves the settings it changed, not its copy of all of them: a
// choice another run made while the window was open stays.
TEST_F(HostWindow, AChoiceAnotherRunMadeMeanwhileIsKept) {
    std::string other = work.mkdir("other").string();
    ProcessResult result =
        run_window("run '" + HOST_PROGRAM + "' --settings '" + settings + "' --sdcard '" + other +
                   "' settings\nchoose usb " + chosen + "\nclose\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_host_file(settings),
              "SDCARDDRIVEPATH=" + other + "\nUSBDRIVEPATH=" + chosen + "\n");
}

// Under a plain virtual X server (no session bus), choosing, cancelling and
// the closing signals leave nothing of the toolkit's on standard error.
TEST_F(HostWindow, TheToolkitSaysNothing) {
    for (const char* signal : {"TERM", "INT", "HUP"}) {
        SCOPED_TRACE(signal);
        ProcessResult result = run_window(
            "choose usb " + chosen + "\ncancel sd\nsignal " + std::string(signal) + "\n", true);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
    }
}

// Needs no display of its own: a display number no server listens on.
TEST(HostWindowDisplay, AnUnreachableDisplayFailsAtOnce) {
    TempDir work;
    std::string settings = (work / "settings").string();
    ProcessResult result =
        run_process(HOST_PROGRAM, {"--settings", settings, "settings", "--window"},
                    {{"DISPLAY", ":4999"}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "vantrel-host: no display: cannot open the display ':4999'; set DISPLAY, "
                          "or run under xvfb-run\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(settings)) << "nothing was loaded or saved";
}

} // namespace
