// The settings window under a display: the plugin loaded as vantrel-host
// loads it, its settings view in the host's window (the window module, with
// the event loop running), and the window used through its widgets as a
// person would: pointer clicks and keys through the X server, the directory
// chooser answered through its own buttons. The plugin is checked only
// through its entry points (GetPrefsPlugin) and its console output.
#include "tests/window/window_widgets.h"

#include "host/plugin_host/host_plugin.h"
#include "hostplatform/host_control.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace window_widgets;
namespace fs = std::filesystem;

// Both paths are macros that the build has to define as strings, one for the plugin that create()
// loads and one for the window module that toolkit() loads.
const std::string PLUGIN_PATH = VANTREL_HOST_PLUGIN;
const std::string WINDOW_MODULE = VANTREL_WINDOW_MODULE;

constexpr char TITLE[] = "Vantrel configuration";
constexpr char BOX_LABEL[] = "Drives configuration";

// The toolkit, once per process, with a home of its own (the file chooser
// keeps its recent files there) that lives as long as the process.
struct ToolkitState {
    // Stays false until toolkit() has passed its last step. When a step fails, reason holds the
    // text that SetUp shows for the skipped test.
    bool ready = false;
    std::string reason;
    host_window_module module{};
};

// The static is filled by a lambda that runs on the first call alone, so a failure is remembered
// too: later tests skip with the same reason instead of trying to open the display again.
const ToolkitState& toolkit() {
    static ToolkitState state = [] {
        ToolkitState made;
        if (!host_window_display_named()) {
            made.reason = "no display: these tests run under xvfb-run (scripts/test does that)";
            return made;
        }
        // Static, because the environment variables set below go on pointing into this directory
        // after the lambda has returned.
        static TempDir home;
        // The environment has to be in place before the display is opened, since GLib and GTK read
        // it as they start and GLib remembers the directories it finds. The memory backend keeps
        // GSettings away from the user's stored settings, and NO_AT_BRIDGE stops GTK from starting
        // its accessibility bridge.
        setenv("HOME", home.str().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        std::string error;
        if (!host_window_load(&made.module, WINDOW_MODULE, &error)) {
            made.reason = error;
            return made;
        }
        char reason[512] = "";
        if (!made.module.open_display(reason, sizeof reason)) {
            made.reason = reason;
            return made;
        }
        keep_still();
        made.ready = true;
        return made;
    }();
    return state;
}

// Standard output (where the plugin's console line goes) sent to a file
// while the object lives.
class CapturedStdout {
  public:
    // Works on the file descriptor and not on the stdio stream, so output written straight to
    // descriptor 1 is caught as well. The flush comes first, or text buffered before the capture
    // would end up in the file.
    CapturedStdout() : file_(scratch_ / "stdout") {
        std::fflush(stdout);
        // This duplicate is the way back to the real output. Once dup2 has pointed descriptor 1 at
        // the file, the descriptor from open is no longer needed and is closed.
        saved_ = dup(STDOUT_FILENO);
        int out = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        close(out);
    }
    // Gives standard output back even when a failed ASSERT leaves the scenario before it calls
    // finish().
    ~CapturedStdout() { finish(); }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

    // Ends the capture; what was written.
    std::string finish() {
        // A saved_ of -1 means the capture has ended, so the destructor can call this again after
        // an explicit finish() and nothing happens twice. The flush must come before dup2, or the
        // text still buffered would go to the real output and be lacking from the result.
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            saved_ = -1;
            text_ = read_host_file(file_);
        }
        return text_;
    }

  private:
    // Declared before file_, because members are initialised in this order and file_ is built from
    // this directory.
    TempDir scratch_;
    fs::path file_;
    int saved_ = -1;
    std::string text_;
};

struct DriveRow {
    const char* name; // the row's view name
    // Also tells the two drives apart in the choice test: true stands for the USB row and chooser
    // index 1, false for the SD row and index 0.
    bool prints;      // a choice prints the console line
};

// GoogleTest finds this overload by the argument's type and uses it to show a parameter by its row
// name instead of as raw bytes.
void PrintTo(const DriveRow& row, std::ostream* out) {
    *out << row.name;
}

constexpr DriveRow SD_ROW{"sd", false};
constexpr DriveRow USB_ROW{"usb", true};

