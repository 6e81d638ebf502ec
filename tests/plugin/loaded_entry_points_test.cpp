// The plugin as the host sees it: loaded from its file, created through
// CreatePlugin, its record read field by field, its ports driven through
// WriteIO and ReadIO, its settings saved through GetPrefsPlugin.
#include "tests/plugin/loaded_plugin.h"

#include "controller/ch376.h"
#include "tests/support/case_name.h"

#include <cstring>

namespace {

// Drives one board instance per test the way the emulator does: a command byte goes to the command
// port, its argument bytes to the data port, and answers are read back from the data port.
// Instances made through create or create_raw are remembered by the fixture and deleted in its
// TearDown; a test that calls CreatePlugin itself must delete the record and then the view. The
// plugin file is loaded once per process, so state held in the file rather than in an instance
// carries over from test to test.
constexpr uint8_t UNTOUCHED = 0xB7; // a byte no port answer produces here

TEST_F(LoadedPluginTest, RecordHoldsTheBoardsIdentityAndItsParts) {
    // Null is passed here in place of the tool type array, whereas create({}) passes an array that
    // holds just the terminating null. Creation has to accept both.
    PluginRecord* record = create_raw(nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->version, 5u);
    EXPECT_EQ(record->flags, 0x80000070u);
    EXPECT_STREQ(record->name, "Vantrel");
    EXPECT_STREQ(record->guideFile, "vantrel.zentrixmod.guide");
    EXPECT_STREQ(record->plugLabel, "Plug Vantrel");
    EXPECT_STREQ(record->settingsLabel, "Vantrel configuration...");
    EXPECT_EQ(host_view_kind(record->settingsView), HOST_VIEW_BOX);
    EXPECT_NE(record->controller, nullptr);
    EXPECT_EQ(record->hostMutex, &mutex_);
}

TEST_F(LoadedPluginTest, ExportedBasesAreNull) {
    // The entry is the address of the exported variable, so the dereference reads the variable's
    // value and not the symbol's address.
    EXPECT_EQ(*plugin().IntuitionBase, nullptr);
    EXPECT_EQ(*plugin().MUIMasterBase, nullptr);
    EXPECT_EQ(*plugin().UtilityBase, nullptr);
}

TEST_F(LoadedPluginTest, DetectionSequenceOfADriver) {
    PluginRecord* record = create({});
    command(record, CMD_CHECK_EXIST);
    // The answer to the probe is its bitwise complement: 0x5A is 01011010, inverted 10100101,
    // which is 0xA5.
    data(record, 0x5A);
    EXPECT_EQ(read(record), 0xA5);
    command(record, CMD_GET_IC_VER);
    EXPECT_EQ(read(record), CH376_IC_VERSION);
    command(record, CMD_SET_USB_MODE);
    data(record, USB_MODE_USB);
    // Drivers poll until the mode is confirmed; the answer stays the same.
    for (int poll = 0; poll < 3; ++poll) {
        EXPECT_EQ(read(record), CMD_RET_SUCCESS);
    }
    EXPECT_EQ(read(record, CH376_COMMAND_PORT), PORT_STATUS_IDLE);
}

struct ModeCase {
    uint8_t mode;
    uint8_t answer;
};
// Used by the test framework in failure messages. The casts to int matter because a uint8_t
// streams as a character, so mode 5 would print as a control code.
void PrintTo(const ModeCase& c, std::ostream* out) {
    *out << "mode " << int(c.mode) << " answers " << int(c.answer);
}

class LoadedModeTest : public LoadedPluginTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(LoadedModeTest, SetUsbModeAnswersWhetherTheBoardHasTheDrive) {
    PluginRecord* record = create({});
    command(record, CMD_SET_USB_MODE);
    data(record, GetParam().mode);
    EXPECT_EQ(read(record), GetParam().answer);
}

// The name generator must give each case a distinct name made of letters, digits and underscores;
// mode 5 becomes Mode5.
INSTANTIATE_TEST_SUITE_P(Modes, LoadedModeTest,
                         ::testing::Values(ModeCase{USB_MODE_SDCARD, CMD_RET_SUCCESS},
                                           ModeCase{USB_MODE_USB, CMD_RET_SUCCESS},
                                           ModeCase{5, CMD_RET_ABORT}, ModeCase{0, CMD_RET_ABORT}),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

// Port numbers whose low 16 bits name a board port, and values whose low 8
// bits are the byte: the rest is not decoded.
TEST_F(LoadedPluginTest, OnlyTheLow16PortBitsAndLow8ValueBitsCount) {
    PluginRecord* record = create({});
    plugin().WriteIO(record, 0xABCD0000u | CH376_COMMAND_PORT, 0x1200u | CMD_CHECK_EXIST);
    // With the upper bits dropped this is the byte 0x5A written to the data port, so the read
    // below gives 0xA5.
    plugin().WriteIO(record, 0x00010000u | CH376_DATA_PORT, 0xFF5Au);
    uint8_t value = UNTOUCHED;
    plugin().ReadIO(record, 0xFFFF0000u | CH376_DATA_PORT, &value);
    EXPECT_EQ(value, 0xA5);
    // At this point value still holds 0xA5 from the read before, so the idle status can only come
    // from a fresh answer.
    plugin().ReadIO(record, 0x80000000u | CH376_COMMAND_PORT, &value);
    EXPECT_EQ(value, PORT_STATUS_IDLE);
}

class LoadedForeignPortTest : public LoadedPluginTest,
                              public ::testing::WithParamInterface<uint32_t> {};

TEST_P(LoadedForeignPortTest, IsNotAnsweredAndChangesNothing) {
    PluginRecord* record = create({});
    // A command is left in progress with its answer ready, so a stray write would show: taken as a
    // command it would replace this one, taken as data, 0x55 would change the answer from 0xF0 to
    // 0xAA.
    command(record, CMD_CHECK_EXIST);
    data(record, 0x0F);
    ch376 before;
    // A byte copy, because memcmp below also compares any padding, which a plain assignment need
    // not carry over.
    std::memcpy(&before, record->controller, sizeof before);
    uint32_t port = GetParam();
    plugin().WriteIO(record, port, CMD_GET_IC_VER);
    plugin().WriteIO(record, port, 0x55);
    uint8_t value = UNTOUCHED;
    plugin().ReadIO(record, port, &value);
    // The caller's byte must stay as it was, not be set to zero or to some default.
    EXPECT_EQ(value, UNTOUCHED);
    EXPECT_EQ(std::memcmp(&before, record->controller, sizeof before), 0);
    // Still CMD_CHECK_EXIST with the first probe.
    EXPECT_EQ(read(record), 0xF0);
}

// All these ports fit in 16 bits, so the ignored upper half plays no part, and the list includes
// both ends of that range, 0 and 0xFFFF.
INSTANTIATE_TEST_SUITE_P(Neighbours, LoadedForeignPortTest,
                         ::testing::Values(0xFE7Fu, 0xFE82u, 0xFE00u, 0xFF80u, 0x7E80u, 0xFE90u,
                                           0x00FEu, 0x0080u, 0x0081u, 0u, 0xFFFFu),
                         [](const auto& info) { return hex_name(info.param, 4); });

TEST_F(LoadedPluginTest, ResetForgetsTheModeAndTheCommand) {
    PluginRecord* record = create({});
    command(record, CMD_SET_USB_MODE);
    data(record, USB_MODE_SDCARD);
    // The mode must be confirmed before the reset, otherwise the abort at the end would prove
    // nothing.
    ASSERT_EQ(read(record), CMD_RET_SUCCESS);
    // A name streamed in lands at the start of the buffer, which a reset keeps.
    command(record, CMD_SET_FILE_NAME);
    data(record, 'V');
    // The zero byte ends the name, so the buffer starts with 'V' and a NUL.
    data(record, 0);
    plugin().Reset(record);
    // No command: the data port shows the first buffer byte.
    EXPECT_EQ(read(record), 'V');
    // Reading a second time shows that without a command the data port does not advance through
    // the buffer.
    EXPECT_EQ(read(record), 'V');
    EXPECT_EQ(read(record, CH376_COMMAND_PORT), PORT_STATUS_IDLE);
    command(record, CMD_GET_STATUS);
    EXPECT_EQ(read(record), 0);
    command(record, CMD_SET_USB_MODE);
    // No mode byte follows the command, so the answer tells about the mode in force. Success here
    // would mean the mode survived the reset.
    EXPECT_EQ(read(record), CMD_RET_ABORT);
}

struct ActivationCase {
    uint32_t flag;
    bool resets;
};
void PrintTo(const ActivationCase& c, std::ostream* out) {
    *out << "flag " << c.flag << (c.resets ? " resets" : " keeps");
}

class LoadedActivationTest : public LoadedPluginTest,
                             public ::testing::WithParamInterface<ActivationCase> {};

// Sets a valid mode, activates, then repeats the mode command without its byte: abort means the
// mode was lost to a reset, success that it was kept. The flag must also come back whole, upper
// bits included.
TEST_P(LoadedActivationTest, ResetsOnlyWhenTheLowByteIsSet) {
    PluginRecord* record = create({});
    command(record, CMD_SET_USB_MODE);
    data(record, USB_MODE_USB);
    EXPECT_EQ(plugin().ActivatePlugin(record, GetParam().flag), GetParam().flag);
    command(record, CMD_SET_USB_MODE);
    EXPECT_EQ(read(record), GetParam().resets ? CMD_RET_ABORT : CMD_RET_SUCCESS);
}

// 0x100 and 0x101 separate a test of the low byte from a test of the whole value: 0x100 has the
// low byte 0 and keeps the mode, 0x101 has the low byte 1 and resets.
INSTANTIATE_TEST_SUITE_P(Flags, LoadedActivationTest,
                         ::testing::Values(ActivationCase{0, false}, ActivationCase{1, true},
                                           ActivationCase{0xFF, true}, ActivationCase{0x100, false},
                                           ActivationCase{0x101, true}),
                         [](const auto& info) { return hex_name(info.param.flag, 3); });

TEST_F(LoadedPluginTest, IdleEntryPointsTouchNothing) {
    PluginRecord* record = create({"USBDRIVEPATH=/idle"});
    // Leaves a probe half way, so the final read can show that the command and its answer outlived
    // the idle calls: 0x3C inverted is 0xC3.
    command(record, CMD_CHECK_EXIST);
    data(record, 0x3C);
    PluginRecord record_before = *record;
    ch376 chip_before;
    std::memcpy(&chip_before, record->controller, sizeof chip_before);
    for (size_t i = 0; i < std::size(plugin().idle); ++i) {
        // The name table runs parallel to the idle array, so both must keep the same order or the
        // trace names the wrong entry point.
        SCOPED_TRACE(PLUGIN_IDLE_ENTRY_POINTS[i]);
        plugin().idle[i]();
        // Compared after each call and not once at the end, so that a failure points to the entry
        // point that caused it.
        EXPECT_EQ(std::memcmp(&record_before, record, sizeof record_before), 0);
        EXPECT_EQ(std::memcmp(&chip_before, record->controller, sizeof chip_before), 0);
    }
    EXPECT_EQ(read(record), 0xC3);
}

// A host that passes back no record, or no byte to fill, gets nothing done.
TEST_F(LoadedPluginTest, NullRecordOrByteIsIgnored) {
    uint8_t value = UNTOUCHED;
    for (uint32_t port : {CH376_DATA_PORT, CH376_COMMAND_PORT}) {
        plugin().WriteIO(nullptr, port, CMD_GET_IC_VER);
        plugin().ReadIO(nullptr, port, &value);
        EXPECT_EQ(value, UNTOUCHED) << "port " << port;
    }
    plugin().Reset(nullptr);
    // The flag is returned even without a record, although there is nothing to reset.
    EXPECT_EQ(plugin().ActivatePlugin(nullptr, 1), 1u);
    // The pool is a real one, so the missing record alone must produce the null result.
    void* pool = host_pool_create();
    EXPECT_EQ(plugin().GetPrefsPlugin(nullptr, pool), nullptr);
    host_pool_delete(pool);
    plugin().DeletePlugin(nullptr);
    PluginRecord* record = create({});
    plugin().ReadIO(record, CH376_DATA_PORT, nullptr);
    plugin().ReadIO(record, CH376_COMMAND_PORT, nullptr);
    // After the ignored reads the instance must still answer an ordinary command.
    command(record, CMD_GET_IC_VER);
    EXPECT_EQ(read(record), CH376_IC_VERSION);
}

TEST_F(LoadedPluginTest, SavedSettingsAreTheTwoPathsInTheHostsPool) {
    PluginRecord* record = create({"SDCARDDRIVEPATH=/media/card", "USBDRIVEPATH=/media/stick"});
    void* pool = host_pool_create();
    char** saved = plugin().GetPrefsPlugin(record, pool);
    ASSERT_NE(saved, nullptr);
    // Room for two string pointers and the null that ends the list.
    EXPECT_EQ(host_pool_block_size(pool, saved), 3 * sizeof(char*));
    // These two checks stop the test before a null string reaches the comparisons and strlen
    // below.
    ASSERT_NE(saved[0], nullptr);
    ASSERT_NE(saved[1], nullptr);
    EXPECT_STREQ(saved[0], "SDCARDDRIVEPATH=/media/card");
    EXPECT_STREQ(saved[1], "USBDRIVEPATH=/media/stick");
    EXPECT_EQ(saved[2], nullptr);
    // Each string fills its block exactly: the text and one NUL.
    EXPECT_EQ(host_pool_block_size(pool, saved[0]), std::strlen(saved[0]) + 1);
    EXPECT_EQ(host_pool_block_size(pool, saved[1]), std::strlen(saved[1]) + 1);
    // The array and the two strings, with no scratch blocks left behind in the host's pool.
    EXPECT_EQ(host_pool_block_count(pool), 3u);
    host_pool_delete(pool);
}

// How many pool blocks there are before the pool gives out: the array, then
// the SD string, then the USB string. A list short of a drive would be saved
// as that drive's default, so anything short of all three saves nothing.
class LoadedPrefsPoolTest : public LoadedPluginTest, public ::testing::WithParamInterface<long> {};

TEST_P(LoadedPrefsPoolTest, AnExhaustedPoolSavesNothing) {
    PluginRecord* record = create({});
    void* pool = host_pool_create();
    // With 0 blocks the array itself cannot be had, with 1 the SD string fails, and with 2 the USB
    // string fails after both others have succeeded.
    host_pool_fail_after(pool, GetParam());
    EXPECT_EQ(plugin().GetPrefsPlugin(record, pool), nullptr);
    host_pool_delete(pool);
}

// Three is left out because it is enough for the whole list. The L suffix matches the long
// parameter type.
INSTANTIATE_TEST_SUITE_P(BlocksAvailable, LoadedPrefsPoolTest, ::testing::Values(0L, 1L, 2L),
                         [](const auto& info) { return std::to_string(info.param) + "Blocks"; });

TEST_F(LoadedPluginTest, DeletePluginLeavesTheSettingsViewToTheHost) {
    long before = host_live_view_count();
    // Created directly and not through create_raw, which would remember the record and make
    // TearDown delete it a second time.
    PluginRecord* record = plugin().CreatePlugin(nullptr, &mutex_);
    ASSERT_NE(record, nullptr);
    // The view has to be fetched now, since the record may not be read after DeletePlugin.
    BView* view = record->settingsView;
    long with_view = host_live_view_count();
    EXPECT_GT(with_view, before);
    plugin().DeletePlugin(record);
    EXPECT_EQ(host_live_view_count(), with_view);
    EXPECT_STREQ(host_view_name(view), "vantrel settings");
    delete view;
    EXPECT_EQ(host_live_view_count(), before);
}

TEST_F(LoadedPluginTest, InstancesShareTheTextsAndAskForTheCatalogOnce) {
    PluginRecord* first = create({});
    PluginRecord* second = create({});
    EXPECT_NE(first, second);
    EXPECT_NE(first->controller, second->controller);
    EXPECT_NE(first->settingsView, second->settingsView);
    // Without a catalog the texts are the built-in ones, the same pointers.
    EXPECT_EQ(first->name, second->name);
    EXPECT_EQ(first->plugLabel, second->plugLabel);
    EXPECT_EQ(first->settingsLabel, second->settingsLabel);
    // The count covers the whole process, and so does the loaded plugin, so it stays at 1 however
    // many instances earlier tests have created.
    EXPECT_EQ(host_catalog_request_count(), 1u);
}

} // namespace
