// The controller on a port bus, as the plugin's port decoding puts it: the
// client driver runs against it in-process. Accesses can be recorded.
#pragma once

#include "ch376.h"
#include "client.h"
#include "port_bus.h"

#include <cstdint>
#include <string>
#include <vector>

struct chip_access {
    bool write;
    uint16_t port;
    uint8_t value;
};

struct chip_bus {
    ch376* chip = nullptr;
    bool record = false;
    std::vector<chip_access> accesses;

    chip_bus() : chip(ch376_create(nullptr)) {}
    ~chip_bus() { ch376_destroy(chip); }
    chip_bus(const chip_bus&) = delete;
    chip_bus& operator=(const chip_bus&) = delete;

    port_bus bus() { return port_bus{write, read, this}; }

    // The names streamed with CMD_SET_FILE_NAME, in order.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        bool naming = false;
        for (const chip_access& access : accesses) {
            if (access.write && access.port == CH376_COMMAND_PORT) {
                naming = access.value == CMD_SET_FILE_NAME;
                if (naming) {
                    found.emplace_back();
                }
            } else if (naming && access.write && access.port == CH376_DATA_PORT &&
                       access.value != 0) {
                found.back() += static_cast<char>(access.value);
            }
        }
        return found;
    }

    static void write(void* user, uint16_t port, uint8_t value) {
        chip_bus* self = static_cast<chip_bus*>(user);
        if (self->record) {
            self->accesses.push_back({true, port, value});
        }
        if (port == CH376_COMMAND_PORT) {
            ch376_write_command_port(self->chip, value);
        } else if (port == CH376_DATA_PORT) {
            ch376_write_data_port(self->chip, value);
        }
    }
    static uint8_t read(void* user, uint16_t port) {
        chip_bus* self = static_cast<chip_bus*>(user);
        uint8_t value = 0xFF;
        if (port == CH376_COMMAND_PORT) {
            value = ch376_read_command_port(self->chip);
        } else if (port == CH376_DATA_PORT) {
            value = ch376_read_data_port(self->chip);
        }
        if (self->record) {
            self->accesses.push_back({false, port, value});
        }
        return value;
    }
};
