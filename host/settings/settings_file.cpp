// The settings file: lines in, lines out.
#include "host/settings/settings_file.h"

#include "host/system/host_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <filesystem>
#include <strings.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps tool types in a text file, one entry per line, and reconciles lists of them by key. The
// writer checks and joins all entries before it touches the file system, so an entry it refuses
// leaves the old file as it was. The comparing and merging functions work on lists in memory
// alone: the entries settings_changed picks out have the form settings_merge lays over existing
// lines, and settings_take uses that same merge for a single key.
constexpr char SETTINGS_DIRECTORY[] = "vantrel";
constexpr char SETTINGS_NAME[] = "settings";
constexpr char CONFIG_FALLBACK[] = ".config";
// Two tool types hold two paths: anything larger is not a settings file.
constexpr size_t SETTINGS_LIMIT = 1024 * 1024;

// The key of a tool type: what stands before its '='.
std::string_view key_of(std::string_view tool_type) {
    // Without an '=' find gives npos and the whole text is the key; "A=B=C" has the key "A".
    return tool_type.substr(0, tool_type.find('='));
}

bool same_key(std::string_view a, std::string_view b) {
    // Views need not end in a zero byte, so the sizes are compared first and bound the comparison;
    // letter case does not count.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string cause_text(const std::string& path, const char* what, int cause) {
    return path + ": " + what + ": " + std::strerror(cause);
}

} // namespace

std::string settings_default_path(std::string* error) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    // A relative or empty value is passed over for HOME, so the path does not depend on the
    // working directory.
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            *error = "no place for the settings: HOME is not set; use --settings FILE";
            return std::string();
        }
        base = std::filesystem::path(home) / CONFIG_FALLBACK;
    }
    return (base / SETTINGS_DIRECTORY / SETTINGS_NAME).string();
}

bool settings_read(const std::string& path, std::vector<std::string>* tool_types,
                   std::string* error, bool* found) {
    std::string text;
    int cause = host_file_read_regular(path, SETTINGS_LIMIT, &text);
    // A file that is there but cannot be read still counts as found, although the call then fails.
    if (found != nullptr) {
        *found = cause != ENOENT;
    }
    if (cause == ENOENT) {
        // No settings kept yet: only the open reports this, never a read.
        return true;
    }
    if (cause == HOST_FILE_TOO_LARGE) {
        *error = path + ": cannot read the settings: larger than 1 MiB, so no settings file";
        return false;
    }
    if (cause != 0) {
        *error = path + ": cannot read the settings: " + host_file_reason(cause);
        return false;
    }
    size_t start = 0;
    // Entries are appended to what the caller's list holds. "A=1\n\nB=2" adds two: the empty line
    // is skipped, and the last line needs no line break.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        // Lines are taken as they stand: the plugin decides what an entry
        // means, blanks and all.
        if (end > start) {
            tool_types->push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return true;
}

bool settings_write(const std::string& path, const std::vector<std::string>& tool_types,
                    std::string* error) {
    std::string text;
    for (const std::string& tool_type : tool_types) {
        // Written out, such an entry would come back as two on the next read.
        if (tool_type.find('\n') != std::string::npos) {
            *error = path + ": a setting holds a line break and cannot be saved";
            return false;
        }
        text += tool_type;
        text += '\n';
    }
    // A settings path that is a link (as a dotfile manager keeps one) is
    // written through to the file it names, so the link survives.
    std::string target;
    if (!host_file_follow_links(path, &target, error)) {
        *error = path + ": cannot write the settings: " + *error;
        return false;
    }
    std::filesystem::path file(target);
    std::error_code failure;
    // A bare file name has no parent, and there is then no directory to create.
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), failure);
        if (failure) {
            *error = path + ": cannot create its directory: " + failure.message();
            return false;
        }
    }
    // Only a regular file is ever replaced: a device, FIFO or directory of that
    // name stays as it is.
    struct stat info;
    // A failing lstat passes, since the file need not exist yet.
    if (lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        *error = target + ": cannot write the settings: not a regular file";
        return false;
    }
    host_replacement out;
    int cause = host_replacement_open(&out, target);
    if (cause == 0) {
        cause = host_replacement_write(&out, text);
        if (cause != 0) {
            host_replacement_discard(&out);
        }
    }
    // Reached with 0 only when both the open and the write succeeded, so a partly written text is
    // not committed.
    if (cause == 0) {
        cause = host_replacement_commit(&out, nullptr);
    }
    if (cause != 0) {
        *error = cause_text(target, "cannot write the settings", cause);
        return false;
    }
    return true;
}

// Whole entries are compared, value and letter case included: {A=1, B=2} before and {A=1, B=3}
// after give {B=3}. An entry missing from `after` is not reported.
std::vector<std::string> settings_changed(const std::vector<std::string>& before,
                                          const std::vector<std::string>& after) {
    std::vector<std::string> changed;
    for (const std::string& setting : after) {
        bool kept = false;
        for (const std::string& old : before) {
            kept = kept || old == setting;
        }
        if (!kept) {
            changed.push_back(setting);
        }
    }
    return changed;
}

// A changed entry takes the place of the first line with its key, and further lines with that key
// are dropped: {A=1, b=2, B=3} with {B=9, C=4} gives {A=1, B=9, C=4}.
std::vector<std::string> settings_merge(const std::vector<std::string>& lines,
                                        const std::vector<std::string>& changed) {
    std::vector<std::string> merged;
    std::vector<bool> placed(changed.size(), false);
    for (const std::string& line : lines) {
        // The size stands for "no match"; the search stops at the first changed entry with the
        // line's key.
        size_t match = changed.size();
        for (size_t i = 0; i < changed.size() && match == changed.size(); ++i) {
            if (same_key(key_of(line), key_of(changed[i]))) {
                match = i;
            }
        }
        if (match == changed.size()) {
            merged.push_back(line);
        } else if (!placed[match]) {
            merged.push_back(changed[match]);
            placed[match] = true;
        }
    }
    // Besides new keys, this appends a second changed entry with the same key, which the search
    // above never picks.
    for (size_t i = 0; i < changed.size(); ++i) {
        if (!placed[i]) {
            merged.push_back(changed[i]);
        }
    }
    return merged;
}

std::vector<std::string> settings_take(const std::vector<std::string>& lines, std::string_view key,
                                       const std::vector<std::string>& settings) {
    std::vector<std::string> entries;
    for (const std::string& setting : settings) {
        if (same_key(key_of(setting), key)) {
            entries.push_back(setting);
        }
    }
    // With no entry for the key in `settings`, its lines are removed rather than kept: taking "B"
    // from {A=5} turns {A=1, B=2} into {A=1}.
    if (!entries.empty()) {
        return settings_merge(lines, entries);
    }
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        if (!same_key(key_of(line), key)) {
            kept.push_back(line);
        }
    }
    return kept;
}
