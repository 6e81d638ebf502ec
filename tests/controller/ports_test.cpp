// The chip's registers and port protocol through the four port operations:
// the command table, the posted statuses and the command-port byte, the simple
// commands, the three ways the data port hands out buffered bytes, reset, the
// drive paths and the handle release they share.
#include "controller/ch376_internal.h"
#include "tests/support/bus.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The commands the board emulates, by the datasheet's numbers and names: the
// one place that holds the codes header to the datasheet. A command added to
// the header gets its row here. Those of the second part are accepted only in
// the DATASHEET chip mode.
struct DatasheetCommand {
    uint8_t code;
    const char* name;
};

constexpr DatasheetCommand DATASHEET_COMMANDS[] = {
    {0x01, "CMD_GET_IC_VER"},    {0x06, "CMD_CHECK_EXIST"},   {0x0C, "CMD_GET_FILE_SIZE"},
    {0x15, "CMD_SET_USB_MODE"},  {0x22, "CMD_GET_STATUS"},    {0x27, "CMD_RD_USB_DATA0"},
    {0x2D, "CMD_WR_REQ_DATA"},   {0x2E, "CMD_WR_OFS_DATA"},   {0x2F, "CMD_SET_FILE_NAME"},
    {0x31, "CMD_DISK_MOUNT"},    {0x32, "CMD_FILE_OPEN"},     {0x33, "CMD_FILE_ENUM_GO"},
    {0x34, "CMD_FILE_CREATE"},   {0x35, "CMD_FILE_ERASE"},    {0x36, "CMD_FILE_CLOSE"},
    {0x37, "CMD_DIR_INFO_READ"}, {0x38, "CMD_DIR_INFO_SAVE"}, {0x39, "CMD_BYTE_LOCATE"},
    {0x3A, "CMD_BYTE_READ"},     {0x3B, "CMD_BYTE_RD_GO"},    {0x3C, "CMD_BYTE_WRITE"},
    {0x3D, "CMD_BYTE_WR_GO"},    {0x3E, "CMD_DISK_CAPACITY"}, {0x3F, "CMD_DISK_QUERY"},
    {0x40, "CMD_DIR_CREATE"},
};

constexpr DatasheetCommand DATASHEET_MODE_COMMANDS[] = {
    {0x05, "CMD_RESET_ALL"},   {0x0A, "CMD_READ_VAR8"},    {0x0B, "CMD_WRITE_VAR8"},
    {0x0D, "CMD_WRITE_VAR32"}, {0x30, "CMD_DISK_CONNECT"},
};
// The datasheet gives CMD_READ_VAR32 the code of CMD_GET_FILE_SIZE.
constexpr DatasheetCommand READ_VAR32 = {0x0C, "CMD_READ_VAR32"};

// The chip's variables by the numbers of the chip maker's CH376INC.H, and the
// values of VAR_DISK_STATUS.
constexpr DatasheetCommand CHIP_VARIABLES[] = {
    {0x20, "VAR_SYS_BASE_INFO"},  {0x25, "VAR_RETRY_TIMES"},   {0x26, "VAR_FILE_BIT_FLAG"},
    {0x2B, "VAR_DISK_STATUS"},    {0x30, "VAR_SD_BUS_WIDTH"},  {0x44, "VAR_DISK_ROOT"},
    {0x48, "VAR_DSK_TOTAL_CLUS"}, {0x4C, "VAR_DSK_START_LBA"}, {0x50, "VAR_DSK_DAT_START"},
    {0x54, "VAR_LBA_BUFFER"},     {0x58, "VAR_LBA_CURRENT"},   {0x5C, "VAR_FAT_DIR_LBA"},
    {0x60, "VAR_START_CLUSTER"},  {0x64, "VAR_CURRENT_CLUST"}, {0x68, "VAR_FILE_SIZE"},
    {0x6C, "VAR_CURRENT_OFFSET"},
};
constexpr DatasheetCommand DISK_STATUSES[] = {
    {0x01, "DEF_DISK_DISCONN"},   {0x02, "DEF_DISK_CONNECT"},  {0x10, "DEF_DISK_READY"},
    {0x12, "DEF_DISK_OPEN_ROOT"}, {0x13, "DEF_DISK_OPEN_DIR"}, {0x14, "DEF_DISK_OPEN_FILE"},
};

