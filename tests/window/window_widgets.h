// Finding the settings window's widgets and using them as a person would:
// pointer clicks and key presses are made by the X server's test extension
// (XTest), so they arrive as a mouse's and a keyboard's do, and every wait
// turns the main loop with a bound, so nothing hangs.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

namespace window_widgets {

// No wait lasts longer than this.
constexpr std::chrono::seconds WAIT_LIMIT{20};

// Turns the main loop until `done` holds or the limit passes; whether it held.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration limit = WAIT_LIMIT) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (!g_main_context_iteration(nullptr, FALSE)) {
            g_usleep(2000);
        }
    }
    return true;
}

// Lets the X server answer what was sent and the toolkit handle it: a round
// trip to the server, then whatever is pending, a few times over.
inline void settle() {
    constexpr int ROUNDS = 8;
    constexpr int EVENTS_PER_ROUND = 1000;
    for (int round = 0; round < ROUNDS; ++round) {
        gdk_display_sync(gdk_display_get_default());
        for (int i = 0; i < EVENTS_PER_ROUND && g_main_context_pending(nullptr); ++i) {
            g_main_context_iteration(nullptr, FALSE);
        }
        g_usleep(3000);
    }
}

// Settings that keep the toolkit from changing what it shows by itself (a
// blinking cursor, animations), so that a picture or a check sees a still
// window.
inline void keep_still() {
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, "gtk-enable-animations",
                 FALSE, nullptr);
}

// A visible top-level window of `type` (GTK_TYPE_WINDOW: one that is no
// dialog), or null.
inline GtkWidget* find_toplevel(GType type) {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* each = windows; each != nullptr && found == nullptr; each = each->next) {
        GtkWidget* window = GTK_WIDGET(each->data);
        bool kind = type == GTK_TYPE_WINDOW
                        ? !GTK_IS_DIALOG(window) &&
                              gtk_window_get_window_type(GTK_WINDOW(window)) == GTK_WINDOW_TOPLEVEL
                        : G_TYPE_CHECK_INSTANCE_TYPE(window, type);
        if (kind && gtk_widget_get_visible(window)) {
            found = window;
        }
    }
    g_list_free(windows);
    return found;
}

inline GtkWidget* settings_window() {
    return find_toplevel(GTK_TYPE_WINDOW);
}
inline GtkWidget* chooser_dialog() {
    return find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
}
inline GtkWidget* alert_dialog() {
    return find_toplevel(GTK_TYPE_MESSAGE_DIALOG);
}

// The first widget under `root` (root included) that `match` accepts,
// depth first, internal children included.
inline GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
    if (root == nullptr) {
        return nullptr;
    }
    if (match(root)) {
        return root;
    }
    if (!GTK_IS_CONTAINER(root)) {
        return nullptr;
    }
    struct Search {
        const std::function<bool(GtkWidget*)>* match;
        GtkWidget* found;
    } state{&match, nullptr};
    gtk_container_forall(
        GTK_CONTAINER(root),
        [](GtkWidget* child, gpointer data) {
            auto* each = static_cast<Search*>(data);
            if (each->found == nullptr) {
                each->found = find_widget(child, *each->match);
            }
        },
        &state);
    return state.found;
}

inline GtkWidget* find_named(GtkWidget* root, const char* name) {
    return find_widget(root, [name](GtkWidget* widget) {
        return std::strcmp(gtk_widget_get_name(widget), name) == 0;
    });
}

inline GtkWidget* find_of_type(GtkWidget* root, GType type) {
    return find_widget(
        root, [type](GtkWidget* widget) { return G_TYPE_CHECK_INSTANCE_TYPE(widget, type); });
}

// One row of the settings grid: the row's label (named as the plugin named
// its text view), and the path and button of the chooser beside it.
struct SettingsRow {
    GtkWidget* label = nullptr;
    GtkWidget* chooser = nullptr;
    GtkWidget* path = nullptr;
    GtkWidget* button = nullptr;
};

inline SettingsRow find_row(GtkWidget* window, const char* name) {
    SettingsRow row;
    GtkWidget* grid = find_of_type(window, GTK_TYPE_GRID);
    row.label = grid != nullptr ? find_named(grid, name) : nullptr;
    if (row.label == nullptr || gtk_widget_get_parent(row.label) != grid) {
        row.label = nullptr;
        return row;
    }
    int column = 0;
    int top = 0;
    int width = 0;
    gtk_container_child_get(GTK_CONTAINER(grid), row.label, "left-attach", &column, "top-attach",
                            &top, "width", &width, nullptr);
    row.chooser = gtk_grid_get_child_at(GTK_GRID(grid), column + width, top);
    row.path = find_named(row.chooser, "path");
    row.button = find_named(row.chooser, "choose");
    return row;
}

inline std::string label_text(GtkWidget* label) {
    return label != nullptr && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

inline std::string tooltip_text(GtkWidget* widget) {
    gchar* text = widget != nullptr ? gtk_widget_get_tooltip_text(widget) : nullptr;
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
}

// A click of the first pointer button in the middle of `widget`
// (window_input.cpp).
bool click(GtkWidget* widget);

// A key pressed and released in the top-level window `window` (made the
// active window first, as a person would click into it), with Control or
// Shift held when `modifiers` asks for it (window_input.cpp).
bool press_key(GtkWidget* window, guint keyval, GdkModifierType modifiers = {});

// The focused widget of a top-level window.
inline GtkWidget* focus_of(GtkWidget* window) {
    return gtk_window_get_focus(GTK_WINDOW(window));
}

// Answers an open directory chooser: goes to `directory` in it, waits until
// the dialog shows it, and presses the dialog's button for `response`.
inline bool answer_chooser(GtkWidget* dialog, const std::string& directory, int response) {
    if (!directory.empty()) {
        if (!gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), directory.c_str())) {
            return false;
        }
        bool there = pump_until([&] {
            gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
            bool same = folder != nullptr && directory == folder;
            g_free(folder);
            return same;
        });
        if (!there) {
            return false;
        }
    }
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    return button != nullptr && click(button);
}

inline std::string current_folder(GtkWidget* dialog) {
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    std::string copy = folder != nullptr ? folder : "";
    g_free(folder);
    return copy;
}

} // namespace window_widgets
