// A driver for the Vantrel board's CH376 chip, as software inside the emulated
// computer runs it: every exchange goes through the board's two I/O ports,
// the command port 0xFE81 and the data port 0xFE80, and nothing here touches
// a drive directory of the host.
//
// Each operation writes a command, exchanges its parameter and result bytes
// and returns the interrupt status the chip posts (the CH376 codes of
// ch376_codes.h), or one of the CLIENT_* results below when the driver itself gives
// up. Names are passed to the chip exactly as given; paths with '/' are walked
// one directory at a time from the root, each step expecting ERR_OPEN_DIR, as
// drivers for the real chip do.
#pragma once

#include "ch376_codes.h"
#include "chip_driver.h"
#include "fat_format.h"
#include "port_bus.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Results of the driver beyond the chip's status codes (values the chip
// never posts).
constexpr uint8_t CLIENT_NO_ANSWER = 0xFF; // no status signalled within the poll bound
constexpr uint8_t CLIENT_BAD_NAME = 0xFE;  // a name component does not fit the 8.3 form
constexpr uint8_t CLIENT_PROTOCOL = CHIP_DRIVER_PROTOCOL; // the chip answered outside its protocol
constexpr uint8_t CLIENT_STOPPED = 0xFC;                  // the caller's sink refused the bytes

// Command-port reads before a status counts as missing. Drivers bound the
// wait the same way; a port read is cheap, so the bound is generous.
constexpr int CLIENT_POLL_LIMIT = 100000;
// Bit 7 of the command-port byte: the interrupt line, low while a status waits.
constexpr uint8_t CLIENT_INTERRUPT_BIT = 0x80;
// The byte CMD_CHECK_EXIST is probed with; the chip answers its complement.
constexpr uint8_t CLIENT_PROBE_BYTE = 0x57;
// Reads of the mode answer before CMD_SET_USB_MODE counts as failed.
constexpr int CLIENT_MODE_TRIES = 127;
// The longest name CMD_SET_FILE_NAME keeps, its terminator included.
constexpr size_t CLIENT_NAME_LIMIT = 14;
// The largest count one CMD_BYTE_READ or CMD_BYTE_WRITE carries.
constexpr uint32_t CLIENT_STREAM_LIMIT = 0xFFFF;
// CMD_FILE_CLOSE's parameter: whether the entry's size is brought up to date.
constexpr uint8_t CLIENT_CLOSE_UPDATE = 1;
constexpr uint8_t CLIENT_CLOSE_KEEP = 0;

// A 32-byte directory entry as the chip hands it over, with its fields
// decoded (little-endian, FAT short-entry layout).
struct client_entry {
    uint8_t raw[FAT_ENTRY_SIZE];
    char name[FAT_SHORT_NAME_LENGTH + 1]; // the short name and a NUL
    uint8_t attributes;
    uint8_t reserved;
    uint8_t create_tenths;
    uint16_t create_time;
    uint16_t create_date;
    uint16_t access_date;
    uint16_t cluster_high;
    uint16_t write_time;
    uint16_t write_date;
    uint16_t cluster_low;
    uint32_t size;
};

struct client_inquiry {
    std::string vendor;   // 8 characters
    std::string product;  // 16 characters
    std::string revision; // 4 characters
};

struct client_disk_info {
    uint32_t total_sectors;
    uint32_t free_sectors;
    uint8_t fat_type;
};

// --- the bus ----------------------------------------------------------------
void client_command(const port_bus& bus, uint8_t code);
void client_data(const port_bus& bus, uint8_t value);
uint8_t client_read(const port_bus& bus);
// Polls the interrupt bit within CLIENT_POLL_LIMIT reads, then fetches the
// status with CMD_GET_STATUS; CLIENT_NO_ANSWER when the line never goes low.
uint8_t client_wait(const port_bus& bus);
// CMD_RD_USB_DATA0: the length byte, then that many bytes.
std::vector<uint8_t> client_fetch(const port_bus& bus);

// --- detection and drives -----------------------------------------------------
bool client_check_exist(const port_bus& bus);
uint8_t client_ic_version(const port_bus& bus);
bool client_set_mode(const port_bus& bus, uint8_t mode);
// Selects the drive (USB_MODE_USB or USB_MODE_SDCARD) and mounts it; fills
// the inquiry data when it is given and the mount succeeded.
uint8_t client_mount(const port_bus& bus, uint8_t mode, client_inquiry* inquiry);
uint8_t client_disk_query(const port_bus& bus, client_disk_info* info);

