// The boundary of vantrel-host's window module (build/vantrel-host-window.so):
// the host's own window around the settings view the plugin built, and the
// event loop it runs until the user closes it. vantrel-host loads the module
// with dlopen only for `settings --window`, so that its other commands never
// load the toolkit. C linkage and plain types only; nothing throws across it.
#pragma once

#include <cstddef>

class BView;

#define HOST_WINDOW_API __attribute__((visibility("default")))

extern "C" {

// What the host makes of a directory the user accepted in a chooser: true
// with the path the chooser takes in `path` (at most `path_size` bytes with
// its NUL), or false with a one-line reason in `reason`.
using host_window_accept = bool (*)(void* user, const char* chosen, char* path, size_t path_size,
                                    char* reason, size_t reason_size);

struct host_window_request {
    BView* view;               // the settings view; it outlives the window
    const char* title;         // the window's title
    host_window_accept accept; // null: a chosen directory is taken as it is
    void* accept_user;
};

// Connects to the display ($DISPLAY, or $WAYLAND_DISPLAY). False with the
// reason in `error` when there is none to be had. Call once, before the first
// window. Without a session bus the toolkit's settings are kept in memory.
HOST_WINDOW_API bool host_window_open_display(char* error, size_t error_size);

// Shows the view in a window, with a Close button under it, and runs the
// event loop until the user closes the window (or the process gets SIGINT,
// SIGTERM or SIGHUP, which close it as the user would). The window and every
// widget are gone when it returns. False with the reason in `error` when there
// is no view to show.
HOST_WINDOW_API bool host_window_run(const host_window_request* request, char* error,
                                     size_t error_size);

// The names the host resolves.
#define HOST_WINDOW_OPEN_DISPLAY "host_window_open_display"
#define HOST_WINDOW_RUN "host_window_run"
}