// Common ground of the tests: SetUp makes three directories, create() loads the plugin with two of
// them, show() runs a scenario while the window is open, and prefs() reads back what would be
// saved. The third directory, other, is the one a scenario picks, so a change can be told from the
// starting paths.
class SettingsWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping here keeps the test body from running, but TearDown still runs and then gets
        // the plugin as it was initialised, with nothing loaded.
        if (!toolkit().ready) {
            GTEST_SKIP() << toolkit().reason;
        }
        // The space in this name takes a path with a blank through the tool type, the row and the
        // chooser.
        sd = work.mkdir("sd card").string();
        usb = work.mkdir("usb").string();
        other = work.mkdir("chosen").string();
    }

    void TearDown() override { host_plugin_close(&plugin); }

    // Loads and creates the plugin with these paths, as vantrel-host does.
    void create(const std::string& sd_path, const std::string& usb_path) {
        std::string error;
        ASSERT_TRUE(host_plugin_load(&plugin, PLUGIN_PATH, &error)) << error;
        ASSERT_TRUE(host_plugin_create(
            &plugin, {"SDCARDDRIVEPATH=" + sd_path, "USBDRIVEPATH=" + usb_path}, &error))
            << error;
    }

    // The window of the plugin's view, with `scenario` run inside its event
    // loop once the window shows; the window is closed after the scenario
    // (and, at the latest, after a bound, so nothing hangs).
    void show(const std::function<void(GtkWidget*)>& scenario) {
        // Lives on this stack frame and reaches the idle callback as a bare pointer. That holds
        // because the callback runs while show() is still waiting in the settings window call, and
        // is removed below if it never ran.
        struct Run {
            const std::function<void(GtkWidget*)>* scenario;
            bool ran;
            bool shown;
        } state{&scenario, false, false};
        // Queued before the event loop exists, so the callback may run before the window does and
        // has to wait for it first. The scenario then runs inside this callback, with the window's
        // loop further up the stack.
        guint idle = g_idle_add(
            [](gpointer data) -> gboolean {
                auto* each = static_cast<Run*>(data);
                // Set before the wait, because the source goes away when the callback returns,
                // whether or not the window appeared. Removing it a second time by its id would
                // make GLib complain.
                each->ran = true;
                if (pump_until([] { return settings_window() != nullptr; })) {
                    GtkWidget* window = settings_window();
                    each->shown = true;
                    settle();
                    (*each->scenario)(window);
                    // Some scenarios close the window themselves, by Escape, the Close button or a
                    // signal. The pointer is then no longer valid, so it is compared with the
                    // current window before it is used.
                    if (settings_window() == window) {
                        gtk_window_close(GTK_WINDOW(window));
                    }
                }
                return G_SOURCE_REMOVE;
            },
            &state);
        guint guard = g_timeout_add_seconds(
            120,
            [](gpointer) -> gboolean {
                ADD_FAILURE() << "the window was still open after the bound";
                if (GtkWidget* window = settings_window()) {
                    // Destroyed outright, as gtk_window_close only asks, and a handler of the
                    // delete event could refuse.
                    gtk_widget_destroy(window);
                }
                return G_SOURCE_REMOVE;
            },
            nullptr);
        std::string error;
        // Does not return until the window's loop has ended, so the whole scenario happens within
        // this line. EXPECT rather than ASSERT, so that the clean-up of the sources below is
        // reached after a failure too.
        EXPECT_TRUE(host_plugin_settings_window(&plugin, toolkit().module, &error)) << error;
        g_source_remove(guard);
        if (!state.ran) {
            g_source_remove(idle);
        }
        EXPECT_TRUE(state.shown) << "the settings window did not appear";
        EXPECT_EQ(settings_window(), nullptr) << "a window outlived the loop";
    }

    // The two tool types the plugin saves now, through GetPrefsPlugin.
    std::vector<std::string> prefs() {
        std::vector<std::string> saved;
        std::string error;
        EXPECT_TRUE(host_plugin_prefs(&plugin, &saved, &error)) << error;
        return saved;
    }

    // The SD entry comes first, and the vectors are compared element by element, so the tests
    // check the order of the tool types as well as their values.
    std::vector<std::string> expected_prefs(const std::string& sd_path,
                                            const std::string& usb_path) {
        return {"SDCARDDRIVEPATH=" + sd_path, "USBDRIVEPATH=" + usb_path};
    }

    // Clicks the row's button and waits for its directory chooser.
    GtkWidget* open_chooser(GtkWidget* window, const char* name) {
        SettingsRow row = find_row(window, name);
        EXPECT_NE(row.button, nullptr) << name;
        // The order of the conditions matters: a missing button is never clicked, and there is no
        // wait for a dialog after a click that failed. The caller gets null with the failure
        // already recorded, and has to stop by itself.
        if (row.button == nullptr || !click(row.button) ||
            !pump_until([] { return chooser_dialog() != nullptr; })) {
            ADD_FAILURE() << "no chooser opened for " << name;
            return nullptr;
        }
        return chooser_dialog();
    }

    bool chooser_gone() {
        return pump_until([] { return chooser_dialog() == nullptr; });
    }

    // GoogleTest builds a new fixture object for each test, so no test sees directories or a
    // plugin left by another.
    TempDir work;
    std::string sd;
    std::string usb;
    std::string other;
    host_plugin plugin{};
};

