// Writes the seed corpus: real protocol sessions as drivers run them (detect,
// mount, list, read, write, seek, entry read and save, erase), sessions that
// try to leave the drive, and sessions with the host's own events (faults,
// path changes, resets). Each file is a session in the input format of
// fuzz_session.h.
//
// A session is recorded as it runs: the chip driver drives a plugin instance
// on the fixture drive, and every port access it makes is appended as the
// event that makes the same access, so that a driver step takes the path the
// chip's answers lead it on. The host's events are appended and played on
// the instance in turn. A session that the fixture's checks refuse is an
// error of the generator.
//
//   make_corpus DIRECTORY
#include "fuzz/fuzz_session.h"

#include "bridge/fat/fat_format.h"
#include "controller/codes/ch376_drives.h"
#include "controller/driver/chip_driver.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// Data-port reads one FUZZ_READ_LONG event makes at the most.
constexpr size_t READS_PER_EVENT = 256;
// Data-port reads one FUZZ_READ_SHORT event makes at the most.
constexpr size_t SHORT_READS = 16;
// The port event that reads the command port: FUZZ_PORTS[0].
constexpr int COMMAND_PORT_EVENT = 0;

uint8_t op(fuzz_event_kind kind, int argument = 0) {
    return static_cast<uint8_t>(kind | (argument << FUZZ_ARGUMENT_SHIFT));
}

// A session under construction: its events, and the instance they are
// played on as they are made.
struct session {
    fuzz_fixture* fixture;
    PluginRecord* record;
    std::vector<uint8_t> bytes;
    size_t pending_reads; // data-port reads made but not yet written as an event

    // The data-port reads made since the last event, as events.
    void flush_reads() {
        while (pending_reads > 0) {
            size_t reads = std::min(pending_reads, READS_PER_EVENT);
            if (reads <= SHORT_READS) {
                bytes.push_back(op(FUZZ_READ_SHORT, static_cast<int>(reads - 1)));
            } else {
                bytes.insert(bytes.end(), {op(FUZZ_READ_LONG), static_cast<uint8_t>(reads - 1)});
            }
            pending_reads -= reads;
        }
    }
    // An event of the host's: appended, and played on the instance.
    void play(std::initializer_list<uint8_t> event) {
        flush_reads();
        bytes.insert(bytes.end(), event);
        fuzz_play_events(fixture, record, event.begin(), event.size());
    }
};

// The ports the driver reaches the instance through: each access is made on
// the instance and appended as the event that makes it.
struct recording_ports {
    session* s;

    void write_port(uint16_t port, uint8_t value) {
        s->flush_reads();
        if (port == CH376_COMMAND_PORT) {
            // An accepted code by its selector, any other code as a raw
            // command.
            int selector = fuzz_command_selector(value);
            if (selector < 0) {
                s->bytes.insert(s->bytes.end(), {op(FUZZ_COMMAND, FUZZ_RAW_COMMAND), value});
            } else {
                s->bytes.insert(s->bytes.end(), {op(FUZZ_COMMAND), static_cast<uint8_t>(selector)});
            }
        } else {
            s->bytes.insert(s->bytes.end(), {op(FUZZ_DATA), value});
        }
        WriteIO(s->record, port, value);
    }
    uint8_t read_port(uint16_t port) {
        if (port == CH376_COMMAND_PORT) {
            s->flush_reads();
            s->bytes.push_back(op(FUZZ_PORT, COMMAND_PORT_EVENT));
        } else {
            ++s->pending_reads;
        }
        uint8_t value = 0;
        ReadIO(s->record, port, &value);
        return value;
    }
};

// The driver as a driver on the real bus runs it: a poll of the interrupt
// bit before each status.
using corpus_driver = chip_driver<recording_ports>;

// The bytes a session writes: a pattern of letters.
std::string letters(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    return bytes;
}

// The host's events.
void fail_host_call(session* s, int calls) {
    s->play({op(FUZZ_RESET, calls)});
}
void reset(session* s) {
    s->play({op(FUZZ_RESET)});
}
void activate(session* s, int flag) {
    s->play({op(FUZZ_ACTIVATE, flag)});
}
void drive_path(session* s, fuzz_drive_path path, ch376_drive drive) {
    s->play({op(FUZZ_DRIVE_PATH), static_cast<uint8_t>(path << 1 | static_cast<uint8_t>(drive))});
}
void port_read(session* s, int index) {
    s->play({op(FUZZ_PORT, index)});
}
void port_write(session* s, int index, uint8_t value) {
    s->play({op(FUZZ_PORT, FUZZ_PORT_WRITE_FROM + index), value});
}

