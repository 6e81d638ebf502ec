// The settings file: lines in, lines out.
#include "settings_file.h"

#include "host_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char SETTINGS_DIRECTORY[] = "vantrel";
constexpr char SETTINGS_NAME[] = "settings";
constexpr char CONFIG_FALLBACK[] = ".config";
// Two tool types hold two paths: anything larger is not a settings file.
constexpr size_t SETTINGS_LIMIT = 1024 * 1024;
// The most links followed to find the file a settings path names.
constexpr int LINK_LIMIT = 40;

std::string reason_text(const std::string& path, const char* what) {
    return path + ": " + what + ": " + std::strerror(errno);
}

// The file a settings path names: the path itself, or, while it is a symbolic
// link, where the link leads (a relative target from the link's directory).
bool read_link_target(const std::string& path, std::string* target, std::string* error) {
    *target = path;
    for (int links = 0; links <= LINK_LIMIT; ++links) {
        struct stat info;
        if (lstat(target->c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return true;
        }
        std::error_code failure;
        std::filesystem::path next = std::filesystem::read_symlink(*target, failure);
        if (failure) {
            *error = *target + ": cannot follow the link: " + failure.message();
            return false;
        }
        if (next.is_relative()) {
            next = std::filesystem::path(*target).parent_path() / next;
        }
        *target = next.string();
    }
    *error = path + ": cannot write the settings: too many links";
    return false;
}

} // namespace

std::string settings_default_path(std::string* error) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    // An empty or relative value counts as unset and falls through to HOME.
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
                   std::string* error) {
    std::string text;
    int cause = host_file_read_regular(path, SETTINGS_LIMIT, &text);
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
    if (!read_link_target(path, &target, error)) {
        return false;
    }
    std::filesystem::path file(target);
    std::error_code failure;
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
    if (lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        *error = target + ": cannot write the settings: not a regular file";
        return false;
    }
    std::string temporary = target + ".new";
    FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) {
        *error = reason_text(temporary, "cannot write the settings");
        return false;
    }
    bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        *error = reason_text(temporary, "cannot write the settings");
        unlink(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        *error = reason_text(target, "cannot replace the settings");
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