// The statuses the chip posts, by the datasheet's numbers and names, with the
// command-port byte each leaves in the BOARD chip mode (in the DATASHEET mode
// every one leaves 0x00, the interrupt line low): the one place that holds
// them to the datasheet.
struct StatusCode {
    uint8_t code;
    const char* name;
    uint8_t port_status;
};

constexpr StatusCode POSTED_STATUSES[] = {
    {0x14, "USB_INT_SUCCESS", 0x7F},    {0x15, "USB_INT_CONNECT", 0x00},
    {0x16, "USB_INT_DISCONNECT", 0x00}, {0x1D, "USB_INT_DISK_READ", 0x7F},
    {0x1E, "USB_INT_DISK_WRITE", 0x7F}, {0x1F, "USB_INT_DISK_ERR", 0x00},
    {0x41, "ERR_OPEN_DIR", 0x7F},       {0x42, "ERR_MISS_FILE", 0x00},
    {0x43, "ERR_FOUND_NAME", 0x00},     {0x51, "CMD_RET_SUCCESS", 0x00},
    {0x5F, "CMD_RET_ABORT", 0x00},
};

// The table's rows that the BOARD mode accepts (the mode the tests below run
// in), classified as the tests need them.
std::vector<uint8_t> commands_where(bool (*keep)(const ch376_command_info&)) {
    std::vector<uint8_t> codes;
    for (size_t row = 0; row < ch376_command_count(); ++row) {
        const ch376_command_info& info = ch376_command_at(row);
        if ((info.modes & ch376_mode_bit(ch376_chip_mode::board)) != 0 && keep(info)) {
            codes.push_back(ch376_command_at(row).code);
        }
    }
    return codes;
}

// Commands whose command-port write only selects them or prepares the buffer
// index: writing them runs nothing and posts nothing.
std::vector<uint8_t> non_running_commands() {
    return commands_where(
        [](const ch376_command_info& row) { return row.on_command != ch376_on_command::run; });
}

// Of those, the ones whose data-port read answers buffer byte 0.
std::vector<uint8_t> buffer_start_commands() {
    return commands_where([](const ch376_command_info& row) {
        return row.on_command != ch376_on_command::run && row.read == ch376_on_read::buffer_start;
    });
}

// Codes the datasheet never assigns to a command.
constexpr uint8_t UNRECOGNISED_SAMPLES[] = {0x00, 0x60, 0x6A, 0x7F, 0x80, 0xA5, 0xFF};

bool is_accepted(uint8_t code) {
    for (const DatasheetCommand& command : DATASHEET_COMMANDS) {
        if (command.code == code) {
            return true;
        }
    }
    return false;
}

// A byte pattern that is never 0x00 or 0xFF, so it cannot be mistaken for the
// answers of an empty buffer or a read past the end.
uint8_t pattern_byte(size_t index) {
    return static_cast<uint8_t>(index % 200 + 1);
}

// The state a chip starts in and a reset returns it to: no command, no status,
// no mode, an empty buffer window and no drive mounted or file open.
void expect_idle(const ch376* chip) {
    EXPECT_EQ(chip->command, 0);
    EXPECT_EQ(chip->int_status, 0);
    EXPECT_EQ(chip->port_status, PORT_STATUS_IDLE);
    EXPECT_EQ(chip->usb_mode, 0);
    EXPECT_EQ(chip->data_length, 0);
    EXPECT_EQ(chip->data_index, 0);
    EXPECT_EQ(chip->remaining, 0);
    EXPECT_EQ(chip->root_lock, nullptr);
    EXPECT_EQ(chip->current_lock, nullptr);
    EXPECT_EQ(chip->open_file, nullptr);
}

class PortsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        chip_ = ch376_create(nullptr);
        ASSERT_NE(chip_, nullptr);
        bus_ = Bus(chip_);
        sdcard_ = tmp_.mkdir("SDCARD").string();
        usb_ = tmp_.mkdir("USB").string();
        tmp_.write("SDCARD/SD.TXT", "sd card");
        tmp_.write("USB/USB.TXT", "usb drive");
        ch376_set_sdcard_drive_path(chip_, sdcard_.c_str());
        ch376_set_usb_drive_path(chip_, usb_.c_str());
    }
    void TearDown() override { ch376_destroy(chip_); }

    void fill_buffer() {
        for (size_t i = 0; i < CH376_BUFFER_SIZE; ++i) {
            chip_->buffer[i] = pattern_byte(i);
        }
    }

    TempDir tmp_;
    std::string sdcard_;
    std::string usb_;
    ch376* chip_ = nullptr;
    Bus bus_{nullptr};
};

// --- Lifecycle --------------------------------------------------------------------

TEST(PortsLifecycleTest, CreationStartsIdleWithTheDefaultPaths) {
    ch376* chip = ch376_create(nullptr);
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(static_cast<void*>(chip), static_cast<void*>(&chip->context));
    expect_idle(chip);
    EXPECT_EQ(chip->enumeration, nullptr);
    EXPECT_STREQ(ch376_get_sdcard_drive_path(chip), "ch376_sdcard_drive/");
    EXPECT_STREQ(ch376_get_usb_drive_path(chip), "ch376_usb_drive/");
    // Nothing selected yet: the data port answers buffer byte 0.
    EXPECT_EQ(ch376_read_data_port(chip), chip->buffer[0]);
    EXPECT_EQ(ch376_read_command_port(chip), PORT_STATUS_IDLE);
    ch376_destroy(chip);
    ch376_destroy(nullptr);
}

TEST_F(PortsTest, ResetForgetsModeCommandAndStatusesButKeepsTheRest) {
    ASSERT_EQ(bus_.mount(USB_MODE_USB), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.open("USB.TXT"), USB_INT_SUCCESS);
    bus_.cmd(CMD_CHECK_EXIST);
    bus_.data(0x5A);
    fill_buffer();
    chip_->read_phase = 2;
    chip_->data_length = 7;
    chip_->data_index = 3;
    ch376_post(chip_, USB_INT_SUCCESS);

    ch376_reset(chip_);
    expect_idle(chip_);
    EXPECT_EQ(chip_->read_phase, 2);
    EXPECT_EQ(chip_->check_value, 0xA5);
    EXPECT_EQ(ch376_get_usb_drive_path(chip_), std::string(usb_));
    for (size_t i = 0; i < CH376_BUFFER_SIZE; ++i) {
        ASSERT_EQ(chip_->buffer[i], pattern_byte(i)) << i;
    }
    EXPECT_EQ(bus_.read(), pattern_byte(0));

    // Without a mode there is no drive to mount, until one is selected again.
    EXPECT_EQ(bus_.run(CMD_DISK_MOUNT), USB_INT_DISK_ERR);
    EXPECT_EQ(bus_.port(), PORT_STATUS_IDLE);
    EXPECT_EQ(bus_.mount(USB_MODE_USB), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.port(), PORT_STATUS_IDLE); // the GET_STATUS write cleared it
}

// --- The command table --------------------------------------------------------------

// The chip takes each of the datasheet's commands under its datasheet name,
// and no other (every other code is refused, below).
TEST_F(PortsTest, ExactlyTheDatasheetCommandsAreAccepted) {
    ASSERT_EQ(std::size(DATASHEET_COMMANDS), CH376_COMMAND_COUNT)
        << "a command of the codes header has no datasheet row here";
    for (const DatasheetCommand& command : DATASHEET_COMMANDS) {
        EXPECT_STREQ(ch376_command_name(command.code), command.name)
            << std::hex << int(command.code);
        // Written after another command, it becomes the current one.
        bus_.cmd(command.code == CMD_GET_STATUS ? CMD_GET_IC_VER : CMD_GET_STATUS);
        bus_.cmd(command.code);
        EXPECT_EQ(chip_->command, command.code) << command.name;
    }
}

