// The chip modes: the flows of software written for the real chip, each run in
// the BOARD mode (where the datasheet's further commands are refused and
// nothing else changes) and in the DATASHEET mode (where they work), with the
// answers of both written out side by side.
#include "bridge/dos_host.h"
#include "controller/ch376_internal.h"
#include "tests/support/bus.h"
#include "tests/support/case_name.h"
#include "tests/support/chip_modes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

// What a flow saw, one word per answer: a status by its name, any other byte
// or value in hex, file contents as they are.
using Transcript = std::vector<std::string>;

std::string status_word(uint8_t status) {
    const char* name = ch376_status_name(status);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", status);
    return name != nullptr ? name : hex;
}

std::string value_word(uint32_t value) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(value));
    return hex;
}

constexpr char LOG_CONTENT[] = "hello\n";
constexpr uint32_t LOG_SIZE = sizeof LOG_CONTENT - 1;
// How often the chip maker's start asks CMD_DISK_CONNECT before it gives up
// here (the examples ask forever).
constexpr int CONNECT_TRIES = 3;

// A chip in the mode under test, with both drives and on the USB drive a
// log file and a subdirectory holding one file.
class ChipModeFixture {
  public:
    explicit ChipModeFixture(ch376_chip_mode mode) : chip_(ch376_create(nullptr)), bus_(chip_) {
        usb_ = tmp_.mkdir("USB").string();
        sdcard_ = tmp_.mkdir("SDCARD").string();
        tmp_.write("USB/LOG.TXT", LOG_CONTENT);
        tmp_.write("USB/SUB/INNER.TXT", "inner");
        tmp_.write("USB/DOCS/NOTES.TXT", "notes");
        tmp_.mkdir("USB/DOCS/SUB");
        ch376_set_usb_drive_path(chip_, usb_.c_str());
        ch376_set_sdcard_drive_path(chip_, sdcard_.c_str());
        ch376_set_chip_mode(chip_, mode);
    }
    ~ChipModeFixture() { ch376_destroy(chip_); }
    ChipModeFixture(const ChipModeFixture&) = delete;
    ChipModeFixture& operator=(const ChipModeFixture&) = delete;

    Bus& bus() { return bus_; }
    ch376* chip() { return chip_; }
    std::string log() const { return read_host_file(log_path()); }
    std::filesystem::path log_path() const { return tmp_ / "USB/LOG.TXT"; }
    bool usb_has(const char* path) const { return std::filesystem::exists(tmp_ / "USB" / path); }
    void remove_usb_drive() { std::filesystem::remove_all(usb_); }

  private:
    TempDir tmp_;
    std::string usb_;
    std::string sdcard_;
    ch376* chip_;
    Bus bus_;
};

// The flows. Every step that posts is followed by its status; a datasheet
// command refused in the BOARD mode shows as CMD_RET_ABORT, and a value read
// after it is what the previous command answers (after CMD_GET_STATUS the
// refusal, 0x5F).

// The chip maker's examples: select the USB mode, wait for CMD_DISK_CONNECT,
// mount; without a drive, or without a mode, the chip reports it missing.
Transcript connect_wait_loop(ChipModeFixture& f) {
    Bus& bus = f.bus();
    Transcript seen;
    seen.push_back(status_word(bus.connect())); // no mode selected yet
    seen.push_back(bus.set_mode(USB_MODE_USB) ? "mode" : "no mode");
    seen.push_back(status_word(bus.status())); // what selecting the USB mode posted
    seen.push_back(status_word(bus.wait_for_connect(CONNECT_TRIES)));
    seen.push_back(status_word(bus.mount(USB_MODE_USB)));
    f.remove_usb_drive();
    seen.push_back(status_word(bus.connect()));
    return seen;
}

// CP/M drivers: CMD_RESET_ALL first, then the USB mode and the wait for
// USB_INT_CONNECT; the reset closes the open file and forgets mount and mode.
Transcript reset_all_then_connect(ChipModeFixture& f) {
    Bus& bus = f.bus();
    Transcript seen;
    seen.push_back(status_word(bus.mount(USB_MODE_USB)));
    seen.push_back(status_word(bus.open("LOG.TXT")));
    bus.reset_all();
    seen.push_back(status_word(bus.status()));
    seen.push_back(value_word(bus.port()));
    seen.push_back(status_word(bus.run(CMD_DISK_MOUNT))); // the mode is gone, or kept
    seen.push_back(bus.set_mode(USB_MODE_USB) ? "mode" : "no mode");
    seen.push_back(status_word(bus.wait()));
    seen.push_back(status_word(bus.run(CMD_DISK_MOUNT)));
    return seen;
}

