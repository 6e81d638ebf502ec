// The chip's protocol from the driver's side: command write, parameter bytes,
// status poll, result fetch.
#include "client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Pads the unused places of the fixed-width short name in client_short_name; client_display_name
// strips it again.
constexpr char BLANK = ' ';
// client_enter opens this first, so that a walk starts at the root whatever directory was current
// before.
constexpr char ROOT_NAME[] = "/";

// Does no bounds check of its own: client_mount calls it only after fetch_answer has confirmed the
// length of the whole inquiry block.
std::string text_at(const std::vector<uint8_t>& bytes, size_t offset, size_t length) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// The chip driver's steps over the bus.
struct bus_ports {
    // Borrowed, never freed here. The bus must outlive the driver object that holds this struct.
    const port_bus* bus;
    void write_port(uint16_t port, uint8_t value) { port_bus_write(*bus, port, value); }
    uint8_t read_port(uint16_t port) { return port_bus_read(*bus, port); }
};

// Builds a driver for a single call: the callers use the temporary within one expression, so the
// pointer to `bus` never outlasts the reference they were given.
ChipDriver<bus_ports> chip_on(const port_bus& bus) {
    return ChipDriver<bus_ports>(bus_ports{&bus});
}

// A command without parameters, then its status.
uint8_t run_command(const port_bus& bus, uint8_t code) {
    client_command(bus, code);
    return client_wait(bus);
}

// Waits for the status of the command just sent and, on USB_INT_SUCCESS,
// fetches its result, which must be `length` bytes long.
uint8_t fetch_answer(const port_bus& bus, size_t length, std::vector<uint8_t>* data) {
    // The status has to be taken before the data, since only USB_INT_SUCCESS means there is a
    // result to fetch. On another status `data` stays untouched; on a wrong length it holds what
    // did arrive, and the caller gets CLIENT_PROTOCOL, so data may be used only after
    // USB_INT_SUCCESS.
    uint8_t status = client_wait(bus);
    if (status != USB_INT_SUCCESS) {
        return status;
    }
    *data = client_fetch(bus);
    return data->size() == length ? status : CLIENT_PROTOCOL;
}

// A 16-bit count, low byte first.
void send_count(const port_bus& bus, uint16_t count) {
    // The cast keeps the low eight bits: a count of 0x1234 goes out as 0x34, then 0x12.
    client_data(bus, static_cast<uint8_t>(count));
    client_data(bus, static_cast<uint8_t>(count >> 8));
}

// One CMD_BYTE_READ with `count`; appends what arrives and reports how much.
uint8_t read_round(const port_bus& bus, uint16_t count, std::string* content, size_t* received) {
    client_command(bus, CMD_BYTE_READ);
    send_count(bus, count);
    *received = 0;
    uint8_t status = client_wait(bus);
    // One round may arrive in several chunks. Each USB_INT_DISK_READ announces one, and
    // CMD_BYTE_RD_GO asks the chip to go on; any other status ends the round and is returned as it
    // is, success and failure alike.
    while (status == USB_INT_DISK_READ) {
        std::vector<uint8_t> chunk = client_fetch(bus);
        content->append(chunk.begin(), chunk.end());
        *received += chunk.size();
        // More bytes than were asked for means driver and chip no longer agree on the count. The
        // surplus is already in `content` by then, so a caller must drop the round on
        // CLIENT_PROTOCOL, as client_read_each does by not passing it to the sink.
        if (*received > count) {
            return CLIENT_PROTOCOL;
        }
        status = run_command(bus, CMD_BYTE_RD_GO);
    }
    return status;
}

