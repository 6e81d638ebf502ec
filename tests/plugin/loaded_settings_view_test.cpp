// The settings view the plugin hands to the host: its tree as built, and the
// directory choosers used as a user would, from the host's interface thread.
#include "tests/plugin/loaded_plugin.h"
#include "tests/support/case_name.h"
#include "tests/support/child_exit.h"

#include "controller/ch376.h"
#include "plugin/plugin_internal.h"
#include "tests/support/temp_dir.h"

#include <sys/wait.h>

#include <filesystem>
#include <thread>

namespace {

// Checks the view tree of a new instance, then plays the user by calling host_chooser_choose,
// which runs the plugin's callback for that chooser. Effects are observed from outside: the paths
// through prefs, the printed line through captured standard output, and the locking through the
// fixture's mutex_. The callback takes that mutex, so a thread that already holds it must not make
// a choice, or it would wait for itself. Tests that delete the plugin early create it directly and
// dispose of the view themselves, and the last one works in a forked child to get a fresh catalog
// lookup.
constexpr uint32 BOX_FLAGS = 0x2c000000;
// The platform's spacing constant, as the layout keeps it.
constexpr float DEFAULT_SPACING = B_USE_DEFAULT_SPACING;

// Finds a chooser by its position among the choosers of the tree, so the helpers below depend on
// the SD chooser being added before the USB one. The grid test ties index 0 to row 0 and index 1
// to row 1.
BView* chooser(PluginRecord* record, int index) {
    return host_find_view(record->settingsView, HOST_VIEW_CHOOSER, index);
}
BView* sd_chooser(PluginRecord* record) {
    return chooser(record, 0);
}
BView* usb_chooser(PluginRecord* record) {
    return chooser(record, 1);
}

TEST_F(LoadedPluginTest, BoxHoldsAGridOfTwoLabelledChoosers) {
    PluginRecord* record = create({});
    BView* box = record->settingsView;
    EXPECT_EQ(host_view_kind(box), HOST_VIEW_BOX);
    EXPECT_STREQ(host_view_name(box), "vantrel settings");
    EXPECT_EQ(host_view_flags(box), BOX_FLAGS);
    EXPECT_EQ(host_box_border(box), B_FANCY_BORDER);
    EXPECT_STREQ(host_box_label(box), "Drives configuration");
    EXPECT_EQ(host_view_parent(box), nullptr);
    // Has to stop the test on failure, because the child at index 0 is used next.
    ASSERT_EQ(host_view_child_count(box), 1);

    BView* grid = host_view_child(box, 0);
    ASSERT_EQ(host_view_kind(grid), HOST_VIEW_GRID);
    float horizontal = 0, vertical = 0;
    ASSERT_TRUE(host_grid_spacing(grid, &horizontal, &vertical));
    EXPECT_EQ(horizontal, DEFAULT_SPACING);
    EXPECT_EQ(vertical, DEFAULT_SPACING);
    float insets[4] = {};
    ASSERT_TRUE(host_grid_insets(grid, &insets[0], &insets[1], &insets[2], &insets[3]));
    for (float inset : insets) {
        EXPECT_EQ(inset, DEFAULT_SPACING);
    }

    // The cells in the order they were filled, each one column and row.
    struct Expected {
        int kind;
        const char* name;
        int column;
        int row;
    };
    // An expected row reads kind, name, column, row. Labels take column 0 and choosers column 1,
    // with SD in row 0 and USB in row 1. Choosers have an empty name, so they can be told apart by
    // position but not by name.
    const Expected cells[] = {{HOST_VIEW_STRING, "sd", 0, 0},
                              {HOST_VIEW_CHOOSER, "", 1, 0},
                              {HOST_VIEW_STRING, "usb", 0, 1},
                              {HOST_VIEW_CHOOSER, "", 1, 1}};
    ASSERT_EQ(host_grid_cell_count(grid), 4);
    ASSERT_EQ(host_view_child_count(grid), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        host_grid_cell cell{};
        ASSERT_TRUE(host_grid_get_cell(grid, i, &cell));
        // The grid's cell list and its child list must agree in order as well as in content.
        EXPECT_EQ(cell.view, host_view_child(grid, i));
        EXPECT_EQ(host_view_kind(cell.view), cells[i].kind);
        EXPECT_STREQ(host_view_name(cell.view), cells[i].name);
        EXPECT_EQ(cell.column, cells[i].column);
        EXPECT_EQ(cell.row, cells[i].row);
        EXPECT_EQ(cell.column_count, 1);
        EXPECT_EQ(cell.row_count, 1);
        EXPECT_EQ(host_view_child_count(cell.view), 0);
    }
    BView* sd_label = host_grid_view_at(grid, 0, 0);
    // The arguments are column, then row, so (0, 1) is the label in the second row.
    BView* usb_label = host_grid_view_at(grid, 0, 1);
    EXPECT_STREQ(host_string_view_text(sd_label), "Micro SD Card:");
    EXPECT_STREQ(host_string_view_text(usb_label), "USB port:");
    EXPECT_EQ(host_view_flags(sd_label), B_WILL_DRAW);
    EXPECT_EQ(host_view_flags(usb_label), B_WILL_DRAW);
    // Ties the lookup by index, used in the rest of the tests, to the place in the grid.
    EXPECT_EQ(host_grid_view_at(grid, 1, 0), sd_chooser(record));
    EXPECT_EQ(host_grid_view_at(grid, 1, 1), usb_chooser(record));
}

TEST_F(LoadedPluginTest, ChoosersGetTheirArgumentsMessagesAndHooks) {
    // The short names SD and USB are accepted for the paths, while the saved settings use the long
    // names.
    PluginRecord* record = create({"SD=/media/card", "USB=/media/stick"});
    struct Expected {
        BView* view;
        const char* path;
        const char* tool_tip;
        int32_t kind;
    };
    const Expected choosers[] = {
        {sd_chooser(record), "/media/card",
         "Directory to use to simulate the Micro SD Card connected to the Vantrel.",
         DRIVE_KIND_SDCARD},
        {usb_chooser(record), "/media/stick",
         "Directory to use to simulate the USB device connected to the Vantrel.", DRIVE_KIND_USB},
    };
    // Kept beyond the loop so that the two choosers' messages can be compared with each other at
    // the end.
    const BMessage* messages[2] = {};
    for (int i = 0; i < 2; ++i) {
        const Expected& expected = choosers[i];
        SCOPED_TRACE(expected.path);
        host_chooser_arguments arguments{};
        ASSERT_TRUE(host_chooser_get_arguments(expected.view, &arguments));
        EXPECT_EQ(arguments.id, 0u);
        EXPECT_STREQ(arguments.label, "");
        EXPECT_STREQ(arguments.path, expected.path);
        EXPECT_STREQ(arguments.title, "Select the directory to use...");
        EXPECT_STREQ(arguments.filter, "");
        EXPECT_STREQ(arguments.tool_tip, expected.tool_tip);
        EXPECT_EQ(arguments.mode, B_OPEN_PANEL);
        EXPECT_TRUE(arguments.enabled);
        EXPECT_EQ(arguments.node_flavors, B_DIRECTORY_NODE);

        messages[i] = host_chooser_message(expected.view);
        ASSERT_NE(messages[i], nullptr);
        EXPECT_EQ(host_message_what(messages[i]), 0u);

        void* user_data = nullptr;
        ASSERT_TRUE(host_chooser_callback(expected.view, &user_data));
        // The callback gets just this pointer, so the hook must carry all it needs to find its
        // target: the record and which of the two drives the chooser stands for.
        auto* hook = static_cast<DrivePathHook*>(user_data);
        ASSERT_NE(hook, nullptr);
        EXPECT_EQ(hook->plugin, record);
        EXPECT_EQ(hook->kind, expected.kind);
    }
    // Each chooser needs a message object of its own, even though both carry the same code, 0.
    EXPECT_NE(messages[0], messages[1]);
}

// The host's interface thread chooses a USB directory while the emulation
// thread holds the host mutex: the change waits for the mutex, prints its
// line, and then shows in the saved settings.
TEST_F(LoadedPluginTest, UsbChoiceFromAnotherThreadWaitsForTheHostMutex) {
    PluginRecord* record = create({"SDCARDDRIVEPATH=/media/card"});
    // A mode is selected beforehand so that the end of the test can show that changing the path
    // does not reset it.
    command(record, CMD_SET_USB_MODE);
    data(record, USB_MODE_USB);

    // Redirects the output of the whole process, so it starts before the second thread exists and
    // is finished after that thread has been joined.
    StdoutCapture capture;
    // Must be locked before the thread starts, otherwise the choice could complete before the
    // check of the old path.
    pthread_mutex_lock(&mutex_);
    bool chosen = false;
    // The lambda writes chosen by reference; the flag is read only after join, so the two threads
    // never touch it at the same time.
    std::thread interface(
        [&] { chosen = host_chooser_choose(usb_chooser(record), "/tmp/new stick"); });
    // The callback cannot have changed anything while the mutex is held here.
    EXPECT_EQ(prefs(record)[1], "USBDRIVEPATH=/USB/");
    pthread_mutex_unlock(&mutex_);
    interface.join();
    std::string printed = capture.finish();

    EXPECT_TRUE(chosen);
    EXPECT_EQ(printed, "Setting USB path to /tmp/new stick\n");
    EXPECT_EQ(prefs(record), (std::vector<std::string>{"SDCARDDRIVEPATH=/media/card",
                                                       "USBDRIVEPATH=/tmp/new stick"}));
    // The mutex was given back, and the selected mode survives the change.
    ASSERT_EQ(pthread_mutex_trylock(&mutex_), 0);
    pthread_mutex_unlock(&mutex_);
    // Without a mode byte the command reports on the mode in force, so success means the USB mode
    // is still selected.
    command(record, CMD_SET_USB_MODE);
    EXPECT_EQ(read(record), CMD_RET_SUCCESS);
}

// The callback changes the drive with the host mutex held, though the
// interface thread that makes the choice holds nothing: the line of a USB
// choice, printed during the change, is written while the mutex is held, and
// the mutex is free again afterwards.
TEST_F(LoadedPluginTest, AChoiceChangesTheDriveWithTheHostMutexHeld) {
    PluginRecord* record = create({});
    // Its write hook tries the mutex from the very thread that makes the choice. That works
    // because trylock on a non-recursive mutex fails even for the thread that owns it, and so
    // counts as held.
    MutexWitness console(&mutex_);
    ASSERT_TRUE(host_chooser_choose(usb_chooser(record), "/media/stick"));
    // Restores standard output before the checks, so that failure messages do not end up in the
    // witness. It also flushes: the stream is buffered, and a line that the plugin had not flushed
    // inside its locked section would be written only here and counted as free.
    std::string printed = console.finish();
    EXPECT_EQ(printed, "Setting USB path to /media/stick\n");
    // Guards the next check, which would also pass if nothing had been written at all.
    EXPECT_GT(console.writes_with_the_mutex_held(), 0);
    EXPECT_EQ(console.writes_with_the_mutex_free(), 0)
        << "the callback changed the drive without the host mutex";
    ASSERT_EQ(pthread_mutex_trylock(&mutex_), 0) << "the callback kept the host mutex";
    pthread_mutex_unlock(&mutex_);
    EXPECT_EQ(prefs(record)[1], "USBDRIVEPATH=/media/stick");
}

TEST_F(LoadedPluginTest, SdChoicePrintsNothingAndLeavesTheUsbPath) {
    PluginRecord* record = create({"USBDRIVEPATH=/media/stick"});
    StdoutCapture capture;
    // The choice must be finished before the output is collected, hence the join. Its result is
    // not needed, since the saved path below shows whether it took effect.
    std::thread interface([&] { host_chooser_choose(sd_chooser(record), "/media/other card"); });
    interface.join();
    EXPECT_EQ(capture.finish(), "");
    EXPECT_EQ(prefs(record), (std::vector<std::string>{"SDCARDDRIVEPATH=/media/other card",
                                                       "USBDRIVEPATH=/media/stick"}));
}

// A chosen path is used as delivered: nothing is checked, trimmed or added.
class LoadedChosenPathTest : public LoadedPluginTest,
                             public ::testing::WithParamInterface<const char*> {};

// Gives the same path to both choosers. One line is expected, from the USB choice, as the SD
// choice prints none. An empty path gives a line that ends in a space and a saved entry that ends
// at its equals sign.
TEST_P(LoadedChosenPathTest, IsTakenAsDelivered) {
    PluginRecord* record = create({});
    const char* path = GetParam();
    StdoutCapture capture;
    ASSERT_TRUE(host_chooser_choose(usb_chooser(record), path));
    ASSERT_TRUE(host_chooser_choose(sd_chooser(record), path));
    EXPECT_EQ(capture.finish(), std::string("Setting USB path to ") + path + "\n");
    EXPECT_EQ(prefs(record), (std::vector<std::string>{std::string("SDCARDDRIVEPATH=") + path,
                                                       std::string("USBDRIVEPATH=") + path}));
}

// "%s%n" would be mangled or worse if the path were ever used as a printf format, and
// "/with=equals" must be saved with its second equals sign. Paths are not valid test names as they
// stand, so spelled_name turns them into words.
INSTANTIATE_TEST_SUITE_P(Paths, LoadedChosenPathTest,
                         ::testing::Values("", " padded ", "/no/such/directory", "relative/dir",
                                           "/with=equals", "%s%n"),
                         [](const auto& info) { return spelled_name(info.param); });

TEST_F(LoadedPluginTest, EachInstanceHasItsOwnViewAndHooks) {
    PluginRecord* first = create({});
    PluginRecord* second = create({});
    ASSERT_NE(first->settingsView, second->settingsView);
    void* first_hook = nullptr;
    void* second_hook = nullptr;
    ASSERT_TRUE(host_chooser_callback(usb_chooser(first), &first_hook));
    ASSERT_TRUE(host_chooser_callback(usb_chooser(second), &second_hook));
    EXPECT_NE(first_hook, second_hook);

    StdoutCapture capture;
    // The choices are crossed, USB on the second instance and SD on the first, so that a shared
    // hook or shared path would show up in the other instance, where the default is expected.
    ASSERT_TRUE(host_chooser_choose(usb_chooser(second), "/second/stick"));
    ASSERT_TRUE(host_chooser_choose(sd_chooser(first), "/first/card"));
    // The text is not looked at; the capture just keeps the printed line out of the test's own
    // output.
    capture.finish();
    EXPECT_EQ(prefs(first),
              (std::vector<std::string>{"SDCARDDRIVEPATH=/first/card", "USBDRIVEPATH=/USB/"}));
    EXPECT_EQ(prefs(second),
              (std::vector<std::string>{"SDCARDDRIVEPATH=Share/", "USBDRIVEPATH=/second/stick"}));
}

// However the host orders disposal, a choice that arrives late does nothing
// and touches nothing freed (the sanitizer run reads every byte it touches).
TEST_F(LoadedPluginTest, AChoiceAfterDeletePluginDoesNothing) {
    // Not registered with the fixture, because the test deletes the plugin itself and TearDown
    // would do so again.
    PluginRecord* record = plugin().CreatePlugin(nullptr, &mutex_);
    ASSERT_NE(record, nullptr);
    BView* view = record->settingsView;
    // Both pointers are taken while the record is alive. Afterwards the view is the sole way to
    // reach the choosers.
    BView* chooser = usb_chooser(record);
    plugin().DeletePlugin(record);
    StdoutCapture capture;
    host_chooser_choose(chooser, "/too/late");
    // The SD chooser is looked up through the view, since sd_chooser would read the deleted
    // record.
    host_chooser_choose(host_find_view(view, HOST_VIEW_CHOOSER, 0), "/too/late");
    EXPECT_EQ(capture.finish(), "");
    delete view;
}

TEST_F(LoadedPluginTest, ViewDeletedBeforeThePlugin) {
    PluginRecord* record = plugin().CreatePlugin(nullptr, &mutex_);
    ASSERT_NE(record, nullptr);
    delete record->settingsView;
    // Clears the pointer to the freed view, so DeletePlugin has to cope with a record whose view
    // is already gone and null.
    record->settingsView = nullptr;
    plugin().DeletePlugin(record);
}

// A choice that waits for the host mutex while the host deletes the plugin
// under that mutex: DeletePlugin returns without waiting for it, and the
// choice then finishes on the still-pinned instance.
TEST_F(LoadedPluginTest, DeletePluginWhileAChoiceWaitsForTheMutex) {
    PluginRecord* record = plugin().CreatePlugin(nullptr, &mutex_);
    ASSERT_NE(record, nullptr);
    BView* view = record->settingsView;
    BView* chooser = usb_chooser(record);
    StdoutCapture capture;
    // Held until DeletePlugin has returned, so a callback that has started cannot get past its
    // lock in the meantime.
    pthread_mutex_lock(&mutex_);
    // Nothing forces the thread to reach the callback before the deletion, so the choice may also
    // begin on an instance that is already deleted. Both orders must end well.
    std::thread interface([&] { host_chooser_choose(chooser, "/racing"); });
    // Called with the mutex held, as a host would. If it took the same mutex, or waited for the
    // pending callback, neither thread could go on.
    plugin().DeletePlugin(record);
    pthread_mutex_unlock(&mutex_);
    interface.join();
    std::string printed = capture.finish();
    // Either the choice came first and printed its line, or it found the
    // plugin gone and did nothing.
    EXPECT_TRUE(printed.empty() || printed == "Setting USB path to /racing\n") << printed;
    // Only after the join, since the chooser the other thread is using belongs to this view.
    delete view;
}

// A host that passes no mutex still gets its path changes.
TEST_F(LoadedPluginTest, ChoiceWithoutAHostMutex) {
    PluginRecord* record = plugin().CreatePlugin(nullptr, nullptr);
    ASSERT_NE(record, nullptr);
    // The create helpers pass the fixture's mutex, so this instance is made by hand and then
    // registered for TearDown to dispose of it and its view.
    records_.push_back(record);
    EXPECT_EQ(record->hostMutex, nullptr);
    StdoutCapture capture;
    // The callback has to skip both the lock and the unlock when the record holds no mutex.
    ASSERT_TRUE(host_chooser_choose(usb_chooser(record), "/unlocked"));
    EXPECT_EQ(capture.finish(), "Setting USB path to /unlocked\n");
    EXPECT_EQ(prefs(record)[1], "USBDRIVEPATH=/unlocked");
}

TEST_F(LoadedPluginTest, PrintedTreeNamesEveryView) {
    PluginRecord* record = create({"SD=/card", "USB=/stick"});
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    host_print_view(record->settingsView, out);
    // The text pointer and the size are sure to be current only after a flush or close, so the
    // stream is closed before they are read.
    std::fclose(out);
    std::string printed(text, size);
    // The buffer made by open_memstream belongs to the caller and outlives the stream.
    std::free(text);
    // Each part is searched for on its own, so the test pins the contents of the print but not
    // their order or layout.
    for (const char* part : {"BBox \"vantrel settings\"", "label=\"Drives configuration\"",
                             "BGridView", "BStringView \"sd\"", "text=\"Micro SD Card:\"",
                             "BStringView \"usb\"", "path=\"/card\"", "path=\"/stick\""}) {
        EXPECT_NE(printed.find(part), std::string::npos) << part << " in\n" << printed;
    }
}

// A process whose catalog translates the texts: a forked child installs one
// before its first lookup and loads its own copy of the plugin file, so the
// one-time catalog fetch happens afresh there.
TEST(LoadedTranslatedPlugin, LabelsFollowTheCatalogAndNamesDoNot) {
    TempDir dir;
    // A copy under another path counts as a different library to the loader. The original may
    // already be loaded in this process, and the child would inherit it with its catalog fetch
    // done.
    std::filesystem::path copy = dir / "translated.zentrixmod";
    std::filesystem::copy_file(VANTREL_PLUGIN_PATH, copy);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        BCatalog* catalog = host_catalog_create();
        // The position in this array is the text's number in the catalog: 0 to 2 are the plug
        // label, settings label and name, 3 the box label, 4 and 5 the drive labels, 6 the panel
        // title, 7 and 8 the tool tips.
        const char* texts[] = {"Vantrel einstecken",
                               "Vantrel einrichten...",
                               "Vantrel-Karte",
                               "", // empty: the English label stays
                               "Micro-SD-Karte:",
                               nullptr, // missing: the catalog answers "", English stays
                               "Verzeichnis wählen...",
                               "Verzeichnis der Micro-SD-Karte",
                               "Verzeichnis des USB-Geräts"};
        // The bound must match the length of the array above, the null entry included.
        for (uint32 id = 0; id < 9; ++id) {
            host_catalog_set_text(catalog, id, texts[id]);
        }
        // Has to come before the first instance is created, since the plugin asks for its catalog
        // once and keeps the texts.
        host_catalog_install(catalog);
        // The child inherits the parent's count through fork, so just the increase can be tested.
        unsigned long requests_before = host_catalog_request_count();
        LoadedPlugin translated;
        std::string error;
        bool loaded = load_plugin(copy.c_str(), &translated, &error);
        // In the child the checks are EXPECT with an if, not ASSERT: an ASSERT would return from
        // the test body, and the child would carry on as a second copy of the test run instead of
        // exiting.
        EXPECT_TRUE(loaded) << error;
        if (loaded) {
            pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
            PluginRecord* record = translated.CreatePlugin(nullptr, &mutex);
            EXPECT_NE(record, nullptr);
            if (record != nullptr) {
                BView* box = record->settingsView;
                EXPECT_STREQ(record->plugLabel, "Vantrel einstecken");
                EXPECT_STREQ(record->settingsLabel, "Vantrel einrichten...");
                EXPECT_STREQ(record->name, "Vantrel-Karte");
                // The guide file name, the box label and the view names stay as they are: the
                // first and last are not among the catalog's texts, and the box label's entry is
                // empty.
                EXPECT_STREQ(record->guideFile, "vantrel.zentrixmod.guide");
                EXPECT_STREQ(host_box_label(box), "Drives configuration");
                EXPECT_STREQ(host_view_name(box), "vantrel settings");
                BView* grid = host_view_child(box, 0);
                EXPECT_STREQ(host_string_view_text(host_grid_view_at(grid, 0, 0)),
                             "Micro-SD-Karte:");
                EXPECT_STREQ(host_view_name(host_grid_view_at(grid, 0, 0)), "sd");
                // The catalog has no text for this label, so the built-in English one is shown.
                EXPECT_STREQ(host_string_view_text(host_grid_view_at(grid, 0, 1)), "USB port:");
                EXPECT_STREQ(host_view_name(host_grid_view_at(grid, 0, 1)), "usb");
                host_chooser_arguments sd{}, usb{};
                EXPECT_TRUE(host_chooser_get_arguments(host_grid_view_at(grid, 1, 0), &sd));
                EXPECT_TRUE(host_chooser_get_arguments(host_grid_view_at(grid, 1, 1), &usb));
                EXPECT_STREQ(sd.title, "Verzeichnis wählen...");
                // Both choosers take their title from the same catalog entry, while each has its
                // own tool tip.
                EXPECT_STREQ(usb.title, "Verzeichnis wählen...");
                EXPECT_STREQ(sd.tool_tip, "Verzeichnis der Micro-SD-Karte");
                EXPECT_STREQ(usb.tool_tip, "Verzeichnis des USB-Geräts");
                // A second instance asks the platform no more.
                PluginRecord* second = translated.CreatePlugin(nullptr, &mutex);
                EXPECT_NE(second, nullptr);
                // Two instances together may add one request, so the second must reuse the texts
                // fetched for the first.
                EXPECT_EQ(host_catalog_request_count(), requests_before + 1);
                if (second != nullptr) {
                    EXPECT_EQ(second->name, record->name);
                    // Read before the deletion, because the view outlives its record and must then
                    // be deleted separately.
                    BView* second_box = second->settingsView;
                    translated.DeletePlugin(second);
                    delete second_box;
                }
                translated.DeletePlugin(record);
                delete box;
            }
        }
        // Pushes out failure messages still in the child's buffer before it ends.
        std::fflush(stdout);
        // The parent's test framework cannot see failures recorded in the child, so they are
        // passed on as exit status 1.
        child_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal stops the test here, since it has no exit status to examine.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are printed above";
}

} // namespace