// The SD card's mode posts nothing; a missing USB drive posts nothing either.
Transcript usb_mode_posts_connect_only_with_a_drive(ChipModeFixture& f) {
    Bus& bus = f.bus();
    Transcript seen;
    seen.push_back(bus.set_mode(USB_MODE_SDCARD) ? "mode" : "no mode");
    seen.push_back(status_word(bus.status()));
    seen.push_back(bus.set_mode(USB_MODE_USB) ? "mode" : "no mode");
    seen.push_back(status_word(bus.status()));
    ch376_post(f.chip(), CMD_RET_SUCCESS);
    f.remove_usb_drive();
    seen.push_back(bus.set_mode(USB_MODE_USB) ? "mode" : "no mode");
    seen.push_back(status_word(bus.status()));
    return seen;
}

// VAR_DISK_STATUS in each state of the chip.
Transcript disk_status_in_each_state(ChipModeFixture& f) {
    Bus& bus = f.bus();
    Transcript seen;
    auto disk_status = [&] { seen.push_back(value_word(bus.read_var8(VAR_DISK_STATUS))); };
    disk_status(); // no mode
    bus.set_mode(USB_MODE_USB);
    bus.status();
    disk_status(); // the drive is there, not mounted
    bus.mount(USB_MODE_USB);
    disk_status(); // mounted
    bus.open("/");
    disk_status(); // the root opened
    bus.open("SUB");
    disk_status(); // a directory opened
    bus.open("INNER.TXT");
    disk_status(); // a file opened
    bus.close_file();
    disk_status();                         // closed again
    bus.write_var8(VAR_DISK_STATUS, 0x77); // computed: the write changes nothing
    disk_status();
    bus.set_mode(USB_MODE_SDCARD);
    f.remove_usb_drive();
    bus.set_mode(USB_MODE_USB);
    disk_status(); // no drive directory
    return seen;
}

// The plain 8-bit variables are the chip's RAM: kept as written, read back,
// and 0 again after CMD_RESET_ALL; a variable of no meaning as well.
Transcript plain_variables_are_kept_until_reset_all(ChipModeFixture& f) {
    Bus& bus = f.bus();
    Transcript seen;
    constexpr uint8_t NO_MEANING = 0x99;
    seen.push_back(value_word(bus.read_var8(VAR_RETRY_TIMES)));
    bus.write_var8(VAR_RETRY_TIMES, 0xC3); // the datasheet's retry setting
    bus.write_var8(NO_MEANING, 0x42);
    bus.write_var32(VAR_DSK_TOTAL_CLUS, 0x12345678);
    seen.push_back(value_word(bus.read_var8(VAR_RETRY_TIMES)));
    seen.push_back(value_word(bus.read_var8(NO_MEANING)));
    seen.push_back(value_word(bus.read_var32(VAR_DSK_TOTAL_CLUS)));
    seen.push_back(
        value_word(bus.read_var8(static_cast<uint8_t>(VAR_DSK_TOTAL_CLUS + 3)))); // its top byte
    seen.push_back(status_word(bus.status())); // the variable commands post nothing
    bus.reset_all();
    seen.push_back(value_word(bus.read_var8(VAR_RETRY_TIMES)));
    seen.push_back(value_word(bus.read_var32(VAR_DSK_TOTAL_CLUS)));
    return seen;
}

// VAR_CURRENT_OFFSET follows the open file's position; VAR_FILE_SIZE is the
// file size CMD_GET_FILE_SIZE reads, the same command.
Transcript offset_and_size_of_the_open_file(ChipModeFixture& f) {
    Bus& bus = f.bus();
    Transcript seen;
    bus.mount(USB_MODE_USB);
    seen.push_back(value_word(bus.read_var32(VAR_CURRENT_OFFSET))); // no file open
    bus.open("LOG.TXT");
    seen.push_back(status_word(bus.locate(4)));
    seen.push_back(value_word(bus.read_var32(VAR_CURRENT_OFFSET)));
    seen.push_back(status_word(bus.status()));
    seen.push_back(value_word(bus.read_var32(VAR_FILE_SIZE)));
    seen.push_back(status_word(bus.status()));
    bus.write_var32(VAR_CURRENT_OFFSET, 1); // the stream's own: unchanged
    seen.push_back(value_word(bus.read_var32(VAR_CURRENT_OFFSET)));
    return seen;
}

