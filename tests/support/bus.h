// The chip driver over the controller's four port functions, as the tests of
// the controller drive it.
#pragma once

#include "ch376.h"
#include "chip_driver.h"

#include <cstdint>

// The controller's port functions, addressed by port as the board decodes
// them. It converts from the chip, so that a test writes `Bus bus(chip)`.
class ControllerPorts {
  public:
    ControllerPorts(ch376* chip) : chip_(chip) {}

    void write_port(uint32_t port, uint8_t value) {
        if (port == CH376_COMMAND_PORT) {
            ch376_write_command_port(chip_, value);
        } else {
            ch376_write_data_port(chip_, value);
        }
    }
    uint8_t read_port(uint32_t port) {
        return port == CH376_COMMAND_PORT ? ch376_read_command_port(chip_)
                                          : ch376_read_data_port(chip_);
    }

  private:
    ch376* chip_;
};

using Bus = ChipDriver<ControllerPorts>;
