// A chip whose USB drive is a fresh temporary directory, driven through the
// bus as emulated software does; and the layout of the directory entries it
// hands out.
#pragma once

#include "ch376.h"
#include "support/bus.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstddef>

// The 32-byte directory entry the chip buffers: where the attribute byte and
// the file size stand.
constexpr size_t ENTRY_SIZE = 32;
constexpr size_t ATTR_OFFSET = 11;
constexpr size_t SIZE_OFFSET = 28;

class ChipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        chip_ = ch376_create(nullptr);
        ASSERT_NE(chip_, nullptr);
        ch376_set_usb_drive_path(chip_, drive_.str().c_str());
        bus_ = Bus(chip_);
    }
    void TearDown() override { ch376_destroy(chip_); }

    // Selects USB mode and mounts the drive.
    void mount() { ASSERT_EQ(bus_.mount(), USB_INT_SUCCESS); }

    TempDir drive_;
    ch376* chip_ = nullptr;
    Bus bus_{nullptr};
};
