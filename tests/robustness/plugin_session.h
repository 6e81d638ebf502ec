// The chip driver through the plugin's port entry points, as software in the
// emulated computer runs it: the robustness tests of the loaded plugin use it
// for whole sessions (mount, list, write, read, close).
#pragma once

#include "controller/driver/chip_driver.h"
#include "tests/plugin/loaded_plugin.h"

#include <cstdint>

// WriteIO and ReadIO of the loaded plugin for one instance; it converts from
// the record, so that a test writes `PortSession port(record)`.
class PluginPorts {
  public:
    PluginPorts(PluginRecord* record) : record_(record) {}

    void write_port(uint32_t port, uint8_t value) { the_plugin().WriteIO(record_, port, value); }
    uint8_t read_port(uint32_t port) {
        uint8_t value = 0;
        the_plugin().ReadIO(record_, port, &value);
        return value;
    }

  private:
    PluginRecord* record_;
};

using PortSession = chip_driver<PluginPorts>;
