// The driver of the chip, as software in the emulated computer runs it: write
// a command, write data, read data, read the status; and the steps built on
// them (detect, mount, stream a name, walk a path, fetch a buffered result,
// list, read and write a file in rounds, read and save a directory entry).
// It is the one C++ driver of the project: the host program, the tests, the
// benchmarks and the fuzz corpus builder all drive the chip through it. (The
// Z80 examples have their own in C, examples/z80/vantrel.c, which takes its
// values from the same codes header.)
//
// It reaches the chip through two port operations of `Ports`,
// `write_port(port, value)` and `read_port(port)`, so that the same driver
// runs over the controller's own port functions, over the plugin's entry
// points, over a host's bus and over the entry points a benchmark times.
// Every step is inline and reaches the ports directly, with nothing in
// between.
//
// After a command a step takes its status the way the driver was made to:
// at once with CMD_GET_STATUS (every command of the board has finished when
// its port write returns), or, as a driver on the real bus does, after
// polling the command port's interrupt bit within CHIP_DRIVER_POLL_LIMIT
// reads. Each step answers the chip's status, or one of the drivers' own
// results (CH376_DRIVER_* of ch376_values.h) when the driver gives up.
#pragma once

#include "bridge/fat/fat_format.h"
#include "controller/codes/ch376_codes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// How the driver learns that a command has finished before it fetches the
// status.
enum class chip_wait : uint8_t {
    none,      // fetch the status at once
    interrupt, // poll the interrupt bit first, within CHIP_DRIVER_POLL_LIMIT reads
};

// Command-port reads before a status counts as missing. Drivers bound the
// wait the same way; a port read is cheap, so the bound is generous.
constexpr int CHIP_DRIVER_POLL_LIMIT = 100000;

// CMD_DISK_MOUNT's inquiry data, as text.
struct chip_inquiry {
    std::string vendor;   // CH376_INQUIRY_VENDOR_LENGTH characters
    std::string product;  // CH376_INQUIRY_PRODUCT_LENGTH characters
    std::string revision; // CH376_INQUIRY_REVISION_LENGTH characters
};

// True when a name component fits what the chip can take: 1 to 8 base
// characters of the short-name set, optionally a dot and 0 to 3 extension
// characters; with `wildcards`, '*' and '?' count as characters. A blank
// never reaches the host (the chip drops it), so a name with one would name
// another file.
inline bool chip_driver_name_fits(std::string_view component, bool wildcards) {
    size_t dot = component.find('.');
    std::string_view base = component.substr(0, dot);
    std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
    if (base.empty() || base.size() > FAT_SHORT_BASE_LENGTH ||
        extension.size() > FAT_SHORT_EXTENSION_LENGTH) {
        return false;
    }
    auto fits = [wildcards](char c) {
        return c == '*' || c == '?' ? wildcards : fat_short_name_character(c) != 0;
    };
    return std::all_of(base.begin(), base.end(), fits) &&
           std::all_of(extension.begin(), extension.end(), fits);
}