// The DATASHEET mode's further commands, the chip's variables and its disk
// states under the datasheet's names and numbers.
TEST(PortsCodesTest, TheDatasheetModesCodesHaveTheirDatasheetNumbers) {
    ASSERT_EQ(std::size(DATASHEET_MODE_COMMANDS), CH376_DATASHEET_COMMAND_COUNT);
    for (const DatasheetCommand& command : DATASHEET_MODE_COMMANDS) {
        EXPECT_STREQ(ch376_datasheet_command_name(command.code), command.name);
        EXPECT_EQ(ch376_command_name(command.code), nullptr) << command.name;
        EXPECT_EQ(ch376_not_emulated_name(command.code), nullptr) << command.name;
    }
    EXPECT_EQ(CMD_READ_VAR32, READ_VAR32.code);
    ASSERT_EQ(std::size(CHIP_VARIABLES), std::size(CH376_VARIABLES));
    for (const DatasheetCommand& variable : CHIP_VARIABLES) {
        EXPECT_STREQ(ch376_variable_name(variable.code), variable.name);
    }
    ASSERT_EQ(std::size(DISK_STATUSES), std::size(CH376_DISK_STATUSES));
    for (size_t i = 0; i < std::size(DISK_STATUSES); ++i) {
        EXPECT_EQ(CH376_DISK_STATUSES[i].code, DISK_STATUSES[i].code);
        EXPECT_STREQ(CH376_DISK_STATUSES[i].name, DISK_STATUSES[i].name);
    }
}

TEST_F(PortsTest, UnrecognisedCodesAbortAndKeepThePreviousCommand) {
    for (int code = 0; code <= 0xFF; ++code) {
        if (is_accepted(static_cast<uint8_t>(code))) {
            continue;
        }
        bus_.cmd(CMD_GET_IC_VER);
        ch376_post(chip_, USB_INT_SUCCESS);
        bus_.cmd(static_cast<uint8_t>(code));
        EXPECT_EQ(chip_->int_status, CMD_RET_ABORT) << std::hex << code;
        EXPECT_EQ(bus_.port(), PORT_STATUS_IDLE) << std::hex << code;
        EXPECT_EQ(chip_->command, CMD_GET_IC_VER) << std::hex << code;
        EXPECT_EQ(bus_.read(), CH376_IC_VERSION) << std::hex << code;
    }
}

TEST_F(PortsTest, DataWritesAfterAnUnrecognisedCodeGoToThePreviousCommand) {
    bus_.cmd(CMD_CHECK_EXIST);
    bus_.cmd(CH376_UNASSIGNED_COMMAND); // latched as its complement first, then refused
    EXPECT_EQ(bus_.read(), static_cast<uint8_t>(~CH376_UNASSIGNED_COMMAND));
    bus_.data(0x12);
    EXPECT_EQ(bus_.read(), 0xED);
    EXPECT_EQ(chip_->int_status, CMD_RET_ABORT);
}

TEST_F(PortsTest, EachStatusComesWithItsCommandPortByte) {
    ASSERT_EQ(std::size(POSTED_STATUSES), std::size(CH376_STATUSES))
        << "a status of the codes header has no datasheet row here";
    for (const StatusCode& status : POSTED_STATUSES) {
        EXPECT_STREQ(ch376_status_name(status.code), status.name);
        ch376_post(chip_, status.code);
        EXPECT_EQ(bus_.port(), status.port_status) << status.name;
        EXPECT_EQ(bus_.port(), status.port_status) << status.name; // reading changes nothing
        EXPECT_EQ(bus_.status(), status.code) << status.name;
    }
    ch376_set_chip_mode(chip_, ch376_chip_mode::datasheet);
    for (const StatusCode& status : POSTED_STATUSES) {
        ch376_post(chip_, status.code);
        EXPECT_EQ(bus_.port(), 0x00) << status.name;
        EXPECT_EQ(bus_.status(), status.code) << status.name;
        EXPECT_EQ(bus_.port(), 0x80) << status.name;
    }
    EXPECT_EQ(ch376_status_name(0x00), nullptr);
    EXPECT_EQ(ch376_status_name(CMD_GET_STATUS), nullptr);
}