// The chip maker's way to shorten a file: a smaller VAR_FILE_SIZE, then
// CMD_FILE_CLOSE with the update flag. What writing `more` then answers (when
// given), what the size reads, what the close answers and leaves, and what a
// second close with the flag leaves: a size written is forgotten once its
// file is closed.
Transcript written_size_then_close(ChipModeFixture& f, uint32_t size, bool update,
                                   const char* more = nullptr) {
    Bus& bus = f.bus();
    Transcript seen;
    bus.mount(USB_MODE_USB);
    bus.open("LOG.TXT");
    bus.write_var32(VAR_FILE_SIZE, size);
    if (more != nullptr) {
        seen.push_back(status_word(bus.write_file(more)));
    }
    seen.push_back(value_word(bus.file_size()));
    seen.push_back(status_word(bus.close_file(update)));
    seen.push_back(f.log());
    bus.open("LOG.TXT");
    seen.push_back(status_word(bus.close_file(true)));
    seen.push_back(f.log());
    return seen;
}

// Closing an opened directory; the directory stays the current one.
Transcript close_of_an_opened_directory(ChipModeFixture& f) {
    Bus& bus = f.bus();
    Transcript seen;
    bus.mount(USB_MODE_USB);
    seen.push_back(status_word(bus.open("SUB")));
    seen.push_back(status_word(bus.close_file()));
    seen.push_back(status_word(bus.open("INNER.TXT")));
    seen.push_back(status_word(bus.close_file()));
    seen.push_back(status_word(bus.close_file())); // nothing open any more
    return seen;
}

// The append idiom: locate to all ones, which is the end of the file, and
// write there; the position the chip leaves reads all ones.
Transcript locate_to_end_then_append(ChipModeFixture& f) {
    Bus& bus = f.bus();
    Transcript seen;
    bus.mount(USB_MODE_USB);
    bus.open("LOG.TXT");
    seen.push_back(status_word(bus.locate(CH376_LOCATE_TO_END)));
    for (uint8_t byte : bus.fetch()) {
        seen.push_back(value_word(byte));
    }
    seen.push_back(value_word(bus.read_var32(VAR_CURRENT_OFFSET)));
    seen.push_back(status_word(bus.write_file("more\n")));
    seen.push_back(status_word(bus.close_file(true)));
    seen.push_back(f.log());
    return seen;
}

// The command-port byte after each kind of step: BOARD 0x7F after a "done"
// status and 0x00 otherwise; DATASHEET the interrupt line, low from a posted
// status until CMD_GET_STATUS, and the busy bit never set.
Transcript command_port_byte(ChipModeFixture& f) {
    Bus& bus = f.bus();
    Transcript seen;
    auto port = [&] { seen.push_back(value_word(bus.port())); };
    port(); // nothing posted yet
    bus.set_mode(USB_MODE_SDCARD);
    port();
    bus.cmd(CMD_DISK_MOUNT);
    port(); // USB_INT_SUCCESS waits
    bus.cmd(CMD_GET_STATUS);
    port(); // taken
    bus.set_name("NONE.TXT");
    port(); // a command that posts nothing
    bus.cmd(CMD_FILE_OPEN);
    port(); // ERR_MISS_FILE waits
    bus.cmd(CMD_SET_FILE_NAME);
    port(); // still waits: a new command does not take it
    bus.cmd(CMD_GET_STATUS);
    port();
    bus.cmd(CH376_UNASSIGNED_COMMAND);
    port(); // the refusal waits
    bus.status();
    ch376_reset(f.chip());
    port(); // a reset leaves nothing posted
    return seen;
}

// The names of a listing, each with its directory number where it has one,
// in name order ("." and ".." sort first).
std::string listing_word(Bus& bus, std::string_view pattern) {
    std::vector<std::string> names;
    bus.list_each(pattern, [&names](const FatDirInfo& entry) {
        auto part = [&entry](size_t from, size_t length) {
            std::string text(reinterpret_cast<const char*>(entry.DIR_Name) + from, length);
            text.erase(text.find_last_not_of(' ') + 1);
            return text;
        };
        std::string name = part(0, FAT_SHORT_BASE_LENGTH);
        std::string extension = part(FAT_SHORT_BASE_LENGTH, FAT_SHORT_EXTENSION_LENGTH);
        if (!extension.empty()) {
            name += "." + extension;
        }
        if ((entry.DIR_Attr & ATTR_DIRECTORY) != 0) {
            uint32_t number = fat_get16(entry.DIR_FstClusHI) << 16 | fat_get16(entry.DIR_FstClusLO);
            name += "#" + std::to_string(number);
        }
        names.push_back(name);
    });
    std::sort(names.begin(), names.end());
    std::string word;
    for (const std::string& name : names) {
        word += (word.empty() ? "" : " ") + name;
    }
    return word;
}