// Compares the widgets with the views the plugin built: label and tooltip texts are read from the
// plugin's own view tree, so a change of wording there does not break this test. The title and the
// box label are fixed here.
TEST_F(SettingsWindow, ShowsTheViewThePluginBuilt) {
    ASSERT_NO_FATAL_FAILURE(create(sd, usb));
    BView* view = plugin.record->settingsView;
    show([&](GtkWidget* window) {
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), TITLE);
        GtkWidget* frame = find_of_type(window, GTK_TYPE_FRAME);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(label_text(gtk_frame_get_label_widget(GTK_FRAME(frame))), BOX_LABEL);
        EXPECT_STREQ(gtk_widget_get_name(frame), "vantrel settings");
        struct ExpectedRow {
            const char* name;
            // The position among the plugin's views of one kind. The same number finds both the
            // string view and the chooser of a row: 0 for sd, 1 for usb.
            int chooser_index;
            std::string path;
        } rows[] = {{"sd", 0, sd}, {"usb", 1, usb}};
        for (const ExpectedRow& each : rows) {
            SCOPED_TRACE(each.name);
            SettingsRow row = find_row(window, each.name);
            // Inside a scenario a failed ASSERT leaves the lambda only; show() then goes on to
            // close the window.
            ASSERT_NE(row.label, nullptr);
            ASSERT_NE(row.path, nullptr);
            ASSERT_NE(row.button, nullptr);
            BView* label_view = host_find_view(view, HOST_VIEW_STRING, each.chooser_index);
            BView* chooser_view = host_find_view(view, HOST_VIEW_CHOOSER, each.chooser_index);
            host_chooser_arguments arguments{};
            ASSERT_TRUE(host_chooser_get_arguments(chooser_view, &arguments));
            EXPECT_EQ(label_text(row.label), host_string_view_text(label_view));
            EXPECT_EQ(label_text(row.path), each.path);
            EXPECT_EQ(tooltip_text(row.path), each.path);
            EXPECT_EQ(tooltip_text(row.button), arguments.tool_tip);
            EXPECT_TRUE(gtk_widget_is_sensitive(row.button));
            EXPECT_TRUE(gtk_widget_get_mapped(row.button));
            // The row's text labels its chooser, for focus and assistive
            // technology.
            EXPECT_EQ(gtk_label_get_mnemonic_widget(GTK_LABEL(row.label)), row.button);
        }
        EXPECT_EQ(focus_of(window), find_row(window, "sd").button)
            << "the keyboard starts at the first chooser";
    });
}

class SettingsWindowChoice : public SettingsWindow,
                             public ::testing::WithParamInterface<DriveRow> {};