TEST_F(PortsTest, EveryCommandWriteClearsTheCommandPortByte) {
    std::vector<uint8_t> codes = non_running_commands();
    codes.insert(codes.end(), std::begin(UNRECOGNISED_SAMPLES), std::end(UNRECOGNISED_SAMPLES));
    // The codes of the real chip that the board does not emulate are refused
    // like unassigned ones.
    for (const ch376_code_name& refused : CH376_NOT_EMULATED) {
        codes.push_back(refused.code);
    }
    for (uint8_t code : codes) {
        ch376_post(chip_, USB_INT_SUCCESS);
        ASSERT_EQ(bus_.port(), PORT_STATUS_READY);
        bus_.cmd(code);
        EXPECT_EQ(bus_.port(), PORT_STATUS_IDLE) << std::hex << int(code);
        EXPECT_EQ(bus_.port(), PORT_STATUS_IDLE) << std::hex << int(code);
    }
}

TEST_F(PortsTest, GetStatusReadsTheSameStatusAgainAndAgain) {
    ch376_post(chip_, ERR_MISS_FILE);
    for (int round = 0; round < 3; ++round) {
        bus_.cmd(CMD_GET_STATUS);
        for (int read = 0; read < 4; ++read) {
            EXPECT_EQ(bus_.read(), ERR_MISS_FILE);
        }
    }
    EXPECT_EQ(chip_->int_status, ERR_MISS_FILE);
}

// --- The simple commands ----------------------------------------------------------

TEST_F(PortsTest, IcVersionAnswersEveryRead) {
    bus_.cmd(CMD_GET_IC_VER);
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(bus_.read(), 0x43);
    }
    bus_.data(0x99); // no parameters: ignored
    EXPECT_EQ(bus_.read(), 0x43);
}

TEST_F(PortsTest, CheckExistAnswersTheComplement) {
    struct Case {
        uint8_t probe;
        uint8_t answer;
    };
    for (const Case& c : {Case{0x5A, 0xA5}, Case{0x00, 0xFF}, Case{0xFF, 0x00}, Case{0x01, 0xFE},
                          Case{0x80, 0x7F}}) {
        bus_.cmd(CMD_CHECK_EXIST);
        bus_.data(c.probe);
        EXPECT_EQ(bus_.read(), c.answer) << int(c.probe);
        EXPECT_EQ(bus_.read(), c.answer) << int(c.probe);
    }
}

TEST_F(PortsTest, CheckExistLatchesTheNextCommandByteToo) {
    // Twice in a row: the second command byte is the probe.
    bus_.cmd(CMD_CHECK_EXIST);
    bus_.cmd(CMD_CHECK_EXIST);
    EXPECT_EQ(bus_.read(), 0xF9);
    // A following command is latched as well, and then answers for itself...
    bus_.cmd(CMD_GET_IC_VER);
    EXPECT_EQ(bus_.read(), CH376_IC_VERSION);
    // ...so a new CMD_CHECK_EXIST without a probe answers ~CMD_GET_IC_VER.
    bus_.cmd(CMD_CHECK_EXIST);
    EXPECT_EQ(bus_.read(), 0xFE);
}

TEST_F(PortsTest, SetUsbModeAcceptsOnlyTheTwoDrives) {
    struct Case {
        uint8_t mode;
        uint8_t answer;
        uint8_t stored;
    };
    for (const Case& c :
         {Case{3, CMD_RET_SUCCESS, 3}, Case{6, CMD_RET_SUCCESS, 6}, Case{5, CMD_RET_ABORT, 0},
          Case{0, CMD_RET_ABORT, 0}, Case{7, CMD_RET_ABORT, 0}, Case{0xFF, CMD_RET_ABORT, 0}}) {
        ch376_post(chip_, ERR_FOUND_NAME);
        bus_.cmd(CMD_SET_USB_MODE);
        bus_.data(c.mode);
        EXPECT_EQ(bus_.read(), c.answer) << int(c.mode);
        EXPECT_EQ(bus_.read(), c.answer) << int(c.mode); // drivers poll it
        EXPECT_EQ(chip_->usb_mode, c.stored) << int(c.mode);
        EXPECT_EQ(chip_->int_status, ERR_FOUND_NAME) << int(c.mode); // nothing posted
    }
}

