// Writes the seed corpus: real protocol sessions as drivers run them (detect,
// mount, list, read, write, seek, entry read and save, erase), and sessions
// that try to leave the drive. Each file is a session in the input format of
// fuzz_session.h.
//
//   make_corpus DIRECTORY
#include "fuzz_session.h"

#include "fat_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uint8_t ANY_BYTE = 0xFF;
constexpr uint8_t PROBE_BYTE = 0x5A;
constexpr int LIST_STEPS = 14;
constexpr int READ_STEPS = 8;

// A session under construction, built from the events of the input format.
struct session {
    std::string name;
    std::vector<uint8_t> bytes;
};

uint8_t op(fuzz_event_kind kind, int argument = 0) {
    return static_cast<uint8_t>(kind | (argument << FUZZ_ARGUMENT_SHIFT));
}

// An accepted code by its selector, any other code as a raw command.
void cmd(session* s, uint8_t code) {
    int selector = fuzz_command_selector(code);
    if (selector < 0) {
        s->bytes.insert(s->bytes.end(), {op(FUZZ_COMMAND, FUZZ_RAW_COMMAND), code});
    } else {
        s->bytes.insert(s->bytes.end(), {op(FUZZ_COMMAND), static_cast<uint8_t>(selector)});
    }
}
void data(session* s, uint8_t value) {
    s->bytes.insert(s->bytes.end(), {op(FUZZ_DATA), value});
}
void data(session* s, std::initializer_list<uint8_t> values) {
    for (uint8_t value : values) {
        data(s, value);
    }
}
// A 16-bit count, low byte first.
void count(session* s, uint16_t value) {
    data(s, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}
// `count` data-port reads.
void read(session* s, int count) {
    while (count > 0) {
        int chunk = std::min(count, 256);
        s->bytes.insert(s->bytes.end(), {op(FUZZ_READ_LONG), static_cast<uint8_t>(chunk - 1)});
        count -= chunk;
    }
}
void status(session* s) {
    s->bytes.push_back(op(FUZZ_STATUS));
}
void fetch(session* s) {
    s->bytes.push_back(op(FUZZ_FETCH));
}
void port(session* s) {
    s->bytes.push_back(op(FUZZ_PORT, 0));
}
// A read at FUZZ_PORTS[index], or a write of `value` there.
void port_read(session* s, int index) {
    s->bytes.push_back(op(FUZZ_PORT, index));
}
void port_write(session* s, int index, uint8_t value) {
    s->bytes.insert(s->bytes.end(), {op(FUZZ_PORT, FUZZ_PORT_WRITE_FROM + index), value});
}
// A command, the command-port poll for its interrupt, then its status.
void run(session* s, uint8_t code) {
    cmd(s, code);
    port(s);
    status(s);
}
// CMD_SET_FILE_NAME with the name as a driver streams it, with its
// terminator.
void set_name(session* s, std::string_view text) {
    s->bytes.insert(s->bytes.end(), {op(FUZZ_NAME_RAW), static_cast<uint8_t>(text.size() + 1)});
    s->bytes.insert(s->bytes.end(), text.begin(), text.end());
    s->bytes.push_back(0);
}
void set_mode(session* s, uint8_t mode) {
    cmd(s, CMD_SET_USB_MODE);
    data(s, mode);
    read(s, 1);
}
void mount(session* s, uint8_t mode) {
    set_mode(s, mode);
    run(s, CMD_DISK_MOUNT);
    fetch(s);
}
void open(session* s, std::string_view text) {
    set_name(s, text);
    run(s, CMD_FILE_OPEN);
}
void create(session* s, std::string_view text) {
    set_name(s, text);
    run(s, CMD_FILE_CREATE);
}
void make_dir(session* s, std::string_view text) {
    set_name(s, text);
    run(s, CMD_DIR_CREATE);
}
void erase(session* s) {
    run(s, CMD_FILE_ERASE);
}
void close(session* s, uint8_t update) {
    cmd(s, CMD_FILE_CLOSE);
    data(s, update);
    status(s);
}
void list(session* s, std::string_view pattern) {
    open(s, pattern);
    for (int i = 0; i < LIST_STEPS; ++i) {
        fetch(s);
        run(s, CMD_FILE_ENUM_GO);
    }
}
// CMD_BYTE_READ of `length` bytes, then `steps` chunks fetched.
void read_file(session* s, uint16_t length, int steps) {
    cmd(s, CMD_BYTE_READ);
    count(s, length);
    status(s);
    for (int i = 0; i < steps; ++i) {
        fetch(s);
        run(s, CMD_BYTE_RD_GO);
    }
}
// CMD_BYTE_WRITE of `length` bytes in blocks of at most 255, as the chip
// asks.
void write_file(session* s, uint16_t length) {
    cmd(s, CMD_BYTE_WRITE);
    count(s, length);
    status(s);
    int left = length;
    do {
        int block = std::min(left, CH376_BUFFER_SIZE);
        cmd(s, CMD_WR_REQ_DATA);
        read(s, 1);
        for (int i = 0; i < block; ++i) {
            data(s, static_cast<uint8_t>('a' + i % 26));
        }
        run(s, CMD_BYTE_WR_GO);
        left -= block;
    } while (left > 0);
}
void locate(session* s, uint32_t offset) {
    cmd(s, CMD_BYTE_LOCATE);
    data(s, {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8),
             static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 24)});
    status(s);
    fetch(s);
}
// CMD_GET_FILE_SIZE with its selector byte, then the four bytes.
void file_size(session* s) {
    cmd(s, CMD_GET_FILE_SIZE);
    data(s, CH376_FILE_SIZE_KEY);
    read(s, 4);
}
void entry_read(session* s) {
    cmd(s, CMD_DIR_INFO_READ);
    data(s, ANY_BYTE);
    status(s);
    cmd(s, CMD_RD_USB_DATA0);
    read(s, static_cast<int>(FAT_ENTRY_SIZE) + 1);
}
void entry_write(session* s, uint8_t offset, std::initializer_list<uint8_t> bytes) {
    cmd(s, CMD_WR_OFS_DATA);
    data(s, {offset, static_cast<uint8_t>(bytes.size())});
    data(s, bytes);
    status(s);
}
// The host file layer's host call `calls` calls from now fails.
void fail_host_call(session* s, int calls) {
    s->bytes.push_back(op(FUZZ_RESET, calls));
}
void drive_path(session* s, fuzz_drive_path path, bool usb) {
    s->bytes.insert(s->bytes.end(),
                    {op(FUZZ_DRIVE_PATH), static_cast<uint8_t>(path << 1 | (usb ? 1 : 0))});
}