// The chip maker's library, built for chips before version 0x43, goes to the
// root before a name that begins with '/': the name is sent first, then the
// current cluster set to 0, then the open. The variable's bytes never reach
// the name.
Transcript variable_between_name_and_open(ChipModeFixture& f) {
    Bus& bus = f.bus();
    Transcript seen;
    bus.mount(USB_MODE_USB);
    seen.push_back(status_word(bus.open("/DOCS")));
    bus.set_name("/LOG.TXT");
    bus.write_var32(VAR_CURRENT_CLUST, 0);
    seen.push_back(status_word(bus.status()));
    seen.push_back(status_word(bus.run(CMD_FILE_OPEN)));
    seen.push_back(bus.read_file());
    return seen;
}

// A Z80 driver's change of directory: it opens the path's directories one by
// one, then checks that the chip is ready (CMD_CHECK_EXIST, then
// CMD_DISK_MOUNT) before sending each name. The mount keeps the current
// directory, so the file is found, and created, where the driver stands.
Transcript mount_between_directory_and_name(ChipModeFixture& f) {
    Bus& bus = f.bus();
    Transcript seen;
    bus.mount(USB_MODE_USB);
    seen.push_back(status_word(bus.open("/DOCS")));
    auto ready = [&] {
        seen.push_back(bus.exists() ? "exists" : "no chip");
        seen.push_back(status_word(bus.run(CMD_DISK_MOUNT)));
    };
    ready();
    seen.push_back(status_word(bus.open("NOTES.TXT")));
    ready();
    seen.push_back(status_word(bus.create("NEW.TXT")));
    seen.push_back(status_word(bus.close_file()));
    seen.push_back(f.usb_has("DOCS/NEW.TXT") ? "in DOCS"
                   : f.usb_has("NEW.TXT")    ? "in the root"
                                             : "");
    return seen;
}

// A listing of a subdirectory, then the way up by "..": a driver lists ".."
// and changes to the parent by opening it. The root has neither entry.
Transcript dot_entries_and_the_way_up(ChipModeFixture& f) {
    Bus& bus = f.bus();
    Transcript seen;
    bus.mount(USB_MODE_USB);
    seen.push_back(status_word(bus.open("/DOCS")));
    seen.push_back(listing_word(bus, "*"));
    seen.push_back(listing_word(bus, "NOTES.*"));
    seen.push_back(status_word(bus.open("..")));
    seen.push_back(listing_word(bus, "*"));
    seen.push_back(status_word(bus.open("..")));
    return seen;
}

// A driver that seeks past the end to append or patch: the chip stops at the
// end of the file.
Transcript locate_beyond_the_end_then_write(ChipModeFixture& f) {
    Bus& bus = f.bus();
    Transcript seen;
    bus.mount(USB_MODE_USB);
    bus.open("LOG.TXT");
    seen.push_back(status_word(bus.locate(1000)));
    for (uint8_t byte : bus.fetch()) {
        seen.push_back(value_word(byte));
    }
    seen.push_back(value_word(bus.read_var32(VAR_CURRENT_OFFSET)));
    seen.push_back(status_word(bus.write_file("12345")));
    seen.push_back(status_word(bus.close_file(true)));
    seen.push_back(value_word(static_cast<uint32_t>(f.log().size())));
    return seen;
}

// The chip maker's walk of a drive: write the parent's number, open a
// directory by its bare name, read the opened directory's number, close,
// write that number back, then list.
Transcript directory_numbers_walk(ChipModeFixture& f) {
    Bus& bus = f.bus();
    Transcript seen;
    bus.mount(USB_MODE_USB);
    bus.write_var32(VAR_START_CLUSTER, 0);
    seen.push_back(status_word(bus.open("DOCS")));
    uint32_t number = bus.read_var32(VAR_START_CLUSTER);
    seen.push_back(value_word(number));
    seen.push_back(status_word(bus.close_file()));
    seen.push_back(status_word(bus.open("/")));
    bus.write_var32(VAR_START_CLUSTER, number);
    seen.push_back(listing_word(bus, "*"));
    return seen;
}

// The chip maker's directory create of a path: the new directory is the open
// object, and its ".." entry is patched with the parent's cluster (bytes 52
// and 58 of its content), then the position goes back to its start.
Transcript directory_content_patched(ChipModeFixture& f) {
    Bus& bus = f.bus();
    Transcript seen;
    bus.mount(USB_MODE_USB);
    seen.push_back(status_word(bus.open("/DOCS")));
    seen.push_back(status_word(bus.make_dir("NEW")));
    seen.push_back(status_word(bus.locate(52)));
    seen.push_back(status_word(bus.write_file(std::string(2, '\0'))));
    seen.push_back(status_word(bus.locate(58)));
    seen.push_back(status_word(bus.write_file(std::string("\x02\x00", 2))));
    seen.push_back(status_word(bus.locate(0)));
    seen.push_back(status_word(bus.close_file()));
    seen.push_back(f.usb_has("DOCS/NEW") ? "made" : "missing");
    return seen;
}

