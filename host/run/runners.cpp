// The runners of the commands that work on the plugin as a whole, and the
// frame every drive command runs in.
#include "host/run/runners.h"

#include "controller/codes/ch376_codes.h"
#include "host/client/client.h"
#include "host/drive/drive_look.h"
#include "host/drive/drive_steps.h"
#include "host/machine/ports_console.h"
#include "host/run/run_output.h"
#include "host/system/host_file.h"

#include <cstdio>
#include <cstring>

namespace {

// Names of source files, which a run would execute as bytes of code.
constexpr const char* SOURCE_SUFFIXES[] = {".c", ".h", ".s", ".asm"};

bool ends_with(const std::string& text, const char* suffix) {
    size_t length = std::strlen(suffix);
    if (text.size() < length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        char c = text[text.size() - length + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != suffix[i]) {
            return false;
        }
    }
    return true;
}

// The program's file: a regular file of at most `limit` bytes (`too_large`
// says why a larger one is refused).
bool read_program_file(const std::string& path, size_t limit, const char* too_large,
                       std::string* bytes, std::string* error) {
    int cause = host_file_read_regular(path, limit, bytes);
    if (cause == HOST_FILE_TOO_LARGE) {
        *error = path + ": " + too_large;
        return false;
    }
    if (cause != 0) {
        *error = path + ": " + host_file_reason(cause);
        return false;
    }
    return true;
}

// What the program said by failing a change it asked of a drive, when the
// drive itself tells why: read-only, not the user's to change, or full.
std::string change_refusal(host_plugin* plugin, ch376_drive drive) {
    const auto& refused = plugin->tracer.refused_change[static_cast<size_t>(drive)];
    if (refused.command == 0) {
        return std::string();
    }
    const char* label = ch376_drive_row(drive).name;
    std::string root = host_plugin_drive_path(plugin, drive);
    std::string reason = look_change_refusal(root);
    unsigned long long free_bytes = 0;
    if (!reason.empty()) {
        reason += std::string("; choose a directory you may change with ") +
                  drive_option_of(drive) + " DIR";
    } else if (look_free_bytes(root, &free_bytes) && free_bytes == 0) {
        reason = std::string("drive full: the ") + label +
                 " has no free space left; make room with 'vantrel-host rm'";
    } else {
        return std::string();
    }
    const char* command = ch376_command_name(refused.command);
    return std::string("run: the chip refused the program's ") +
           (command != nullptr ? command : "change") + " on the " + label + " (" +
           client_result_name(refused.status) + "): " + reason;
}

} // namespace

bool run_check_program_name(const std::string& program, std::string* error) {
    for (const char* suffix : SOURCE_SUFFIXES) {
        if (ends_with(program, suffix)) {
            std::string image = program.substr(0, program.size() - std::strlen(suffix)) + ".bin";
            *error = "run: " + program + " is a source file, not a program: build it with " +
                     "'scripts/z80 " + program + "' and run " + image;
            return false;
        }
    }
    return true;
}

