// A chip on a temporary drive with the steps of the entry commands' tests: a
// save under a new short name, the open entry's name, and a host that replaces
// a file as editors save.
#pragma once

#include "bridge/dos_host.h"
#include "tests/support/chip_fixture.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// CMD_DIR_INFO_READ's parameter: any byte reads the entry.
constexpr uint8_t ENTRY_READ_BYTE = 0xFF;

class EntryFixture : public ChipTest {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(ChipTest::SetUp()); }
    void TearDown() override {
        dos_fault_hook = nullptr;
        ChipTest::TearDown();
    }

    // CMD_DIR_INFO_READ of the open entry, a new short name (and, when given,
    // attribute byte) over the old, and CMD_DIR_INFO_SAVE: the save's status.
    uint8_t save_as(std::string_view short_name, int attributes = -1) {
        bus_.cmd(CMD_DIR_INFO_READ);
        bus_.data(ENTRY_READ_BYTE);
        EXPECT_EQ(bus_.status(), USB_INT_SUCCESS);
        std::string bytes(short_name);
        if (attributes >= 0) {
            bytes.push_back(static_cast<char>(attributes));
        }
        EXPECT_EQ(bus_.write_entry_bytes(0, bytes), CMD_RET_SUCCESS);
        return bus_.run(CMD_DIR_INFO_SAVE);
    }
    // The 11-character name of the open entry.
    std::string entry_name() {
        bus_.cmd(CMD_DIR_INFO_READ);
        bus_.data(ENTRY_READ_BYTE);
        if (bus_.status() != USB_INT_SUCCESS) {
            return "";
        }
        std::vector<uint8_t> entry = bus_.fetch();
        return std::string(entry.begin(), entry.begin() + FAT_SHORT_NAME_LENGTH);
    }
    // The host writes a new file and renames it over `name`, as editors and
    // sync tools save.
    void host_replaces(const std::string& name, const std::string& content) {
        std::filesystem::path spare = drive_.write(name + ".new", content);
        std::filesystem::rename(spare, drive_ / name);
    }
};