// Runs once for each row. For usb the chooser has to start at usb, and choosing other must save sd
// and other and print one line; for sd it starts at sd, saves other and usb, and prints nothing.
TEST_P(SettingsWindowChoice, AChosenDirectoryReachesThePluginAndTheRow) {
    const DriveRow& drive = GetParam();
    ASSERT_NO_FATAL_FAILURE(create(sd, usb));
    std::string before = drive.prints ? usb : sd;
    show([&](GtkWidget* window) {
        GtkWidget* dialog = open_chooser(window, drive.name);
        ASSERT_NE(dialog, nullptr);
        host_chooser_arguments arguments{};
        ASSERT_TRUE(host_chooser_get_arguments(
            host_find_view(plugin.record->settingsView, HOST_VIEW_CHOOSER, drive.prints ? 1 : 0),
            &arguments));
        // Titled as the plugin asks, after the drive's name from its row.
        std::string title = gtk_window_get_title(GTK_WINDOW(dialog));
        std::string drive_name = label_text(find_row(window, drive.name).label);
        // Cuts the label before its colon, so that a label "Name: " would give "Name". Without a
        // colon, find returns npos and the whole text is kept.
        drive_name = drive_name.substr(0, drive_name.find(':'));
        EXPECT_NE(title.find(arguments.title), std::string::npos) << title;
        // rfind with position 0 can match at the very start only, so this asks whether the title
        // begins with the drive's name.
        EXPECT_EQ(title.rfind(drive_name, 0), 0u) << title;
        EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)),
                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window));
        // Waits instead of reading once, because the GTK chooser loads its folder while the event
        // loop runs.
        EXPECT_TRUE(pump_until([&] { return current_folder(dialog) == before; }))
            << "the chooser starts at " << current_folder(dialog) << ", not at " << before;

        // Started just before the answer, so that the text compared below is what the choice
        // itself printed.
        CapturedStdout console;
        ASSERT_TRUE(answer_chooser(dialog, other, GTK_RESPONSE_ACCEPT));
        ASSERT_TRUE(chooser_gone());
        // Ended before the checks, so that their failure messages go to the real output and not
        // into the captured text.
        std::string printed = console.finish();

        SettingsRow row = find_row(window, drive.name);
        EXPECT_EQ(label_text(row.path), other);
        EXPECT_EQ(tooltip_text(row.path), other);
        EXPECT_EQ(prefs(), drive.prints ? expected_prefs(sd, other) : expected_prefs(other, usb));
        EXPECT_EQ(printed, drive.prints ? "Setting USB path to " + other + "\n" : "");
        // The other row is as it was.
        SettingsRow unchanged = find_row(window, drive.prints ? "sd" : "usb");
        EXPECT_EQ(label_text(unchanged.path), drive.prints ? sd : usb);
    });
}

// The row name becomes the last part of the test's name. GoogleTest accepts letters, digits and
// underscores there, and each name must be unique.
INSTANTIATE_TEST_SUITE_P(Rows, SettingsWindowChoice, ::testing::Values(SD_ROW, USB_ROW),
                         [](const auto& info) { return std::string(info.param.name); });

// The ways out of the chooser that choose nothing.
enum class Dismissal { cancel_button, escape_key, window_closed };

// Used in test names as well as in messages, so the results must hold no spaces or punctuation.
// The default branch stands for window_closed and gives the function a value on every path.
const char* dismissal_name(Dismissal way) {
    switch (way) {
    case Dismissal::cancel_button:
        return "CancelButton";
    case Dismissal::escape_key:
        return "EscapeKey";
    default:
        return "WindowClosed";
    }
}

void PrintTo(Dismissal way, std::ostream* out) {
    *out << dismissal_name(way);
}

class SettingsWindowDismissal : public SettingsWindow,
                                public ::testing::WithParamInterface<Dismissal> {};

TEST_P(SettingsWindowDismissal, ChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(create(sd, usb));
    show([&](GtkWidget* window) {
        GtkWidget* dialog = open_chooser(window, "usb");
        ASSERT_NE(dialog, nullptr);
        // Somewhere else first, as a person looking around would go.
        ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), other.c_str()));
        settle();
        CapturedStdout console;
        switch (GetParam()) {
        case Dismissal::cancel_button:
            ASSERT_TRUE(answer_chooser(dialog, std::string(), GTK_RESPONSE_CANCEL));
            break;
        case Dismissal::escape_key:
            ASSERT_TRUE(press_key(dialog, GDK_KEY_Escape));
            break;
        case Dismissal::window_closed:
            // Goes through the delete event, as the window manager's close button does, and
            // GtkDialog turns that into a response of its own, different from Cancel.
            gtk_window_close(GTK_WINDOW(dialog));
            break;
        }
        ASSERT_TRUE(chooser_gone());
        EXPECT_EQ(console.finish(), "");
        EXPECT_EQ(label_text(find_row(window, "usb").path), usb);
        // Asked while the settings window is still open, so this shows that the plugin's own state
        // was left alone, not merely that nothing was saved on closing.
        EXPECT_EQ(prefs(), expected_prefs(sd, usb));
        EXPECT_EQ(settings_window(), window) << "the settings window stays open";
    });
}

