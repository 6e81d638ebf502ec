// The chip's erase and entry save against a host acting in the middle of
// them: the steps, the host's actions, one drive's layout for a round, and the
// check of what a round left. The soak (tests/robustness/entry_race_soak.cpp)
// races them; the host-in-a-step tests (tests/controller/host_in_step_test.cpp)
// run the action just before each host call of the step.
//
// The chip's steps, on a drive holding the file A.TXT and the empty directory
// D: erase of the open file, save of the open file's entry as B.TXT, erase of
// A.TXT by name, erase of D by name, erase of D as the current directory, and
// save of D's entry as E. The host's actions: replace (rename an object of its
// own over the name), move (rename the name away), relink (the name becomes
// another of its own: a hard link of a file, a symbolic link for a
// directory), create the name or the target (a rename that never replaces),
// and replace the target (a plain rename over it).
//
// After a round every object the host placed must be where it put it (or,
// where the chip's step acts by name and may have come second, erased or
// renamed by a step that succeeded), the chip's success must be true (an
// erased object has no name left, a saved one has its new name), and no other
// name may be left: no private name of a step, no second name of a host file.
#pragma once

#include "controller/ch376.h"
#include "tests/support/bus.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host_race {

enum class Step {
    erase_open_file,
    save_open_file,
    erase_file_by_name,
    erase_directory_by_name,
    erase_current_directory,
    save_directory,
};
enum class Action { replace, move, relink, create_name, create_target, replace_target };

// The names of the steps and the actions, by their order above.
constexpr const char* STEP_NAMES[] = {"erase open file",    "save open file",
                                      "erase file by name", "erase dir by name",
                                      "erase current dir",  "save dir"};
constexpr const char* ACTION_NAMES[] = {"replace",     "move",          "relink",
                                        "create name", "create target", "replace target"};

inline const char* step_name(Step step) {
    return STEP_NAMES[static_cast<int>(step)];
}
inline const char* action_name(Action action) {
    return ACTION_NAMES[static_cast<int>(action)];
}

inline bool is_directory_step(Step step) {
    return step == Step::erase_directory_by_name || step == Step::erase_current_directory ||
           step == Step::save_directory;
}
inline bool is_save(Step step) {
    return step == Step::save_open_file || step == Step::save_directory;
}
// Every pair of a step and an action: the target's actions with the saves
// alone, which have a target.
inline std::vector<std::pair<Step, Action>> every_pair() {
    std::vector<std::pair<Step, Action>> pairs;
    for (size_t step = 0; step < std::size(STEP_NAMES); ++step) {
        for (size_t action = 0; action < std::size(ACTION_NAMES); ++action) {
            auto each = std::make_pair(static_cast<Step>(step), static_cast<Action>(action));
            bool on_target =
                each.second == Action::create_target || each.second == Action::replace_target;
            if (!on_target || is_save(each.first)) {
                pairs.push_back(each);
            }
        }
    }
    return pairs;
}

// The chip's object is the one its name names when the command looks it up
// (a name, or the current directory, which is a path), not one opened before.
inline bool by_name(Step step) {
    return step != Step::erase_open_file && step != Step::save_open_file;
}

struct Figures {
    long rounds = 0;
    long acted = 0;    // the host's action took effect
    long chip_ok = 0;  // the chip answered success
    long lost = 0;     // a host object with none of its names left
    long unnamed = 0;  // a host object that lost one of its names, not all
    long renamed = 0;  // a host object under a name the host did not give it
    long stray = 0;    // a name left that nobody asked for
    long false_ok = 0; // success while the chip's object was not erased or renamed
};

// Every name a round may leave: the chip's, the host's, and where either may
// move something. Any other is a name nobody asked for.
inline const std::set<std::string> KNOWN_NAMES = {"A.TXT",     "B.TXT",     "HOST.NEW", "HOST.KEEP",
                                                  "HOST.LNK",  "MOVED.TXT", "D",        "E",
                                                  "HOSTD.NEW", "HOSTD",     "HOSTL",    "MOVED"};

struct Names {
    std::string name;
    std::string target;
};

inline Names names_of(Step step) {
    return is_directory_step(step) ? Names{"D", "E"} : Names{"A.TXT", "B.TXT"};
}

