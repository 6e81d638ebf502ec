// The settings file: where it lives, reading and writing tool types as they
// stand, and failures that leave the old file alone.
#include "settings_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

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
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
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

} // namespace
