// The stand-in platform the plugin is tested on: the view tree keeps and owns
// what it is given, pools hand out and free blocks, choosers call back, and
// catalogs come from the host or from the file the environment names.
#include "hostplatform/host_control.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// --- views -------------------------------------------------------------------------

class PlatformViews : public ::testing::Test {
  protected:
    // The count at the start is the baseline, so views that already live elsewhere do not matter.
    // Each test must therefore delete every view it makes, itself or through a parent, or TearDown
    // fails it.
    void SetUp() override { views_ = host_live_view_count(); }
    void TearDown() override { EXPECT_EQ(host_live_view_count(), views_); }
    long views_ = 0;
};

TEST_F(PlatformViews, AddChildRefusesWhatWouldBreakTheTree) {
    // Views are made with new because a parent deletes its children; one on the stack would be
    // deleted wrongly.
    auto* root = new BView("root", 0);
    auto* child = new BView("child", 0);
    auto* other = new BView("other", 0);
    root->AddChild(child);
    root->AddChild(nullptr);
    root->AddChild(root);         // itself
    child->AddChild(root);        // an ancestor
    // With two parents, child would be deleted twice.
    other->AddChild(child);       // already has a parent
    root->AddChild(other, child); // before a child: first
    // Only the first and the last AddChild took effect. AddChild reports nothing here, so the
    // refusals show in the counts and parents alone.
    ASSERT_EQ(host_view_child_count(root), 2);
    EXPECT_EQ(host_view_child(root, 0), other);
    EXPECT_EQ(host_view_child(root, 1), child);
    EXPECT_EQ(host_view_child(root, 2), nullptr);
    EXPECT_EQ(host_view_child(root, -1), nullptr);
    EXPECT_EQ(host_view_parent(child), root);
    EXPECT_EQ(host_view_child_count(child), 0);
    // The last AddChild made other a child of root, so this one delete settles all three views for
    // TearDown.
    delete root; // and both children with it
}

TEST_F(PlatformViews, ViewDeletedOnItsOwnLeavesParentAndCell) {
    auto* grid = new BGridView(1.0f, 2.0f);
    auto* label = new BStringView("label", "text", B_WILL_DRAW);
    auto* second = new BStringView("second", nullptr, 0);
    // The numbers are column, row, and then the columns and rows spanned.
    ASSERT_NE(grid->GridLayout()->AddView(label, 0, 0), nullptr);
    ASSERT_NE(grid->GridLayout()->AddView(second, 1, 2, 3, 4), nullptr);
    // The view has to take itself out of both the child list and the grid's cells; a leftover
    // entry would point at freed memory and be met again when the grid is deleted.
    delete label;
    EXPECT_EQ(host_view_child_count(grid), 1);
    ASSERT_EQ(host_grid_cell_count(grid), 1);
    host_grid_cell cell{};
    // The index is a position among the cells that remain: second was added as the second cell and
    // is now cell 0.
    ASSERT_TRUE(host_grid_get_cell(grid, 0, &cell));
    EXPECT_EQ(cell.view, second);
    EXPECT_EQ(cell.column, 1);
    EXPECT_EQ(cell.row, 2);
    EXPECT_EQ(cell.column_count, 3);
    EXPECT_EQ(cell.row_count, 4);
    // It was made with a null text, which reads back as an empty string.
    EXPECT_STREQ(host_string_view_text(second), "");
    delete grid;
}

TEST_F(PlatformViews, GridRefusesCellsItCannotHold) {
    auto* grid = new BGridView(0, 0);
    auto* view = new BView("v", 0);
    BGridLayout* layout = grid->GridLayout();
    // In turn: no view, a negative column, a negative row, a span of no columns and one of no
    // rows. The same view is offered each time, so a refusal that adopted it would show in the
    // checks that follow.
    EXPECT_EQ(layout->AddView(nullptr, 0, 0), nullptr);
    EXPECT_EQ(layout->AddView(view, -1, 0), nullptr);
    EXPECT_EQ(layout->AddView(view, 0, -1), nullptr);
    EXPECT_EQ(layout->AddView(view, 0, 0, 0, 1), nullptr);
    EXPECT_EQ(layout->AddView(view, 0, 0, 1, 0), nullptr);
    EXPECT_EQ(host_grid_cell_count(grid), 0);
    EXPECT_EQ(host_view_parent(view), nullptr);
    BLayoutItem* item = layout->AddView(view, 0, 0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->View(), view);
    // Cell 1, 0 is free, so it is the view that is refused: it may stand in one cell only, and the
    // first placement stays.
    EXPECT_EQ(layout->AddView(view, 1, 0), nullptr); // already placed
    EXPECT_EQ(host_grid_cell_count(grid), 1);
    // The grid adopted the view when it placed it, so the view goes with it and must not be
    // deleted here.
    delete grid;
}

