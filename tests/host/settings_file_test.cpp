// The settings file: where it lives, reading and writing tool types as they
// stand, and failures that leave the old file alone.
#include "host/settings/settings_file.h"

#include "tests/support/host_files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Sets or clears an environment variable for the length of a test.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) {
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

TEST(SettingsFile, DefaultPathFollowsTheConfigurationDirectory) {
    std::string error;
    {
        ScopedVariable config("XDG_CONFIG_HOME", "/xdg");
        ScopedVariable home("HOME", "/home/user");
        EXPECT_EQ(settings_default_path(&error), "/xdg/vantrel/settings");
    }
    {
        // A relative value does not count, as the XDG base directory rules
        // require.
        ScopedVariable config("XDG_CONFIG_HOME", "relative");
        ScopedVariable home("HOME", "/home/user");
        EXPECT_EQ(settings_default_path(&error), "/home/user/.config/vantrel/settings");
    }
    {
        ScopedVariable config("XDG_CONFIG_HOME", nullptr);
        ScopedVariable home("HOME", nullptr);
        EXPECT_EQ(settings_default_path(&error), "");
        EXPECT_NE(error.find("--settings"), std::string::npos);
    }
}

TEST(SettingsFile, ToolTypesSurviveAWriteAndARead) {
    TempDir dir;
    std::string path = (dir / "deep" / "er" / "settings").string();
    const std::vector<std::string> saved = {"SDCARDDRIVEPATH=/a b/c=d",
                                            "USBDRIVEPATH=", " (odd) entry\r", "#not a comment"};
    std::string error;
    ASSERT_TRUE(settings_write(path, saved, &error)) << error;
    EXPECT_EQ(read_host_file(path),
              "SDCARDDRIVEPATH=/a b/c=d\nUSBDRIVEPATH=\n (odd) entry\r\n#not a comment\n");
    std::vector<std::string> read;
    ASSERT_TRUE(settings_read(path, &read, &error)) << error;
    EXPECT_EQ(read, saved);
    EXPECT_EQ(names_in(dir / "deep" / "er"), (std::set<std::string>{"settings"}))
        << "nothing is left beside the file";
}

TEST(SettingsFile, MissingFileGivesNoToolTypes) {
    TempDir dir;
    std::vector<std::string> read;
    std::string error;
    EXPECT_TRUE(settings_read((dir / "absent").string(), &read, &error));
    EXPECT_TRUE(read.empty());
    // Empty lines are no entries; a last line without its line break is one.
    dir.write("settings", "\nUSBDRIVEPATH=/u\n\nSDCARDDRIVEPATH=/s");
    ASSERT_TRUE(settings_read((dir / "settings").string(), &read, &error));
    EXPECT_EQ(read, (std::vector<std::string>{"USBDRIVEPATH=/u", "SDCARDDRIVEPATH=/s"}));
}

TEST(SettingsFile, UnreadableAndUnwritablePlacesAreReported) {
    TempDir dir;
    dir.write("file", "x");
    std::vector<std::string> read;
    std::string error;
    EXPECT_FALSE(settings_read(dir.str(), &read, &error));
    EXPECT_NE(error.find(dir.str()), std::string::npos);
    // A regular file where the directory should be: even root cannot write.
    EXPECT_FALSE(settings_write((dir / "file" / "settings").string(), {"A=B"}, &error));
    EXPECT_NE(error.find("cannot create its directory"), std::string::npos);
}

TEST(SettingsFile, ALineBreakInAToolTypeLeavesTheOldFile) {
    TempDir dir;
    std::string path = dir.write("settings", "USBDRIVEPATH=/old\n").string();
    std::string error;
    EXPECT_FALSE(settings_write(path, {"USBDRIVEPATH=/new\nSDCARDDRIVEPATH=/x"}, &error));
    EXPECT_NE(error.find("line break"), std::string::npos);
    EXPECT_EQ(read_host_file(path), "USBDRIVEPATH=/old\n");
}