// One CMD_BYTE_WRITE of at most CLIENT_STREAM_LIMIT bytes, as the datasheet
// has it: the chip answers USB_INT_DISK_WRITE while it wants a chunk and
// USB_INT_SUCCESS once the count is written.
uint8_t write_round(const port_bus& bus, std::string_view bytes) {
    client_command(bus, CMD_BYTE_WRITE);
    // The cast loses nothing as long as the caller keeps to CLIENT_STREAM_LIMIT, as
    // client_write_all does by cutting its input into rounds.
    send_count(bus, static_cast<uint16_t>(bytes.size()));
    uint8_t status = client_wait(bus);
    size_t sent = 0;
    while (status == USB_INT_DISK_WRITE) {
        client_command(bus, CMD_WR_REQ_DATA);
        // The chip, not the driver, sets the chunk size: the first byte read after CMD_WR_REQ_DATA
        // says how many bytes it takes now. `sent` never passes bytes.size(), so the subtraction
        // in the check below cannot wrap.
        size_t wanted = client_read(bus);
        if (wanted == 0 || wanted > bytes.size() - sent) {
            // Asking for nothing would never end; asking for more than is
            // left is not what the count said.
            return CLIENT_PROTOCOL;
        }
        for (size_t i = 0; i < wanted; ++i) {
            client_data(bus, static_cast<uint8_t>(bytes[sent++]));
        }
        status = run_command(bus, CMD_BYTE_WR_GO);
    }
    // A success that comes before all bytes were handed over would otherwise pass for a complete
    // write.
    if (status == USB_INT_SUCCESS && sent != bytes.size()) {
        return CLIENT_PROTOCOL;
    }
    return status;
}

// Wildcards are decided first because they are legal only in a listing pattern, not in the name of
// a single object. The dot is not in the set, so a second dot in a name is refused: in "A.B.C" the
// extension is "B.C", and its dot fails here.
bool is_name_character(char c, bool wildcards) {
    if (c == '*' || c == '?') {
        return wildcards;
    }
    // The characters of a short name, in either case: letters, digits and
    // ! # $ % & ' ( ) + - @ ^ _ ` { } ~. A blank never reaches the host (the
    // chip drops it), so a name with one would name another file.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // The test for '\0' is needed because strchr also finds the terminator of the string it
    // searches, which would let a NUL inside a name pass.
    return c != '\0' && std::strchr("!#$%&'()+-@^_`{}~", c) != nullptr;
}

} // namespace

void client_command(const port_bus& bus, uint8_t code) {
    port_bus_write(bus, CH376_COMMAND_PORT, code);
}

void client_data(const port_bus& bus, uint8_t value) {
    port_bus_write(bus, CH376_DATA_PORT, value);
}

uint8_t client_read(const port_bus& bus) {
    return port_bus_read(bus, CH376_DATA_PORT);
}

uint8_t client_wait(const port_bus& bus) {
    // The interrupt bit is active low, so a clear bit means a status is waiting. The status is
    // read only then, and the bound keeps a board without a chip from hanging the caller.
    for (int i = 0; i < CLIENT_POLL_LIMIT; ++i) {
        if ((port_bus_read(bus, CH376_COMMAND_PORT) & CLIENT_INTERRUPT_BIT) == 0) {
            client_command(bus, CMD_GET_STATUS);
            return client_read(bus);
        }
    }
    return CLIENT_NO_ANSWER;
}

std::vector<uint8_t> client_fetch(const port_bus& bus) {
    client_command(bus, CMD_RD_USB_DATA0);
    // The parentheses matter: the byte read is the element count, while braces would make a
    // one-element list of it. One length byte limits a fetch to 255 bytes, and a length of 0 gives
    // an empty vector without further reads.
    std::vector<uint8_t> bytes(client_read(bus));
    for (uint8_t& byte : bytes) {
        byte = client_read(bus);
    }
    return bytes;
}

bool client_check_exist(const port_bus& bus) {
    client_command(bus, CMD_CHECK_EXIST);
    client_data(bus, CLIENT_PROBE_BYTE);
    // The cast is needed because ~ works on int: ~0x57 is negative there and would never equal a
    // byte. Cut to eight bits it is 0xA8, the answer expected.
    return client_read(bus) == static_cast<uint8_t>(~CLIENT_PROBE_BYTE);
}