// A grid that cannot allocate the view's item leaves the view unadopted, as
// Haiku's does: whoever made it still owns it.
TEST_F(PlatformViews, GridWithoutRoomForAnItemLeavesTheViewAlone) {
    auto* grid = new BGridView(0, 0);
    auto* view = new BView("v", 0);
    // Zero lets no further allocation through, so the grid and the view have to exist before this
    // line. Minus one lifts the limit again, and that happens before anything is checked.
    host_fail_allocations_after(0);
    BLayoutItem* item = grid->GridLayout()->AddView(view, 0, 0);
    host_fail_allocations_after(-1);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(host_view_parent(view), nullptr);
    EXPECT_EQ(host_grid_cell_count(grid), 0);
    // Both records are checked: a view that was made a child but got no cell would be deleted by
    // the grid and once more by the test.
    EXPECT_EQ(host_view_child_count(grid), 0);
    delete view;
    delete grid;
}

TEST_F(PlatformViews, InspectionOfTheWrongKindAnswersNothing) {
    auto* view = new BView("plain", 7);
    EXPECT_EQ(host_view_kind(view), HOST_VIEW_PLAIN);
    EXPECT_EQ(host_view_kind(nullptr), HOST_VIEW_NONE);
    // Null is also the answer for a box that has no label, so only host_view_kind tells the two
    // apart.
    EXPECT_EQ(host_box_label(view), nullptr);
    EXPECT_EQ(host_box_border(view), -1);
    EXPECT_EQ(host_string_view_text(view), nullptr);
    // The places for the spacing may be null here, as there is nothing to put in them.
    EXPECT_FALSE(host_grid_spacing(view, nullptr, nullptr));
    EXPECT_EQ(host_grid_cell_count(view), 0);
    host_chooser_arguments arguments{};
    EXPECT_FALSE(host_chooser_get_arguments(view, &arguments));
    EXPECT_FALSE(host_chooser_choose(view, "/x"));
    EXPECT_EQ(host_view_name(nullptr), nullptr);
    EXPECT_EQ(host_find_view(view, HOST_VIEW_BOX, 0), nullptr);
    // The search counts the view it starts from, so a plain view is its own first match.
    EXPECT_EQ(host_find_view(view, HOST_VIEW_PLAIN, 0), view);
    EXPECT_EQ(host_find_view(view, HOST_VIEW_PLAIN, -1), nullptr);
    delete view;
}

TEST_F(PlatformViews, BoxLabelIsACopyAndMayBeRemoved) {
    std::string label = "first";
    auto* box = new BBox("box", 0, B_PLAIN_BORDER, nullptr);
    EXPECT_EQ(host_box_label(box), nullptr);
    box->SetLabel(label.c_str());
    // Changing the caller's string shows whether the box kept the text or only a pointer to it;
    // with the pointer, the next check would not find "first".
    label = "changed";
    EXPECT_STREQ(host_box_label(box), "first");
    box->SetLabel(nullptr);
    EXPECT_EQ(host_box_label(box), nullptr);
    EXPECT_EQ(host_box_border(box), B_PLAIN_BORDER);
    delete box;
}

TEST_F(PlatformViews, InvokerOwnsOneMessageAtATime) {
    auto* chooser = new PopASL(0, nullptr, nullptr, nullptr, nullptr, nullptr, B_OPEN_PANEL, true,
                               B_DIRECTORY_NODE);
    // A chooser starts without a message; SetMessage hands it one, which it then owns and the test
    // must not delete.
    EXPECT_EQ(host_chooser_message(chooser), nullptr);
    auto* first = new BMessage(1);
    EXPECT_EQ(chooser->SetMessage(first), B_OK);
    // Deleting the old message before looking at the new one would leave the chooser with a
    // pointer to freed memory, which the next line would read.
    EXPECT_EQ(chooser->SetMessage(first), B_OK); // the same one again: kept, not deleted
    EXPECT_EQ(host_message_what(host_chooser_message(chooser)), 1u);
    // From here on first points to a deleted message and must not be used.
    EXPECT_EQ(chooser->SetMessage(new BMessage(2)), B_OK); // the first is deleted
    EXPECT_EQ(host_message_what(host_chooser_message(chooser)), 2u);
    delete chooser; // with its message
}

