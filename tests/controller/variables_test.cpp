// The chip's variables (the DATASHEET chip mode's CMD_READ_VAR8,
// CMD_WRITE_VAR8, CMD_READ_VAR32 and CMD_WRITE_VAR32): their numbers, their
// bytes, and bytes of their own that leave the buffer, and the name stored in
// it, alone.
#include "controller/ch376_internal.h"
#include "tests/support/bus.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>

namespace {

namespace fs = std::filesystem;

// A chip in a given mode with a drive holding README.TXT.
class ModeChip {
  public:
    ModeChip(const TempDir& drive, ch376_chip_mode mode)
        : chip_(ch376_create(nullptr)), bus_(chip_) {
        ch376_set_usb_drive_path(chip_, drive.str().c_str());
        ch376_set_chip_mode(chip_, mode);
    }
    ~ModeChip() { ch376_destroy(chip_); }
    ModeChip(const ModeChip&) = delete;
    ModeChip& operator=(const ModeChip&) = delete;
    ch376* chip() { return chip_; }
    Bus& bus() { return bus_; }

  private:
    ch376* chip_;
    Bus bus_;
};

// The same chip in each mode, side by side.
class VariablesTest : public ::testing::Test {
  protected:
    VariablesTest() { drive_.write("README.TXT", "read me\n"); }
    TempDir drive_;
    ModeChip board_{drive_, ch376_chip_mode::board};
    ModeChip datasheet_{drive_, ch376_chip_mode::datasheet};
};

// CMD_GET_FILE_SIZE's code with any other variable number: refused in the
// BOARD mode, CMD_READ_VAR32 of that variable in the DATASHEET mode (which
// posts nothing).
TEST_F(VariablesTest, TheFileSizeCodeReadsOtherVariablesOnlyInTheDatasheetMode) {
    static_assert(CMD_READ_VAR32 == CMD_GET_FILE_SIZE, "one code, two names");
    for (ModeChip* f : {&board_, &datasheet_}) {
        ch376_post(f->chip(), USB_INT_SUCCESS);
        f->bus().cmd(CMD_READ_VAR32);
        f->bus().data(VAR_DSK_START_LBA);
    }
    EXPECT_EQ(board_.chip()->int_status, CMD_RET_ABORT);
    EXPECT_EQ(datasheet_.chip()->int_status, USB_INT_SUCCESS);
    EXPECT_EQ(datasheet_.chip()->variable_length, 4);
}

// Variable numbers near the end of the chip's variable space wrap within it,
// whatever the program sends.
TEST_F(VariablesTest, VariablesAtTheEndOfTheSpaceWrapToItsStart) {
    Bus& bus = datasheet_.bus();
    bus.write_var32(0xFE, 0xA1B2C3D4);
    EXPECT_EQ(bus.read_var32(0xFE), 0xA1B2C3D4u);
    EXPECT_EQ(bus.read_var8(0xFF), 0xC3);
    EXPECT_EQ(bus.read_var8(0x00), 0xB2);
    EXPECT_EQ(bus.read_var8(0x01), 0xA1);
}

// Extra parameter bytes of a variable write change nothing; a variable read
// hands out its bytes once.
TEST_F(VariablesTest, VariableCommandsTakeTheirParametersOnce) {
    Bus& bus = datasheet_.bus();
    bus.cmd(CMD_WRITE_VAR8);
    bus.data({VAR_SYS_BASE_INFO, 0x11, 0x22, VAR_FILE_BIT_FLAG, 0x33});
    EXPECT_EQ(bus.read_var8(VAR_SYS_BASE_INFO), 0x11);
    EXPECT_EQ(bus.read_var8(VAR_FILE_BIT_FLAG), 0x00);
    bus.cmd(CMD_READ_VAR8);
    bus.data(VAR_SYS_BASE_INFO);
    EXPECT_EQ(bus.read(), 0x11);
    EXPECT_EQ(bus.read(), 0x00); // the result is gone
}

// A mounted DATASHEET chip on a drive with README.TXT, for the variable
// commands between a name and the command that takes it.
class DatasheetVariablesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        drive_.write("README.TXT", "read me\n");
        drive_.mkdir("DOCS");
        ASSERT_EQ(chip_.bus().mount(USB_MODE_USB), USB_INT_SUCCESS);
    }
    TempDir drive_;
    ModeChip chip_{drive_, ch376_chip_mode::datasheet};
    Bus& bus_ = chip_.bus();
};

// --- variable commands between a name and its command ------------------------------

struct VariableCommand {
    const char* label;
    std::function<void(Bus&)> send;
};

const VariableCommand VARIABLE_COMMANDS[] = {
    {"read var8", [](Bus& bus) { bus.read_var8(VAR_DISK_STATUS); }},
    {"write var8", [](Bus& bus) { bus.write_var8(VAR_RETRY_TIMES, 0x64); }},
    {"read var32", [](Bus& bus) { bus.read_var32(VAR_FILE_SIZE); }},
    {"write var32", [](Bus& bus) { bus.write_var32(VAR_CURRENT_CLUST, 0x64646464); }},
};

// A command that takes the stored name, and what it must have done with it.
struct NameCommand {
    const char* label;
    const char* name;
    uint8_t code;
    uint8_t status;
    std::function<bool(const TempDir&)> done;
};

const NameCommand NAME_COMMANDS[] = {
    {"open", "/README.TXT", CMD_FILE_OPEN, USB_INT_SUCCESS, [](const TempDir&) { return true; }},
    {"create", "/NEW.TXT", CMD_FILE_CREATE, USB_INT_SUCCESS,
     [](const TempDir& drive) { return fs::exists(drive / "NEW.TXT"); }},
    {"erase", "README.TXT", CMD_FILE_ERASE, USB_INT_SUCCESS,
     [](const TempDir& drive) { return !fs::exists(drive / "README.TXT"); }},
    {"directory create", "/NEWDIR", CMD_DIR_CREATE, USB_INT_SUCCESS,
     [](const TempDir& drive) { return fs::is_directory(drive / "NEWDIR"); }},
};

class VariableBeforeName
    : public DatasheetVariablesTest,
      public ::testing::WithParamInterface<std::tuple<VariableCommand, NameCommand>> {};

TEST_P(VariableBeforeName, LeavesTheNameAsItWasSent) {
    const auto& [variable, command] = GetParam();
    bus_.set_name(command.name);
    variable.send(bus_);
    EXPECT_EQ(bus_.run(command.code), command.status);
    EXPECT_TRUE(command.done(drive_));
}

INSTANTIATE_TEST_SUITE_P(Commands, VariableBeforeName,
                         ::testing::Combine(::testing::ValuesIn(VARIABLE_COMMANDS),
                                            ::testing::ValuesIn(NAME_COMMANDS)),
                         [](const auto& info) {
                             return words_name(std::get<0>(info.param).label) + "_" +
                                    words_name(std::get<1>(info.param).label);
                         });

// A variable read between the fetches of a listing entry leaves the entry's
// remaining bytes waiting, as the chip's buffer is not the variables'.
TEST_F(DatasheetVariablesTest, AVariableReadLeavesABufferedEntryWaiting) {
    bus_.set_name("*");
    ASSERT_EQ(bus_.run(CMD_FILE_OPEN), USB_INT_DISK_READ);
    EXPECT_EQ(bus_.read_var8(VAR_DISK_STATUS), DEF_DISK_READY);
    bus_.cmd(CMD_RD_USB_DATA0);
    EXPECT_EQ(bus_.read(), FAT_ENTRY_SIZE);
}

} // namespace
