// The host's side of its window module: whether there is a display at all,
// loading the module (only when a window is asked for), and the window's
// title.
#pragma once

#include "host/window/settings_window.h"

#include <string>

struct host_window_module {
    void* library;
    decltype(&host_window_open_display) open_display;
    decltype(&host_window_run) run;
};

// True when $DISPLAY or $WAYLAND_DISPLAY names a display (it may still fail
// to open).
bool host_window_display_named();

// The window module next to the running executable.
std::string host_default_window_module_path();

// Loads the module and resolves its functions; false with one line in
// `error`. The module stays loaded until the process ends (the toolkit
// cannot be unloaded).
bool host_window_load(host_window_module* module, const std::string& path, std::string* error);

// A directory for a chooser as a file panel hands it over: one the drive can
// be (it may be entered and read), absolute and canonical, and one that the
// settings file can keep (no line break). False with one line in `error`
// ("DIR: no such directory", "DIR: not a directory", ...).
bool host_chooser_path(const std::string& directory, std::string* path, std::string* error);

// The window's policy for a chosen directory (host_window_accept):
// host_chooser_path. `user` is unused.
bool host_window_accept_directory(void* user, const char* chosen, char* path, size_t path_size,
                                  char* reason, size_t reason_size);

// The window title for a settings label: the label without the dots (or
// ellipsis) and blanks that end it, as a menu entry that opens a window has
// them and the window's title does not.
std::string host_window_title(const char* settings_label);