TEST_F(PlatformViews, AllocationsFailWhenTheHostSaysSo) {
    // One allocation is let through and those after it fail: first is made, second and the message
    // are not.
    host_fail_allocations_after(1);
    auto* first = new (std::nothrow) BView("first", 0);
    auto* second = new (std::nothrow) BView("second", 0);
    auto* message = new (std::nothrow) BMessage();
    // Plain new reports the same failure by throwing, where the nothrow form above gives null.
    EXPECT_THROW(new BView("third", 0), std::bad_alloc);
    host_fail_allocations_after(-1);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(message, nullptr);
    delete first;
}

// --- choosers ------------------------------------------------------------------------

struct Choice {
    // Counting the calls shows that each choice calls back exactly once, which the path alone
    // would not.
    int calls = 0;
    std::string path;
};

void remember_choice(void* user_data, const char* path) {
    auto* choice = static_cast<Choice*>(user_data);
    ++choice->calls;
    // A std::string cannot be assigned from a null pointer, so this relies on the chooser passing
    // "" when the choice is null.
    choice->path = path;
}

TEST_F(PlatformViews, ChooserCallsBackWithTheChosenPath) {
    std::string initial = "/start";
    auto* chooser = new PopASL(7, "Label", initial.c_str(), "Title", "*.dsk", "Tip", B_SAVE_PANEL,
                               false, B_FILE_NODE | B_DIRECTORY_NODE);
    // The chooser must have copied its path by now; the check two lines below still expects
    // "/start".
    initial = "overwritten";
    // Without a callback the choice is refused, and the path stays as it was.
    EXPECT_FALSE(host_chooser_choose(chooser, "/no/callback"));
    EXPECT_STREQ(host_chooser_path(chooser), "/start");

    Choice choice;
    chooser->SetCallback(remember_choice, &choice);
    void* user_data = nullptr;
    // The callback is the answer and the user pointer comes back through the argument; both must
    // be what SetCallback was given.
    ASSERT_TRUE(host_chooser_callback(chooser, &user_data));
    EXPECT_EQ(user_data, &choice);
    EXPECT_TRUE(host_chooser_choose(chooser, "/picked"));
    // A null choice still counts as one: the callback runs, and both it and the chooser get an
    // empty path.
    EXPECT_TRUE(host_chooser_choose(chooser, nullptr));
    EXPECT_EQ(choice.calls, 2);
    EXPECT_EQ(choice.path, "");
    EXPECT_STREQ(host_chooser_path(chooser), "");

    host_chooser_arguments arguments{};
    ASSERT_TRUE(host_chooser_get_arguments(chooser, &arguments));
    EXPECT_EQ(arguments.id, 7u);
    EXPECT_STREQ(arguments.label, "Label");
    EXPECT_STREQ(host_view_name(chooser), "Label");
    // The arguments are those of the constructor and do not follow the choices, so this is still
    // "/start" while host_chooser_path is already empty.
    EXPECT_STREQ(arguments.path, "/start");
    EXPECT_STREQ(arguments.title, "Title");
    EXPECT_STREQ(arguments.filter, "*.dsk");
    EXPECT_STREQ(arguments.tool_tip, "Tip");
    EXPECT_EQ(arguments.mode, B_SAVE_PANEL);
    // The constructor was given false, the opposite of the chooser in the message test, so a fixed
    // answer could not pass both.
    EXPECT_FALSE(arguments.enabled);
    EXPECT_EQ(arguments.node_flavors, B_FILE_NODE | B_DIRECTORY_NODE);
    delete chooser;
}

// --- pools ---------------------------------------------------------------------------

