// vantrel-host's settings window: a top-level GTK window holding the widgets
// the stand-in platform makes of the plugin's settings view, and the event
// loop that runs while it is open. The plugin's choosers call back on this
// thread, and the plugin's callback takes the host mutex itself.
#include "host/window/settings_window.h"

#include "hostplatform/host_gtk.h"

#include <glib-unix.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The window's border around the settings view, and the room between the
// view and the window's own buttons.
constexpr int WINDOW_BORDER = 12;
constexpr int BUTTON_ROW_SPACING = 12;
constexpr char CLOSE_TEXT[] = "_Close";
constexpr char CLOSE_BUTTON_NAME[] = "close";
// Signals that end vantrel-host: they close the window, so the settings are
// saved as when the user closes it.
constexpr int CLOSING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// At most this many events are handled after the window has gone.
constexpr int PENDING_EVENTS_AFTER_CLOSE = 1000;

void put_error(char* error, size_t size, const char* text) {
    if (error != nullptr && size > 0) {
        std::snprintf(error, size, "%s", text);
    }
}

// The open window, while it is open: a closing signal and the end of the
// loop both look here, so neither touches a window that is gone.
struct open_window {
    GtkWidget* window;
    GMainLoop* loop;
};

// The window goes at once, with any chooser open in front of it (a close
// request would wait for the chooser, which holds the input). The source
// stays until the loop has ended, which removes every source it added.
gboolean on_closing_signal(gpointer data) {
    auto* open = static_cast<open_window*>(data);
    if (open->window != nullptr) {
        gtk_widget_destroy(open->window);
    }
    return G_SOURCE_CONTINUE;
}

// Escape and Ctrl+W close the window, as they close a preferences window,
// when the focused widget has no use for the key.
gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer) {
    GdkModifierType modifiers = gtk_accelerator_get_default_mod_mask();
    auto state = static_cast<GdkModifierType>(event->state & modifiers);
    bool escape = event->keyval == GDK_KEY_Escape && state == 0;
    bool control_w =
        (event->keyval == GDK_KEY_w || event->keyval == GDK_KEY_W) && state == GDK_CONTROL_MASK;
    if (escape || control_w) {
        gtk_window_close(GTK_WINDOW(window));
        return TRUE;
    }
    return FALSE;
}

// The selectable texts under `widget` (the paths), depth first.
void collect_texts(GtkWidget* widget, std::vector<GtkWidget*>* texts) {
    if (GTK_IS_LABEL(widget) && gtk_label_get_selectable(GTK_LABEL(widget))) {
        texts->push_back(widget);
    }
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                collect_texts(child, static_cast<std::vector<GtkWidget*>*>(data));
            },
            texts);
    }
}

// Puts the keyboard focus on the shown window's first control in its focus
// chain. The selectable texts are passed over and stay in the chain for Tab;
// the one the toolkit focused on showing the window had selected itself, and
// is left unselected.
void focus_first_control(GtkWindow* window) {
    std::vector<GtkWidget*> texts;
    collect_texts(GTK_WIDGET(window), &texts);
    for (GtkWidget* text : texts) {
        gtk_widget_set_can_focus(text, FALSE);
    }
    gtk_window_set_focus(window, nullptr);
    gtk_widget_child_focus(GTK_WIDGET(window), GTK_DIR_TAB_FORWARD);
    for (GtkWidget* text : texts) {
        gtk_widget_set_can_focus(text, TRUE);
        gtk_label_select_region(GTK_LABEL(text), 0, 0);
    }
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* open = static_cast<open_window*>(data);
    open->window = nullptr;
    g_main_loop_quit(open->loop);
}

// Without a session bus the toolkit's settings store (dconf) cannot save,
// and says so on every change the file chooser makes: the settings are
// kept in memory instead, as they could not be kept at all.
void keep_settings_in_memory_without_a_bus() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus != nullptr && bus[0] != '\0') {
        return;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (runtime != nullptr && runtime[0] != '\0' &&
        stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        return;
    }
    g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
}

// The window's own row of buttons under the view: Close.
GtkWidget* window_buttons(GtkWidget* window) {
    GtkWidget* row = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(row), GTK_BUTTONBOX_END);
    GtkWidget* close = gtk_button_new_with_mnemonic(CLOSE_TEXT);
    gtk_widget_set_name(close, CLOSE_BUTTON_NAME);
    g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_window_close), window);
    gtk_container_add(GTK_CONTAINER(row), close);
    return row;
}

} // namespace

extern "C" {

bool host_window_open_display(char* error, size_t error_size) {
    // The process keeps the C locale the rest of vantrel-host and the plugin
    // run in, so its output and the plugin's time conversions do not change
    // with the window.
    gtk_disable_setlocale();
    keep_settings_in_memory_without_a_bus();
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        char reason[256];
        std::snprintf(reason, sizeof reason, "cannot open the display '%s'",
                      display != nullptr ? display : "");
        put_error(error, error_size, reason);
        return false;
    }
    return true;
}

bool host_window_run(const host_window_request* request, char* error, size_t error_size) {
    if (request == nullptr || request->view == nullptr) {
        put_error(error, error_size, "there is no settings view to show");
        return false;
    }
    host_gtk_choice_policy policy{request->accept, request->accept_user};
    GtkWidget* content = host_gtk_view_widget(request->view, &policy);
    if (content == nullptr) {
        put_error(error, error_size, "the settings view could not be drawn");
        return false;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), request->title != nullptr ? request->title : "");
    gtk_container_set_border_width(GTK_CONTAINER(window), WINDOW_BORDER);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, BUTTON_ROW_SPACING);
    gtk_box_pack_start(GTK_BOX(column), content, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(column), window_buttons(window), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), column);

    open_window open{window, g_main_loop_new(nullptr, FALSE)};
    g_signal_connect_after(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &open);
    guint sources[sizeof CLOSING_SIGNALS / sizeof CLOSING_SIGNALS[0]] = {};
    for (size_t i = 0; i < sizeof CLOSING_SIGNALS / sizeof CLOSING_SIGNALS[0]; ++i) {
        sources[i] = g_unix_signal_add(CLOSING_SIGNALS[i], on_closing_signal, &open);
    }
    gtk_widget_show_all(window);
    // The keyboard starts at the first control, as in a dialog.
    focus_first_control(GTK_WINDOW(window));
    gtk_window_present(GTK_WINDOW(window));
    g_main_loop_run(open.loop);
    for (guint source : sources) {
        g_source_remove(source);
    }
    g_main_loop_unref(open.loop);
    // Events the closing left pending are handled now, while the views exist.
    for (int i = 0; i < PENDING_EVENTS_AFTER_CLOSE && g_main_context_iteration(nullptr, FALSE);
         ++i) {
    }
    return true;
}
}