uint8_t client_ic_version(const port_bus& bus) {
    client_command(bus, CMD_GET_IC_VER);
    return client_read(bus);
}

bool client_set_mode(const port_bus& bus, uint8_t mode) {
    client_command(bus, CMD_SET_USB_MODE);
    client_data(bus, mode);
    // The answer may not be ready at the first read, so other bytes are skipped until
    // CMD_RET_SUCCESS shows up or the tries run out.
    for (int i = 0; i < CLIENT_MODE_TRIES; ++i) {
        if (client_read(bus) == CMD_RET_SUCCESS) {
            return true;
        }
    }
    return false;
}

// The order is fixed: probe the chip, choose the drive by the mode, then mount. A missing chip and
// a refused mode give different results, so the caller can tell them apart. The inquiry block is
// fetched and its length checked even when `inquiry` is null; a given `inquiry` is left unchanged
// on failure.
uint8_t client_mount(const port_bus& bus, uint8_t mode, client_inquiry* inquiry) {
    if (!client_check_exist(bus)) {
        return CLIENT_NO_ANSWER;
    }
    if (!client_set_mode(bus, mode)) {
        return CMD_RET_ABORT;
    }
    client_command(bus, CMD_DISK_MOUNT);
    std::vector<uint8_t> data;
    uint8_t status = fetch_answer(bus, CH376_INQUIRY_SIZE, &data);
    if (status == USB_INT_SUCCESS && inquiry != nullptr) {
        inquiry->vendor = text_at(data, CH376_INQUIRY_VENDOR, CH376_INQUIRY_VENDOR_LENGTH);
        inquiry->product = text_at(data, CH376_INQUIRY_PRODUCT, CH376_INQUIRY_PRODUCT_LENGTH);
        inquiry->revision = text_at(data, CH376_INQUIRY_REVISION, CH376_INQUIRY_REVISION_LENGTH);
    }
    return status;
}

// `info` is filled only on USB_INT_SUCCESS. The sector counts go through fat_get32 because the
// record holds them in the chip's byte order, not the host's.
uint8_t client_disk_query(const port_bus& bus, client_disk_info* info) {
    DiskQuery record{};
    uint8_t status = chip_on(bus).disk_query(&record);
    if (status == USB_INT_SUCCESS) {
        info->total_sectors = fat_get32(record.total_sectors);
        info->free_sectors = fat_get32(record.free_sectors);
        info->fat_type = record.fat_type;
    }
    return status;
}

bool client_name_fits(std::string_view component, bool wildcards) {
    // Splits at the first dot. Without one, substr(0, npos) takes the whole component as the base
    // and the extension stays empty. "README.TXT" splits at 6 into a base of 6 and an extension of
    // 3.
    size_t dot = component.find('.');
    std::string_view base = component.substr(0, dot);
    std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
    // An empty base also rules out "." and "..", so a path cannot step upward through these names.
    // An empty extension is accepted, as in "README.".
    if (base.empty() || base.size() > FAT_SHORT_BASE_LENGTH ||
        extension.size() > FAT_SHORT_EXTENSION_LENGTH) {
        return false;
    }
    auto fits = [wildcards](char c) { return is_name_character(c, wildcards); };
    return std::all_of(base.begin(), base.end(), fits) &&
           std::all_of(extension.begin(), extension.end(), fits);
}

