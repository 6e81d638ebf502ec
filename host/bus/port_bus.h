// The I/O bus as a device on the emulated computer sees it: a byte written to
// a 16-bit port, a byte read from one. The host's plugin connection, the Z80
// machine and the tests all meet on this record.
#pragma once

#include <cstdint>

struct port_bus {
    void (*write)(void* user, uint16_t port, uint8_t value);
    uint8_t (*read)(void* user, uint16_t port);
    void* user;
};

inline void port_bus_write(const port_bus& bus, uint16_t port, uint8_t value) {
    bus.write(bus.user, port, value);
}
inline uint8_t port_bus_read(const port_bus& bus, uint16_t port) {
    return bus.read(bus.user, port);
}

// The bus as the two port operations the chip driver reaches the chip
// through (chip_driver.h). A copy of the bus, so that a driver's loop over
// the bytes of a file keeps it in registers.
struct port_bus_ports {
    port_bus bus;
    void write_port(uint16_t port, uint8_t value) { port_bus_write(bus, port, value); }
    uint8_t read_port(uint16_t port) { return port_bus_read(bus, port); }
};
