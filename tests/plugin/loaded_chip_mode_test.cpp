// The chip mode as a host keeps it: the tool type CHIPMODE handed to
// CreatePlugin reaches the chip, GetPrefsPlugin saves it only when it is not
// the default, and the settings view stays the drives' two rows.
#include "tests/plugin/loaded_plugin.h"

#include "controller/ch376.h"

namespace {

const std::string SAVED_DATASHEET = "CHIPMODE=DATASHEET";

struct ChipModeCase {
    const char* title;
    std::vector<const char*> entries;
    ch376_chip_mode mode;
    const char* sdcard = "Share/"; // the SD card's path the entries give
};

const ChipModeCase CHIP_MODE_CASES[] = {
    {"Absent", {}, ch376_chip_mode::board},
    {"Board", {"CHIPMODE=BOARD"}, ch376_chip_mode::board},
    {"Datasheet", {"CHIPMODE=DATASHEET"}, ch376_chip_mode::datasheet},
    // Keys are compared without regard to case, and so are the names.
    {"LowerCaseKeyAndValue", {"chipmode=datasheet"}, ch376_chip_mode::datasheet},
    {"MixedCaseValue", {"CHIPMODE=DataSheet"}, ch376_chip_mode::datasheet},
    {"LowerCaseBoardAfterDatasheet",
     {"CHIPMODE=DATASHEET", "chipmode=board"},
     ch376_chip_mode::board},
    {"LastOfTwoEntriesWins", {"CHIPMODE=BOARD", "CHIPMODE=DATASHEET"}, ch376_chip_mode::datasheet},
    // A key is any prefix of the name, as for the drives.
    {"PrefixKey", {"CHIP=DATASHEET"}, ch376_chip_mode::datasheet},
    {"OneLetterKey", {"c=datasheet"}, ch376_chip_mode::datasheet},
    {"KeyAndOneLetterMore", {"CHIPMODEX=DATASHEET"}, ch376_chip_mode::board},
    {"KeyWithoutSeparator", {"CHIPMODE"}, ch376_chip_mode::board},
    // A value that names no mode leaves the default one.
    {"UnknownValue", {"CHIPMODE=FAST"}, ch376_chip_mode::board},
    {"PrefixOfAName", {"CHIPMODE=DATA"}, ch376_chip_mode::board},
    {"NameAndMore", {"CHIPMODE=DATASHEETS"}, ch376_chip_mode::board},
    {"BlankBeforeTheName", {"CHIPMODE= DATASHEET"}, ch376_chip_mode::board},
    {"EmptyValue", {"CHIPMODE="}, ch376_chip_mode::board},
    {"UnknownValueAfterDatasheet",
     {"CHIPMODE=DATASHEET", "CHIPMODE=TURBO"},
     ch376_chip_mode::board},
    {"DisabledEntry", {"(CHIPMODE=DATASHEET"}, ch376_chip_mode::board},
    // The empty key is the SD card's, never the chip mode's.
    {"EmptyKey", {"=DATASHEET"}, ch376_chip_mode::board, "DATASHEET"},
};

void PrintTo(const ChipModeCase& c, std::ostream* out) {
    *out << c.title;
}

class LoadedChipModeTest : public LoadedPluginTest,
                           public ::testing::WithParamInterface<ChipModeCase> {
  protected:
    PluginRecord* create_with(std::vector<const char*> entries) {
        entries.push_back(nullptr);
        return create_raw(entries.data());
    }
};

TEST_P(LoadedChipModeTest, ReachesTheChipAndIsSavedOnlyWhenNotTheDefault) {
    const ChipModeCase& c = GetParam();
    PluginRecord* record = create_with(c.entries);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->controller->chip_mode, c.mode);

    // The drives' paths, then the mode only when it is not the default.
    std::vector<std::string> expected = {std::string("SDCARDDRIVEPATH=") + c.sdcard,
                                         "USBDRIVEPATH=/USB/"};
    if (c.mode != ch376_chip_mode::board) {
        expected.push_back(SAVED_DATASHEET);
    }
    std::vector<std::string> saved = prefs(record);
    EXPECT_EQ(saved, expected);

    // What was saved gives the same mode, and saves the same, next time.
    std::vector<const char*> reload;
    for (const std::string& each : saved) {
        reload.push_back(each.c_str());
    }
    PluginRecord* again = create_with(reload);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->controller->chip_mode, c.mode);
    EXPECT_EQ(prefs(again), saved);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadedChipModeTest, ::testing::ValuesIn(CHIP_MODE_CASES),
                         [](const auto& info) { return std::string(info.param.title); });