TEST(PlatformPools, BlocksAreAlignedDistinctAndCounted) {
    void* pool = host_pool_create();
    ASSERT_NE(pool, nullptr);
    // A block of no bytes is still a block: it has an address of its own and is one of the three
    // counted below.
    void* empty = AllocPooled(pool, 0);
    void* pointers = AllocPooled(pool, 3 * sizeof(char*));
    void* odd = AllocPooled(pool, 5);
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(pointers, nullptr);
    ASSERT_NE(odd, nullptr);
    EXPECT_NE(empty, pointers);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointers) % alignof(char*), 0u);
    // Five bytes is no multiple of a pointer's size, yet the block must be fit to hold pointers
    // like any other.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(odd) % alignof(char*), 0u);
    EXPECT_EQ(host_pool_block_count(pool), 3u);
    EXPECT_EQ(host_pool_block_size(pool, empty), 0u);
    EXPECT_EQ(host_pool_block_size(pool, pointers), 3 * sizeof(char*));
    EXPECT_EQ(host_pool_block_size(pool, odd), 5u);
    int outside = 0;
    // An address that the pool did not hand out answers 0, the same as the empty block above, so a
    // size of 0 does not prove that a block belongs to the pool.
    EXPECT_EQ(host_pool_block_size(pool, &outside), 0u);
    host_pool_delete(pool); // frees all three
}

TEST(PlatformPools, LimitRefusesBlocksUntilLifted) {
    void* pool = host_pool_create();
    // The pool is still empty, and 1 lets one block through; the second request fails until -1
    // lifts the limit.
    host_pool_fail_after(pool, 1);
    EXPECT_NE(AllocPooled(pool, 8), nullptr);
    EXPECT_EQ(AllocPooled(pool, 8), nullptr);
    host_pool_fail_after(pool, -1);
    EXPECT_NE(AllocPooled(pool, 8), nullptr);
    // Three requests were made, but the refused one leaves no trace in the count.
    EXPECT_EQ(host_pool_block_count(pool), 2u);
    EXPECT_EQ(AllocPooled(nullptr, 8), nullptr);
    host_pool_delete(pool);
    // Deleting no pool is allowed and does nothing.
    host_pool_delete(nullptr);
}

// --- catalogs ------------------------------------------------------------------------

constexpr char CATALOG_FILE[] = "# a translation\n"
                                "3\tLaufwerke\n"
                                "\n"
                                "4\tZeile\\tmit\\nEscapes\\\\\r\n"
                                "x5\tnot an id\n"
                                "\tno id\n"
                                "6 no tab\n"
                                "99999999999\ttoo large\n"
                                "7\t\n"
                                "8\tlast line without newline";

// The file mixes good lines with a comment, an empty line, ids that are no number, a line without
// a tab and an id above 4294967295, the largest a uint32 holds. Loading must succeed all the same,
// and the lines after a bad one must still count.
TEST(PlatformCatalog, FileGivesTextsByIdAndSkipsWhatDoesNotParse) {
    TempDir dir;
    std::string path = dir.write("catalog.txt", CATALOG_FILE).string();
    BCatalog* catalog = host_catalog_create();
    ASSERT_TRUE(host_catalog_load(catalog, path.c_str()));
    EXPECT_STREQ(catalog->GetString(3), "Laufwerke");
    // In the file the tab, the line break and the backslash are written as two characters each;
    // reading turns them into one. The carriage return at the end of that line is not part of the
    // text.
    EXPECT_STREQ(catalog->GetString(4), "Zeile\tmit\nEscapes\\");
    // Ids the file does not give answer "", as Haiku's catalogs do.
    EXPECT_STREQ(catalog->GetString(5), "");
    EXPECT_STREQ(catalog->GetString(6), "");
    EXPECT_STREQ(catalog->GetString(7), "");
    EXPECT_STREQ(catalog->GetString(8), "last line without newline");
    // The line that starts with a tab has no id; taking the empty number for 0 would put "no id"
    // here.
    EXPECT_STREQ(catalog->GetString(0), "");
    EXPECT_FALSE(host_catalog_load(catalog, (dir / "missing.txt").c_str()));
    EXPECT_FALSE(host_catalog_load(nullptr, path.c_str()));
    host_catalog_delete(catalog);
}

// The environment is read on the first catalog request of a process, so these
// checks run in a fresh copy of this program: the test PlatformCatalogChild.
// `name`, with VANTREL_CATALOG_CHILD set to it and the catalog file named or
// not.
constexpr char CHILD_MODE[] = "VANTREL_CATALOG_CHILD";