TEST_F(PortsTest, SetUsbModeDropsEveryHandle) {
    for (uint8_t mode : {USB_MODE_USB, uint8_t{5}}) {
        ASSERT_EQ(bus_.mount(USB_MODE_USB), USB_INT_SUCCESS);
        ASSERT_EQ(bus_.open("USB.TXT"), USB_INT_SUCCESS);
        ASSERT_NE(chip_->open_file, nullptr);
        chip_->remaining = 100;
        bus_.set_mode(mode);
        EXPECT_EQ(chip_->open_file, nullptr);
        EXPECT_EQ(chip_->root_lock, nullptr);
        EXPECT_EQ(chip_->current_lock, nullptr);
        EXPECT_EQ(chip_->remaining, 0);
        EXPECT_EQ(bus_.open("USB.TXT"), CMD_RET_ABORT) << int(mode);
    }
}

TEST_F(PortsTest, DataWritesToCommandsWithoutParametersChangeNothing) {
    fill_buffer();
    for (uint8_t code : {CMD_GET_IC_VER, CMD_GET_STATUS, CMD_RD_USB_DATA0}) {
        bus_.cmd(code);
        uint8_t buffer[CH376_BUFFER_SIZE];
        memcpy(buffer, chip_->buffer, sizeof buffer);
        uint8_t length = chip_->data_length;
        uint8_t index = chip_->data_index;
        uint8_t status = chip_->int_status;
        bus_.data(0x99);
        EXPECT_EQ(memcmp(buffer, chip_->buffer, sizeof buffer), 0) << std::hex << int(code);
        EXPECT_EQ(chip_->data_length, length);
        EXPECT_EQ(chip_->data_index, index);
        EXPECT_EQ(chip_->int_status, status);
        EXPECT_EQ(chip_->command, code);
    }
}

// --- Buffered bytes on the data port ----------------------------------------------------

TEST_F(PortsTest, OtherCommandsAnswerBufferByteZero) {
    fill_buffer();
    for (uint8_t code : buffer_start_commands()) {
        bus_.cmd(code);
        uint8_t length = chip_->data_length;
        uint8_t index = chip_->data_index;
        for (int read = 0; read < 3; ++read) {
            EXPECT_EQ(bus_.read(), pattern_byte(0)) << std::hex << int(code);
        }
        EXPECT_EQ(chip_->data_length, length);
        EXPECT_EQ(chip_->data_index, index);
    }
}

TEST_F(PortsTest, NothingBufferedReadsZero) {
    for (uint8_t code : {CMD_RD_USB_DATA0, CMD_GET_FILE_SIZE, CMD_WR_REQ_DATA}) {
        bus_.cmd(code);
        for (int read = 0; read < 4; ++read) {
            EXPECT_EQ(bus_.read(), 0) << std::hex << int(code);
        }
    }
}

TEST_F(PortsTest, MountResultCanBeFetchedOnce) {
    ASSERT_EQ(bus_.mount(USB_MODE_USB), USB_INT_SUCCESS); // fetches the 36 bytes
    EXPECT_EQ(chip_->data_length, 0);
    EXPECT_TRUE(bus_.fetch().empty());
    bus_.cmd(CMD_RD_USB_DATA0);
    EXPECT_EQ(bus_.read(), 0);

    bus_.set_mode(USB_MODE_USB);
    bus_.cmd(CMD_DISK_MOUNT);
    EXPECT_EQ(bus_.fetch().size(), 36u);
    EXPECT_TRUE(bus_.fetch().empty());
}