// A listing of `pattern` with every entry fetched.
void list(corpus_driver& chip, std::string_view pattern) {
    chip.list_each(pattern, [](const FatDirInfo&) {});
}

// A whole round of `length` bytes read, every chunk fetched.
void read_round(corpus_driver& chip, uint16_t length) {
    chip.read_file(length);
}

void entry_write(corpus_driver& chip, uint8_t offset, std::string_view bytes) {
    chip.write_entry_bytes(offset, bytes);
}

using session_body = std::function<void(session*, corpus_driver&)>;

struct session_plan {
    const char* name;
    session_body body;
    ch376_chip_mode mode;
};

std::vector<session_plan> plans() {
    std::vector<session_plan> all;
    auto add = [&all](const char* name, session_body body) {
        all.push_back({name, body, ch376_chip_mode::board});
    };
    auto add_datasheet = [&all](const char* name, session_body body) {
        all.push_back({name, body, ch376_chip_mode::datasheet});
    };

    add("detect", [](session*, corpus_driver& chip) {
        chip.exists();
        chip.ic_version();
        chip.set_mode(USB_MODE_USB);
        // A code no command has: refused, the previous command answers on.
        chip.cmd(CH376_UNASSIGNED_COMMAND);
        chip.read();
        chip.status();
    });

    add("mount-usb", [](session*, corpus_driver& chip) {
        chip.mount(USB_MODE_USB);
        DiskQuery query{};
        chip.run(CMD_DISK_CAPACITY);
        chip.fetch();
        chip.disk_query(&query);
    });

    add("mount-sd-retry", [](session*, corpus_driver& chip) {
        chip.run(CMD_DISK_MOUNT);
        chip.mount(USB_MODE_SDCARD);
        chip.mount(USB_MODE_SDCARD);
    });

    add("list-root", [](session*, corpus_driver& chip) {
        chip.mount(USB_MODE_USB);
        list(chip, "*");
    });

    add("list-subdirectory", [](session*, corpus_driver& chip) {
        chip.mount(USB_MODE_SDCARD);
        chip.open("SUB");
        list(chip, "*");
        list(chip, "/*.TXT");
    });

    add("read-small", [](session*, corpus_driver& chip) {
        chip.mount(USB_MODE_USB);
        chip.open("README.TXT");
        read_round(chip, CH376_LARGEST_COUNT);
        chip.close_file();
    });

    add("read-big-chunks", [](session*, corpus_driver& chip) {
        chip.mount(USB_MODE_USB);
        chip.open("BIG.BIN");
        read_round(chip, FUZZ_BIG_FILE_SIZE);
        chip.file_size();
        chip.close_file();
    });

    // One driver starts a new CMD_BYTE_READ after every chunk, and sends two
    // zero bytes more after the count.
    add("read-restart-each-chunk", [](session*, corpus_driver& chip) {
        chip.mount(USB_MODE_SDCARD);
        chip.open("BIG.BIN");
        for (int i = 0; i < 5; ++i) {
            chip.cmd(CMD_BYTE_READ);
            chip.data({128, 0, 0, 0});
            chip.status();
            chip.fetch();
        }
    });

    add("write-new-file", [](session*, corpus_driver& chip) {
        chip.mount(USB_MODE_USB);
        chip.create("NEW.TXT");
        chip.write_file(letters(300));
        chip.close_file(true);
        chip.open("NEW.TXT");
        read_round(chip, 512);
        chip.close_file();
    });

    add("write-path-components", [](session*, corpus_driver& chip) {
        chip.mount(USB_MODE_USB);
        chip.open("/SUB");
        chip.open("DEEP");
        chip.create("OUT.BIN");
        chip.write_file(letters(10));
        chip.run(CMD_BYTE_WR_GO);
        chip.close_file();
    });

    add("seek", [](session*, corpus_driver& chip) {
        uint32_t reached = 0;
        chip.mount(USB_MODE_USB);
        chip.open("BIG.BIN");
        chip.locate(0x200, &reached);
        read_round(chip, 16);
        chip.locate(CH376_LOCATE_TO_END, &reached);
        chip.locate(0, &reached);
        chip.write_file(letters(5));
        chip.locate(0x1000, &reached);
        chip.write_file(letters(1));
        chip.close_file(true);
    });

    add("entry-file", [](session*, corpus_driver& chip) {
        FatDirInfo entry{};
        chip.mount(USB_MODE_USB);
        chip.open("README.TXT");
        chip.read_entry(&entry);
        entry_write(chip, FAT_ENTRY_WRT_TIME_AT, std::string_view("\x00\x60\x21\x58", 4));
        entry_write(chip, FAT_ENTRY_NAME_AT, "RENAMED TXT");
        entry_write(chip, FAT_ENTRY_ATTR_AT, "\x01");
        chip.save_entry();
        chip.read_entry(&entry);
        chip.close_file();
    });

    add("entry-directory", [](session*, corpus_driver& chip) {
        FatDirInfo entry{};
        chip.mount(USB_MODE_USB);
        chip.read_entry(&entry);
        chip.open("SUB");
        chip.read_entry(&entry);
        entry_write(chip, 0, "SUB2       ");
        chip.save_entry();
        chip.open("INNER.TXT");
        // A range that reaches the first cluster word, which the chip refuses.
        entry_write(chip, FAT_ENTRY_CLUS_HI_AT - 1, std::string_view("\0\0", 2));
        chip.read_entry(&entry);
    });

    add("entry-rename-escape", [](session*, corpus_driver& chip) {
        FatDirInfo entry{};
        chip.mount(USB_MODE_USB);
        chip.open("README.TXT");
        chip.read_entry(&entry);
        entry_write(chip, 0, "../GHOST   ");
        chip.save_entry();
        chip.close_file();
        chip.open("/SUB");
        chip.read_entry(&entry);
        entry_write(chip, 0, "../../UPDIR");
        chip.save_entry();
    });

    add("erase", [](session*, corpus_driver& chip) {
        chip.mount(USB_MODE_USB);
        chip.open("EMPTY");
        chip.erase();
        chip.make_dir("NEWDIR");
        chip.erase();
        chip.open("SUB");
        chip.erase();
        chip.erase();
    });

    add("escape-attempts", [](session*, corpus_driver& chip) {
        FatDirInfo entry{};
        chip.mount(USB_MODE_USB);
        for (const char* attempt : {"..", "../..", "/..", "LINK", "LINK/SECRET.TX", "FLINK.TXT",
                                    "SUB/UP", "../canary", "GHOST.TXT"}) {
            chip.open(attempt);
            chip.read_entry(&entry);
            read_round(chip, 64);
            list(chip, "*");
        }
        for (const char* attempt : {"DANGLE", "GHOST.TXT", "../ghost", "LINK/NEW.TXT"}) {
            chip.create(attempt);
            chip.write_file(letters(4));
            chip.make_dir(attempt);
            chip.erase();
        }
    });

    add("links-inside", [](session*, corpus_driver& chip) {
        FatDirInfo entry{};
        chip.mount(USB_MODE_SDCARD);
        chip.open("INLINK.TXT");
        read_round(chip, 255);
        chip.read_entry(&entry);
        chip.erase();
        chip.open("PIPE");
        read_round(chip, 16);
    });

    add("path-change-while-open", [](session* s, corpus_driver& chip) {
        chip.mount(USB_MODE_USB);
        chip.open("README.TXT");
        drive_path(s, FUZZ_PATH_SUBDIRECTORY, ch376_drive::sdcard);
        read_round(chip, 16);
        chip.open("README.TXT");
        chip.mount(USB_MODE_SDCARD);
        list(chip, "*");
        drive_path(s, FUZZ_PATH_MISSING, ch376_drive::usb);
        chip.mount(USB_MODE_USB);
        drive_path(s, FUZZ_PATH_FILE, ch376_drive::usb);
        chip.mount(USB_MODE_USB);
        drive_path(s, FUZZ_PATH_EMPTY, ch376_drive::sdcard);
        chip.mount(USB_MODE_SDCARD);
    });

    add("reset-midway", [](session* s, corpus_driver& chip) {
        chip.mount(USB_MODE_USB);
        chip.open("BIG.BIN");
        chip.cmd(CMD_BYTE_READ);
        chip.count(CH376_LARGEST_COUNT);
        reset(s);
        chip.run(CMD_BYTE_RD_GO);
        activate(s, 0);
        activate(s, 1);
        chip.mount(USB_MODE_USB);
        chip.open("B*");
        reset(s);
        chip.run(CMD_FILE_ENUM_GO);
    });

    // Host calls failing in the middle of real work, so that fuzzing starts
    // from the error paths of the host file layer too.
    add("host-fault-list-read", [](session* s, corpus_driver& chip) {
        chip.mount(USB_MODE_USB);
        fail_host_call(s, 2);
        list(chip, "*");
        fail_host_call(s, 1);
        chip.open("README.TXT");
        fail_host_call(s, 3);
        read_round(chip, 300);
        fail_host_call(s, 1);
        chip.file_size();
        uint32_t reached = 0;
        chip.locate(7, &reached);
    });

    add("host-fault-write-save", [](session* s, corpus_driver& chip) {
        FatDirInfo entry{};
        DiskQuery query{};
        chip.mount(USB_MODE_USB);
        chip.open("/SUB");
        chip.set_name("NEW.TXT");
        fail_host_call(s, 4);
        chip.run(CMD_FILE_CREATE);
        chip.create("NEW.TXT");
        fail_host_call(s, 2);
        chip.write_file(letters(300));
        fail_host_call(s, 1);
        chip.read_entry(&entry);
        entry_write(chip, 0, "RENAMED TXT");
        fail_host_call(s, 5);
        chip.save_entry();
        chip.close_file(true);
        chip.set_name("NEWDIR");
        fail_host_call(s, 6);
        chip.run(CMD_DIR_CREATE);
        fail_host_call(s, 2);
        chip.erase();
        fail_host_call(s, 1);
        chip.disk_query(&query);
    });

    // The input format's compound events, which drive the chip in steps of
    // their own.
    add("macros", [](session* s, corpus_driver& chip) {
        s->play({op(FUZZ_MOUNT, 1)});
        s->play({op(FUZZ_NAME), 20});
        chip.run(CMD_FILE_CREATE);
        chip.cmd(CMD_BYTE_WRITE);
        chip.count(300);
        s->play({op(FUZZ_WRITE_BLOCK, 3)});
        chip.run(CMD_BYTE_WR_GO);
        s->play({op(FUZZ_WRITE_BLOCK, 4)});
        chip.run(CMD_BYTE_WR_GO);
        s->play({op(FUZZ_DATA_PARAMETER, 0)});
        uint32_t reached = 0;
        chip.locate(0, &reached);
        s->play({op(FUZZ_READ_FILE), 0xFF, 0xFF});
        s->play({op(FUZZ_MOUNT, 0)});
        s->play({op(FUZZ_NAME), 15});
        chip.run(CMD_FILE_OPEN);
        s->play({op(FUZZ_READ_SHORT, 15)});
    });

    // What no driver sends: results fetched before any command, a chunk
    // sent unasked, stream steps with nothing started, a name past the
    // chip's capacity, a command written twice, ranges the entry refuses.
    add("protocol-odd", [](session*, corpus_driver& chip) {
        chip.cmd(CMD_RD_USB_DATA0);
        for (int i = 0; i < 3; ++i) {
            chip.read();
        }
        chip.cmd(CMD_WR_REQ_DATA);
        chip.data(1);
        chip.cmd(CMD_BYTE_RD_GO);
        chip.cmd(CMD_BYTE_WR_GO);
        chip.cmd(CMD_FILE_ENUM_GO);
        chip.mount(USB_MODE_USB);
        chip.open("AN OVERLONG NAME.TXT");
        chip.cmd(CMD_CHECK_EXIST);
        chip.cmd(CMD_CHECK_EXIST);
        chip.read();
        entry_write(chip, 0, "\x01");
        entry_write(chip, FAT_ENTRY_WRT_DATE_AT, "\x01\x02\x03\x04");
        chip.cmd(CMD_GET_FILE_SIZE);
        chip.data(0x00);
        for (int i = 0; i < 6; ++i) {
            chip.read();
        }
        chip.port();
    });

    // Ports the board does not answer, and its own with bits set above the
    // sixteen it decodes.
    add("foreign-ports", [](session* s, corpus_driver& chip) {
        for (int index = 0; index < 8; ++index) {
            port_write(s, index, CMD_GET_IC_VER);
            port_read(s, 1);
            port_read(s, index);
        }
        port_write(s, 2, CMD_SET_USB_MODE);
        port_write(s, 3, USB_MODE_USB);
        port_write(s, 2, CMD_DISK_MOUNT);
        port_read(s, 0);
        for (int flag = 0; flag < 16; ++flag) {
            activate(s, flag);
            chip.run(CMD_DISK_CAPACITY);
        }
    });

    // The DATASHEET mode, as the chip maker's examples and CP/M drivers start:
    // a full reset, the USB mode and its connect status, the wait for
    // CMD_DISK_CONNECT, the mount, the disk status; then the append idiom.
    add_datasheet("datasheet-connect-append", [](session*, corpus_driver& chip) {
        chip.reset_all();
        chip.connect();
        chip.set_mode(USB_MODE_USB);
        chip.wait();
        chip.wait_for_connect(3);
        chip.mount(USB_MODE_USB);
        chip.read_var8(VAR_DISK_STATUS);
        chip.open("README.TXT");
        chip.read_var8(VAR_DISK_STATUS);
        chip.locate(CH376_LOCATE_TO_END);
        chip.fetch();
        chip.read_var32(VAR_CURRENT_OFFSET);
        chip.write_file("appended line\r\n");
        chip.read_var32(VAR_FILE_SIZE);
        chip.close_file(true);
        chip.port();
    });

    // The variables: plain ones kept and read back (at the end of the
    // variable space too), the computed ones, the file size cut at close,
    // the close of an opened directory, and a reset that forgets them.
    add_datasheet("datasheet-variables", [](session*, corpus_driver& chip) {
        chip.write_var8(VAR_RETRY_TIMES, 0xC3);
        chip.read_var8(VAR_RETRY_TIMES);
        chip.write_var32(VAR_DSK_TOTAL_CLUS, 0x12345678);
        chip.read_var32(VAR_DSK_TOTAL_CLUS);
        chip.write_var32(0xFE, 0xA1B2C3D4);
        chip.read_var32(0xFE);
        chip.mount(USB_MODE_USB);
        chip.open("SUB");
        chip.read_var8(VAR_DISK_STATUS);
        chip.close_file();
        chip.open("/");
        chip.read_var8(VAR_DISK_STATUS);
        chip.open("BIG.BIN");
        chip.write_var32(VAR_FILE_SIZE, 100);
        chip.read_var32(VAR_FILE_SIZE);
        chip.close_file(true);
        chip.open("BIG.BIN");
        chip.write_var32(VAR_FILE_SIZE, 10);
        chip.close_file(false);
        chip.write_var32(VAR_CURRENT_OFFSET, 5);
        chip.write_var8(VAR_DISK_STATUS, 0);
        chip.reset_all();
        chip.read_var8(VAR_RETRY_TIMES);
        chip.read_var8(VAR_DISK_STATUS);
    });

    // Codes neither mode takes, in the DATASHEET mode: each posts its
    // refusal; CMD_READ_VAR32 of every kind of number.
    add_datasheet("datasheet-refused", [](session*, corpus_driver& chip) {
        for (const ch376_code_name& refused : CH376_NOT_EMULATED) {
            chip.cmd(refused.code);
            chip.port();
        }
        chip.status();
        chip.cmd(CH376_UNASSIGNED_COMMAND);
        chip.port();
        chip.mount(USB_MODE_SDCARD);
        for (uint8_t number : {uint8_t{0x00}, VAR_DISK_STATUS, CH376_FILE_SIZE_KEY,
                               VAR_CURRENT_OFFSET, uint8_t{0xFF}}) {
            chip.read_var32(number);
            chip.read();
        }
        chip.locate(CH376_LOCATE_TO_END);
        chip.close_file();
    });

    // The DATASHEET mode's directories: the chip maker's walk by directory
    // numbers, the dot entries and the way up, and a mount between a
    // directory and a name, as a Z80 driver checks that the chip is ready.
    add_datasheet("datasheet-directory-numbers", [](session*, corpus_driver& chip) {
        chip.mount(USB_MODE_USB);
        chip.write_var32(VAR_START_CLUSTER, 0);
        chip.open("SUB");
        uint32_t sub = chip.read_var32(VAR_START_CLUSTER);
        chip.close_file();
        chip.write_var32(VAR_START_CLUSTER, sub);
        list(chip, "*");
        chip.open("DEEP");
        FatDirInfo entry{};
        chip.read_entry(&entry);
        chip.open("..");
        chip.open(".");
        chip.open("..");
        chip.open("..");
        chip.write_var32(VAR_START_CLUSTER, 0x1234);
        chip.open("README.TXT");
        chip.write_var32(VAR_START_CLUSTER, sub);
        chip.exists();
        chip.run(CMD_DISK_MOUNT);
        chip.open("INNER.TXT");
        chip.close_file();
        chip.create("NEW.TXT");
        chip.write_file("made in SUB");
        chip.close_file(true);
    });

    // An opened directory as its content: read through, located in, and
    // patched as the chip maker's directory create patches "..".
    add_datasheet("datasheet-directory-content", [](session*, corpus_driver& chip) {
        chip.mount(USB_MODE_USB);
        chip.open("/");
        read_round(chip, 600);
        chip.open("SUB");
        read_round(chip, 100);
        chip.locate(CH376_LOCATE_TO_END);
        chip.make_dir("NEWDIR");
        chip.locate(52);
        chip.write_file(std::string(2, '\0'));
        chip.locate(58);
        chip.write_file("\x12\x34");
        chip.locate(0);
        chip.write_file("X");
        read_round(chip, 64);
        chip.close_file();
        read_round(chip, 16);
    });

    // The stored name outlives a variable command, and a locate beyond the
    // end of a file stops at its end.
    add_datasheet("datasheet-name-and-locate", [](session*, corpus_driver& chip) {
        chip.mount(USB_MODE_USB);
        chip.set_name("/README.TXT");
        chip.write_var32(VAR_CURRENT_CLUST, 0);
        chip.run(CMD_FILE_OPEN);
        chip.locate(1000);
        chip.fetch();
        chip.write_file("past the end");
        chip.read_var32(VAR_CURRENT_OFFSET);
        chip.close_file(true);
    });
    return all;
}

