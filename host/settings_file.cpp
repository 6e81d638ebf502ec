// The settings file: lines in, lines out.
#include "settings_file.h"

#include "host_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace {

constexpr char SETTINGS_DIRECTORY[] = "vantrel";
constexpr char SETTINGS_NAME[] = "settings";
constexpr char CONFIG_FALLBACK[] = ".config";

std::string priv_reason(const std::string& path, const char* what) {
    return path + ": " + what + ": " + std::strerror(errno);
}

} // namespace

std::string settings_default_path(std::string* error) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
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
    int cause = host_file_read(path, HOST_FILE_NO_LIMIT, &text);
    if (cause == ENOENT) {
        // No settings kept yet: only the open reports this, never a read.
        return true;
    }
    if (cause != 0) {
        errno = cause;
        *error = priv_reason(path, "cannot read the settings");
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
    std::filesystem::path file(path);
    std::error_code failure;
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), failure);
        if (failure) {
            *error = path + ": cannot create its directory: " + failure.message();
            return false;
        }
    }
    std::string temporary = path + ".new";
    FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) {
        *error = priv_reason(temporary, "cannot write the settings");
        return false;
    }
    bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        *error = priv_reason(temporary, "cannot write the settings");
        unlink(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = priv_reason(path, "cannot replace the settings");
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