// Every top-level entry of the drive: its name and inode (a link not followed).
inline std::map<std::string, ino_t> entries_of(const std::filesystem::path& drive) {
    std::map<std::string, ino_t> entries;
    for (const auto& each : std::filesystem::directory_iterator(drive)) {
        struct stat status;
        if (lstat(each.path().c_str(), &status) == 0) {
            entries[each.path().filename().string()] = status.st_ino;
        }
    }
    return entries;
}

inline ino_t inode_of(const std::filesystem::path& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

inline bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr) {
        throw std::runtime_error("cannot write " + path.string());
    }
    fwrite(text.data(), 1, text.size(), out);
    fclose(out);
}

// One round's drive: the chip's file and directory, and the host's own
// objects, made before the round, ready to be put in place.
struct Layout {
    std::filesystem::path drive;
    ino_t chip_object = 0;
    ino_t host_new = 0;  // HOST.NEW or HOSTD.NEW
    ino_t host_keep = 0; // HOST.KEEP (files)
    ino_t host_link = 0; // HOSTL, a link to HOSTD (directories)
};

inline Layout lay_out(const std::filesystem::path& drive, Step step) {
    Layout layout;
    layout.drive = drive;
    std::filesystem::create_directory(drive);
    if (is_directory_step(step)) {
        std::filesystem::create_directory(drive / "D");
        std::filesystem::create_directory(drive / "HOSTD.NEW");
        std::filesystem::create_directory(drive / "HOSTD");
        write_file(drive / "HOSTD" / "IN.TXT", "the host's\n");
        std::filesystem::create_directory_symlink("HOSTD", drive / "HOSTL");
        layout.chip_object = inode_of(drive / "D");
        layout.host_new = inode_of(drive / "HOSTD.NEW");
        layout.host_link = inode_of(drive / "HOSTL");
    } else {
        write_file(drive / "A.TXT", "the chip's\n");
        write_file(drive / "HOST.NEW", "the host's new\n");
        write_file(drive / "HOST.KEEP", "the host's own\n");
        layout.chip_object = inode_of(drive / "A.TXT");
        layout.host_new = inode_of(drive / "HOST.NEW");
        layout.host_keep = inode_of(drive / "HOST.KEEP");
    }
    return layout;
}

// What the host's action did: the names it gave each of its objects.
struct Placed {
    bool acted = false;
    std::map<ino_t, std::set<std::string>> names;
};

inline Placed act(const Layout& layout, Step step, Action action) {
    const std::filesystem::path& drive = layout.drive;
    Names chip = names_of(step);
    bool directory = is_directory_step(step);
    const char* fresh = directory ? "HOSTD.NEW" : "HOST.NEW";
    const char* away = directory ? "MOVED" : "MOVED.TXT";
    Placed placed;
    placed.names[layout.host_new] = {fresh};
    if (directory) {
        placed.names[layout.host_link] = {"HOSTL"};
    } else {
        placed.names[layout.host_keep] = {"HOST.KEEP"};
    }
    auto put_new = [&](const std::string& name, bool replacing) {
        if (replacing ? rename((drive / fresh).c_str(), (drive / name).c_str()) == 0
                      : rename_no_replace(drive / fresh, drive / name)) {
            placed.acted = true;
            placed.names[layout.host_new] = {name};
        }
    };
    switch (action) {
    case Action::replace:
        put_new(chip.name, true);
        break;
    case Action::move:
        placed.acted = rename((drive / chip.name).c_str(), (drive / away).c_str()) == 0;
        break;
    case Action::relink:
        if (directory) {
            if (rename((drive / chip.name).c_str(), (drive / away).c_str()) == 0 &&
                rename_no_replace(drive / "HOSTL", drive / chip.name)) {
                placed.acted = true;
                placed.names[layout.host_link] = {chip.name};
            }
        } else if (link((drive / "HOST.KEEP").c_str(), (drive / "HOST.LNK").c_str()) == 0) {
            placed.names[layout.host_keep].insert("HOST.LNK");
            if (rename((drive / "HOST.LNK").c_str(), (drive / chip.name).c_str()) == 0) {
                placed.acted = true;
                placed.names[layout.host_keep] = {"HOST.KEEP", chip.name};
            }
        }
        break;
    case Action::create_name:
        put_new(chip.name, false);
        break;
    case Action::create_target:
        put_new(chip.target, false);
        break;
    case Action::replace_target:
        put_new(chip.target, true);
        break;
    }
    return placed;
}