TEST_F(PortsTest, LengthPrefixedReadRestartsWithANewCommand) {
    fill_buffer();
    chip_->data_length = 5;
    bus_.cmd(CMD_RD_USB_DATA0);
    EXPECT_EQ(bus_.read(), 5);
    EXPECT_EQ(bus_.read(), pattern_byte(0));
    EXPECT_EQ(bus_.read(), pattern_byte(1));
    // A new CMD_RD_USB_DATA0 before the end starts over with the length.
    bus_.cmd(CMD_RD_USB_DATA0);
    std::vector<uint8_t> bytes;
    uint8_t length = bus_.read();
    for (uint8_t i = 0; i < length; ++i) {
        bytes.push_back(bus_.read());
    }
    EXPECT_EQ(bytes, (std::vector<uint8_t>{pattern_byte(0), pattern_byte(1), pattern_byte(2),
                                           pattern_byte(3), pattern_byte(4)}));
    EXPECT_EQ(chip_->data_length, 0);
    EXPECT_EQ(bus_.read(), 0);
}

// Whatever index and length an earlier command left behind, no read leaves the
// 255-byte buffer: a read at or past the length answers 0xFF and changes
// nothing.
constexpr int ANSWER_PAST_END = -0xFF;
constexpr int ANSWER_EMPTY = -1;
// A length byte: 0x100 + the length.
constexpr int length_answer(int length) {
    return 0x100 + length;
}

struct LeftoverCase {
    const char* label;
    uint8_t command;
    uint8_t length;
    uint8_t index;
    // Each read's answer: a buffer position (0 to 254), a length byte
    // (length_answer), ANSWER_PAST_END (0xFF) or ANSWER_EMPTY (0x00).
    std::vector<int> answers;
    uint8_t length_after;
    uint8_t index_after;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) {
    *os << c.label;
}

class LeftoverStateTest : public PortsTest, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverStateTest, ReadsStayInsideTheBuffer) {
    const LeftoverCase& c = GetParam();
    fill_buffer();
    // Select the command first (it may set the index), then leave the state.
    chip_->command = c.command;
    chip_->data_length = c.length;
    chip_->data_index = c.index;
    for (size_t read = 0; read < c.answers.size(); ++read) {
        int answer = c.answers[read];
        uint8_t expected = answer == ANSWER_PAST_END ? 0xFF
                           : answer == ANSWER_EMPTY  ? 0x00
                           : answer < 0x100          ? pattern_byte(static_cast<size_t>(answer))
                                                     : static_cast<uint8_t>(answer - 0x100);
        EXPECT_EQ(bus_.read(), expected) << "read " << read;
    }
    EXPECT_EQ(chip_->data_length, c.length_after);
    EXPECT_EQ(chip_->data_index, c.index_after);
}

std::vector<int> buffer_positions(int from, int to) {
    std::vector<int> positions;
    for (int i = from; i < to; ++i) {
        positions.push_back(i);
    }
    return positions;
}

std::vector<int> concat(std::vector<int> first, const std::vector<int>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LeftoverStateTest,
    ::testing::Values(
        LeftoverCase{"plain read with the length still pending",
                     CMD_GET_FILE_SIZE,
                     4,
                     0xFF,
                     {ANSWER_PAST_END, ANSWER_PAST_END},
                     4,
                     0xFF},
        LeftoverCase{"plain read at the length", CMD_GET_FILE_SIZE, 4, 4, {ANSWER_PAST_END}, 4, 4},
        LeftoverCase{"plain read far past the length",
                     CMD_GET_FILE_SIZE,
                     4,
                     200,
                     {ANSWER_PAST_END, ANSWER_PAST_END},
                     4,
                     200},
        LeftoverCase{"plain read of the last buffer byte",
                     CMD_GET_FILE_SIZE,
                     255,
                     254,
                     {254, ANSWER_EMPTY},
                     0,
                     255},
        LeftoverCase{
            "plain read from the middle", CMD_GET_FILE_SIZE, 3, 1, {1, 2, ANSWER_EMPTY}, 0, 3},
        LeftoverCase{"plain read of nothing", CMD_GET_FILE_SIZE, 0, 0xFF, {ANSWER_EMPTY}, 0, 0xFF},
        LeftoverCase{"fetch at the length", CMD_RD_USB_DATA0, 10, 10, {ANSWER_PAST_END}, 10, 10},
        LeftoverCase{"fetch far past the length",
                     CMD_RD_USB_DATA0,
                     10,
                     200,
                     {ANSWER_PAST_END, ANSWER_PAST_END},
                     10,
                     200},
        LeftoverCase{"fetch of a full buffer", CMD_RD_USB_DATA0, 255, 0xFF,
                     concat(concat({length_answer(255)}, buffer_positions(0, 255)), {ANSWER_EMPTY}),
                     0, 255},
        LeftoverCase{"request with the length pending",
                     CMD_WR_REQ_DATA,
                     10,
                     0xFF,
                     {length_answer(10), ANSWER_PAST_END, ANSWER_PAST_END},
                     10,
                     0},
        LeftoverCase{"request after the length", CMD_WR_REQ_DATA, 10, 3, {ANSWER_PAST_END}, 10, 3},
        LeftoverCase{"request of nothing", CMD_WR_REQ_DATA, 0, 0xFF, {ANSWER_EMPTY}, 0, 0xFF}),
    [](const auto& info) { return words_name(info.param.label); });