// The name does three jobs: it picks the test in the filter, it is the value of the mode variable,
// and in_child compares it. It must therefore be spelled exactly like a test of
// PlatformCatalogChild.
void run_catalog_child(const char* name, const char* catalog_file) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The environment is changed after the fork, so only the child sees it. The variable is
        // cleared as well as set, because the child would otherwise inherit one that the tests
        // were started with.
        if (catalog_file != nullptr) {
            setenv(HOST_CATALOG_ENVIRONMENT, catalog_file, 1);
        } else {
            unsetenv(HOST_CATALOG_ENVIRONMENT);
        }
        setenv(CHILD_MODE, name, 1);
        std::string filter = std::string("--gtest_filter=PlatformCatalogChild.") + name;
        // This path names the program that is running, so the child is the same test binary, begun
        // anew with no catalog requested yet.
        execl("/proc/self/exe", "platform-catalog-child", filter.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves without flushing output buffers copied from
        // the parent or running its exit handlers, and 127 makes the parent's last check fail.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this comes before WEXITSTATUS is used.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's output is above";
}

// The variable is absent in an ordinary run, so both child tests skip there; comparing the name
// keeps a child from running the test meant for the other.
bool in_child(const char* name) {
    const char* running = std::getenv(CHILD_MODE);
    return running != nullptr && std::strcmp(running, name) == 0;
}

TEST(PlatformCatalog, EnvironmentNamesTheCatalogFileOfTheProcess) {
    TempDir dir;
    std::string path = dir.write("catalog.txt", CATALOG_FILE).string();
    // The call waits for the child to end, so the directory and its file exist for as long as the
    // child may read them.
    run_catalog_child("ReadsTheNamedFileOnTheFirstRequest", path.c_str());
}

TEST(PlatformCatalog, WithoutATranslationTheCatalogHoldsNoText) {
    run_catalog_child("HoldsNoTextWithoutATranslation", nullptr);
}

TEST(PlatformCatalogChild, ReadsTheNamedFileOnTheFirstRequest) {
    if (!in_child("ReadsTheNamedFileOnTheFirstRequest")) {
        GTEST_SKIP() << "runs in the process that "
                        "PlatformCatalog.EnvironmentNamesTheCatalogFileOfTheProcess starts";
    }
    // Nothing in this process may have asked for a catalog before, or the check would not be about
    // the first request.
    ASSERT_EQ(host_catalog_request_count(), 0u);
    BCatalog* catalog = BLocaleRoster::Default()->GetCatalog();
    ASSERT_NE(catalog, nullptr);
    EXPECT_STREQ(catalog->GetString(3), "Laufwerke");
    // The file is not read again, even when it is gone or renamed.
    unsetenv(HOST_CATALOG_ENVIRONMENT);
    // The same pointer, although the variable is gone: the catalog made by the first request is
    // kept.
    EXPECT_EQ(BLocaleRoster::Default()->GetCatalog(), catalog);
    // Each GetCatalog call so far counts as a request, also the one answered from the kept
    // catalog.
    EXPECT_EQ(host_catalog_request_count(), 2u);
    // A catalog the host installs later is what later requests get.
    BCatalog* installed = host_catalog_create();
    // Installing hands the catalog over, which is why this test never calls host_catalog_delete
    // for it.
    host_catalog_install(installed);
    host_catalog_install(installed); // twice: still owned once
    EXPECT_EQ(BLocaleRoster::Default()->GetCatalog(), installed);
    // Installing none gives back the catalog with no text.
    host_catalog_install(nullptr);
    // This is not a return to the catalog read from the file: id 3, "Laufwerke" at the first
    // request, now has no text.
    BCatalog* untranslated = BLocaleRoster::Default()->GetCatalog();
    ASSERT_NE(untranslated, nullptr);
    EXPECT_NE(untranslated, installed);
    EXPECT_STREQ(untranslated->GetString(3), "");
}

// No catalog file and none installed: a plugin still gets a catalog, always
// the same one, and it answers "" for every id.
TEST(PlatformCatalogChild, HoldsNoTextWithoutATranslation) {
    if (!in_child("HoldsNoTextWithoutATranslation")) {
        GTEST_SKIP() << "runs in the process that "
                        "PlatformCatalog.WithoutATranslationTheCatalogHoldsNoText starts";
    }
    BCatalog* catalog = BLocaleRoster::Default()->GetCatalog();
    ASSERT_NE(catalog, nullptr);
    // Ids 3 and 8 have texts in the catalog file of the other test, and the outer two are the
    // smallest and the largest a uint32 can hold.
    for (uint32 id : {0u, 3u, 8u, 0xFFFFFFFFu}) {
        EXPECT_STREQ(catalog->GetString(id), "") << id;
    }
    EXPECT_EQ(BLocaleRoster::Default()->GetCatalog(), catalog);
}

} // namespace
