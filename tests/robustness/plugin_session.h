// A driver of the chip through the plugin's port entry points, as software in
// the emulated computer runs it: the robustness tests of the loaded plugin
// use it for whole sessions (mount, list, write, read, close).
#pragma once

#include "ch376.h"
#include "plugin/loaded_plugin.h"

#include <string>
#include <string_view>
#include <vector>

class PortSession {
  public:
    explicit PortSession(PluginRecord* record) : record_(record) {}

    void cmd(uint8_t code) { the_plugin().write_io(record_, PORT_COMMAND, code); }
    void data(uint8_t value) { the_plugin().write_io(record_, PORT_DATA, value); }
    uint8_t read() {
        uint8_t value = 0;
        the_plugin().read_io(record_, PORT_DATA, &value);
        return value;
    }
    uint8_t status() {
        cmd(CMD_GET_STATUS);
        return read();
    }
    uint8_t run(uint8_t code) {
        cmd(code);
        return status();
    }
    std::vector<uint8_t> fetch() {
        cmd(CMD_RD_USB_DATA0);
        std::vector<uint8_t> bytes(read());
        for (uint8_t& byte : bytes) {
            byte = read();
        }
        return bytes;
    }
    uint8_t mount(uint8_t mode) {
        cmd(CMD_SET_USB_MODE);
        data(mode);
        if (read() != CMD_RET_SUCCESS) {
            return CMD_RET_ABORT;
        }
        uint8_t result = run(CMD_DISK_MOUNT);
        if (result == USB_INT_SUCCESS) {
            fetch();
        }
        return result;
    }
    void name(std::string_view text) {
        cmd(CMD_SET_FILE_NAME);
        for (char c : text) {
            data(static_cast<uint8_t>(c));
        }
        data(0);
    }
    uint8_t open(std::string_view text) {
        name(text);
        return run(CMD_FILE_OPEN);
    }
    uint8_t create(std::string_view text) {
        name(text);
        return run(CMD_FILE_CREATE);
    }
    uint8_t close() {
        cmd(CMD_FILE_CLOSE);
        data(0);
        return status();
    }
    // The number of entries a wildcard listing yields.
    int list(std::string_view pattern) {
        int entries = 0;
        for (uint8_t result = open(pattern); result == USB_INT_DISK_READ;
             result = run(CMD_FILE_ENUM_GO)) {
            fetch();
            ++entries;
        }
        return entries;
    }
    std::string read_file() {
        constexpr uint16_t WHOLE_FILE = 0xFFFF;
        cmd(CMD_BYTE_READ);
        data(static_cast<uint8_t>(WHOLE_FILE));
        data(static_cast<uint8_t>(WHOLE_FILE >> 8));
        std::string content;
        while (status() == USB_INT_DISK_READ) {
            std::vector<uint8_t> chunk = fetch();
            content.append(chunk.begin(), chunk.end());
            cmd(CMD_BYTE_RD_GO);
        }
        return content;
    }
    uint8_t write_file(std::string_view bytes) {
        cmd(CMD_BYTE_WRITE);
        data(static_cast<uint8_t>(bytes.size()));
        data(static_cast<uint8_t>(bytes.size() >> 8));
        size_t sent = 0;
        uint8_t result = status();
        while (result == USB_INT_SUCCESS || result == USB_INT_DISK_WRITE) {
            cmd(CMD_WR_REQ_DATA);
            uint8_t wanted = read();
            for (uint8_t i = 0; i < wanted && sent < bytes.size(); ++i) {
                data(static_cast<uint8_t>(bytes[sent++]));
            }
            result = run(CMD_BYTE_WR_GO);
            if (result == USB_INT_SUCCESS) {
                break;
            }
        }
        return result;
    }

  private:
    PluginRecord* record_;
};
