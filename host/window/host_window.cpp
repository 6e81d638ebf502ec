// Loading the window module on demand.
#include "host/window/host_window.h"

#include "host/drive/drive_look.h"
#include "host/system/host_file.h"
#include "plugin/plugin_loader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

constexpr char WINDOW_MODULE_FILE_NAME[] = "vantrel-host-window.so";
// The title is cut by this text's length in bytes, not by one character, as the ellipsis takes
// more than one byte in UTF-8.
constexpr char ELLIPSIS[] = "\u2026";

// The functions of the window module.
constexpr loader_slot WINDOW_SLOTS[] = {
    {HOST_WINDOW_OPEN_DISPLAY, loader_store<&host_window_module::open_display>},
    {HOST_WINDOW_RUN, loader_store<&host_window_module::run>},
};

// A variable that is set but empty counts as not set.
bool variable_named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0';
}

// The length is compared first, since `text.size() - length` would wrap around for a text shorter
// than the suffix.
bool ends_with(const std::string& text, const char* suffix) {
    size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

} // namespace

bool host_window_display_named() {
    return variable_named("DISPLAY") || variable_named("WAYLAND_DISPLAY");
}

std::string host_default_window_module_path() {
    return host_file_beside_program(WINDOW_MODULE_FILE_NAME);
}

// Callers go by the return value, not by `library`: it is already set when resolving the functions
// fails.
bool host_window_load(host_window_module* module, const std::string& path, std::string* error) {
    *module = host_window_module{};
    std::string reason;
    void* library = loader_open(path.c_str(), true, &reason);
    if (library == nullptr) {
        *error = "cannot load the settings window: " +
                 (reason.empty() ? path + ": unknown failure" : reason);
        return false;
    }
    module->library = library;
    if (loader_resolve(library, module, WINDOW_SLOTS, std::size(WINDOW_SLOTS)) != nullptr) {
        *error = path + ": not the settings window module";
        return false;
    }
    return true;
}

std::string host_window_title(const char* settings_label) {
    std::string title = settings_label != nullptr ? settings_label : "";
    // Each pass takes one dot, blank or whole ellipsis off the end, so mixed endings go too:
    // "Settings… " loses the blank, then the ellipsis, and "Settings" is returned. A null label,
    // or one of dots alone, gives an empty title.
    for (;;) {
        if (!title.empty() && (title.back() == '.' || title.back() == ' ')) {
            title.pop_back();
        } else if (ends_with(title, ELLIPSIS)) {
            title.erase(title.size() - std::strlen(ELLIPSIS));
        } else {
            return title;
        }
    }
}

bool host_chooser_path(const std::string& directory, std::string* path, std::string* error) {
    // A directory the drive could not be mounted from is not taken, so it
    // is never saved for the next runs either.
    if (!look_usable_directory(directory, error)) {
        return false;
    }
    // With a null buffer realpath allocates the result, which is freed below once copied.
    char* resolved = realpath(directory.c_str(), nullptr);
    if (resolved == nullptr) {
        *error = directory + ": " + std::strerror(errno);
        return false;
    }
    *path = resolved;
    std::free(resolved);
    // The resolved path is checked, not the given one, because a symbolic link without a line
    // break in its name may lead to a directory that has one. `*path` is already overwritten when
    // this fails.
    if (path->find('\n') != std::string::npos) {
        *error = "a path with a line break cannot be kept in the settings";
        return false;
    }
    return true;
}

bool host_window_accept_directory(void*, const char* chosen, char* path, size_t path_size,
                                  char* reason, size_t reason_size) {
    std::string accepted;
    std::string error;
    // Null is tested first, as a std::string cannot be made from it; the reason is then empty.
    if (chosen == nullptr || !host_chooser_path(chosen, &accepted, &error)) {
        std::snprintf(reason, reason_size, "%s", error.c_str());
        return false;
    }
    // Equal sizes are refused too, to leave room for the NUL: a `path_size` of 10 takes 9 bytes at
    // most. Without this test snprintf would cut the path short, and it could name another
    // directory.
    if (accepted.size() >= path_size) {
        std::snprintf(reason, reason_size, "%s: the path is too long", accepted.c_str());
        return false;
    }
    std::snprintf(path, path_size, "%s", accepted.c_str());
    return true;
}
