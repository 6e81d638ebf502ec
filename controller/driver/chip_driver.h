// A driver of the chip as software in the emulated computer runs it: write a
// command, write data, read data, read the status; and the steps built on them
// (stream a name, fetch a buffered result, list, read or write a file in
// chunks). It reaches the chip through two port operations of `Ports`,
// `write_port(port, value)` and `read_port(port)`, so that the same driver
// runs over the controller's own port functions, over the plugin's entry
// points in a test, and over the entry points a benchmark times. Every step
// is inline and reaches the ports directly, with nothing in between.
#pragma once

#include "ch376_codes.h"
#include "fat_format.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// A result of the driver's own, beyond the chip's statuses (a value the chip
// never posts): the chip answered outside its protocol, with a result of
// the wrong length.
constexpr uint8_t CHIP_DRIVER_PROTOCOL = 0xFD;

template <typename Ports> class ChipDriver {
  public:
    explicit ChipDriver(Ports ports) : ports_(ports) {}

    // The port operations themselves, for a caller that swaps or inspects them.
    Ports& ports() { return ports_; }
    const Ports& ports() const { return ports_; }

    void cmd(uint8_t code) { ports_.write_port(CH376_COMMAND_PORT, code); }
    void data(uint8_t value) { ports_.write_port(CH376_DATA_PORT, value); }
    void data(std::initializer_list<uint8_t> values) {
        for (uint8_t value : values) {
            data(value);
        }
    }
    // A 16-bit count, low byte first.
    void count(uint16_t value) {
        data(static_cast<uint8_t>(value));
        data(static_cast<uint8_t>(value >> 8));
    }
    uint8_t read() { return ports_.read_port(CH376_DATA_PORT); }
    uint8_t port() { return ports_.read_port(CH376_COMMAND_PORT); }
    // CMD_GET_STATUS and its answer, as drivers fetch the interrupt status.
    uint8_t status() {
        cmd(CMD_GET_STATUS);
        return read();
    }
    // A command with no parameters, then its status.
    uint8_t run(uint8_t code) {
        cmd(code);
        return status();
    }

    // --- driver -----------------------------------------------------------
    bool set_mode(uint8_t mode) {
        cmd(CMD_SET_USB_MODE);
        data(mode);
        return read() == CMD_RET_SUCCESS;
    }
    // Selects the mode and mounts its drive; CMD_RET_ABORT when the chip
    // refuses the mode, as a driver then gives up before the mount.
    uint8_t mount(uint8_t mode = USB_MODE_USB) {
        if (!set_mode(mode)) {
            return CMD_RET_ABORT;
        }
        uint8_t result = run(CMD_DISK_MOUNT);
        if (result == USB_INT_SUCCESS) {
            fetch(); // the inquiry data
        }
        return result;
    }
    // CMD_SET_FILE_NAME with the name and its terminator.
    void set_name(std::string_view name) {
        cmd(CMD_SET_FILE_NAME);
        for (char c : name) {
            data(static_cast<uint8_t>(c));
        }
        data(0);
    }
    uint8_t open(std::string_view name) {
        set_name(name);
        return run(CMD_FILE_OPEN);
    }
    uint8_t create(std::string_view name) {
        set_name(name);
        return run(CMD_FILE_CREATE);
    }
    // CMD_FILE_CLOSE without updating the entry's size.
    uint8_t close() {
        cmd(CMD_FILE_CLOSE);
        data(0);
        return status();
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
    // CMD_BYTE_READ of `length` bytes, then every chunk until USB_INT_SUCCESS.
    std::string read_file(uint16_t length = WHOLE_FILE, std::vector<size_t>* chunks = nullptr) {
        cmd(CMD_BYTE_READ);
        count(length);
        std::string content;
        while (status() == USB_INT_DISK_READ) {
            std::vector<uint8_t> chunk = fetch();
            if (chunks != nullptr) {
                chunks->push_back(chunk.size());
            }
            content.append(chunk.begin(), chunk.end());
            cmd(CMD_BYTE_RD_GO);
        }
        return content;
    }
    // CMD_BYTE_WRITE of the bytes as a datasheet driver sends it: a chunk
    // while the status is USB_INT_DISK_WRITE; the last status
    // (USB_INT_SUCCESS when everything was written).
    uint8_t write_file(std::string_view bytes) {
        cmd(CMD_BYTE_WRITE);
        count(static_cast<uint16_t>(bytes.size()));
        size_t sent = 0;
        uint8_t result = status();
        while (result == USB_INT_DISK_WRITE) {
            cmd(CMD_WR_REQ_DATA);
            uint8_t wanted = read();
            if (wanted == 0) {
                break; // a chip that asks for nothing would never finish
            }
            for (uint8_t i = 0; i < wanted && sent < bytes.size(); ++i) {
                data(static_cast<uint8_t>(bytes[sent++]));
            }
            result = run(CMD_BYTE_WR_GO);
        }
        return result;
    }

    // --- further driver steps ------------------------------------------------
    uint8_t erase() { return run(CMD_FILE_ERASE); }
    // CMD_DIR_CREATE of a name: create or enter the directory.
    uint8_t make_dir(std::string_view name) {
        set_name(name);
        return run(CMD_DIR_CREATE);
    }
    // CMD_BYTE_LOCATE to an absolute position; the status. The new position
    // waits in the buffer on success (fetch()).
    uint8_t locate(uint32_t position) {
        cmd(CMD_BYTE_LOCATE);
        for (int shift = 0; shift < 32; shift += 8) {
            data(static_cast<uint8_t>(position >> shift));
        }
        return status();
    }
    // CMD_GET_FILE_SIZE with its selector byte, then the four bytes read
    // straight from the data port, as drivers do without waiting.
    uint32_t file_size() {
        cmd(CMD_GET_FILE_SIZE);
        data(CH376_FILE_SIZE_KEY);
        uint32_t size = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            size |= static_cast<uint32_t>(read()) << shift;
        }
        return size;
    }
    // A wildcard CMD_FILE_OPEN, then every entry until ERR_MISS_FILE: the raw
    // 32-byte entries in the order the chip hands them out.
    std::vector<std::vector<uint8_t>> list_entries(std::string_view pattern) {
        std::vector<std::vector<uint8_t>> entries;
        uint8_t result = open(pattern);
        while (result == USB_INT_DISK_READ) {
            entries.push_back(fetch());
            result = run(CMD_FILE_ENUM_GO);
        }
        return entries;
    }
    // The same, as the 11-character short names alone.
    std::vector<std::string> list(std::string_view pattern) {
        std::vector<std::string> names;
        for (const std::vector<uint8_t>& entry : list_entries(pattern)) {
            names.emplace_back(entry.begin(),
                               entry.begin() +
                                   std::min<size_t>(entry.size(), FAT_SHORT_NAME_LENGTH));
        }
        return names;
    }

    // --- the drive's size and the directory entries ---------------------------
    // CMD_DISK_QUERY: the drive's total and free sectors into `record`; the
    // status, or CHIP_DRIVER_PROTOCOL for an answer that is no DiskQuery.
    uint8_t disk_query(DiskQuery* record) {
        cmd(CMD_DISK_QUERY);
        return result_of_length(reinterpret_cast<uint8_t*>(record), DISK_QUERY_SIZE);
    }
    // CMD_DIR_INFO_READ: the 32-byte entry of the open file, or with no file
    // open that of the current directory (the chip takes any parameter).
    uint8_t read_entry(FatDirInfo* entry) {
        cmd(CMD_DIR_INFO_READ);
        data(ENTRY_OF_OPEN_FILE);
        return result_of_length(reinterpret_cast<uint8_t*>(entry), FAT_ENTRY_SIZE);
    }
    // CMD_WR_OFS_DATA: `count` bytes over the entry in the chip's buffer from
    // `offset`; CMD_RET_SUCCESS once the last one is in.
    uint8_t write_entry_bytes(uint8_t offset, const uint8_t* bytes, uint8_t count) {
        cmd(CMD_WR_OFS_DATA);
        data(offset);
        data(count);
        for (uint8_t i = 0; i < count; ++i) {
            data(bytes[i]);
        }
        return status();
    }
    // CMD_DIR_INFO_SAVE: the entry in the chip's buffer applied to its file
    // or directory.
    uint8_t save_entry() { return run(CMD_DIR_INFO_SAVE); }
    // An entry read with read_entry and changed: its two stretches that
    // CMD_WR_OFS_DATA may write (name to access date, write time and date),
    // then the save. The sizes and clusters are the chip's to keep.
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

    // The largest count CMD_BYTE_READ takes: the rest of any file the chip
    // can hold in one read.
    static constexpr uint16_t WHOLE_FILE = 0xFFFF;
    // The parameter drivers send with CMD_DIR_INFO_READ: the entry of the
    // open file (the chip takes any byte).
    static constexpr uint8_t ENTRY_OF_OPEN_FILE = 0xFF;

  private:
    // The status of the command just sent and, on USB_INT_SUCCESS, its
    // result, which must be `length` bytes long, into `bytes`.
    uint8_t result_of_length(uint8_t* bytes, size_t length) {
        uint8_t result = status();
        if (result != USB_INT_SUCCESS) {
            return result;
        }
        uint8_t fetched[CH376_BUFFER_SIZE];
        if (fetch_into(fetched) != length) {
            return CHIP_DRIVER_PROTOCOL;
        }
        std::copy(fetched, fetched + length, bytes);
        return result;
    }

    Ports ports_;
};