// A name as drivers send it: ASCII letters in upper case, as the chip lists
// every name (it passes names to the host as given).
inline std::string chip_driver_upper_case(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

// A path split at '/' into its non-empty components.
inline std::vector<std::string> chip_driver_split_path(std::string_view path) {
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            components.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return components;
}

template <typename Ports> class chip_driver {
  public:
    explicit chip_driver(Ports ports, chip_wait wait = chip_wait::none)
        : ports_(ports), wait_(wait) {}

    // The port operations themselves, for a caller that swaps or inspects them.
    Ports& ports() { return ports_; }
    const Ports& ports() const { return ports_; }

    // --- the bus ----------------------------------------------------------
    void cmd(uint8_t code) { ports_.write_port(CH376_COMMAND_PORT, code); }
    void data(uint8_t value) { ports_.write_port(CH376_DATA_PORT, value); }
    void data(std::initializer_list<uint8_t> values) {
        for (uint8_t value : values) {
            data(value);
        }
    }
    // A 16-bit count, low byte first, as every multi-byte parameter.
    void count(uint16_t value) {
        data(static_cast<uint8_t>(value));
        data(static_cast<uint8_t>(value >> 8));
    }
    uint8_t read() { return ports_.read_port(CH376_DATA_PORT); }
    uint8_t port() { return ports_.read_port(CH376_COMMAND_PORT); }
    // CMD_GET_STATUS and its answer.
    uint8_t status() {
        cmd(CMD_GET_STATUS);
        return read();
    }
    // Polls the interrupt bit within CHIP_DRIVER_POLL_LIMIT reads, then
    // fetches the status; CH376_DRIVER_NO_ANSWER when the line never goes
    // low.
    uint8_t wait() {
        for (int poll = 0; poll < CHIP_DRIVER_POLL_LIMIT; ++poll) {
            if ((port() & CH376_INTERRUPT_BIT) == 0) {
                return status();
            }
        }
        return CH376_DRIVER_NO_ANSWER;
    }
    // The status of the command just sent, taken as the driver was made to.
    uint8_t outcome() { return wait_ == chip_wait::interrupt ? wait() : status(); }
    // A command with no parameters, then its status.
    uint8_t run(uint8_t code) {
        cmd(code);
        return outcome();
    }
    // CMD_RD_USB_DATA0: the length byte, then that many bytes into `bytes`
    // (room for CH376_BUFFER_SIZE); the length. It allocates nothing, for
    // timed loops.
    uint8_t fetch_into(uint8_t* bytes) {
        cmd(CMD_RD_USB_DATA0);
        uint8_t length = read();
        for (uint8_t i = 0; i < length; ++i) {
            bytes[i] = read();
        }
        return length;
    }
    // The same, as a vector of the bytes.
    std::vector<uint8_t> fetch() {
        uint8_t bytes[CH376_BUFFER_SIZE];
        uint8_t length = fetch_into(bytes);
        return std::vector<uint8_t>(bytes, bytes + length);
    }
    // The status of the command just sent and, on USB_INT_SUCCESS, its
    // result, which must be `length` bytes long, into `bytes`;
    // CH376_DRIVER_PROTOCOL for a result of another length.
    uint8_t fetch_result(uint8_t* bytes, size_t length) {
        uint8_t result = outcome();
        if (result != USB_INT_SUCCESS) {
            return result;
        }
        uint8_t fetched[CH376_BUFFER_SIZE];
        if (fetch_into(fetched) != length) {
            return CH376_DRIVER_PROTOCOL;
        }
        std::copy(fetched, fetched + length, bytes);
        return result;
    }

    // --- detection and drives ----------------------------------------------
    // CMD_CHECK_EXIST with the probe byte: whether the chip answers its
    // complement.
    bool exists() {
        cmd(CMD_CHECK_EXIST);
        data(CH376_PROBE_BYTE);
        return read() == static_cast<uint8_t>(~CH376_PROBE_BYTE);
    }
    uint8_t ic_version() {
        cmd(CMD_GET_IC_VER);
        return read();
    }
    // CMD_SET_USB_MODE, its answer read up to CH376_MODE_TRIES times; whether
    // the chip took the mode.
    bool set_mode(uint8_t mode) {
        cmd(CMD_SET_USB_MODE);
        data(mode);
        for (int read_at = 0; read_at < CH376_MODE_TRIES; ++read_at) {
            if (read() == CMD_RET_SUCCESS) {
                return true;
            }
        }
        return false;
    }
    // Selects the drive of `mode` and mounts it, fetching the inquiry data
    // (into `inquiry` when given); CMD_RET_ABORT when the chip refuses the
    // mode, as a driver then gives up before the mount.
    uint8_t mount(uint8_t mode = USB_MODE_USB, chip_inquiry* inquiry = nullptr) {
        if (!set_mode(mode)) {
            return CMD_RET_ABORT;
        }
        cmd(CMD_DISK_MOUNT);
        uint8_t bytes[CH376_INQUIRY_SIZE];
        uint8_t result = fetch_result(bytes, CH376_INQUIRY_SIZE);
        if (result == USB_INT_SUCCESS && inquiry != nullptr) {
            auto text = [&bytes](size_t at, size_t length) {
                return std::string(bytes + at, bytes + at + length);
            };
            inquiry->vendor = text(CH376_INQUIRY_VENDOR, CH376_INQUIRY_VENDOR_LENGTH);
            inquiry->product = text(CH376_INQUIRY_PRODUCT, CH376_INQUIRY_PRODUCT_LENGTH);
            inquiry->revision = text(CH376_INQUIRY_REVISION, CH376_INQUIRY_REVISION_LENGTH);
        }
        return result;
    }
    // As a driver starts: checks that the chip is there, then mounts;
    // CH376_DRIVER_NO_ANSWER when nothing answers the probe.
    uint8_t detect_and_mount(uint8_t mode, chip_inquiry* inquiry = nullptr) {
        return exists() ? mount(mode, inquiry) : CH376_DRIVER_NO_ANSWER;
    }
    // CMD_DISK_QUERY: the drive's total and free sectors into `record`.
    uint8_t disk_query(DiskQuery* record) {
        cmd(CMD_DISK_QUERY);
        return fetch_result(reinterpret_cast<uint8_t*>(record), DISK_QUERY_SIZE);
    }

    // --- names and directories ---------------------------------------------
    // CMD_SET_FILE_NAME with the name as given and its terminator.
    void set_name(std::string_view name) {
        cmd(CMD_SET_FILE_NAME);
        for (char c : name) {
            data(static_cast<uint8_t>(c));
        }
        data(0);
    }
    // CMD_FILE_OPEN of one name as it stands: USB_INT_SUCCESS for a file,
    // ERR_OPEN_DIR for a directory, USB_INT_DISK_READ for the first entry of
    // a wildcard listing.
    uint8_t open(std::string_view name) {
        set_name(name);
        return run(CMD_FILE_OPEN);
    }
    uint8_t create(std::string_view name) {
        set_name(name);
        return run(CMD_FILE_CREATE);
    }
    // CMD_DIR_CREATE of a name: create or enter the directory.
    uint8_t make_dir(std::string_view name) {
        set_name(name);
        return run(CMD_DIR_CREATE);
    }
    // CMD_FILE_ERASE: the open file, else the name stored last, else the
    // current directory.
    uint8_t erase() { return run(CMD_FILE_ERASE); }
    // CMD_FILE_CLOSE; the data byte asks the chip to bring the entry's size
    // up to date.
    uint8_t close_file(bool update_size = false) {
        cmd(CMD_FILE_CLOSE);
        data(update_size ? CH376_CLOSE_UPDATE_SIZE : CH376_CLOSE_KEEP_SIZE);
        return outcome();
    }
    // Makes the root current, then opens every directory of `directories` in
    // turn, as drivers for the real chip walk a path: ERR_OPEN_DIR when all
    // of them were entered. A file on the way is given back (ERR_MISS_FILE),
    // and a component that does not fit 8.3 goes nowhere
    // (CH376_DRIVER_BAD_NAME).
    uint8_t enter(const std::vector<std::string>& directories) {
        for (const std::string& directory : directories) {
            if (!chip_driver_name_fits(directory, false)) {
                return CH376_DRIVER_BAD_NAME;
            }
        }
        uint8_t result = open(ROOT_NAME);
        for (const std::string& directory : directories) {
            if (result != ERR_OPEN_DIR) {
                break;
            }
            result = open(directory);
            if (result == USB_INT_SUCCESS) {
                close_file();
                return ERR_MISS_FILE;
            }
        }
        return result;
    }
    // Walks to the path's directory and opens its last component:
    // USB_INT_SUCCESS for a file, ERR_OPEN_DIR for a directory (the root for
    // an empty path).
    uint8_t open_path(std::string_view path) {
        std::vector<std::string> components = chip_driver_split_path(path);
        if (components.empty()) {
            return open(ROOT_NAME);
        }
        std::string last = components.back();
        components.pop_back();
        if (!chip_driver_name_fits(last, false)) {
            return CH376_DRIVER_BAD_NAME;
        }
        uint8_t result = enter(components);
        return result == ERR_OPEN_DIR ? open(last) : result;
    }

    // --- listings -----------------------------------------------------------
    // A wildcard CMD_FILE_OPEN, then CMD_FILE_ENUM_GO after each entry, until
    // the listing ends: `visit(entry)` for every 32-byte entry in the order
    // the chip hands them out. ERR_MISS_FILE once the listing ran out, as it
    // always does; CH376_DRIVER_PROTOCOL for an entry of another size.
    template <typename Visit> uint8_t list_each(std::string_view pattern, Visit visit) {
        uint8_t result = open(pattern);
        while (result == USB_INT_DISK_READ) {
            uint8_t bytes[CH376_BUFFER_SIZE];
            if (fetch_into(bytes) != FAT_ENTRY_SIZE) {
                return CH376_DRIVER_PROTOCOL;
            }
            FatDirInfo entry;
            std::copy(bytes, bytes + FAT_ENTRY_SIZE, reinterpret_cast<uint8_t*>(&entry));
            visit(entry);
            result = run(CMD_FILE_ENUM_GO);
        }
        return result;
    }
    // The same into `entries`.
    uint8_t list(std::string_view pattern, std::vector<FatDirInfo>* entries) {
        return list_each(pattern,
                         [entries](const FatDirInfo& entry) { entries->push_back(entry); });
    }
    // The raw entries alone.
    std::vector<std::vector<uint8_t>> list_entries(std::string_view pattern) {
        std::vector<std::vector<uint8_t>> entries;
        list_each(pattern, [&entries](const FatDirInfo& entry) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&entry);
            entries.emplace_back(bytes, bytes + FAT_ENTRY_SIZE);
        });
        return entries;
    }
    // The 11-character short names alone.
    std::vector<std::string> list(std::string_view pattern) {
        std::vector<std::string> names;
        list_each(pattern, [&names](const FatDirInfo& entry) {
            names.emplace_back(entry.DIR_Name, entry.DIR_Name + FAT_SHORT_NAME_LENGTH);
        });
        return names;
    }

    // --- the open file --------------------------------------------------------
    // One CMD_BYTE_READ of `length` bytes: `take(bytes, size)` for each chunk
    // as it arrives, until the chip ends the transfer; its last status
    // (USB_INT_SUCCESS), or CH376_DRIVER_PROTOCOL when more bytes arrived
    // than were asked for.
    template <typename Take> uint8_t read_round(uint16_t length, Take take) {
        cmd(CMD_BYTE_READ);
        count(length);
        size_t received = 0;
        uint8_t result = outcome();
        while (result == USB_INT_DISK_READ) {
            uint8_t chunk[CH376_BUFFER_SIZE];
            uint8_t size = fetch_into(chunk);
            received += size;
            if (received > length) {
                return CH376_DRIVER_PROTOCOL;
            }
            take(chunk, size);
            result = run(CMD_BYTE_RD_GO);
        }
        return result;
    }
    // One round of `length` bytes from the open file's position, as a
    // string (each chunk's size into `chunks` when given); whatever arrived
    // before a failure.
    std::string read_file(uint16_t length = CH376_LARGEST_COUNT,
                          std::vector<size_t>* chunks = nullptr) {
        std::string content;
        read_round(length, [&content, chunks](const uint8_t* bytes, uint8_t size) {
            content.append(bytes, bytes + size);
            if (chunks != nullptr) {
                chunks->push_back(size);
            }
        });
        return content;
    }
    // Reads the open file from its position to its end in rounds of up to
    // `per_round` bytes, handing each round's bytes to `sink` (a callable
    // taking a std::string_view and answering whether it took them), so that
    // a file of any size passes through a bounded buffer. USB_INT_SUCCESS at
    // the end; CH376_DRIVER_STOPPED when the sink refused; else the status.
    template <typename Sink>
    uint8_t read_each(Sink sink, uint16_t per_round = CH376_LARGEST_COUNT) {
        if (per_round == 0) {
            return CH376_DRIVER_PROTOCOL;
        }
        std::string round;
        for (;;) {
            round.clear();
            uint8_t result = read_round(per_round, [&round](const uint8_t* bytes, uint8_t size) {
                round.append(bytes, bytes + size);
            });
            if (result == USB_INT_SUCCESS && !round.empty() && !sink(std::string_view(round))) {
                return CH376_DRIVER_STOPPED;
            }
            if (result != USB_INT_SUCCESS || round.size() < per_round) {
                return result;
            }
        }
    }
    // The same, appending every byte to `content`.
    uint8_t read_all(std::string* content, uint16_t per_round = CH376_LARGEST_COUNT) {
        return read_each(
            [content](std::string_view bytes) {
                content->append(bytes);
                return true;
            },
            per_round);
    }
    // One CMD_BYTE_WRITE of at most CH376_LARGEST_COUNT bytes, as the
    // datasheet has it: a chunk of the size CMD_WR_REQ_DATA asks for while
    // the status is USB_INT_DISK_WRITE; USB_INT_SUCCESS once the chip holds
    // every byte. CH376_DRIVER_PROTOCOL when the chip asks for nothing (it
    // would never finish), for more than is left, or ends before it has
    // every byte.
    uint8_t write_file(std::string_view bytes) {
        if (bytes.size() > CH376_LARGEST_COUNT) {
            return CH376_DRIVER_PROTOCOL;
        }
        cmd(CMD_BYTE_WRITE);
        count(static_cast<uint16_t>(bytes.size()));
        size_t sent = 0;
        uint8_t result = outcome();
        while (result == USB_INT_DISK_WRITE) {
            cmd(CMD_WR_REQ_DATA);
            size_t wanted = read();
            if (wanted == 0 || wanted > bytes.size() - sent) {
                return CH376_DRIVER_PROTOCOL;
            }
            for (size_t i = 0; i < wanted; ++i) {
                data(static_cast<uint8_t>(bytes[sent++]));
            }
            result = run(CMD_BYTE_WR_GO);
        }
        if (result == USB_INT_SUCCESS && sent != bytes.size()) {
            return CH376_DRIVER_PROTOCOL;
        }
        return result;
    }
    // Writes any number of bytes at the open file's position, in rounds of
    // write_file.
    uint8_t write_all(std::string_view bytes) {
        uint8_t result = USB_INT_SUCCESS;
        while (!bytes.empty() && result == USB_INT_SUCCESS) {
            size_t round = std::min<size_t>(bytes.size(), CH376_LARGEST_COUNT);
            result = write_file(bytes.substr(0, round));
            bytes.remove_prefix(round);
        }
        return result;
    }
    // CMD_BYTE_LOCATE to an absolute position; the status. The new position
    // waits in the buffer on success (fetch()).
    uint8_t locate(uint32_t position) {
        cmd(CMD_BYTE_LOCATE);
        for (int shift = 0; shift < 32; shift += 8) {
            data(static_cast<uint8_t>(position >> shift));
        }
        return outcome();
    }
    // The same, fetching the position reached into `reached`.
    uint8_t locate(uint32_t position, uint32_t* reached) {
        cmd(CMD_BYTE_LOCATE);
        for (int shift = 0; shift < 32; shift += 8) {
            data(static_cast<uint8_t>(position >> shift));
        }
        uint8_t bytes[sizeof(uint32_t)];
        uint8_t result = fetch_result(bytes, sizeof bytes);
        if (result == USB_INT_SUCCESS && reached != nullptr) {
            *reached = fat_get32(bytes);
        }
        return result;
    }
    // CMD_GET_FILE_SIZE with its selector byte, then the four bytes read
    // straight from the data port, as drivers do without waiting; without an
    // open file the chip reports 0xFFFFFFFF.
    // (The chip's CMD_READ_VAR32 of VAR_FILE_SIZE.)
    uint32_t file_size() { return read_var32(CH376_FILE_SIZE_KEY); }
    // The same into `size`, then the status.
    uint8_t file_size(uint32_t* size) {
        *size = file_size();
        return outcome();
    }

    // --- directory entries -----------------------------------------------------
    // CMD_DIR_INFO_READ: the 32-byte entry of the open file, or with no file
    // open that of the current directory.
    uint8_t read_entry(FatDirInfo* entry) {
        cmd(CMD_DIR_INFO_READ);
        data(CH376_OPEN_FILE_ENTRY);
        return fetch_result(reinterpret_cast<uint8_t*>(entry), FAT_ENTRY_SIZE);
    }
    // CMD_WR_OFS_DATA: `count` bytes over the entry in the chip's buffer from
    // `offset`; CMD_RET_SUCCESS once the last one is in. Nothing to write is
    // no command the chip could finish (CH376_DRIVER_PROTOCOL).
    uint8_t write_entry_bytes(uint8_t offset, const uint8_t* bytes, uint8_t count) {
        if (count == 0) {
            return CH376_DRIVER_PROTOCOL;
        }
        cmd(CMD_WR_OFS_DATA);
        data(offset);
        data(count);
        for (uint8_t i = 0; i < count; ++i) {
            data(bytes[i]);
        }
        return outcome();
    }
    uint8_t write_entry_bytes(uint8_t offset, std::string_view bytes) {
        if (bytes.size() > CH376_BUFFER_SIZE) {
            return CH376_DRIVER_PROTOCOL;
        }
        return write_entry_bytes(offset, reinterpret_cast<const uint8_t*>(bytes.data()),
                                 static_cast<uint8_t>(bytes.size()));
    }
    // CMD_DIR_INFO_SAVE: the entry in the chip's buffer applied to its file
    // or directory.
    uint8_t save_entry() { return run(CMD_DIR_INFO_SAVE); }
    // An entry read with read_entry and changed: its two stretches that
    // CMD_WR_OFS_DATA may write (name to access date, write time and date),
    // then the save, which renames the object when the name changed, never
    // onto an existing name. The sizes and clusters are the chip's to keep.
    uint8_t save_entry(const FatDirInfo& entry) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&entry);
        constexpr struct {
            size_t from;
            size_t to;
        } stretches[] = {{FAT_ENTRY_NAME_AT, FAT_ENTRY_CLUS_HI_AT},
                         {FAT_ENTRY_WRT_TIME_AT, FAT_ENTRY_CLUS_LO_AT}};
        for (const auto& stretch : stretches) {
            uint8_t result =
                write_entry_bytes(static_cast<uint8_t>(stretch.from), bytes + stretch.from,
                                  static_cast<uint8_t>(stretch.to - stretch.from));
            if (result != CMD_RET_SUCCESS) {
                return result;
            }
        }
        return save_entry();
    }

    // --- the DATASHEET chip mode's further commands -----------------------
    // CMD_DISK_CONNECT: USB_INT_SUCCESS while the selected drive is there,
    // USB_INT_DISCONNECT while it is not.
    uint8_t connect() { return run(CMD_DISK_CONNECT); }
    // The chip maker's start: CMD_DISK_CONNECT until it succeeds, here within
    // `tries` attempts; the last status.
    uint8_t wait_for_connect(int tries) {
        uint8_t result = CH376_DRIVER_NO_ANSWER;
        for (int attempt = 0; attempt < tries && result != USB_INT_SUCCESS; ++attempt) {
            result = connect();
        }
        return result;
    }
    // CMD_RESET_ALL: the chip starts over (the real chip needs 35 ms; the
    // board's has finished when the write returns). It posts nothing.
    void reset_all() { cmd(CMD_RESET_ALL); }
    // CMD_READ_VAR8 / CMD_WRITE_VAR8 and CMD_READ_VAR32 / CMD_WRITE_VAR32:
    // the variable's number, then its value straight through the data port
    // (32-bit ones little-endian). They post nothing.
    uint8_t read_var8(uint8_t number) {
        cmd(CMD_READ_VAR8);
        data(number);
        return read();
    }
    void write_var8(uint8_t number, uint8_t value) {
        cmd(CMD_WRITE_VAR8);
        data({number, value});
    }
    uint32_t read_var32(uint8_t number) {
        cmd(CMD_READ_VAR32);
        data(number);
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            value |= static_cast<uint32_t>(read()) << shift;
        }
        return value;
    }
    void write_var32(uint8_t number, uint32_t value) {
        cmd(CMD_WRITE_VAR32);
        data(number);
        for (int shift = 0; shift < 32; shift += 8) {
            data(static_cast<uint8_t>(value >> shift));
        }
    }

  private:
    // The name that makes the root current.
    static constexpr char ROOT_NAME[] = "/";

    Ports ports_;
    chip_wait wait_;
};