// The chip, mounted, ready to run the step's last command.
struct ChipSide {
    ch376* chip = nullptr;
    Bus bus{nullptr};
};

inline bool prepare(ChipSide* side, const std::filesystem::path& drive, Step step) {
    side->chip = ch376_create(nullptr);
    ch376_set_usb_drive_path(side->chip, drive.c_str());
    side->bus = Bus(side->chip);
    Bus& bus = side->bus;
    if (bus.mount() != USB_INT_SUCCESS) {
        return false;
    }
    Names chip = names_of(step);
    switch (step) {
    case Step::erase_open_file:
        return bus.open(chip.name) == USB_INT_SUCCESS;
    case Step::erase_file_by_name:
    case Step::erase_directory_by_name:
        bus.set_name(chip.name);
        return true;
    case Step::erase_current_directory:
        return bus.open(chip.name) == ERR_OPEN_DIR;
    case Step::save_open_file:
    case Step::save_directory: {
        uint8_t opened = bus.open(chip.name);
        if (opened != (step == Step::save_directory ? ERR_OPEN_DIR : USB_INT_SUCCESS)) {
            return false;
        }
        FatDirInfo entry{};
        if (bus.read_entry(&entry) != USB_INT_SUCCESS) {
            return false;
        }
        const char* short_name = step == Step::save_directory ? "E          " : "B       TXT";
        return bus.write_entry_bytes(FAT_ENTRY_NAME_AT, std::string_view(short_name, 11)) ==
               CMD_RET_SUCCESS;
    }
    }
    return false;
}

inline uint8_t finish(ChipSide* side, Step step) {
    return is_save(step) ? side->bus.save_entry() : side->bus.erase();
}

// Whether an object of the host may be gone, or under the target name, with
// the chip's success: where the chip's step acts by name, the host may have
// put it there first, and the chip then erased or renamed it as asked (a
// link under the name only where an erase by name takes a link as it is).
inline bool legit_by_name(Step step, Action action) {
    if (!by_name(step)) {
        return false;
    }
    return action == Action::replace ||
           (action == Action::relink &&
            (step == Step::erase_file_by_name || step == Step::erase_directory_by_name));
}

// Counts the faults of a round's outcome, against what the host did.
inline void check(const Layout& layout, Step step, Action action, const Placed& placed,
                  bool chip_ok, Figures* figures) {
    std::map<std::string, ino_t> entries = entries_of(layout.drive);
    std::map<ino_t, std::set<std::string>> found;
    for (const auto& [name, inode] : entries) {
        found[inode].insert(name);
        if (KNOWN_NAMES.count(name) == 0) {
            ++figures->stray;
        }
    }
    Names chip = names_of(step);
    for (const auto& [inode, expected] : placed.names) {
        const std::set<std::string>& now = found[inode];
        if (now == expected) {
            continue;
        }
        // By name, the chip may have acted on what the host put under the
        // name: erased that name, or renamed it to the target.
        if (chip_ok && placed.acted && legit_by_name(step, action) && expected.count(chip.name)) {
            std::set<std::string> erased = expected;
            erased.erase(chip.name);
            std::set<std::string> renamed = erased;
            renamed.insert(chip.target);
            if (now == (is_save(step) ? renamed : erased)) {
                continue;
            }
        }
        if (now.empty()) {
            ++figures->lost;
        } else if (std::includes(expected.begin(), expected.end(), now.begin(), now.end())) {
            ++figures->unnamed;
        } else {
            ++figures->renamed;
        }
    }
    if (!chip_ok) {
        return;
    }
    // Where the host came first by name, the chip acted on the host's object,
    // and its own is wherever the host left it.
    if (placed.acted && legit_by_name(step, action)) {
        return;
    }
    const std::set<std::string>& chip_names = found[layout.chip_object];
    bool target_replaced = placed.acted && action == Action::replace_target;
    if (is_save(step)) {
        if (chip_names != std::set<std::string>{chip.target} && !target_replaced) {
            ++figures->false_ok;
        }
    } else if (!chip_names.empty()) {
        ++figures->false_ok;
    }
}

} // namespace host_race
