// The chip driver over the controller's four port functions, as the tests of
// the controller drive it.
#pragma once

#include "controller/ch376.h"
#include "controller/driver/chip_driver.h"

#include <cstdint>
#include <string_view>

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

using Bus = chip_driver<ControllerPorts>;

// CMD_BYTE_WRITE announcing `count` bytes, of which only the first chunk
// (`byte` repeated) is sent, as a program does that closes the file in the
// middle of a transfer: the status CMD_BYTE_WR_GO posts for it, which is
// USB_INT_DISK_WRITE while the chip wants more; CMD_RET_ABORT when the chip
// wanted no chunk of `chunk` bytes.
inline uint8_t write_first_chunk(Bus& bus, uint16_t count, uint8_t chunk, char byte) {
    bus.cmd(CMD_BYTE_WRITE);
    bus.count(count);
    bus.cmd(CMD_WR_REQ_DATA);
    uint8_t wanted = bus.read();
    for (uint8_t i = 0; i < wanted; ++i) {
        bus.data(static_cast<uint8_t>(byte));
    }
    return wanted == chunk ? bus.run(CMD_BYTE_WR_GO) : CMD_RET_ABORT;
}
