// A chip whose USB drive is a fresh temporary directory, driven through the
// bus as emulated software does; and the layout of the directory entries it
// hands out (FAT_ENTRY_* of fat_format.h).
#pragma once

#include "controller/ch376.h"
#include "tests/support/bus.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstddef>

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