INSTANTIATE_TEST_SUITE_P(Ways, SettingsWindowDismissal,
                         ::testing::Values(Dismissal::cancel_button, Dismissal::escape_key,
                                           Dismissal::window_closed),
                         [](const auto& info) { return std::string(dismissal_name(info.param)); });

TEST_F(SettingsWindow, TheKeyboardReachesAndPressesEveryChooser) {
    ASSERT_NO_FATAL_FAILURE(create(sd, usb));
    show([&](GtkWidget* window) {
        SettingsRow sd_row = find_row(window, "sd");
        SettingsRow usb_row = find_row(window, "usb");
        // Tab goes through the paths (to select and copy them) and the
        // buttons, and comes round again.
        std::vector<GtkWidget*> visited;
        // Eight presses for the four parts looked for, which leaves room for other stops such as
        // the Close button. Only the presence of each part is checked, not the order of the stops.
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(press_key(window, GDK_KEY_Tab));
            visited.push_back(focus_of(window));
        }
        for (GtkWidget* part : {sd_row.path, sd_row.button, usb_row.path, usb_row.button}) {
            EXPECT_NE(std::find(visited.begin(), visited.end(), part), visited.end());
        }
        // Return on the focused USB button opens its chooser; Return in the
        // chooser presses its default button, Select.
        ASSERT_TRUE(pump_until([&] {
            if (focus_of(window) == usb_row.button) {
                return true;
            }
            press_key(window, GDK_KEY_Tab);
            return false;
        }));
        ASSERT_TRUE(press_key(window, GDK_KEY_Return));
        ASSERT_TRUE(pump_until([] { return chooser_dialog() != nullptr; }));
        GtkWidget* dialog = chooser_dialog();
        ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), other.c_str()));
        ASSERT_TRUE(pump_until([&] { return current_folder(dialog) == other; }));
        CapturedStdout console;
        GtkWidget* select =
            gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        ASSERT_NE(select, nullptr);
        // Focus is put on Select explicitly and Space presses the focused button, so this step
        // does not depend on which widget had the focus before.
        gtk_widget_grab_focus(select);
        ASSERT_TRUE(press_key(dialog, GDK_KEY_space));
        ASSERT_TRUE(chooser_gone());
        EXPECT_EQ(console.finish(), "Setting USB path to " + other + "\n");
        // Reads the label found before the choice, so the row has to be updated in place and not
        // built anew.
        EXPECT_EQ(label_text(usb_row.path), other);
        // Escape closes the settings window itself.
        ASSERT_TRUE(press_key(window, GDK_KEY_Escape));
        EXPECT_TRUE(pump_until([] { return settings_window() == nullptr; }));
    });
    // Read after the window is gone, which shows that the choice outlives the window it was made
    // in.
    EXPECT_EQ(prefs(), expected_prefs(sd, other));
}

TEST_F(SettingsWindow, ThePathCanBeSelectedAndCopied) {
    ASSERT_NO_FATAL_FAILURE(create(sd, usb));
    show([&](GtkWidget* window) {
        SettingsRow row = find_row(window, "usb");
        ASSERT_TRUE(gtk_label_get_selectable(GTK_LABEL(row.path)));
        // Tab to the path (which selects it), then Ctrl+C.
        ASSERT_TRUE(pump_until([&] {
            if (focus_of(window) == row.path) {
                return true;
            }
            press_key(window, GDK_KEY_Tab);
            return false;
        }));
        int start = 0;
        int end = 0;
        // Returns false when nothing is selected. The bounds count characters and not bytes, hence
        // g_utf8_strlen below: a path with a two-byte letter has fewer characters than size()
        // reports.
        ASSERT_TRUE(gtk_label_get_selection_bounds(GTK_LABEL(row.path), &start, &end));
        EXPECT_EQ(end - start, static_cast<int>(g_utf8_strlen(usb.c_str(), -1)));
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // Emptied first, so that text left on the clipboard earlier cannot make the comparison
        // pass.
        gtk_clipboard_set_text(clipboard, "", -1);
        ASSERT_TRUE(press_key(window, GDK_KEY_c, GDK_CONTROL_MASK));
        // Runs the main loop until the text arrives and returns a new string, or null when there
        // is none. EXPECT_STREQ and g_free both accept null.
        gchar* copied = gtk_clipboard_wait_for_text(clipboard);
        EXPECT_STREQ(copied, usb.c_str());
        g_free(copied);
    });
}