struct ModeFlow {
    const char* label;
    Transcript (*run)(ChipModeFixture&);
    Transcript board;
    Transcript datasheet;
};

const ModeFlow MODE_FLOWS[] = {
    {"connect wait loop",
     connect_wait_loop,
     {"CMD_RET_ABORT", "mode", "CMD_RET_ABORT", "CMD_RET_ABORT", "USB_INT_SUCCESS",
      "CMD_RET_ABORT"},
     {"USB_INT_DISCONNECT", "mode", "USB_INT_CONNECT", "USB_INT_SUCCESS", "USB_INT_SUCCESS",
      "USB_INT_DISCONNECT"}},
    {"reset all then connect",
     reset_all_then_connect,
     {"USB_INT_SUCCESS", "USB_INT_SUCCESS", "CMD_RET_ABORT", "0x0", "USB_INT_SUCCESS", "mode",
      "USB_INT_SUCCESS", "USB_INT_SUCCESS"},
     {"USB_INT_SUCCESS", "USB_INT_SUCCESS", "00", "0x80", "USB_INT_DISK_ERR", "mode",
      "USB_INT_CONNECT", "USB_INT_SUCCESS"}},
    {"usb mode posts connect only with a drive",
     usb_mode_posts_connect_only_with_a_drive,
     {"mode", "00", "mode", "00", "mode", "CMD_RET_SUCCESS"},
     {"mode", "00", "mode", "USB_INT_CONNECT", "mode", "CMD_RET_SUCCESS"}},
    {"disk status in each state",
     disk_status_in_each_state,
     {"0x0", "0x5F", "0x0", "0x5F", "0x5F", "0x5F", "0x5F", "0x5F", "0x5F"},
     {"0x1", "0x2", "0x10", "0x12", "0x13", "0x14", "0x10", "0x10", "0x1"}},
    {"plain variables are kept until reset all",
     plain_variables_are_kept_until_reset_all,
     {"0x0", "0x0", "0x0", "0x0", "0x0", "CMD_RET_ABORT", "0x5F", "0x0"},
     {"0x0", "0xC3", "0x42", "0x12345678", "0x12", "00", "0x0", "0x0"}},
    {"offset and size of the open file",
     offset_and_size_of_the_open_file,
     {"0x0", "USB_INT_SUCCESS", "0xFFFFFFFF", "CMD_RET_ABORT", "0x6", "USB_INT_SUCCESS", "0x0"},
     {"0x0", "USB_INT_SUCCESS", "0x4", "USB_INT_SUCCESS", "0x6", "USB_INT_SUCCESS", "0x4"}},
    {"smaller size then close with update",
     [](ChipModeFixture& f) { return written_size_then_close(f, 2, true); },
     {"0x6", "USB_INT_SUCCESS", "hello\n", "USB_INT_SUCCESS", "hello\n"},
     {"0x2", "USB_INT_SUCCESS", "he", "USB_INT_SUCCESS", "he"}},
    // Without the flag the chip leaves the entry, and so the file, as it was.
    {"smaller size then close without update",
     [](ChipModeFixture& f) { return written_size_then_close(f, 2, false); },
     {"0x6", "USB_INT_SUCCESS", "hello\n", "USB_INT_SUCCESS", "hello\n"},
     {"0x2", "USB_INT_SUCCESS", "hello\n", "USB_INT_SUCCESS", "hello\n"}},
    {"larger size never grows the file",
     [](ChipModeFixture& f) { return written_size_then_close(f, 1000, true); },
     {"0x6", "USB_INT_SUCCESS", "hello\n", "USB_INT_SUCCESS", "hello\n"},
     {"0x6", "USB_INT_SUCCESS", "hello\n", "USB_INT_SUCCESS", "hello\n"}},
    // Bytes written after a smaller size are the chip's file size too: the
    // cut never takes them.
    {"smaller size then more bytes then close with update",
     [](ChipModeFixture& f) { return written_size_then_close(f, 1, true, "HEY"); },
     {"USB_INT_SUCCESS", "0x6", "USB_INT_SUCCESS", "HEYlo\n", "USB_INT_SUCCESS", "HEYlo\n"},
     {"USB_INT_SUCCESS", "0x3", "USB_INT_SUCCESS", "HEY", "USB_INT_SUCCESS", "HEY"}},
    {"close of an opened directory",
     close_of_an_opened_directory,
     {"ERR_OPEN_DIR", "CMD_RET_ABORT", "USB_INT_SUCCESS", "USB_INT_SUCCESS", "CMD_RET_ABORT"},
     {"ERR_OPEN_DIR", "USB_INT_SUCCESS", "USB_INT_SUCCESS", "USB_INT_SUCCESS", "CMD_RET_ABORT"}},
    {"locate to end then append",
     locate_to_end_then_append,
     {"CMD_RET_ABORT", "0x0", "USB_INT_SUCCESS", "USB_INT_SUCCESS", "more\n\n"},
     {"USB_INT_SUCCESS", "0xFF", "0xFF", "0xFF", "0xFF", "0x6", "USB_INT_SUCCESS",
      "USB_INT_SUCCESS", "hello\nmore\n"}},
    // A BOARD mode's refused variable write hands its bytes to the name, after
    // its terminator.
    {"variable between name and open",
     variable_between_name_and_open,
     {"ERR_OPEN_DIR", "CMD_RET_ABORT", "USB_INT_SUCCESS", "hello\n"},
     {"ERR_OPEN_DIR", "ERR_OPEN_DIR", "USB_INT_SUCCESS", "hello\n"}},
    {"mount between directory and name",
     mount_between_directory_and_name,
     {"ERR_OPEN_DIR", "exists", "USB_INT_SUCCESS", "ERR_MISS_FILE", "exists", "USB_INT_SUCCESS",
      "USB_INT_SUCCESS", "USB_INT_SUCCESS", "in the root"},
     {"ERR_OPEN_DIR", "exists", "USB_INT_SUCCESS", "USB_INT_SUCCESS", "exists", "USB_INT_SUCCESS",
      "USB_INT_SUCCESS", "USB_INT_SUCCESS", "in DOCS"}},
    // The BOARD mode trims ".." to "." and stays where it is.
    {"dot entries and the way up",
     dot_entries_and_the_way_up,
     {"ERR_OPEN_DIR", "NOTES.TXT SUB#0", "NOTES.TXT", "ERR_OPEN_DIR", "NOTES.TXT SUB#0",
      "ERR_OPEN_DIR"},
     {"ERR_OPEN_DIR", ".#2 ..#0 NOTES.TXT SUB#3", "NOTES.TXT", "ERR_OPEN_DIR",
      "DOCS#2 LOG.TXT SUB#4", "ERR_MISS_FILE"}},
    // The BOARD mode pads the file to the position with zero bytes.
    {"locate beyond the end then write",
     locate_beyond_the_end_then_write,
     {"USB_INT_SUCCESS", "0xE8", "0x3", "0x0", "0x0", "0x0", "USB_INT_SUCCESS", "USB_INT_SUCCESS",
      "0x3ED"},
     {"USB_INT_SUCCESS", "0xFF", "0xFF", "0xFF", "0xFF", "0x6", "USB_INT_SUCCESS",
      "USB_INT_SUCCESS", "0xB"}},
    // The BOARD mode has no numbers: the variable commands are refused.
    {"directory numbers walk",
     directory_numbers_walk,
     {"ERR_OPEN_DIR", "0x0", "CMD_RET_ABORT", "ERR_OPEN_DIR", "DOCS#0 LOG.TXT SUB#0"},
     {"ERR_OPEN_DIR", "0x2", "USB_INT_SUCCESS", "ERR_OPEN_DIR", ".#2 ..#0 NOTES.TXT SUB#3"}},
    // The BOARD mode has no open directory to locate in.
    {"directory content patched",
     directory_content_patched,
     {"ERR_OPEN_DIR", "USB_INT_SUCCESS", "CMD_RET_ABORT", "CMD_RET_ABORT", "CMD_RET_ABORT",
      "CMD_RET_ABORT", "CMD_RET_ABORT", "CMD_RET_ABORT", "made"},
     {"ERR_OPEN_DIR", "USB_INT_SUCCESS", "USB_INT_SUCCESS", "USB_INT_SUCCESS", "USB_INT_SUCCESS",
      "USB_INT_SUCCESS", "USB_INT_SUCCESS", "USB_INT_SUCCESS", "made"}},
    {"command port byte",
     command_port_byte,
     {"0x0", "0x0", "0x7F", "0x0", "0x0", "0x0", "0x0", "0x0", "0x0", "0x0"},
     {"0x80", "0x80", "0x0", "0x80", "0x80", "0x0", "0x0", "0x80", "0x0", "0x80"}},
};