std::vector<std::string> client_split_path(std::string_view path) {
    std::vector<std::string> components;
    size_t start = 0;
    // The `<=` lets `start` reach path.size(), where find returns npos and the empty rest is
    // skipped. "/DOCS//A.TXT" gives "DOCS" and "A.TXT": the leading slash and the doubled one each
    // leave an empty piece that is dropped.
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

// The zero byte ends the name for the chip. The name is neither checked nor shortened here, so
// callers that need the 8.3 form test it with client_name_fits first.
void client_set_name(const port_bus& bus, std::string_view name) {
    client_command(bus, CMD_SET_FILE_NAME);
    for (char c : name) {
        client_data(bus, static_cast<uint8_t>(c));
    }
    client_data(bus, 0);
}

uint8_t client_open(const port_bus& bus, std::string_view name) {
    client_set_name(bus, name);
    return run_command(bus, CMD_FILE_OPEN);
}

uint8_t client_enter(const port_bus& bus, const std::vector<std::string>& directories) {
    // All names are checked before the first one is sent, so a bad name deep in the path leaves
    // the chip's current directory as it was.
    for (const std::string& directory : directories) {
        if (!client_name_fits(directory, false)) {
            return CLIENT_BAD_NAME;
        }
    }
    uint8_t status = client_open(bus, ROOT_NAME);
    for (const std::string& directory : directories) {
        // Each open is relative to the directory entered before it, so the walk must stop at the
        // first step that does not answer ERR_OPEN_DIR. With an empty list the status of opening
        // the root is the result.
        if (status != ERR_OPEN_DIR) {
            break;
        }
        status = client_open(bus, directory);
        if (status == USB_INT_SUCCESS) {
            // A file where a directory was expected: give the handle back.
            client_close(bus, false);
            return ERR_MISS_FILE;
        }
    }
    return status;
}

uint8_t client_open_path(const port_bus& bus, std::string_view path) {
    std::vector<std::string> components = client_split_path(path);
    // A path of slashes alone ends up here as well, since splitting leaves no components.
    if (components.empty()) {
        return client_open(bus, ROOT_NAME);
    }
    std::string last = components.back();
    components.pop_back();
    // Checked before client_enter, so that a bad last name does not move the current directory.
    // client_enter checks only the directories before it.
    if (!client_name_fits(last, false)) {
        return CLIENT_BAD_NAME;
    }
    uint8_t status = client_enter(bus, components);
    if (status != ERR_OPEN_DIR) {
        return status;
    }
    return client_open(bus, last);
}

// Appends to `entries` without clearing it, and entries already added stay there when a later step
// fails. Unlike the path functions it does not check the pattern.
uint8_t client_list(const port_bus& bus, std::string_view pattern,
                    std::vector<client_entry>* entries) {
    client_set_name(bus, pattern);
    uint8_t status = run_command(bus, CMD_FILE_OPEN);
    while (status == USB_INT_DISK_READ) {
        std::vector<uint8_t> data = client_fetch(bus);
        // client_decode_entry reads a full entry without looking at a length, so a short block
        // must be stopped here.
        if (data.size() != FAT_ENTRY_SIZE) {
            return CLIENT_PROTOCOL;
        }
        client_entry entry;
        client_decode_entry(data.data(), &entry);
        entries->push_back(entry);
        status = run_command(bus, CMD_FILE_ENUM_GO);
    }
    return status;
}

uint8_t client_create(const port_bus& bus, std::string_view name) {
    client_set_name(bus, name);
    return run_command(bus, CMD_FILE_CREATE);
}

uint8_t client_dir_create(const port_bus& bus, std::string_view name) {
    client_set_name(bus, name);
    return run_command(bus, CMD_DIR_CREATE);
}

uint8_t client_erase(const port_bus& bus) {
    return run_command(bus, CMD_FILE_ERASE);
}

// The command takes its parameter byte before the status is polled, so run_command does not fit
// here.
uint8_t client_close(const port_bus& bus, bool update_size) {
    client_command(bus, CMD_FILE_CLOSE);
    client_data(bus, update_size ? CLIENT_CLOSE_UPDATE : CLIENT_CLOSE_KEEP);
    return client_wait(bus);
}

uint8_t client_read_each(const port_bus& bus, const std::function<bool(std::string_view)>& sink,
                         uint16_t count_per_round) {
    // With a count of 0 no round could ever be short, and the loop below would not end.
    if (count_per_round == 0) {
        return CLIENT_PROTOCOL;
    }
    std::string round;
    for (;;) {
        size_t received = 0;
        round.clear();
        uint8_t status = read_round(bus, count_per_round, &round, &received);
        // Only the bytes of a successful round reach the sink, and never an empty piece. The sink
        // must copy what it wants to keep, because `round` is cleared and filled again for the
        // next round.
        if (status == USB_INT_SUCCESS && !round.empty() && !sink(round)) {
            return CLIENT_STOPPED;
        }
        // A round shorter than asked marks the end of the file. With 512 per round, a 1000-byte
        // file takes rounds of 512 and 488; a 1024-byte file takes two full rounds and a third
        // that brings nothing.
        if (status != USB_INT_SUCCESS || received < count_per_round) {
            return status;
        }
    }
}

uint8_t client_read_all(const port_bus& bus, std::string* content, uint16_t count_per_round) {
    return client_read_each(
        bus,
        [content](std::string_view bytes) {
            content->append(bytes);
            return true;
        },
        count_per_round);
}

// Empty input sends no command and returns USB_INT_SUCCESS. 100000 bytes go out as rounds of 65535
// and 34465. The first failing round ends the loop, and bytes written by the rounds before it are
// not taken back.
uint8_t client_write_all(const port_bus& bus, std::string_view bytes) {
    uint8_t status = USB_INT_SUCCESS;
    while (!bytes.empty() && status == USB_INT_SUCCESS) {
        size_t round = std::min<size_t>(bytes.size(), CLIENT_STREAM_LIMIT);
        status = write_round(bus, bytes.substr(0, round));
        bytes.remove_prefix(round);
    }
    return status;
}

uint8_t client_locate(const port_bus& bus, uint32_t position, uint32_t* reached) {
    client_command(bus, CMD_BYTE_LOCATE);
    // Little-endian, as every multi-byte parameter.
    for (size_t byte = 0; byte < sizeof position; ++byte) {
        // Position 0x00012345 is sent as 45, 23, 01, 00. The chip's answer has the same width and
        // order, and `reached` may be null when the caller does not need it.
        client_data(bus, static_cast<uint8_t>(position >> (byte * 8)));
    }
    std::vector<uint8_t> data;
    uint8_t status = fetch_answer(bus, sizeof(uint32_t), &data);
    if (status == USB_INT_SUCCESS && reached != nullptr) {
        *reached = fat_get32(data.data());
    }
    return status;
}

// `size` must not be null and is written whatever the status turns out to be, so a caller has to
// check the returned status as well.
uint8_t client_file_size(const port_bus& bus, uint32_t* size) {
    client_command(bus, CMD_GET_FILE_SIZE);
    client_data(bus, CH376_FILE_SIZE_KEY);
    // The size is read straight from the data port while the command is
    // current, before the status, as drivers do.
    uint8_t bytes[sizeof(uint32_t)];
    for (uint8_t& byte : bytes) {
        byte = client_read(bus);
    }
    *size = fat_get32(bytes);
    return client_wait(bus);
}

uint8_t client_entry_read(const port_bus& bus, client_entry* entry) {
    FatDirInfo record{};
    uint8_t status = chip_on(bus).read_entry(&record);
    if (status == USB_INT_SUCCESS) {
        // Treats the record as its raw bytes, which requires FatDirInfo to have exactly the layout
        // and size of a FAT_ENTRY_SIZE directory entry. `entry` is untouched when the read fails.
        client_decode_entry(reinterpret_cast<const uint8_t*>(&record), entry);
    }
    return status;
}

uint8_t client_entry_write(const port_bus& bus, uint8_t offset, const std::vector<uint8_t>& bytes) {
    // The upper bound also makes the cast of the length to one byte below lossless.
    if (bytes.empty() || bytes.size() > FAT_ENTRY_SIZE) {
        return CLIENT_PROTOCOL;
    }
    return chip_on(bus).write_entry_bytes(offset, bytes.data(), static_cast<uint8_t>(bytes.size()));
}

uint8_t client_entry_save(const port_bus& bus) {
    return chip_on(bus).save_entry();
}

// Only `raw` is sent. A change made to a decoded field alone would be lost, which is why the
// client_entry_set_* functions write both.
uint8_t client_entry_save(const port_bus& bus, const client_entry& entry) {
    FatDirInfo record{};
    std::copy(entry.raw, entry.raw + FAT_ENTRY_SIZE, reinterpret_cast<uint8_t*>(&record));
    return chip_on(bus).save_entry(record);
}

// `raw` must point to at least FAT_ENTRY_SIZE bytes. The bytes are kept beside the decoded fields
// so that the entry can be changed and saved again. The name keeps its blank padding;
// client_display_name removes it.
void client_decode_entry(const uint8_t* raw, client_entry* entry) {
    std::copy(raw, raw + FAT_ENTRY_SIZE, entry->raw);
    for (size_t i = 0; i < FAT_SHORT_NAME_LENGTH; ++i) {
        entry->name[i] = static_cast<char>(raw[FAT_ENTRY_NAME_AT + i]);
    }
    entry->name[FAT_SHORT_NAME_LENGTH] = '\0';
    entry->attributes = raw[FAT_ENTRY_ATTR_AT];
    entry->reserved = raw[FAT_ENTRY_NTRES_AT];
    entry->create_tenths = raw[FAT_ENTRY_CRT_TENTH_AT];
    entry->create_time = fat_get16(raw + FAT_ENTRY_CRT_TIME_AT);
    entry->create_date = fat_get16(raw + FAT_ENTRY_CRT_DATE_AT);
    entry->access_date = fat_get16(raw + FAT_ENTRY_ACC_DATE_AT);
    entry->cluster_high = fat_get16(raw + FAT_ENTRY_CLUS_HI_AT);
    entry->write_time = fat_get16(raw + FAT_ENTRY_WRT_TIME_AT);
    entry->write_date = fat_get16(raw + FAT_ENTRY_WRT_DATE_AT);
    entry->cluster_low = fat_get16(raw + FAT_ENTRY_CLUS_LO_AT);
    entry->size = fat_get32(raw + FAT_ENTRY_FILE_SIZE_AT);
}

std::string client_short_name(std::string_view name) {
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    // Starts with all blanks and overwrites the front of each part. Each replace swaps equally
    // many characters, so the length stays at 11: "A.B" becomes "A", seven blanks, "B" and two
    // blanks. Longer parts are cut, so "LONGFILENAME.TEXT" becomes "LONGFILETEX". Letters keep
    // their case.
    std::string padded(FAT_SHORT_NAME_LENGTH, BLANK);
    padded.replace(0, std::min(base.size(), FAT_SHORT_BASE_LENGTH),
                   base.substr(0, FAT_SHORT_BASE_LENGTH));
    padded.replace(FAT_SHORT_BASE_LENGTH, std::min(extension.size(), FAT_SHORT_EXTENSION_LENGTH),
                   extension.substr(0, FAT_SHORT_EXTENSION_LENGTH));
    return padded;
}

void client_entry_set_name(client_entry* entry, std::string_view name) {
    std::string padded = client_short_name(name);
    std::copy(padded.begin(), padded.end(), entry->raw + FAT_ENTRY_NAME_AT);
    // Copies the 11 characters only; the NUL behind them is the one client_decode_entry put there,
    // so the entry must have been decoded before.
    std::copy(padded.begin(), padded.end(), entry->name);
}

void client_entry_set_attributes(client_entry* entry, uint8_t attributes) {
    entry->raw[FAT_ENTRY_ATTR_AT] = attributes;
    entry->attributes = attributes;
}

// Both dates come before the time, and all three have the same type, so the compiler will not
// notice swapped arguments. The creation stamps stay as they are.
void client_entry_set_stamps(client_entry* entry, uint16_t access_date, uint16_t write_date,
                             uint16_t write_time) {
    fat_put16(entry->raw + FAT_ENTRY_ACC_DATE_AT, access_date);
    fat_put16(entry->raw + FAT_ENTRY_WRT_DATE_AT, write_date);
    fat_put16(entry->raw + FAT_ENTRY_WRT_TIME_AT, write_time);
    entry->access_date = access_date;
    entry->write_date = write_date;
    entry->write_time = write_time;
}

fat_stamp client_decode_stamp(uint16_t date, uint16_t time) {
    return fat_unpack(date, time);
}

std::string client_display_name(const client_entry& entry) {
    std::string_view name(entry.name, FAT_SHORT_NAME_LENGTH);
    std::string_view base = name.substr(0, FAT_SHORT_BASE_LENGTH);
    std::string_view extension = name.substr(FAT_SHORT_BASE_LENGTH);
    auto trimmed = [](std::string_view part) {
        // Only blanks at the end are padding; a blank inside the name is kept. An all-blank part
        // has no last character to find and becomes empty.
        size_t end = part.find_last_not_of(BLANK);
        return end == std::string_view::npos ? std::string_view() : part.substr(0, end + 1);
    };
    std::string shown(trimmed(base));
    std::string_view ext = trimmed(extension);
    // The dot is not stored in an entry, so it is added only when there is an extension: "README
    // TXT" shows as "README.TXT", and "DOCS" without a trailing dot.
    if (!ext.empty()) {
        shown += '.';
        shown += ext;
    }
    return shown.empty() ? std::string(".") : shown;
}

std::string client_attribute_text(uint8_t attributes) {
    struct letter {
        uint8_t bit;
        char shown;
    };
    static constexpr letter letters[] = {
        {ATTR_DIRECTORY, 'D'}, {ATTR_READ_ONLY, 'R'}, {ATTR_HIDDEN, 'H'},
        {ATTR_SYSTEM, 'S'},    {ATTR_ARCHIVE, 'A'},   {ATTR_VOLUME_ID, 'V'},
    };
    std::string text;
    for (const letter& each : letters) {
        // Each attribute keeps its own column, so the text is always six characters long:
        // read-only with archive gives "-R--A-".
        text += (attributes & each.bit) != 0 ? each.shown : '-';
    }
    return text;
}

std::string client_result_text(uint8_t result) {
    const char* meaning = nullptr;
    // The chip's statuses break out of the switch and get their name and byte appended below. The
    // CLIENT_* results return directly, since they come from the driver and have no chip status
    // name. As case labels, these values must all stay distinct.
    switch (result) {
    case USB_INT_SUCCESS:
        meaning = "done";
        break;
    case USB_INT_DISK_ERR:
        meaning = "the drive cannot be mounted";
        break;
    case ERR_OPEN_DIR:
        meaning = "is a directory";
        break;
    case ERR_MISS_FILE:
        meaning = "no such file or directory";
        break;
    case ERR_FOUND_NAME:
        meaning = "a file of that name exists";
        break;
    case CMD_RET_ABORT:
        meaning = "the chip refused the command";
        break;
    case CLIENT_NO_ANSWER:
        return "the chip does not answer";
    case CLIENT_BAD_NAME:
        return "the name does not fit the 8.3 form (up to 8 characters, a dot and up to 3, "
               "without blanks)";
    case CLIENT_PROTOCOL:
        return "the chip answered outside its protocol";
    case CLIENT_STOPPED:
        return "the bytes could not be written";
    default:
        break;
    }
    return meaning != nullptr ? std::string(meaning) + " (" + client_result_name(result) + ")"
                              : "an unexpected status (" + client_result_name(result) + ")";
}

std::string client_result_name(uint8_t result) {
    const char* name = ch376_status_name(result);
    // Two hex digits and the terminator are the most a byte can need, so the text always fits.
    char code[8];
    std::snprintf(code, sizeof code, "%02X", result);
    return name != nullptr ? std::string(name) + ", " + code : std::string(code);
}
