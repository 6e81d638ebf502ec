// The Z80 machine: z80ex for the CPU, a flat RAM, the bus for every port.
#include "host/machine/machine.h"

#include <z80ex/z80ex.h>

#include <cctype>
#include <cstring>

namespace {

// What an unanswered port read returns: the data lines float high.
constexpr uint8_t FLOATING_BUS = 0xFF;

// Intel HEX record layout and types.
constexpr char IHEX_START = ':';
constexpr size_t IHEX_HEADER_BYTES = 4; // length, address (2), type
constexpr size_t IHEX_CHECKSUM_BYTES = 1;
constexpr uint8_t IHEX_DATA = 0x00;
constexpr uint8_t IHEX_END = 0x01;
constexpr uint8_t IHEX_SEGMENT = 0x02;
constexpr uint8_t IHEX_START_SEGMENT = 0x03;
constexpr uint8_t IHEX_LINEAR = 0x04;
constexpr uint8_t IHEX_START_LINEAR = 0x05;

// The address is 16 bits wide and the RAM holds 0x10000 bytes, so every address the CPU can form
// is a valid index. `user` is the machine that machine_create registered.
Z80EX_BYTE memory_read(Z80EX_CONTEXT*, Z80EX_WORD address, int, void* user) {
    return static_cast<machine*>(user)->memory[address];
}

void memory_write(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void* user) {
    static_cast<machine*>(user)->memory[address] = value;
}

// Reads go to the bus alone: the console and exit ports are matched in port_write only, so a read
// of 0x00FF gets whatever the bus answers.
Z80EX_BYTE port_read(Z80EX_CONTEXT*, Z80EX_WORD port, void* user) {
    machine* computer = static_cast<machine*>(user);
    return port_bus_read(computer->bus, port);
}

void port_write(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE value, void* user) {
    machine* computer = static_cast<machine*>(user);
    // The board sees every access, as on the real expansion bus; it ignores
    // ports that are not its own.
    port_bus_write(computer->bus, port, value);
    if (port == MACHINE_CONSOLE_PORT) {
        std::fputc(value, computer->console);
        ++computer->console_bytes;
    } else if (port == MACHINE_EXIT_PORT) {
        // The flag only records the request, since this callback runs inside z80ex_step;
        // machine_run tests it as soon as that step returns.
        computer->exit_requested = true;
        computer->exit_status = value;
    }
}

Z80EX_BYTE interrupt_vector(Z80EX_CONTEXT*, void*) {
    return FLOATING_BUS;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes the hex digits of one record (an even number of them) into bytes;
// false on a stray character.
bool hex_bytes(std::string_view digits, std::vector<uint8_t>* bytes) {
    // Two digits are taken per pass, so an odd count would read past the end; machine_load_ihex
    // rejects odd counts first. "3E" gives 3 * 16 + 14 = 0x3E.
    for (size_t i = 0; i < digits.size(); i += 2) {
        int high = hex_digit(digits[i]);
        int low = hex_digit(digits[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes->push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

std::string line_error(size_t line, const char* what) {
    return "line " + std::to_string(line) + ": " + what;
}

} // namespace

machine* machine_create(const port_bus& bus, FILE* console) {
    // The parentheses zero the whole struct: this gives the cleared RAM, the zero counters and the
    // null frame and slice hooks that machine_run tests for.
    machine* computer = new machine();
    computer->bus = bus;
    computer->console = console;
    // The callbacks get the machine's address back as `user`, so the machine must stay where it is
    // for as long as the CPU exists.
    computer->cpu = z80ex_create(memory_read, computer, memory_write, computer, port_read, computer,
                                 port_write, computer, interrupt_vector, computer);
    if (computer->cpu == nullptr) {
        delete computer;
        return nullptr;
    }
    z80ex_reset(computer->cpu);
    return computer;
}

void machine_destroy(machine* computer) {
    if (computer == nullptr) {
        return;
    }
    z80ex_destroy(computer->cpu);
    delete computer;
}

bool machine_load_binary(machine* computer, const std::vector<uint8_t>& image, std::string* error) {
    if (image.empty()) {
        *error = "the program is empty";
        return false;
    }
    if (image.size() > MACHINE_MEMORY_SIZE) {
        *error = "the program is larger than the 64 KiB of memory";
        return false;
    }
    // Only the image's own bytes are replaced; RAM above it keeps what it held. An image of
    // exactly 65536 bytes still fits.
    std::memcpy(computer->memory, image.data(), image.size());
    return true;
}

bool machine_load_ihex(machine* computer, std::string_view text, std::string* error) {
    // Records are checked completely before anything reaches memory.
    std::vector<uint8_t> memory(computer->memory, computer->memory + MACHINE_MEMORY_SIZE);
    // Which bytes a record has given: two records for one address are an
    // error, as one of them would be lost.
    std::vector<bool> given(MACHINE_MEMORY_SIZE, false);
    bool ended = false;
    bool loaded = false;
    size_t line_number = 0;
    // Each pass cuts one line off the front of `text`. A last line without a newline gives npos,
    // which makes substr take the rest and leaves `text` empty, ending the loop.
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++line_number;
        // This also removes the carriage return of a CR LF line end, which would otherwise be
        // counted as a digit.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        // This comes after the blank-line skip, so empty lines may follow the end-of-file record.
        if (ended) {
            *error = line_error(line_number, "a record after the end-of-file record");
            return false;
        }
        if (line.front() != IHEX_START) {
            *error = line_error(line_number, "a record must start with ':'");
            return false;
        }
        if ((line.size() - 1) % 2 != 0) {
            *error = line_error(line_number, "a record has an odd number of hex digits");
            return false;
        }
        std::vector<uint8_t> bytes;
        if (!hex_bytes(line.substr(1), &bytes)) {
            *error = line_error(line_number, "a record holds a character that is no hex digit");
            return false;
        }
        // The minimum is tested first so that bytes[0] exists. The record :00000001FF decodes to 5
        // bytes, and 4 + 0 + 1 = 5, so it passes.
        if (bytes.size() < IHEX_HEADER_BYTES + IHEX_CHECKSUM_BYTES ||
            bytes.size() != IHEX_HEADER_BYTES + bytes[0] + IHEX_CHECKSUM_BYTES) {
            *error = line_error(line_number, "the record's length does not match its data");
            return false;
        }
        // The sum includes the checksum byte, so a good record adds up to 0 modulo 256: 00 + 00 +
        // 00 + 01 + FF = 0x100, kept as 0x00.
        uint8_t sum = 0;
        for (uint8_t byte : bytes) {
            sum = static_cast<uint8_t>(sum + byte);
        }
        if (sum != 0) {
            *error = line_error(line_number, "the record's checksum is wrong");
            return false;
        }
        size_t count = bytes[0];
        size_t address = static_cast<size_t>(bytes[1] << 8 | bytes[2]);
        uint8_t type = bytes[3];
        const uint8_t* data = bytes.data() + IHEX_HEADER_BYTES;
        switch (type) {
        case IHEX_DATA:
            // A record may end exactly at the top: 0xFFF0 + 16 = 0x10000 passes, 17 bytes there do
            // not. This keeps both `given` and the copy below in range.
            if (address + count > MACHINE_MEMORY_SIZE) {
                *error = line_error(line_number, "the data runs past the 64 KiB of memory");
                return false;
            }
            for (size_t at = address; at < address + count; ++at) {
                if (given[at]) {
                    *error = line_error(line_number, "the data overlaps an earlier record");
                    return false;
                }
                given[at] = true;
            }
            std::memcpy(memory.data() + address, data, count);
            loaded = true;
            break;
        case IHEX_END:
            ended = true;
            break;
        case IHEX_SEGMENT:
        case IHEX_LINEAR:
            // Only a base of 0 keeps the data within 64 KiB.
            if (count != 2 || data[0] != 0 || data[1] != 0) {
                *error = line_error(line_number, "an address base beyond 64 KiB");
                return false;
            }
            break;
        case IHEX_START_SEGMENT:
        case IHEX_START_LINEAR:
            // The machine always starts at 0x0000, as after a reset.
            break;
        default:
            *error = line_error(line_number, "an unknown record type");
            return false;
        }
    }
    // A file cut off between two lines holds only well-formed records, so the absence of the end
    // record is what reveals the cut.
    if (!ended) {
        *error = "the end-of-file record is missing";
        return false;
    }
    if (!loaded) {
        *error = "the program holds no data";
        return false;
    }
    // Every error returns before this point, so a failed load leaves the machine's RAM untouched.
    // Bytes that no record gave were copied from that RAM at the start and come back unchanged.
    std::memcpy(computer->memory, memory.data(), MACHINE_MEMORY_SIZE);
    return true;
}

machine_outcome machine_run(machine* computer, uint64_t max_steps) {
    uint64_t next_frame = computer->tstates + MACHINE_FRAME_TSTATES;
    uint64_t next_slice = computer->tstates + MACHINE_SLICE_TSTATES;
    while (computer->steps < max_steps) {
        computer->tstates += static_cast<uint64_t>(z80ex_step(computer->cpu));
        // A prefix byte is a step of z80ex but not an instruction of its own.
        if (z80ex_last_op_type(computer->cpu) == 0) {
            // An instruction such as DD 21 (LD IX,nn) takes two calls of z80ex_step but counts
            // once here; the T-states of both calls are added above.
            ++computer->steps;
        }
        // Exit is tested before HALT and before the hooks, so the step that ends a run calls
        // neither hook, even if a frame or slice fell due on it.
        if (computer->exit_requested) {
            return machine_outcome::exited;
        }
        if (z80ex_doing_halt(computer->cpu) != 0) {
            return machine_outcome::halted;
        }
        if (computer->tstates >= next_frame) {
            // The deadline moves by a fixed amount, not from the present clock, so overshoot does
            // not build up: counted from 0, a step that ends at 70005 still sets the next frame at
            // 140000.
            next_frame += MACHINE_FRAME_TSTATES;
            if (computer->frame != nullptr) {
                computer->frame(computer->frame_user);
            }
        }
        if (computer->tstates >= next_slice) {
            next_slice += MACHINE_SLICE_TSTATES;
            if (computer->slice != nullptr) {
                computer->slice(computer->slice_user);
            }
        }
    }
    return machine_outcome::out_of_steps;
}