TEST_F(SettingsWindow, ALongPathIsShortenedInTheMiddle) {
    // A path far wider than any window this view needs.
    fs::path deep = work.path();
    // Each level adds 31 characters, a slash and a name of 30, so six levels add 186 to the path
    // of the test's directory.
    for (int i = 0; i < 6; ++i) {
        deep /= "a-rather-long-directory-name-" + std::to_string(i);
    }
    fs::create_directories(deep);
    // Made before the window opens, so that the second choice is a real directory. Its path is 19
    // characters longer than the first.
    fs::path deeper = deep / "and-one-more-level";
    fs::create_directories(deeper);
    ASSERT_NO_FATAL_FAILURE(create(sd, deep.string()));
    show([&](GtkWidget* window) {
        SettingsRow row = find_row(window, "usb");
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(window), &width, &height);
        // A layout of its own, made with the label's font but with no width limit, gives the
        // pixels the full path would need. It belongs to this test and is released, whereas the
        // layout taken from the label below stays the label's.
        PangoLayout* whole = gtk_widget_create_pango_layout(row.path, deep.c_str());
        int text_width = 0;
        pango_layout_get_pixel_size(whole, &text_width, nullptr);
        g_object_unref(whole);
        EXPECT_LT(width, text_width) << "the window is as wide as the path";
        PangoLayout* shown = gtk_label_get_layout(GTK_LABEL(row.path));
        // True only when text was really cut to fit. The ellipsize mode checked further down would
        // be set even for a path that fits.
        EXPECT_TRUE(pango_layout_is_ellipsized(shown));
        EXPECT_EQ(label_text(row.path), deep.string()) << "the text itself is whole";
        EXPECT_EQ(tooltip_text(row.path), deep.string());
        EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(row.path)), PANGO_ELLIPSIZE_MIDDLE);

        // A longer choice does not widen the window either.
        GtkWidget* dialog = open_chooser(window, "usb");
        ASSERT_NE(dialog, nullptr);
        CapturedStdout console;
        ASSERT_TRUE(answer_chooser(dialog, deeper.string(), GTK_RESPONSE_ACCEPT));
        ASSERT_TRUE(chooser_gone());
        // The text is not needed here; the capture keeps the plugin's line out of the test's own
        // output.
        console.finish();
        settle();
        int after = 0;
        gtk_window_get_size(GTK_WINDOW(window), &after, &height);
        EXPECT_EQ(after, width);
        EXPECT_EQ(label_text(row.path), deeper.string());
        EXPECT_TRUE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(row.path))));
    });
    EXPECT_EQ(prefs(), expected_prefs(sd, deeper.string()));
}

// The row must still show the path as it was configured, although the directory was never created.
// The chooser cannot start there, and a choice made from wherever it does start has to be taken as
// usual.
TEST_F(SettingsWindow, AMissingPathStartsTheChooserElsewhere) {
    std::string missing = (work / "gone").string();
    ASSERT_NO_FATAL_FAILURE(create(sd, missing));
    show([&](GtkWidget* window) {
        EXPECT_EQ(label_text(find_row(window, "usb").path), missing);
        GtkWidget* dialog = open_chooser(window, "usb");
        ASSERT_NE(dialog, nullptr);
        EXPECT_NE(current_folder(dialog), missing);
        CapturedStdout console;
        ASSERT_TRUE(answer_chooser(dialog, other, GTK_RESPONSE_ACCEPT));
        ASSERT_TRUE(chooser_gone());
        EXPECT_EQ(console.finish(), "Setting USB path to " + other + "\n");
    });
    EXPECT_EQ(prefs(), expected_prefs(sd, other));
}