using ModeFlowCase = std::tuple<ModeFlow, ch376_chip_mode>;

class ChipModeFlowTest : public ::testing::TestWithParam<ModeFlowCase> {};

TEST_P(ChipModeFlowTest, AnswersAsTheModeSays) {
    const auto& [flow, mode] = GetParam();
    ChipModeFixture fixture(mode);
    Transcript seen = flow.run(fixture);
    EXPECT_EQ(seen, mode == ch376_chip_mode::board ? flow.board : flow.datasheet);
}

INSTANTIATE_TEST_SUITE_P(Flows, ChipModeFlowTest,
                         ::testing::Combine(::testing::ValuesIn(MODE_FLOWS),
                                            ::testing::ValuesIn(every_chip_mode())),
                         [](const auto& info) {
                             return words_name(std::get<0>(info.param).label) + "_" +
                                    chip_mode_case_name(std::get<1>(info.param));
                         });

// --- The mode as a column of the command table ---------------------------------

class ChipModeTest : public ::testing::Test {
  protected:
    ChipModeFixture board_{ch376_chip_mode::board};
    ChipModeFixture datasheet_{ch376_chip_mode::datasheet};
};

// The BOARD mode refuses every datasheet-only code as it refuses an unassigned
// one: CMD_RET_ABORT, and the previous command goes on answering.
TEST_F(ChipModeTest, DatasheetCommandsAreRefusedInTheBoardModeAndTakenInTheOther) {
    for (const ch376_code_name& command : CH376_DATASHEET_COMMANDS) {
        board_.bus().cmd(CMD_GET_IC_VER);
        board_.bus().cmd(command.code);
        EXPECT_EQ(board_.chip()->int_status, CMD_RET_ABORT) << command.name;
        EXPECT_EQ(board_.bus().read(), CH376_IC_VERSION) << command.name;

        // Taken: the previous command no longer answers, and nothing aborts
        // (CMD_RESET_ALL leaves no command current at all).
        datasheet_.bus().cmd(CMD_GET_IC_VER);
        datasheet_.bus().cmd(command.code);
        EXPECT_EQ(datasheet_.chip()->command, command.code == CMD_RESET_ALL ? 0 : command.code)
            << command.name;
        EXPECT_NE(datasheet_.chip()->int_status, CMD_RET_ABORT) << command.name;
    }
}