// --- names and directories ------------------------------------------------
// True when a name component fits what the chip can take: 1 to 8 base
// characters, optionally a dot and 0 to 3 extension characters; with
// `wildcards`, '*' and '?' count as characters.
bool client_name_fits(std::string_view component, bool wildcards);
// Splits a path at '/' into its non-empty components.
std::vector<std::string> client_split_path(std::string_view path);
void client_set_name(const port_bus& bus, std::string_view name);
// CMD_FILE_OPEN of one name as it stands.
uint8_t client_open(const port_bus& bus, std::string_view name);
// Makes the root current, then opens every directory of `directories` in
// turn; ERR_OPEN_DIR when all of them were entered.
uint8_t client_enter(const port_bus& bus, const std::vector<std::string>& directories);
// Walks to the path's directory and opens its last component: USB_INT_SUCCESS
// for a file, ERR_OPEN_DIR for a directory (the root for an empty path).
uint8_t client_open_path(const port_bus& bus, std::string_view path);
// Lists the current directory by a wildcard pattern; entries in the chip's
// order. ERR_MISS_FILE once the listing ran out, as it always does.
uint8_t client_list(const port_bus& bus, std::string_view pattern,
                    std::vector<client_entry>* entries);
uint8_t client_create(const port_bus& bus, std::string_view name);
uint8_t client_dir_create(const port_bus& bus, std::string_view name);
uint8_t client_erase(const port_bus& bus);
// CMD_FILE_CLOSE; the data byte asks the chip to update the entry's size.
uint8_t client_close(const port_bus& bus, bool update_size);

// --- the open file ----------------------------------------------------------
// Reads the open file from its current position to its end, in rounds of
// CMD_BYTE_READ with up to `count_per_round` bytes each.
uint8_t client_read_all(const port_bus& bus, std::string* content,
                        uint16_t count_per_round = CLIENT_STREAM_LIMIT);
// The same, handing each round's bytes (at most `count_per_round`) to `sink`
// as they arrive, so that a file of any size passes through a bounded
// buffer; a sink that answers false stops the reading with CLIENT_STOPPED.
uint8_t client_read_each(const port_bus& bus, const std::function<bool(std::string_view)>& sink,
                         uint16_t count_per_round = CLIENT_STREAM_LIMIT);
// Writes the bytes at the open file's position, in rounds of CMD_BYTE_WRITE.
uint8_t client_write_all(const port_bus& bus, std::string_view bytes);
uint8_t client_locate(const port_bus& bus, uint32_t position, uint32_t* reached);
// CMD_GET_FILE_SIZE; the size reads 0xFFFFFFFF without an open file.
uint8_t client_file_size(const port_bus& bus, uint32_t* size);

// --- directory entries ------------------------------------------------------
// CMD_DIR_INFO_READ of the open file, or else of the current directory.
uint8_t client_entry_read(const port_bus& bus, client_entry* entry);
// CMD_WR_OFS_DATA of `bytes` at `offset` of the entry in the chip's buffer.
uint8_t client_entry_write(const port_bus& bus, uint8_t offset, const std::vector<uint8_t>& bytes);
uint8_t client_entry_save(const port_bus& bus);
// An entry read with client_entry_read and changed in `raw`: the bytes the
// chip lets a driver write (name to access date, write time and date), then
// CMD_DIR_INFO_SAVE. The chip renames the object when the name changed,
// never onto an existing name.
uint8_t client_entry_save(const port_bus& bus, const client_entry& entry);

// --- decoding and changing entries --------------------------------------------
void client_decode_entry(const uint8_t* raw, client_entry* entry);
// The 11-character short name of a name that fits the 8.3 form ("README.TXT"
// gives "README  TXT").
std::string client_short_name(std::string_view name);
// Changes an entry's fields, in its bytes and decoded alike.
void client_entry_set_name(client_entry* entry, std::string_view name);
void client_entry_set_attributes(client_entry* entry, uint8_t attributes);
void client_entry_set_stamps(client_entry* entry, uint16_t access_date, uint16_t write_date,
                             uint16_t write_time);
fat_stamp client_decode_stamp(uint16_t date, uint16_t time);
// "README.TXT", "DOCS", and "." for the all-blank name of a directory's own
// entry.
std::string client_display_name(const client_entry& entry);
// Attribute letters in the order D R H S A V, '-' for a clear bit.
std::string client_attribute_text(uint8_t attributes);
// What a result means, in words, for messages, with the status's name:
// "no such file or directory (ERR_MISS_FILE)"; a byte the chip never posts
// shows in hex.
std::string client_result_text(uint8_t result);
// A status by its name and byte ("ERR_MISS_FILE, 42"), or its byte alone.
std::string client_result_name(uint8_t result);