// The chip answers in the mode its tool type names: the command-port byte
// with no status posted, and CMD_DISK_CONNECT, which only the datasheet mode
// knows (here it finds no directory for the drive).
TEST_F(LoadedPluginTest, TheChipAnswersInTheModeTheToolTypeNames) {
    struct Row {
        const char* tool_type;
        uint8_t port_byte;
        uint8_t connect;
    };
    const Row rows[] = {
        {"CHIPMODE=BOARD", PORT_STATUS_IDLE, CMD_RET_ABORT},
        {"CHIPMODE=DATASHEET", PORT_STATUS_NO_INTERRUPT, USB_INT_DISCONNECT},
    };
    for (const Row& each : rows) {
        SCOPED_TRACE(each.tool_type);
        PluginRecord* record = create({"USBDRIVEPATH=/no/such/vantrel/drive/", each.tool_type});
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(read(record, CH376_COMMAND_PORT), each.port_byte);
        command(record, CMD_SET_USB_MODE);
        data(record, USB_MODE_USB);
        ASSERT_EQ(read(record), CMD_RET_SUCCESS);
        command(record, CMD_DISK_CONNECT);
        command(record, CMD_GET_STATUS);
        EXPECT_EQ(read(record), each.connect);
    }
}

// The mode and the drives' paths are read from one list, each entry by its
// own key, and saved in the order of the settings.
TEST_F(LoadedPluginTest, TheChipModeComesAfterTheDrivePaths) {
    PluginRecord* record =
        create({"CHIPMODE=DATASHEET", "USBDRIVEPATH=/media/stick", "SD=/media/card"});
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(prefs(record),
              (std::vector<std::string>{"SDCARDDRIVEPATH=/media/card", "USBDRIVEPATH=/media/stick",
                                        SAVED_DATASHEET}));
}

// The mode is a setting of the board: a reset, an activation and a change of
// drive path keep it.
TEST_F(LoadedPluginTest, TheChipModeOutlivesResetsAndPathChoices) {
    PluginRecord* record = create({"CHIPMODE=DATASHEET"});
    ASSERT_NE(record, nullptr);
    plugin().Reset(record);
    plugin().ActivatePlugin(record, 1);
    StdoutCapture quiet;
    ASSERT_TRUE(host_chooser_choose(host_find_view(record->settingsView, HOST_VIEW_CHOOSER, 1),
                                    "/elsewhere"));
    quiet.finish();
    EXPECT_EQ(record->controller->chip_mode, ch376_chip_mode::datasheet);
    EXPECT_EQ(prefs(record).back(), SAVED_DATASHEET);
}

// The settings view has no row for the mode: it is the same two rows in
// either mode.
TEST_F(LoadedPluginTest, TheSettingsViewKeepsItsTwoRowsInEitherMode) {
    PluginRecord* board = create({});
    PluginRecord* datasheet = create({"CHIPMODE=DATASHEET"});
    ASSERT_NE(board, nullptr);
    ASSERT_NE(datasheet, nullptr);
    BView* grids[] = {host_view_child(board->settingsView, 0),
                      host_view_child(datasheet->settingsView, 0)};
    ASSERT_EQ(host_grid_cell_count(grids[0]), 4);
    ASSERT_EQ(host_grid_cell_count(grids[1]), 4);
    for (int i = 0; i < 4; ++i) {
        host_grid_cell cells[2] = {};
        ASSERT_TRUE(host_grid_get_cell(grids[0], i, &cells[0]));
        ASSERT_TRUE(host_grid_get_cell(grids[1], i, &cells[1]));
        EXPECT_EQ(host_view_kind(cells[1].view), host_view_kind(cells[0].view)) << i;
        EXPECT_STREQ(host_view_name(cells[1].view), host_view_name(cells[0].view)) << i;
        EXPECT_EQ(cells[1].column, cells[0].column) << i;
        EXPECT_EQ(cells[1].row, cells[0].row) << i;
    }
}

// The saved list of a board in the other mode: the array with room for the
// three strings and the null, each string in a block of its own.
TEST_F(LoadedPluginTest, TheSavedModeIsAStringOfTheHostsPool) {
    PluginRecord* record = create({"CHIPMODE=DATASHEET"});
    void* pool = host_pool_create();
    char** saved = plugin().GetPrefsPlugin(record, pool);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(host_pool_block_size(pool, saved), 4 * sizeof(char*));
    ASSERT_NE(saved[2], nullptr);
    EXPECT_STREQ(saved[2], SAVED_DATASHEET.c_str());
    EXPECT_EQ(host_pool_block_size(pool, saved[2]), SAVED_DATASHEET.size() + 1);
    EXPECT_EQ(saved[3], nullptr);
    EXPECT_EQ(host_pool_block_count(pool), 4u);
    host_pool_delete(pool);
}

// A list without the mode's string would be saved as the default mode: a
// pool that gives out before it saves nothing.
class LoadedChipModePoolTest : public LoadedPluginTest,
                               public ::testing::WithParamInterface<long> {};

TEST_P(LoadedChipModePoolTest, AnExhaustedPoolSavesNothing) {
    PluginRecord* record = create({"CHIPMODE=DATASHEET"});
    void* pool = host_pool_create();
    host_pool_fail_after(pool, GetParam());
    EXPECT_EQ(plugin().GetPrefsPlugin(record, pool), nullptr);
    host_pool_delete(pool);
}

INSTANTIATE_TEST_SUITE_P(BlocksAvailable, LoadedChipModePoolTest, ::testing::Values(0L, 1L, 2L, 3L),
                         [](const auto& info) { return std::to_string(info.param) + "Blocks"; });

} // namespace