// Refused codes stay refused in the DATASHEET mode too, and now post their
// refusal, so that a driver waiting for the interrupt line sees it at once.
TEST_F(ChipModeTest, CommandsOfNeitherModeAreRefusedInBoth) {
    std::vector<uint8_t> codes = {CH376_UNASSIGNED_COMMAND};
    for (const ch376_code_name& refused : CH376_NOT_EMULATED) {
        codes.push_back(refused.code);
    }
    for (uint8_t code : codes) {
        for (ChipModeFixture* f : {&board_, &datasheet_}) {
            f->bus().cmd(CMD_GET_IC_VER);
            f->bus().cmd(code);
            EXPECT_EQ(f->chip()->command, CMD_GET_IC_VER) << std::hex << int(code);
            EXPECT_EQ(f->chip()->int_status, CMD_RET_ABORT) << std::hex << int(code);
            EXPECT_EQ(f->bus().port() & CH376_INTERRUPT_BIT, 0) << std::hex << int(code);
        }
    }
}

// Setting the mode starts its command-port byte at rest; setting the same
// mode again keeps a status that waits.
TEST_F(ChipModeTest, ChangingTheModeStartsItsCommandPortByteAtRest) {
    ch376_post(board_.chip(), USB_INT_SUCCESS);
    ASSERT_EQ(board_.bus().port(), PORT_STATUS_READY);
    ch376_set_chip_mode(board_.chip(), ch376_chip_mode::board);
    EXPECT_EQ(board_.bus().port(), PORT_STATUS_READY);
    ch376_set_chip_mode(board_.chip(), ch376_chip_mode::datasheet);
    EXPECT_EQ(board_.bus().port(), PORT_STATUS_NO_INTERRUPT);
    EXPECT_EQ(ch376_get_chip_mode(board_.chip()), ch376_chip_mode::datasheet);
    ch376_set_chip_mode(board_.chip(), ch376_chip_mode::board);
    EXPECT_EQ(board_.bus().port(), PORT_STATUS_IDLE);
}

// A driver that waits for the interrupt line after each command runs the
// whole file round trip in the DATASHEET mode.
TEST_F(ChipModeTest, AnInterruptDrivenDriverRunsInTheDatasheetMode) {
    Bus bus(datasheet_.chip(), chip_wait::interrupt);
    ASSERT_TRUE(bus.set_mode(USB_MODE_USB));
    EXPECT_EQ(bus.wait(), USB_INT_CONNECT);
    EXPECT_EQ(bus.wait_for_connect(1), USB_INT_SUCCESS);
    EXPECT_EQ(bus.mount(USB_MODE_USB), USB_INT_SUCCESS);
    EXPECT_EQ(bus.open("LOG.TXT"), USB_INT_SUCCESS);
    EXPECT_EQ(bus.locate(CH376_LOCATE_TO_END), USB_INT_SUCCESS);
    EXPECT_EQ(bus.write_file("again\n"), USB_INT_SUCCESS);
    EXPECT_EQ(bus.close_file(true), USB_INT_SUCCESS);
    EXPECT_EQ(datasheet_.log(), "hello\nagain\n");
    // Nothing posted since the close was taken: a wait would time out.
    EXPECT_EQ(bus.port(), PORT_STATUS_NO_INTERRUPT);
}