// A settings path that names no regular file is an error, for reading and
// for writing, and nothing is put in its place: a directory, a FIFO (which
// would block a read forever), a device (which would stream without end).
TEST(SettingsFile, OnlyARegularFileIsReadOrReplaced) {
    TempDir dir;
    std::string folder = dir.mkdir("folder").string();
    std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> places = {folder, fifo};
    // A device node of its own (the null device), where the system lets us
    // make one; /dev/zero is only read, never written.
    std::string device = (dir / "null").string();
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        places.push_back(device);
    }
    for (const std::string& place : places) {
        std::vector<std::string> read;
        std::string error;
        EXPECT_FALSE(settings_read(place, &read, &error)) << place;
        EXPECT_NE(error.find(place), std::string::npos) << error;
        EXPECT_FALSE(settings_write(place, {"USBDRIVEPATH=/u"}, &error)) << place;
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
        struct stat status;
        ASSERT_EQ(lstat(place.c_str(), &status), 0);
        EXPECT_FALSE(S_ISREG(status.st_mode)) << place << " was replaced";
    }
    std::vector<std::string> read;
    std::string error;
    EXPECT_FALSE(settings_read("/dev/zero", &read, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST(SettingsFile, AFileLargerThanOneMebibyteIsRefused) {
    TempDir dir;
    std::string path = (dir / "settings").string();
    {
        std::ofstream out(path, std::ios::binary);
        std::string line = "USBDRIVEPATH=/" + std::string(1000, 'x') + "\n";
        for (int i = 0; i < 1100; ++i) {
            out << line;
        }
    }
    std::vector<std::string> read;
    std::string error;
    EXPECT_FALSE(settings_read(path, &read, &error));
    EXPECT_NE(error.find("1 MiB"), std::string::npos) << error;
    EXPECT_TRUE(read.empty());
}

// A settings path that is a link (a dotfile manager's) is written through to
// its target, which is replaced whole; the link stays a link.
TEST(SettingsFile, ALinkIsWrittenThroughToItsTarget) {
    TempDir dir;
    std::string target = dir.write("dotfiles/settings", "USBDRIVEPATH=/old\n").string();
    std::string link = (dir / "config-settings").string();
    ASSERT_EQ(symlink("dotfiles/settings", link.c_str()), 0);
    std::string error;
    ASSERT_TRUE(settings_write(link, {"USBDRIVEPATH=/new"}, &error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_host_file(target), "USBDRIVEPATH=/new\n");
    EXPECT_EQ(names_in(dir / "dotfiles"), (std::set<std::string>{"settings"}));
    // A link whose target is not there yet makes it.
    std::string dangling = (dir / "dangling").string();
    ASSERT_EQ(symlink("made/settings", dangling.c_str()), 0);
    ASSERT_TRUE(settings_write(dangling, {"A=B"}, &error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_EQ(read_host_file(dir / "made/settings"), "A=B\n");
}

// A run saves what it changed into the lines the file holds now: each
// changed setting where its key stood first (keys compared without regard
// to case), the others untouched.
TEST(SettingsFile, OnlyChangedSettingsAreMergedIn) {
    const std::vector<std::string> before = {"SDCARDDRIVEPATH=/s", "USBDRIVEPATH=/u"};
    EXPECT_TRUE(settings_changed(before, before).empty());
    std::vector<std::string> changed =
        settings_changed(before, {"SDCARDDRIVEPATH=/s", "USBDRIVEPATH=/new"});
    EXPECT_EQ(changed, (std::vector<std::string>{"USBDRIVEPATH=/new"}));
    struct Row {
        std::vector<std::string> lines;
        std::vector<std::string> merged;
    };
    const Row rows[] = {
        // Another run chose the SD card meanwhile: that stays.
        {{"SDCARDDRIVEPATH=/elsewhere", "USBDRIVEPATH=/u"},
         {"SDCARDDRIVEPATH=/elsewhere", "USBDRIVEPATH=/new"}},
        {{"usbdrivepath=/u", "#kept", "USBDRIVEPATH=/second"}, {"USBDRIVEPATH=/new", "#kept"}},
        {{"(USBDRIVEPATH=/off)"}, {"(USBDRIVEPATH=/off)", "USBDRIVEPATH=/new"}},
        {{}, {"USBDRIVEPATH=/new"}},
    };
    for (const Row& each : rows) {
        EXPECT_EQ(settings_merge(each.lines, changed), each.merged);
    }
}

// A setting that a run sets outright takes the form the plugin's saved list
// gives it: its entry where its key stood first, or no line of the key when
// the plugin saves none (a setting at its default).
TEST(SettingsFile, ASettingSetOutrightIsTakenFromThePluginsList) {
    const std::vector<std::string> datasheet = {"SDCARDDRIVEPATH=/s", "USBDRIVEPATH=/u",
                                                "CHIPMODE=DATASHEET"};
    const std::vector<std::string> board = {"SDCARDDRIVEPATH=/s", "USBDRIVEPATH=/u"};
    struct Row {
        const char* title;
        std::vector<std::string> lines;
        const std::vector<std::string>& settings;
        std::vector<std::string> taken;
    };
    const Row rows[] = {
        {"NewSettingComesLast",
         {"USBDRIVEPATH=/u", "#kept"},
         datasheet,
         {"USBDRIVEPATH=/u", "#kept", "CHIPMODE=DATASHEET"}},
        {"TakesThePlaceOfTheFirstLineOfItsKey",
         {"chipmode=board", "USBDRIVEPATH=/u", "CHIPMODE=datasheet"},
         datasheet,
         {"CHIPMODE=DATASHEET", "USBDRIVEPATH=/u"}},
        {"TheDefaultRemovesEveryLineOfTheKey",
         {"chipmode=datasheet", "USBDRIVEPATH=/u", "CHIPMODE=DATASHEET", "(CHIPMODE=DATASHEET)"},
         board,
         {"USBDRIVEPATH=/u", "(CHIPMODE=DATASHEET)"}},
        {"TheDefaultOnAFileWithoutTheKeyChangesNothing",
         {"USBDRIVEPATH=/u"},
         board,
         {"USBDRIVEPATH=/u"}},
    };
    for (const Row& each : rows) {
        EXPECT_EQ(settings_take(each.lines, "CHIPMODE", each.settings), each.taken) << each.title;
    }
}

} // namespace
