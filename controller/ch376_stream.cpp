// Byte-stream commands: move the open file's position, and read or write its
// contents in chunks of at most one buffer (255 bytes).
//
// A transfer announces a 16-bit count; `remaining` then counts down as chunks
// pass. Reading: CMD_BYTE_READ delivers the first chunk, each CMD_BYTE_RD_GO
// the next, USB_INT_DISK_READ while one waits and USB_INT_SUCCESS with an empty
// chunk at the end. Every third chunk is at most 2 bytes, so that three chunks
// cover one 512-byte sector as the chip's sector buffer splits it. Writing:
// CMD_BYTE_WRITE announces the count, CMD_WR_REQ_DATA tells how many bytes the
// chip takes next and collects them, CMD_BYTE_WR_GO writes them. Both
// CMD_BYTE_WRITE and CMD_BYTE_WR_GO post USB_INT_DISK_WRITE while bytes are
// wanted and USB_INT_SUCCESS once none are.
//
// In the DATASHEET mode a locate beyond the end of a file moves to its end,
// and with a directory opened and no file open the commands work on the
// directory's content (ch376_directories.cpp).
//
// A data byte only lands in the buffer; the host is touched once per chunk.
// When a write transfer ends with USB_INT_SUCCESS its bytes have reached the
// host file, so what the chip acknowledged survives a crash of the emulator
// and is visible to every other reader at once.
#include "controller/ch376_internal.h"

#include <cstdint>

namespace {

constexpr uint8_t POSITION_BYTES = 4;
constexpr uint8_t COUNT_BYTES = 2;
constexpr uint8_t READ_PHASES = 3;
constexpr uint8_t READ_PHASE_FIRST = 1;
// The chunk of phase 0 completes a 512-byte sector: 255 + 255 + 2.
constexpr uint8_t READ_PHASE_SHORT = 0;
constexpr uint16_t SHORT_CHUNK = 2;

uint8_t chunk_size(uint16_t count) {
    return count < CH376_BUFFER_SIZE ? static_cast<uint8_t>(count) : CH376_BUFFER_SIZE;
}

uint16_t count_parameter(ch376* chip) {
    return fat_get16(chip->buffer);
}

// Reads up to `size` bytes of the open file (in the DATASHEET mode, of an
// opened directory's content) into the buffer. A chunk with data asks for
// another step; an empty one ends the stream.
void read_chunk(ch376* chip, uint8_t size) {
    int got = ch376_content_open(chip)
                  ? ch376_content_read(chip, chip->buffer, size)
                  : system_file_read(&chip->context, chip->open_file, chip->buffer, size);
    if (got < 0) {
        chip->data_length = 0;
        ch376_post(chip, CMD_RET_ABORT);
        return;
    }
    chip->data_length = static_cast<uint8_t>(got);
    chip->remaining = static_cast<uint16_t>(chip->remaining - got);
    ch376_post(chip, size != 0 && got != 0 ? USB_INT_DISK_READ : USB_INT_SUCCESS);
}

} // namespace

namespace {

void located(ch376* chip, uint32_t result) {
    fat_put32(chip->buffer, result);
    chip->data_length = POSITION_BYTES;
    ch376_post(chip, USB_INT_SUCCESS);
}

// The DATASHEET mode's locate in an opened directory's content: beyond its
// end, to its end.
void locate_in_content(ch376* chip, uint32_t requested) {
    // Only a position past the entries listed so far needs the whole length.
    if (uint64_t{requested} > uint64_t{chip->content.entries} * FAT_ENTRY_SIZE) {
        uint32_t length = 0;
        if (!ch376_content_length(chip, &length)) {
            ch376_post(chip, CMD_RET_ABORT);
            return;
        }
        if (requested > length) {
            chip->content.position = length;
            located(chip, CH376_LOCATE_TO_END);
            return;
        }
    }
    chip->content.position = requested;
    located(chip, requested);
}

// The DATASHEET mode's locate in a file: a position beyond its end (all ones
// among them, the chip's way to append) moves to the end, and leaves all
// ones as the result; a position within it, as the BOARD mode's.
bool locate_within_file(ch376* chip, uint32_t requested) {
    uint32_t size = 0;
    if (chip->open_file == nullptr || !system_file_size(&chip->context, chip->open_file, &size)) {
        ch376_post(chip, CMD_RET_ABORT);
        return true;
    }
    if (requested <= size) {
        return false;
    }
    if (size > static_cast<uint32_t>(INT32_MAX) ||
        system_file_seek(&chip->context, chip->open_file, static_cast<int>(size)) < 0) {
        ch376_post(chip, CMD_RET_ABORT);
        return true;
    }
    located(chip, CH376_LOCATE_TO_END);
    return true;
}

} // namespace

