// A drive command's session: the bus to the board, the drive it works on,
// the drive's host directory, and where its output and its notes go; and the
// chip driver as the host runs it.
#pragma once

#include "controller/codes/ch376_drives.h"
#include "controller/driver/chip_driver.h"
#include "host/bus/port_bus.h"

#include <cstdio>
#include <string>

// The chip as the host drives it: over the bus, each status taken once the
// interrupt bit says it waits, as a driver on the real bus does.
using host_chip = chip_driver<port_bus_ports>;
inline host_chip host_chip_on(const port_bus& bus) {
    return host_chip(port_bus_ports{bus}, chip_wait::interrupt);
}

struct drive_session {
    port_bus bus;
    ch376_drive drive;       // the drive the commands use
    std::string root;        // the drive's host directory, as the plugin mounts it
    FILE* out;               // listings, file contents, decoded entries
    FILE* notes;             // what a command tells besides its output (hidden entries, leftovers)
    std::string note_prefix; // what each line on `notes` begins with
    // Called with the bus's user between two chunks of a file's bytes: a bus
    // that holds the host mutex for the whole command lets a thread that waits
    // for it in there. Null: nothing to do.
    void (*slice)(void* user);
    bool name_hidden = false; // ls: name each host entry the listing cannot show

    host_chip chip() const { return host_chip_on(bus); }
};

// Between two chunks of a copy.
inline void drive_slice(const drive_session& session) {
    if (session.slice != nullptr) {
        session.slice(session.bus.user);
    }
}