// Runs a plan on a fresh instance and fixture drive; its events, or false
// with the reason in `error`.
bool record_session(fuzz_fixture* fixture, const session_plan& plan, std::vector<uint8_t>* bytes,
                    std::string* error) {
    if (!fuzz_fixture_restore(fixture)) {
        *error = "cannot restore the fixture drive";
        return false;
    }
    session s{fixture, fuzz_session_begin(fixture, plan.mode), {}, 0};
    if (plan.mode == ch376_chip_mode::datasheet) {
        s.bytes.push_back(FUZZ_DATASHEET_SESSION);
    }
    if (s.record == nullptr) {
        *error = "the plugin instance could not be created";
        return false;
    }
    corpus_driver chip(recording_ports{&s}, chip_wait::interrupt);
    plan.body(&s, chip);
    s.flush_reads();
    std::string violation = fuzz_session_end(fixture, s.record);
    if (!violation.empty()) {
        *error = violation;
        return false;
    }
    *bytes = std::move(s.bytes);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_corpus DIRECTORY\n");
        return 2;
    }
    // The sessions run in the fixture's base directory.
    char* directory = realpath(argv[1], nullptr);
    if (directory == nullptr) {
        fprintf(stderr, "make_corpus: %s: no such directory\n", argv[1]);
        return 1;
    }
    std::string out_directory = directory;
    free(directory);
    if (FUZZ_PORTS[COMMAND_PORT_EVENT] != CH376_COMMAND_PORT) {
        fprintf(stderr, "make_corpus: the port events do not begin with the command port\n");
        return 1;
    }
    fuzz_fixture fixture;
    fixture.inotify_fd = -1;
    if (!fuzz_fixture_setup(&fixture, nullptr)) {
        fprintf(stderr, "make_corpus: cannot lay out the fixture drive\n");
        return 1;
    }
    int status = 0;
    for (const session_plan& plan : plans()) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!record_session(&fixture, plan, &bytes, &error)) {
            fprintf(stderr, "make_corpus: %s: %s\n", plan.name, error.c_str());
            status = 1;
            break;
        }
        std::string path = out_directory + "/" + plan.name;
        FILE* out = fopen(path.c_str(), "wb");
        if (out == nullptr || fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
            fclose(out) != 0) {
            fprintf(stderr, "make_corpus: cannot write %s\n", path.c_str());
            status = 1;
            break;
        }
    }
    fuzz_fixture_teardown(&fixture);
    return status;
}