// The chip seeks to an absolute byte position and reports where it landed; a
// position with the top bit set is out of its range (in the DATASHEET mode a
// position beyond the end is the end of the file).
void ch376_byte_locate_data(ch376* chip, uint8_t value) noexcept {
    if (!ch376_collect_parameter(chip, value, POSITION_BYTES)) {
        return;
    }
    if (ch376_datasheet(chip)) {
        if (ch376_content_open(chip)) {
            locate_in_content(chip, fat_get32(chip->buffer));
            return;
        }
        if (locate_within_file(chip, fat_get32(chip->buffer))) {
            return;
        }
    }
    auto requested = static_cast<int32_t>(fat_get32(chip->buffer));
    int position = system_file_seek(&chip->context, chip->open_file, requested);
    if (position < 0) {
        ch376_post(chip, CMD_RET_ABORT);
        return;
    }
    located(chip, static_cast<uint32_t>(position));
}

// The count's second byte starts the read: the first chunk waits at once, and
// the sector phase starts over.
void ch376_byte_read_data(ch376* chip, uint8_t value) noexcept {
    if (!ch376_collect_parameter(chip, value, COUNT_BYTES)) {
        return;
    }
    chip->remaining = count_parameter(chip);
    chip->read_phase = READ_PHASE_FIRST;
    read_chunk(chip, chunk_size(chip->remaining));
}

// The next chunk of the read; every third one only finishes the current
// 512-byte sector.
void ch376_byte_rd_go(ch376* chip) noexcept {
    uint8_t size = chunk_size(chip->remaining);
    chip->read_phase = static_cast<uint8_t>((chip->read_phase + 1) % READ_PHASES);
    if (chip->read_phase == READ_PHASE_SHORT && size > SHORT_CHUNK) {
        size = SHORT_CHUNK;
    }
    read_chunk(chip, size);
}

// The count's second byte announces the write; the chip asks for the first
// chunk with USB_INT_DISK_WRITE (open file or not; CMD_BYTE_WR_GO finds out),
// and a count of 0 wants nothing, so it is complete at once.
void ch376_byte_write_data(ch376* chip, uint8_t value) noexcept {
    if (!ch376_collect_parameter(chip, value, COUNT_BYTES)) {
        return;
    }
    chip->remaining = count_parameter(chip);
    chip->data_length = chunk_size(chip->remaining);
    ch376_post(chip, chip->remaining != 0 ? USB_INT_DISK_WRITE : USB_INT_SUCCESS);
}

// Bytes are taken only after the program has read how many the chip wants,
// and only that many.
void ch376_wr_req_data_data(ch376* chip, uint8_t value) noexcept {
    if (chip->data_length == 0 || chip->data_index == INDEX_LENGTH_PENDING) {
        ch376_post(chip, CMD_RET_ABORT);
        return;
    }
    if (chip->data_index >= chip->data_length) {
        return;
    }
    chip->buffer[chip->data_index++] = value;
    // The windows' cursor follows, as after a plain read.
    chip->window_index = chip->data_index;
    if (chip->data_index == chip->data_length) {
        ch376_post(chip, CMD_RET_SUCCESS);
    }
}

namespace {

// The chunk over an opened directory's content: taken only where it changes
// nothing the chip does not keep itself, and then nothing reaches the host.
void write_content(ch376* chip, uint8_t length) {
    chip->data_length = 0;
    if (!ch376_content_write(chip, chip->buffer, length)) {
        ch376_post(chip, CMD_RET_ABORT);
        return;
    }
    chip->remaining = static_cast<uint16_t>(chip->remaining - length);
    if (chip->remaining != 0) {
        chip->data_length = chunk_size(chip->remaining);
        ch376_post(chip, USB_INT_DISK_WRITE);
        return;
    }
    ch376_post(chip, USB_INT_SUCCESS);
}

} // namespace

// The requested chunk goes to the file; the chip then asks for the next one,
// or reports the transfer complete once the host file holds every byte.
void ch376_byte_wr_go(ch376* chip) noexcept {
    uint8_t length = chip->data_length;
    if (ch376_content_open(chip)) {
        write_content(chip, length);
        return;
    }
    int written = system_file_write(&chip->context, chip->open_file, chip->buffer, length);
    chip->data_length = 0;
    if (written != length) {
        ch376_post(chip, CMD_RET_ABORT);
        return;
    }
    chip->remaining = static_cast<uint16_t>(chip->remaining - length);
    // The chip's file size variable grows as the bytes pass it: a smaller
    // size written earlier never cuts off what was written since.
    uint32_t end = 0;
    if (chip->size_pending && system_file_position(&chip->context, chip->open_file, &end) &&
        end > chip->pending_size) {
        chip->pending_size = end;
    }
    if (chip->remaining != 0) {
        chip->data_length = chunk_size(chip->remaining);
        ch376_post(chip, USB_INT_DISK_WRITE);
        return;
    }
    // Success is only reported for bytes the host file really holds.
    ch376_post(chip, system_file_flush(&chip->context, chip->open_file) ? USB_INT_SUCCESS
                                                                        : CMD_RET_ABORT);
}
