// The smallest computer that runs Vantrel software: a Z80 with 64 KiB of RAM,
// every I/O access forwarded to the bus the board sits on, plus two ports of
// the host's own:
//
//   port 0x00FF, write   console output: the byte goes to the console stream
//   port 0x00FE, write   exit: the run ends with the byte as its status
//
// Both are decoded on all 16 bits, as the board's ports are, so programs
// reach them with `out (c),a` and BC = 0x00FF or 0x00FE. They are write-only;
// reads of them return what the bus answers. A HALT ends the run with status 0.
// There are no interrupts: nothing ever wakes a halted CPU.
#pragma once

#include "host/bus/port_bus.h"
#include "host/machine/machine_ports.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct _z80_cpu_context;

constexpr size_t MACHINE_MEMORY_SIZE = 0x10000;
// The largest Intel HEX text taken for one image: 64 KiB in records of one
// byte each, with room to spare for longer line ends.
constexpr size_t MACHINE_IHEX_TEXT_LIMIT = 4 * 1024 * 1024;
// Instructions a run may take before it counts as a runaway.
constexpr uint64_t MACHINE_DEFAULT_MAX_STEPS = 200000000;
// T-states of one video frame of a 3.5 MHz machine at 50 Hz; the frame hook
// runs once per frame.
constexpr uint64_t MACHINE_FRAME_TSTATES = 70000;
// T-states of one slice, an emulated millisecond at 3.5 MHz: the slice hook
// runs between two slices.
constexpr uint64_t MACHINE_SLICE_TSTATES = 3500;

enum class machine_outcome {
    halted,       // the CPU executed HALT
    exited,       // the program wrote the exit port
    out_of_steps, // the instruction budget ran out
};

struct machine {
    uint8_t memory[MACHINE_MEMORY_SIZE];
    _z80_cpu_context* cpu;
    port_bus bus;         // where every port access goes first
    FILE* console;        // where the console port writes
    void (*frame)(void*); // called once per frame; may be null
    void* frame_user;
    void (*slice)(void*); // called between two slices; may be null
    void* slice_user;
    bool exit_requested;
    uint8_t exit_status;
    uint64_t steps;         // complete instructions executed
    uint64_t tstates;       // T-states executed
    uint64_t console_bytes; // bytes written to the console port
};

// Creates the machine with cleared RAM and the CPU reset; null when the CPU
// cannot be created.
machine* machine_create(const port_bus& bus, FILE* console);
void machine_destroy(machine* computer);

// Loaders: a raw image placed at 0x0000, or the data records of Intel HEX
// text. On failure they return false with the reason in `error`.
bool machine_load_binary(machine* computer, const std::vector<uint8_t>& image, std::string* error);
bool machine_load_ihex(machine* computer, std::string_view text, std::string* error);

// Runs from the CPU's current state until HALT, the exit port, or `max_steps`
// instructions.
machine_outcome machine_run(machine* computer, uint64_t max_steps);