int refuse_ftruncate(dos_call call) {
    return call == dos_call::ftruncate ? EIO : 0;
}

// A cut the host refuses is reported, and the file is closed all the same,
// with every byte it had.
TEST_F(ChipModeTest, ACutTheHostRefusesIsReportedAndTheFileStillCloses) {
    Bus& bus = datasheet_.bus();
    ASSERT_EQ(bus.mount(USB_MODE_USB), USB_INT_SUCCESS);
    ASSERT_EQ(bus.open("LOG.TXT"), USB_INT_SUCCESS);
    bus.write_var32(VAR_FILE_SIZE, 1);
    dos_fault_hook = refuse_ftruncate;
    EXPECT_EQ(bus.close_file(true), CMD_RET_ABORT);
    dos_fault_hook = nullptr;
    EXPECT_EQ(datasheet_.chip()->open_file, nullptr);
    EXPECT_EQ(datasheet_.log(), LOG_CONTENT);
    EXPECT_EQ(bus.close_file(true), CMD_RET_ABORT); // nothing open any more
}

// The cut at close takes only what the chip knows of the file: its size at
// the open and the bytes it wrote. Bytes the host appended meanwhile make the
// close answer CMD_RET_ABORT, cut nothing and close the file all the same;
// bytes the chip wrote past the old end are its own to cut.
TEST_F(ChipModeTest, ACutAtCloseNeverTakesBytesTheHostAppended) {
    Bus& bus = datasheet_.bus();
    ASSERT_EQ(bus.mount(USB_MODE_USB), USB_INT_SUCCESS);
    ASSERT_EQ(bus.open("LOG.TXT"), USB_INT_SUCCESS);
    bus.write_var32(VAR_FILE_SIZE, 2);
    {
        std::FILE* host = std::fopen(datasheet_.log_path().c_str(), "ab");
        ASSERT_NE(host, nullptr);
        std::fputs("the host's\n", host);
        std::fclose(host);
    }
    EXPECT_EQ(bus.close_file(true), CMD_RET_ABORT);
    EXPECT_EQ(datasheet_.chip()->open_file, nullptr);
    EXPECT_EQ(datasheet_.log(), std::string(LOG_CONTENT) + "the host's\n");

    ASSERT_EQ(bus.open("LOG.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus.locate(CH376_LOCATE_TO_END), USB_INT_SUCCESS);
    ASSERT_EQ(bus.write_file("the chip's\n"), USB_INT_SUCCESS);
    bus.write_var32(VAR_FILE_SIZE, 3);
    EXPECT_EQ(bus.close_file(true), USB_INT_SUCCESS);
    EXPECT_EQ(datasheet_.log(), "hel");
}

// CMD_DISK_CONNECT looks for the drive by its path as the board was given it,
// before a mount and after it alike: a path relative to the host's working
// directory, and one through a link, name the same directory either way.
TEST(ChipModeConnect, FindsTheDriveByItsOwnPathMountedOrNot) {
    TempDir tmp;
    std::filesystem::path drive = tmp.mkdir("drive");
    tmp.write("drive/LOG.TXT", LOG_CONTENT);
    std::filesystem::create_directory_symlink(drive, tmp / "link");
    const std::string paths[] = {
        drive.string(),
        std::filesystem::relative(drive, std::filesystem::current_path()).string() + "/",
        (tmp / "link").string(),
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        ch376* chip = ch376_create(nullptr);
        ASSERT_NE(chip, nullptr);
        ch376_set_chip_mode(chip, ch376_chip_mode::datasheet);
        ch376_set_usb_drive_path(chip, path.c_str());
        Bus bus(chip);
        EXPECT_TRUE(bus.set_mode(USB_MODE_USB));
        EXPECT_EQ(bus.connect(), USB_INT_SUCCESS);
        EXPECT_EQ(bus.mount(USB_MODE_USB), USB_INT_SUCCESS);
        EXPECT_EQ(bus.connect(), USB_INT_SUCCESS);
        EXPECT_EQ(bus.open("LOG.TXT"), USB_INT_SUCCESS);
        EXPECT_EQ(bus.connect(), USB_INT_SUCCESS);
        ch376_destroy(chip);
    }
}

} // namespace