int run_program(host_plugin* plugin, const run_request& request, const host_window_module&) {
    const std::string& program = request.arguments[0];
    std::string bytes;
    std::string error;
    bool hex = ends_with(program, ".ihx") || ends_with(program, ".hex");
    // An image is at most the 64 KiB of memory; its Intel HEX text takes more
    // than twice that, up to 15 characters for each byte in records of one.
    bool read =
        hex ? read_program_file(program, MACHINE_IHEX_TEXT_LIMIT,
                                "the Intel HEX text is larger than 4 MiB", &bytes, &error)
            : read_program_file(program, MACHINE_MEMORY_SIZE,
                                "the program is larger than the 64 KiB of memory", &bytes, &error);
    if (!read) {
        host_fail("run: " + error);
        return HOST_EXIT_ERROR;
    }
    // The host mutex is held a slice of instructions at a time, not around
    // every port access: a settings choice gets in between two slices.
    machine* computer = machine_create(host_plugin_held_bus(plugin), stdout);
    if (computer == nullptr) {
        host_fail("run: the Z80 could not be created");
        return HOST_EXIT_ERROR;
    }
    computer->frame = host_plugin_held_frame;
    computer->frame_user = plugin;
    computer->slice = host_plugin_slice;
    computer->slice_user = plugin;
    bool loaded = hex ? machine_load_ihex(computer, bytes, &error)
                      : machine_load_binary(
                            computer, std::vector<uint8_t>(bytes.begin(), bytes.end()), &error);
    if (!loaded) {
        machine_destroy(computer);
        host_fail("run: " + program + ": " + error);
        return HOST_EXIT_ERROR;
    }
    host_plugin_lock(plugin);
    machine_outcome outcome = machine_run(computer, request.max_steps);
    host_plugin_unlock(plugin);
    std::fflush(stdout);
    int status = HOST_EXIT_OK;
    if (outcome == machine_outcome::exited) {
        status = computer->exit_status;
    } else if (outcome == machine_outcome::out_of_steps) {
        host_fail("run: " + program + ": still running after " + std::to_string(request.max_steps) +
                  " instructions; stopped (see --max-steps)");
        status = HOST_EXIT_ERROR;
    } else if (computer->console_bytes == 0) {
        // A run that shows nothing at all may be no program for this machine.
        host_fail("run: " + program + ": the program halted after " +
                  std::to_string(computer->steps) +
                  (computer->steps == 1 ? " instruction" : " instructions") +
                  " without printing anything (exit status 0); a program for this machine prints "
                  "through port 0x00FF");
    }
    machine_destroy(computer);
    // The console's bytes went to standard output: whatever the program's
    // status, losing them is an error.
    if (!host_output_written(&error)) {
        host_fail("run: " + error);
        status = status == HOST_EXIT_OK ? HOST_EXIT_ERROR : status;
    }
    // The program says only that its mount failed; the host can tell why.
    for (const ch376_drive_info& drive : CH376_DRIVES) {
        uint8_t unreached = plugin->tracer.unreached[static_cast<size_t>(drive.drive)];
        std::string reason =
            unreached != 0 ? look_mount_refusal(host_plugin_drive_path(plugin, drive.drive)) : "";
        if (!reason.empty()) {
            host_fail(std::string("run: the program could not mount the ") + drive.name + " (" +
                      ch376_status_name(unreached) + "): " + reason +
                      "; choose its directory with " + drive_option_of(drive.drive) + " DIR");
        }
    }
    // Nor why the chip refused a change it asked for.
    for (const ch376_drive_info& drive : CH376_DRIVES) {
        std::string reason = change_refusal(plugin, drive.drive);
        if (!reason.empty()) {
            host_fail(reason);
        }
    }
    // Nor can it tell that the chip answers a command it refused in the
    // other mode.
    uint8_t refused = plugin->tracer.datasheet_refused;
    if (refused != 0) {
        host_fail(std::string("run: the program sent ") + ch376_datasheet_command_name(refused) +
                  ", which the chip answers only in its datasheet mode (--chip-mode " +
                  client_chip_mode_word(ch376_chip_mode_row(ch376_chip_mode::datasheet)) + ")");
    }
    return status;
}

int run_ports(host_plugin* plugin, const run_request&, const host_window_module&) {
    std::string error;
    if (!ports_run(host_plugin_bus(plugin), plugin->tracer.chip_mode, stdin, stdout, stderr,
                   std::string(HOST_PROGRAM_NAME) + ": ports: ", &error)) {
        host_fail("ports: " + error);
        return HOST_EXIT_ERROR;
    }
    return HOST_EXIT_OK;
}

int run_settings(host_plugin* plugin, const run_request& request,
                 const host_window_module& window) {
    std::string error;
    bool shown = request.window ? host_plugin_settings_window(plugin, window, &error)
                                : host_plugin_print_settings(plugin, stdout, &error);
    if (!shown) {
        host_fail("settings: " + error);
        return HOST_EXIT_ERROR;
    }
    return HOST_EXIT_OK;
}

int run_on_drive(host_plugin* plugin, const run_request& request, run_drive_command command) {
    // The host mutex is held for the whole command, as a run holds it for a
    // slice: taken once rather than around every port access of a copy.
    drive_session session =
        host_plugin_drive_session(plugin, request.drive, stdout, stderr,
                                  std::string(HOST_PROGRAM_NAME) + ": " + request.command + ": ");
    session.name_hidden = request.hidden;
    std::string error;
    host_plugin_lock(plugin);
    bool done = command(session, request.arguments, &error);
    host_plugin_unlock(plugin);
    if (!done) {
        std::fflush(stdout);
        host_fail(request.command + ": " + error);
        return HOST_EXIT_ERROR;
    }
    return HOST_EXIT_OK;
}