TEST_F(PortsTest, FileSizeReadAfterAFetchMarkerAnswersPastTheEnd) {
    // The mount leaves 36 bytes; CMD_RD_USB_DATA0 marks the length as pending;
    // CMD_GET_FILE_SIZE, selected without its parameter, then reads plainly
    // from that index.
    bus_.set_mode(USB_MODE_USB);
    bus_.cmd(CMD_DISK_MOUNT);
    ASSERT_EQ(chip_->data_length, 36);
    bus_.cmd(CMD_RD_USB_DATA0);
    bus_.cmd(CMD_GET_FILE_SIZE);
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(bus_.read(), 0xFF);
    }
    EXPECT_EQ(chip_->data_length, 36);
    EXPECT_EQ(chip_->data_index, 0xFF);
}

// --- Drive paths -----------------------------------------------------------------------

TEST_F(PortsTest, PathSettersKeepTheirOwnCopy) {
    std::string path = tmp_.mkdir("OTHER").string();
    ch376_set_usb_drive_path(chip_, path.c_str());
    path[0] = 'X'; // the controller holds its own copy
    EXPECT_EQ(std::string(ch376_get_usb_drive_path(chip_)), tmp_.str() + "/OTHER");
    EXPECT_EQ(std::string(ch376_get_sdcard_drive_path(chip_)), sdcard_);
    // The getter hands out the stored text itself.
    EXPECT_EQ(ch376_get_usb_drive_path(chip_), chip_->usb_drive_path);
}

TEST_F(PortsTest, ChangingEitherPathClosesTheFileAndUnmounts) {
    struct Case {
        uint8_t mounted;
        bool set_usb;
    };
    for (const Case& c : {Case{USB_MODE_USB, true}, Case{USB_MODE_USB, false},
                          Case{USB_MODE_SDCARD, true}, Case{USB_MODE_SDCARD, false}}) {
        SCOPED_TRACE(std::to_string(c.mounted) + (c.set_usb ? ", usb path" : ", sd path"));
        ASSERT_EQ(bus_.mount(c.mounted), USB_INT_SUCCESS);
        ASSERT_EQ(bus_.open(c.mounted == USB_MODE_USB ? "USB.TXT" : "SD.TXT"), USB_INT_SUCCESS);
        uint8_t command = chip_->command;
        uint8_t status = chip_->int_status;
        if (c.set_usb) {
            ch376_set_usb_drive_path(chip_, usb_.c_str());
        } else {
            ch376_set_sdcard_drive_path(chip_, sdcard_.c_str());
        }
        EXPECT_EQ(chip_->open_file, nullptr);
        EXPECT_EQ(chip_->root_lock, nullptr);
        EXPECT_EQ(chip_->current_lock, nullptr);
        EXPECT_EQ(chip_->usb_mode, c.mounted);
        EXPECT_EQ(chip_->command, command);
        EXPECT_EQ(chip_->int_status, status);
        EXPECT_EQ(bus_.open("USB.TXT"), CMD_RET_ABORT);
    }
}

} // namespace
