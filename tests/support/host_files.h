// What tests look at on the host around the code under test: the names in a
// folder, an object's status, the process's open descriptors, and the working
// directory changed for one scope.
#pragma once

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

// The names of the entries of a host folder.
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        names.insert(item.path().filename().string());
    }
    return names;
}

// The status of the host object itself: a link is not followed.
inline struct stat host_status(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

// How many descriptors the process holds open (counting the one that lists
// them).
inline size_t open_descriptor_count() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Goes to a directory and back again when the scope ends. A directory that
// cannot be entered ends the test, since every check after it would run in
// the wrong place.
class ScopedWorkingDirectory {
  public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& to) : saved_(current_directory()) {
        if (chdir(to.c_str()) != 0) {
            throw std::runtime_error("cannot enter " + to.string());
        }
    }
    ~ScopedWorkingDirectory() { EXPECT_EQ(chdir(saved_.c_str()), 0) << saved_; }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

  private:
    std::string saved_;
};
