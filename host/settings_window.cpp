// vantrel-host's settings window: a top-level GTK window holding the widgets
// the stand-in platform makes of the plugin's settings view, and the event
// loop that runs while it is open. The plugin's choosers call back on this
// thread, and the plugin's callback takes the host mutex itself.
#include "settings_window.h"

#include "host_gtk.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The window's border around the settings view.
constexpr int WINDOW_BORDER = 12;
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

// The window goes at once, with any chooser open in front of it (a close
// request would wait for the chooser, which holds the input).
gboolean on_closing_signal(gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
    return G_SOURCE_REMOVE;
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

void on_destroy(GtkWidget*, gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

} // namespace

extern "C" {

bool host_window_open_display(char* error, size_t error_size) {
    // The process keeps the C locale the rest of vantrel-host and the plugin
    // run in, so its output and the plugin's time conversions do not change
    // with the window.
    gtk_disable_setlocale();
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
    gtk_container_add(GTK_CONTAINER(window), content);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_signal_connect_after(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), loop);
    guint sources[sizeof CLOSING_SIGNALS / sizeof CLOSING_SIGNALS[0]] = {};
    for (size_t i = 0; i < sizeof CLOSING_SIGNALS / sizeof CLOSING_SIGNALS[0]; ++i) {
        sources[i] = g_unix_signal_add(CLOSING_SIGNALS[i], on_closing_signal, window);
    }
    gtk_widget_show_all(window);
    // The keyboard starts at the first control, as in a dialog.
    focus_first_control(GTK_WINDOW(window));
    gtk_window_present(GTK_WINDOW(window));
    g_main_loop_run(loop);
    for (guint source : sources) {
        g_source_remove(source);
    }
    g_main_loop_unref(loop);
    // Events the closing left pending are handled now, while the views exist.
    for (int i = 0; i < PENDING_EVENTS_AFTER_CLOSE && g_main_context_iteration(nullptr, FALSE);
         ++i) {
    }
    return true;
}
}