std::deque<session> build_sessions() {
    std::deque<session> all; // stable addresses while sessions are added
    auto add = [&all](const char* label) -> session* {
        all.push_back({label, {}});
        return &all.back();
    };
    session* s;

    s = add("detect");
    cmd(s, CMD_CHECK_EXIST);
    data(s, PROBE_BYTE);
    read(s, 1);
    cmd(s, CMD_GET_IC_VER);
    read(s, 1);
    cmd(s, CMD_SET_USB_MODE);
    data(s, USB_MODE_USB);
    read(s, 127);
    constexpr uint8_t UNRECOGNISED = 0x30;
    cmd(s, UNRECOGNISED);
    read(s, 1);
    status(s);

    s = add("mount-usb");
    mount(s, USB_MODE_USB);
    run(s, CMD_DISK_CAPACITY);
    fetch(s);
    run(s, CMD_DISK_QUERY);
    fetch(s);

    s = add("mount-sd-retry");
    run(s, CMD_DISK_MOUNT);
    mount(s, USB_MODE_SDCARD);
    mount(s, USB_MODE_SDCARD);

    s = add("list-root");
    mount(s, USB_MODE_USB);
    list(s, "*");

    s = add("list-subdirectory");
    mount(s, USB_MODE_SDCARD);
    open(s, "SUB");
    list(s, "*");
    list(s, "/*.TXT");

    s = add("read-small");
    mount(s, USB_MODE_USB);
    open(s, "README.TXT");
    read_file(s, 0xFFFF, READ_STEPS);
    close(s, 0);

    s = add("read-big-chunks");
    mount(s, USB_MODE_USB);
    open(s, "BIG.BIN");
    read_file(s, 600, READ_STEPS);
    file_size(s);
    close(s, 0);

    s = add("read-restart-each-chunk");
    mount(s, USB_MODE_SDCARD);
    open(s, "BIG.BIN");
    for (int i = 0; i < 5; ++i) {
        cmd(s, CMD_BYTE_READ);
        data(s, {128, 0, 0, 0});
        status(s);
        fetch(s);
    }

    s = add("write-new-file");
    mount(s, USB_MODE_USB);
    create(s, "NEW.TXT");
    write_file(s, 300);
    close(s, 1);
    open(s, "NEW.TXT");
    read_file(s, 512, READ_STEPS);
    close(s, 0);

    s = add("write-path-components");
    mount(s, USB_MODE_USB);
    open(s, "/SUB");
    open(s, "DEEP");
    create(s, "OUT.BIN");
    write_file(s, 10);
    run(s, CMD_BYTE_WR_GO);
    close(s, 0);

    s = add("seek");
    mount(s, USB_MODE_USB);
    open(s, "BIG.BIN");
    locate(s, 0x200);
    read_file(s, 16, 2);
    locate(s, 0xFFFFFFFF);
    locate(s, 0);
    write_file(s, 5);
    locate(s, 0x1000);
    write_file(s, 1);
    close(s, 1);

    s = add("entry-file");
    mount(s, USB_MODE_USB);
    open(s, "README.TXT");
    entry_read(s);
    entry_write(s, 22, {0x00, 0x60, 0x21, 0x58});
    entry_write(s, 0, {'R', 'E', 'N', 'A', 'M', 'E', 'D', ' ', 'T', 'X', 'T'});
    entry_write(s, 11, {0x01});
    run(s, CMD_DIR_INFO_SAVE);
    entry_read(s);
    close(s, 0);

    s = add("entry-directory");
    mount(s, USB_MODE_USB);
    entry_read(s);
    open(s, "SUB");
    entry_read(s);
    entry_write(s, 0, {'S', 'U', 'B', '2', ' ', ' ', ' ', ' ', ' ', ' ', ' '});
    run(s, CMD_DIR_INFO_SAVE);
    open(s, "INNER.TXT");
    entry_write(s, 19, {0, 0});
    entry_read(s);

    s = add("entry-rename-escape");
    mount(s, USB_MODE_USB);
    open(s, "README.TXT");
    entry_read(s);
    entry_write(s, 0, {'.', '.', '/', 'G', 'H', 'O', 'S', 'T', ' ', ' ', ' '});
    run(s, CMD_DIR_INFO_SAVE);
    close(s, 0);
    open(s, "/SUB");
    entry_read(s);
    entry_write(s, 0, {'.', '.', '/', '.', '.', '/', 'U', 'P', 'D', 'I', 'R'});
    run(s, CMD_DIR_INFO_SAVE);

    s = add("erase");
    mount(s, USB_MODE_USB);
    open(s, "EMPTY");
    erase(s);
    make_dir(s, "NEWDIR");
    erase(s);
    open(s, "SUB");
    erase(s);
    erase(s);

    s = add("escape-attempts");
    mount(s, USB_MODE_USB);
    for (const char* attempt : {"..", "../..", "/..", "LINK", "LINK/SECRET.TX", "FLINK.TXT",
                                "SUB/UP", "../canary", "GHOST.TXT"}) {
        open(s, attempt);
        entry_read(s);
        read_file(s, 64, 2);
        list(s, "*");
    }
    for (const char* attempt : {"DANGLE", "GHOST.TXT", "../ghost", "LINK/NEW.TXT"}) {
        create(s, attempt);
        write_file(s, 4);
        make_dir(s, attempt);
        erase(s);
    }

    s = add("links-inside");
    mount(s, USB_MODE_SDCARD);
    open(s, "INLINK.TXT");
    read_file(s, 255, 2);
    entry_read(s);
    erase(s);
    open(s, "PIPE");
    read_file(s, 16, 2);

    s = add("path-change-while-open");
    mount(s, USB_MODE_USB);
    open(s, "README.TXT");
    drive_path(s, FUZZ_PATH_SUBDIRECTORY, false);
    read_file(s, 16, 2);
    open(s, "README.TXT");
    mount(s, USB_MODE_SDCARD);
    list(s, "*");
    drive_path(s, FUZZ_PATH_MISSING, true);
    mount(s, USB_MODE_USB);
    drive_path(s, FUZZ_PATH_FILE, true);
    mount(s, USB_MODE_USB);
    drive_path(s, FUZZ_PATH_EMPTY, false);
    mount(s, USB_MODE_SDCARD);

    s = add("reset-midway");
    mount(s, USB_MODE_USB);
    open(s, "BIG.BIN");
    cmd(s, CMD_BYTE_READ);
    count(s, 0xFFFF);
    s->bytes.push_back(op(FUZZ_RESET));
    run(s, CMD_BYTE_RD_GO);
    s->bytes.push_back(op(FUZZ_ACTIVATE, 0));
    s->bytes.push_back(op(FUZZ_ACTIVATE, 1));
    mount(s, USB_MODE_USB);
    list(s, "B*");
    s->bytes.push_back(op(FUZZ_RESET));
    run(s, CMD_FILE_ENUM_GO);

    // Host calls failing in the middle of real work, so that fuzzing starts
    // from the error paths of the host file layer too.
    s = add("host-fault-list-read");
    mount(s, USB_MODE_USB);
    fail_host_call(s, 2);
    list(s, "*");
    fail_host_call(s, 1);
    open(s, "README.TXT");
    fail_host_call(s, 3);
    read_file(s, 300, READ_STEPS);
    fail_host_call(s, 1);
    file_size(s);
    locate(s, 7);

    s = add("host-fault-write-save");
    mount(s, USB_MODE_USB);
    open(s, "/SUB");
    set_name(s, "NEW.TXT");
    fail_host_call(s, 4);
    run(s, CMD_FILE_CREATE);
    create(s, "NEW.TXT");
    fail_host_call(s, 2);
    write_file(s, 300);
    fail_host_call(s, 1);
    entry_read(s);
    entry_write(s, 0, {'R', 'E', 'N', 'A', 'M', 'E', 'D', ' ', 'T', 'X', 'T'});
    fail_host_call(s, 5);
    run(s, CMD_DIR_INFO_SAVE);
    close(s, 1);
    set_name(s, "NEWDIR");
    fail_host_call(s, 6);
    run(s, CMD_DIR_CREATE);
    fail_host_call(s, 2);
    erase(s);
    fail_host_call(s, 1);
    run(s, CMD_DISK_QUERY);
    fetch(s);

    s = add("macros");
    s->bytes.push_back(op(FUZZ_MOUNT, 1));
    s->bytes.insert(s->bytes.end(), {op(FUZZ_NAME), 20});
    run(s, CMD_FILE_CREATE);
    cmd(s, CMD_BYTE_WRITE);
    count(s, 300);
    s->bytes.push_back(op(FUZZ_WRITE_BLOCK, 3));
    run(s, CMD_BYTE_WR_GO);
    s->bytes.push_back(op(FUZZ_WRITE_BLOCK, 4));
    run(s, CMD_BYTE_WR_GO);
    s->bytes.push_back(op(FUZZ_DATA_PARAMETER, 0));
    locate(s, 0);
    s->bytes.insert(s->bytes.end(), {op(FUZZ_READ_FILE), 0xFF, 0xFF});
    s->bytes.push_back(op(FUZZ_MOUNT, 0));
    s->bytes.insert(s->bytes.end(), {op(FUZZ_NAME), 15});
    run(s, CMD_FILE_OPEN);
    s->bytes.push_back(op(FUZZ_READ_SHORT, 15));

    s = add("protocol-odd");
    cmd(s, CMD_RD_USB_DATA0);
    read(s, 3);
    cmd(s, CMD_WR_REQ_DATA);
    data(s, 1);
    cmd(s, CMD_BYTE_RD_GO);
    cmd(s, CMD_BYTE_WR_GO);
    cmd(s, CMD_FILE_ENUM_GO);
    mount(s, USB_MODE_USB);
    set_name(s, "AN OVERLONG NAME.TXT");
    run(s, CMD_FILE_OPEN);
    cmd(s, CMD_CHECK_EXIST);
    cmd(s, CMD_CHECK_EXIST);
    read(s, 1);
    entry_write(s, 0, {1});
    entry_write(s, 24, {1, 2, 3, 4});
    cmd(s, CMD_GET_FILE_SIZE);
    data(s, 0x00);
    read(s, 6);
    port(s);

    s = add("foreign-ports");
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
        s->bytes.push_back(op(FUZZ_ACTIVATE, flag));
        run(s, CMD_DISK_CAPACITY);
    }
    return all;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_corpus DIRECTORY\n");
        return 2;
    }
    for (const session& s : build_sessions()) {
        std::string path = std::string(argv[1]) + "/" + s.name;
        FILE* out = fopen(path.c_str(), "wb");
        if (out == nullptr || fwrite(s.bytes.data(), 1, s.bytes.size(), out) != s.bytes.size() ||
            fclose(out) != 0) {
            fprintf(stderr, "make_corpus: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
