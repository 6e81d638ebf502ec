// The controller on a port bus, as the plugin's port decoding puts it: the
// Z80 machine runs against it in-process.
#pragma once

#include "controller/ch376.h"
#include "host/bus/port_bus.h"

#include <cstdint>

struct ChipBus {
    ch376* chip = nullptr;

    ChipBus() : chip(ch376_create(nullptr)) {}
    ~ChipBus() { ch376_destroy(chip); }
    ChipBus(const ChipBus&) = delete;
    ChipBus& operator=(const ChipBus&) = delete;

    static void write(void* user, uint16_t port, uint8_t value) {
        ChipBus* self = static_cast<ChipBus*>(user);
        if (port == CH376_COMMAND_PORT) {
            ch376_write_command_port(self->chip, value);
        } else if (port == CH376_DATA_PORT) {
            ch376_write_data_port(self->chip, value);
        }
    }
    static uint8_t read(void* user, uint16_t port) {
        ChipBus* self = static_cast<ChipBus*>(user);
        if (port == CH376_COMMAND_PORT) {
            return ch376_read_command_port(self->chip);
        }
        return port == CH376_DATA_PORT ? ch376_read_data_port(self->chip) : 0xFF;
    }
};
