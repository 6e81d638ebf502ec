// Trace lines in the form the ports console reads back.
#include "host/bus/trace.h"

#include "controller/codes/ch376_codes.h"

#include <cstdio>

namespace {

// The values of the command-port byte, by the names of their constants.
#define PORT_BYTE_NAME(name) {name, #name},
constexpr ch376_code_name PORT_BYTES[] = {
    PORT_BYTE_NAME(PORT_STATUS_READY)        // BOARD mode: a "done" status waits
    PORT_BYTE_NAME(PORT_STATUS_IDLE)         // BOARD: no "done" status; DATASHEET: a status
    PORT_BYTE_NAME(PORT_STATUS_NO_INTERRUPT) // DATASHEET mode: no status waits
};
#undef PORT_BYTE_NAME

// After the name of a command the board refuses, as a comment that a replay
// passes over.
constexpr char NOT_EMULATED_NOTE[] = "# not emulated";
// After the name of a command the BOARD chip mode refuses and the DATASHEET
// mode answers.
constexpr char DATASHEET_ONLY_NOTE[] = "# datasheet mode only";

constexpr char FIRST_PRINTABLE = ' ';
constexpr char LAST_PRINTABLE = '~';

// The byte in hex, then what it means: its name, or where a byte is a
// character (`character`), the character when it is printable.
std::string byte_text(uint8_t value, const char* name, bool character) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X", value);
    std::string shown(text);
    if (name != nullptr) {
        shown += ' ';
        shown += name;
    } else if (character && value >= FIRST_PRINTABLE && value <= LAST_PRINTABLE) {
        shown += " '";
        shown += static_cast<char>(value);
        shown += '\'';
    }
    return shown;
}

std::string access_line(const char* direction, uint16_t port, const char* arrow,
                        const std::string& value) {
    char text[32];
    std::snprintf(text, sizeof text, "%s %04X %s ", direction, port, arrow);
    return text + value;
}

// A data-port read is a status while CMD_GET_STATUS is current, and the
// answer of CMD_SET_USB_MODE is one.
bool reads_a_status(const trace_state* state) {
    return state->command == CMD_GET_STATUS || state->command == CMD_SET_USB_MODE;
}

// The chip takes the code as a command in the mode it is in.
bool accepted(const trace_state* state, uint8_t code) {
    return ch376_command_of_every_mode(code) || (state->chip_mode == ch376_chip_mode::datasheet &&
                                                 ch376_datasheet_command_name(code) != nullptr);
}

// The drive that the mode CMD_SET_USB_MODE chose last stands for, when the
// chip said with `status` that it could not reach it.
void note_unreached(trace_state* state, uint8_t status) {
    const ch376_drive_info* drive = ch376_drive_of_mode(state->mode);
    if (drive != nullptr) {
        state->unreached[static_cast<size_t>(drive->drive)] = status;
    }
}

// Whether `status` answers the change `command` with a refusal: a create
// that made nothing (a name taken by a directory is a refusal of another
// kind), or CMD_RET_ABORT for the others (an erase of a missing name is no
// refusal of a change).
bool refuses_change(uint8_t command, uint8_t status) {
    switch (command) {
    case CMD_FILE_CREATE:
    case CMD_DIR_CREATE:
        return status != USB_INT_SUCCESS && status != ERR_FOUND_NAME && status != ERR_OPEN_DIR;
    case CMD_BYTE_WRITE:
    case CMD_BYTE_WR_GO:
    case CMD_FILE_ERASE:
    case CMD_DIR_INFO_SAVE:
    case CMD_FILE_CLOSE:
        return status == CMD_RET_ABORT;
    default:
        return false;
    }
}

// The first refused change on the drive the program chose.
void note_refused_change(trace_state* state, uint8_t status) {
    const ch376_drive_info* drive = ch376_drive_of_mode(state->mode);
    if (drive == nullptr) {
        return;
    }
    auto& refused = state->refused_change[static_cast<size_t>(drive->drive)];
    if (refused.command == 0) {
        refused = {state->asked, status};
    }
}

} // namespace

bool trace_board_port(uint16_t port) {
    return port == CH376_DATA_PORT || port == CH376_COMMAND_PORT;
}

void trace_note_write(trace_state* state, uint16_t port, uint8_t value) {
    if (!trace_write_noted(state, port)) {
        return;
    }
    if (port == CH376_COMMAND_PORT) {
        if (accepted(state, value)) {
            state->command = value;
            if (value != CMD_GET_STATUS) {
                state->asked = value;
            }
        } else if (state->datasheet_refused == 0 &&
                   ch376_datasheet_command_name(value) != nullptr) {
            state->datasheet_refused = value;
        }
    } else {
        state->mode = value;
    }
}

void trace_note_read(trace_state* state, uint16_t port, uint8_t value) {
    if (!trace_read_noted(state, port)) {
        return;
    }
    if ((state->asked == CMD_DISK_MOUNT && value == USB_INT_DISK_ERR) ||
        (state->asked == CMD_DISK_CONNECT && value == USB_INT_DISCONNECT)) {
        note_unreached(state, value);
    }
    if (refuses_change(state->asked, value)) {
        note_refused_change(state, value);
    }
}

std::string trace_write(trace_state* state, uint16_t port, uint8_t value) {
    trace_note_write(state, port, value);
    if (port != CH376_COMMAND_PORT) {
        return access_line("OUT", port, "<-", byte_text(value, nullptr, true));
    }
    const char* refused = ch376_not_emulated_name(value);
    if (refused != nullptr) {
        return access_line("OUT", port, "<-",
                           byte_text(value, refused, false) + " " + NOT_EMULATED_NOTE);
    }
    const char* datasheet = ch376_datasheet_command_name(value);
    if (datasheet != nullptr) {
        std::string name = byte_text(value, datasheet, false);
        return access_line("OUT", port, "<-",
                           accepted(state, value) ? name : name + " " + DATASHEET_ONLY_NOTE);
    }
    return access_line("OUT", port, "<-", byte_text(value, ch376_command_name(value), false));
}

std::string trace_read_value(trace_state* state, uint16_t port, uint8_t value) {
    trace_note_read(state, port, value);
    if (port == CH376_COMMAND_PORT) {
        return byte_text(value, ch376_name_in(PORT_BYTES, value), false);
    }
    if (port != CH376_DATA_PORT) {
        return byte_text(value, nullptr, false);
    }
    if (reads_a_status(state)) {
        return byte_text(value, ch376_status_name(value), false);
    }
    return byte_text(value, nullptr, true);
}

std::string trace_read(trace_state* state, uint16_t port, uint8_t value) {
    return access_line("IN", port, "->", trace_read_value(state, port, value));
}
