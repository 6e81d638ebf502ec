// A GTK module (loaded through GTK_MODULES into the real vantrel-host) that
// uses the settings window as a person would, for the tests of the program
// and for scripts/screenshot. It waits for the window, carries out the steps
// in $VANTREL_WINDOW_STEPS, one a line, and writes what it saw to the file
// $VANTREL_WINDOW_REPORT:
//
//   choose ROW DIR   click ROW's button, go to DIR in the chooser, press Select
//   cancel ROW       click ROW's button, press Cancel
//   shot FILE        save a picture of the window as PNG
//   signal NAME      send the process SIGTERM, SIGINT or SIGHUP
//   run COMMAND      run a shell command while the window stays open, and
//                    wait for it (another vantrel-host, say)
//   press close      click the window's Close button
//   close            close the window (also done after the last step)
//
// ROW is the row's view name (sd, usb). After every step the report gets the
// line "ROW PATH" for each row, as the row shows it; a failed step writes
// "error: ..." and closes the window.
#include "tests/window/window_widgets.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace window_widgets;

constexpr const char* ROWS[] = {"sd", "usb"};

std::ofstream report;
// Whether the settings window has been destroyed.
bool window_gone = false;

bool fail(const std::string& message) {
    report << "error: " << message << "\n";
    report.flush();
    return false;
}

void report_rows(GtkWidget* window) {
    for (const char* name : ROWS) {
        SettingsRow row = find_row(window, name);
        report << name << " " << label_text(row.path) << "\n";
    }
    report.flush();
}

bool open_chooser(GtkWidget* window, const std::string& name, GtkWidget** dialog) {
    SettingsRow row = find_row(window, name.c_str());
    if (row.button == nullptr) {
        return fail("no row " + name);
    }
    if (!click(row.button)) {
        return fail("the button of " + name + " could not be clicked");
    }
    if (!pump_until([&] { return chooser_dialog() != nullptr; })) {
        return fail("no chooser opened for " + name);
    }
    *dialog = chooser_dialog();
    return true;
}

bool save_shot(GtkWidget* window, const std::string& file) {
    settle();
    GdkWindow* surface = gtk_widget_get_window(window);
    int width = gdk_window_get_width(surface);
    int height = gdk_window_get_height(surface);
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(surface, 0, 0, width, height);
    if (picture == nullptr) {
        return fail("the window could not be read back");
    }
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(picture, file.c_str(), "png", &error, nullptr);
    g_object_unref(picture);
    if (!saved) {
        std::string reason = error != nullptr ? error->message : "unknown";
        g_clear_error(&error);
        return fail(file + ": " + reason);
    }
    return true;
}

bool run_step(GtkWidget* window, const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    std::string first;
    words >> verb >> first;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (verb == "choose" || verb == "cancel") {
        GtkWidget* dialog = nullptr;
        if (!open_chooser(window, first, &dialog)) {
            return false;
        }
        bool choose = verb == "choose";
        if (!answer_chooser(dialog, choose ? rest : std::string(),
                            choose ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL)) {
            return fail("the chooser of " + first + " could not be answered");
        }
        return pump_until([] { return chooser_dialog() == nullptr; }) ||
               fail("the chooser of " + first + " stayed open");
    }
    if (verb == "shot") {
        return save_shot(window, first);
    }
    if (verb == "signal") {
        int number = first == "INT" ? SIGINT : first == "HUP" ? SIGHUP : SIGTERM;
        std::raise(number);
        settle();
        return true;
    }
    if (verb == "run") {
        std::string command = first + (rest.empty() ? "" : " " + rest);
        return std::system(command.c_str()) == 0 || fail("the command failed: " + command);
    }
    if (verb == "press" && first == "close") {
        GtkWidget* button = find_named(window, "close");
        if (button == nullptr || !click(button)) {
            return fail("the Close button could not be clicked");
        }
        return pump_until([] { return window_gone; }) || fail("the window stayed open");
    }
    if (verb == "close") {
        gtk_window_close(GTK_WINDOW(window));
        return pump_until([] { return window_gone; }) || fail("the window stayed open");
    }
    return fail("unknown step: " + line);
}

gboolean drive(gpointer) {
    if (!pump_until([] { return settings_window() != nullptr; })) {
        fail("the settings window did not appear");
        std::exit(3);
    }
    GtkWidget* window = settings_window();
    g_object_ref(window);
    g_signal_connect(window, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer) { window_gone = true; }), nullptr);
    settle();
    report_rows(window);
    const char* steps = std::getenv("VANTREL_WINDOW_STEPS");
    std::istringstream lines(steps != nullptr ? steps : "");
    std::string line;
    while (std::getline(lines, line) && !window_gone) {
        if (line.empty()) {
            continue;
        }
        if (!run_step(window, line)) {
            break;
        }
        if (!window_gone) {
            report_rows(window);
        }
    }
    if (!window_gone) {
        gtk_window_close(GTK_WINDOW(window));
    }
    g_object_unref(window);
    return G_SOURCE_REMOVE;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void gtk_module_init(gint*, gchar***) {
    const char* path = std::getenv("VANTREL_WINDOW_REPORT");
    report.open(path != nullptr ? path : "/dev/null");
    keep_still();
    g_idle_add(drive, nullptr);
}