// Follows a refused choice to its end: an alert gives the reason, closing it leaves the old path
// in the row, nothing is printed, and the saved tool types stay as they were.
TEST_F(SettingsWindow, ADirectoryTheSettingsCannotKeepIsRefused) {
    // A line break would end the tool type in the settings file.
    std::string broken = work.mkdir("line\nbreak").string();
    ASSERT_NO_FATAL_FAILURE(create(sd, usb));
    show([&](GtkWidget* window) {
        GtkWidget* dialog = open_chooser(window, "usb");
        ASSERT_NE(dialog, nullptr);
        CapturedStdout console;
        ASSERT_TRUE(answer_chooser(dialog, broken, GTK_RESPONSE_ACCEPT));
        ASSERT_TRUE(pump_until([] { return alert_dialog() != nullptr; }));
        GtkWidget* alert = alert_dialog();
        gchar* secondary = nullptr;
        // g_object_get hands out a copy of a string property, so it is freed here. The text may be
        // null, which std::string must not be given.
        g_object_get(alert, "secondary-text", &secondary, nullptr);
        EXPECT_NE(std::string(secondary != nullptr ? secondary : "").find("line break"),
                  std::string::npos);
        g_free(secondary);
        GtkWidget* close =
            gtk_dialog_get_widget_for_response(GTK_DIALOG(alert), GTK_RESPONSE_CLOSE);
        ASSERT_NE(close, nullptr);
        ASSERT_TRUE(click(close));
        ASSERT_TRUE(pump_until([] { return alert_dialog() == nullptr; }));
        EXPECT_EQ(console.finish(), "");
        EXPECT_EQ(label_text(find_row(window, "usb").path), usb);
    });
    EXPECT_EQ(prefs(), expected_prefs(sd, usb));
}

// A path that names no directory carries a mark, which goes once a
// directory is chosen.
TEST_F(SettingsWindow, APathThatIsNoDirectoryIsMarked) {
    std::string missing = (work / "gone").string();
    ASSERT_NO_FATAL_FAILURE(create(sd, missing));
    show([&](GtkWidget* window) {
        // Looks the row up anew at each call, so it can be asked before and after the choice. A
        // mark that is absent counts the same as one that is hidden.
        auto marked = [&](const char* name) {
            GtkWidget* mark = find_named(find_row(window, name).chooser, "mark");
            return mark != nullptr && gtk_widget_get_visible(mark);
        };
        EXPECT_TRUE(marked("usb"));
        EXPECT_FALSE(marked("sd"));
        GtkWidget* dialog = open_chooser(window, "usb");
        ASSERT_NE(dialog, nullptr);
        CapturedStdout console;
        ASSERT_TRUE(answer_chooser(dialog, other, GTK_RESPONSE_ACCEPT));
        ASSERT_TRUE(chooser_gone());
        console.finish();
        EXPECT_FALSE(marked("usb"));
    });
}

TEST_F(SettingsWindow, TheCloseButtonClosesTheWindow) {
    ASSERT_NO_FATAL_FAILURE(create(sd, usb));
    show([&](GtkWidget* window) {
        GtkWidget* close = find_named(window, "close");
        ASSERT_NE(close, nullptr);
        ASSERT_TRUE(click(close));
        EXPECT_TRUE(pump_until([] { return settings_window() == nullptr; }));
    });
    // The plugin still answers after its window has closed, and a visit without a choice leaves
    // both paths alone.
    EXPECT_EQ(prefs(), expected_prefs(sd, usb));
}

// vantrel-host ends on SIGINT, SIGTERM and SIGHUP by closing its window, so
// that the settings are saved, even while a chooser holds the input.
TEST_F(SettingsWindow, ASignalClosesTheWindowWithAChooserOpenAndTakesNoChoice) {
    ASSERT_NO_FATAL_FAILURE(create(sd, usb));
    show([&](GtkWidget*) {
        GtkWidget* dialog = open_chooser(settings_window(), "sd");
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), other.c_str()));
        settle();
        // raise runs a handler in this thread before it returns, and the default action of SIGTERM
        // would end the test process. The window itself is gone only after the loop has run on,
        // hence the wait.
        std::raise(SIGTERM);
        EXPECT_TRUE(pump_until([] { return settings_window() == nullptr; }));
        EXPECT_EQ(chooser_dialog(), nullptr) << "the chooser goes with the window";
    });
    // The chooser stood at other when the signal came, so taking its folder as an answer would
    // show up here as a changed SD path.
    EXPECT_EQ(prefs(), expected_prefs(sd, usb));
}

} // namespace
