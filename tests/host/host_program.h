// vantrel-host as a user runs it, for the tests of the program: the built
// program in a child process, with the built plugin, against a temporary
// copy of the sample drive whose files all carry one date, with settings of
// the test's own, in UTC.
#pragma once

#include "tests/host/host_process.h"
#include "tests/support/host_files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace host_program {

namespace fs = std::filesystem;

inline const std::string HOST_PROGRAM = VANTREL_HOST_PROGRAM;
inline const std::string HOST_PLATFORM = VANTREL_HOST_PLATFORM;
inline const std::string HOST_PLUGIN = VANTREL_HOST_PLUGIN;
inline const std::string Z80_EXAMPLES = VANTREL_Z80_EXAMPLES;
inline const fs::path SAMPLE_DRIVE = VANTREL_SAMPLE_DRIVE;

// Every file and directory of the drive copy carries this time: 2024-03-15
// 14:30:46 UTC.
constexpr time_t SAMPLE_TIME = 1710513046;
// 2024-01-01 12:00:00 UTC, the date MKTREE gives its deepest file.
constexpr time_t MKTREE_TIME = 1704110400;

inline void set_time(const fs::path& path, time_t when) {
    timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

class HostProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (HOST_PROGRAM.empty() || !fs::exists(HOST_PROGRAM)) {
            GTEST_SKIP() << "vantrel-host is not built (the stand-in platform is missing)";
        }
        drive = work / "drive";
        sdcard = work / "sd";
        fs::copy(SAMPLE_DRIVE, drive, fs::copy_options::recursive);
        fs::create_directory(sdcard);
        std::vector<fs::path> directories = {drive};
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(drive)) {
            if (entry.is_directory()) {
                directories.push_back(entry.path());
            } else {
                fs::permissions(entry.path(), fs::perms(0644));
                set_time(entry.path(), SAMPLE_TIME);
            }
        }
        // Directories last: touching their files would move their times.
        for (const fs::path& directory : directories) {
            fs::permissions(directory, fs::perms(0755));
            set_time(directory, SAMPLE_TIME);
        }
        settings = work / "settings";
        work.write("settings", "USBDRIVEPATH=" + drive.string() +
                                   "\nSDCARDDRIVEPATH=" + sdcard.string() + "\n");
    }

    // The host with the test's settings file, in UTC, with a home of its own.
    ProcessResult host(std::vector<std::string> args, const std::string& input = std::string()) {
        ProcessSetup setup;
        setup.input = input;
        return host(std::move(args), std::move(setup));
    }
    // The same with more of the child's set-up (environment entries added to
    // the test's own come later and win).
    ProcessResult host(std::vector<std::string> args, ProcessSetup setup) {
        return started_host(std::move(args), std::move(setup))->wait();
    }
    std::unique_ptr<StartedProcess> started_host(std::vector<std::string> args,
                                                 ProcessSetup setup) {
        args.insert(args.begin(), {"--settings", settings.string()});
        setup.env.insert(
            setup.env.begin(),
            {{"TZ", "UTC"}, {"HOME", work.str()}, {"XDG_CONFIG_HOME", (work / "config").string()}});
        if (setup.directory.empty()) {
            setup.directory = work.str();
        }
        return std::make_unique<StartedProcess>(program, args, setup);
    }

    std::string example(const char* name, const char* extension = ".bin") {
        return (fs::path(Z80_EXAMPLES) / (std::string(name) + extension)).string();
    }
    bool examples_built() { return !Z80_EXAMPLES.empty() && fs::exists(example("list")); }

    std::string sample(const char* name) { return read_host_file(SAMPLE_DRIVE / name); }

    TempDir work;
    fs::path drive;
    fs::path sdcard;
    fs::path settings;
    // The program the test runs: the built one, or a copy of it (with the
    // plugin and the platform library beside it, LD_LIBRARY_PATH naming
    // them) where another user can reach it.
    std::string program = HOST_PROGRAM;
};

#define SKIP_WITHOUT_EXAMPLES()                                                                    \
    if (!examples_built()) {                                                                       \
        GTEST_SKIP() << "the Z80 examples are not built (sdcc is missing)";                        \
    }

} // namespace host_program
