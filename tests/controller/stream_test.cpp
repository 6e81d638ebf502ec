// Byte-stream commands through the chip's ports: seeking, chunked reads with
// the sector phase, chunked writes, and what the host file holds while and
// after the emulated program writes.
#include "controller/ch376.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/support/chip_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Every permission class may read and none may write. An ordinary user is bound by this, but root
// is not, which is why the test that uses it acts from a child process.
constexpr mode_t READ_ONLY_FILE_MODE = 0444;
// Others need the execute bit on a directory to reach a file by name inside it, so the file's own
// mode alone would not let another uid open it.
constexpr mode_t SEARCHABLE_DIRECTORY_MODE = 0755;
// The most one data chunk carries in these tests. A 512-byte sector therefore never fits in whole
// chunks and goes as 255 + 255 + 2.
constexpr uint16_t FULL_CHUNK = 255;
// A file size limit below the bytes written, so that pushing them out fails.
constexpr rlim_t SMALL_FILE_LIMIT = 100;
// Twice the limit but still less than one full chunk, so the chip can ask for all of it at once.
constexpr size_t OVER_THE_LIMIT = 200;

// Bytes that differ from their neighbours, so that a misplaced chunk shows.
std::string pattern(size_t size, char first = 'A') {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        // The letters repeat every 26 bytes and 255 is not a multiple of 26 (it leaves 21), so the
        // second chunk starts with 'V' where the first starts with 'A'. A shift by an exact
        // multiple of 26 would go unseen.
        text.push_back(static_cast<char>(first + i % 26));
    }
    return text;
}

// Drives transfers one command at a time, so that a test can stop between the steps. A read goes
// byte_read, status USB_INT_DISK_READ, fetch_text, then CMD_BYTE_RD_GO for the next chunk. A write
// goes byte_write, status USB_INT_DISK_WRITE, deliver, then CMD_BYTE_WR_GO. Both end with
// USB_INT_SUCCESS. Tests that don't care about the steps use bus_.read_file and bus_.write_file.
class StreamTest : public ChipTest {
  protected:
    void SetUp() override {
        // A fatal failure in the base only returns from the base, so it has to be checked here
        // before mount() uses the chip.
        ASSERT_NO_FATAL_FAILURE(ChipTest::SetUp());
        mount();
    }

    // Writes a host file and opens it through the chip.
    void open_with(const std::string& content, const char* name = "DATA.BIN") {
        drive_.write(name, content);
        // The assertion returns from this helper only. The calling test goes on, and its later
        // checks then fail too.
        ASSERT_EQ(bus_.open(name), USB_INT_SUCCESS);
    }
    // The count goes out low byte first: 600 is 0x0258 and is sent as 0x58, 0x02. Sending it
    // starts the read, so the first chunk is ready without CMD_BYTE_RD_GO.
    void byte_read(uint16_t count) {
        bus_.cmd(CMD_BYTE_READ);
        bus_.data({static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)});
    }
    // Same byte order as byte_read. This only announces the length; the bytes follow through
    // deliver, and CMD_BYTE_WR_GO carries the chunk out.
    void byte_write(uint16_t count) {
        bus_.cmd(CMD_BYTE_WRITE);
        bus_.data({static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)});
    }
    // CMD_WR_REQ_DATA: the request length, then up to that many bytes.
    uint8_t deliver(std::string_view bytes) {
        bus_.cmd(CMD_WR_REQ_DATA);
        // The length must be read before the first data byte, or the chip aborts and drops that
        // byte.
        uint8_t wanted = bus_.read();
        for (char byte : bytes) {
            bus_.data(static_cast<uint8_t>(byte));
        }
        // This is what the chip asked for, not what was sent: deliver("abcde") after byte_write(3)
        // returns 3. Tests compare it to check the size of the request.
        return wanted;
    }
    // Creates NEW.BIN and starts a write of all of `content`, of which only
    // the first full chunk is sent: the chip then waits for the rest.
    void write_first_chunk(const std::string& content) {
        ASSERT_EQ(bus_.create("NEW.BIN"), USB_INT_SUCCESS);
        // The content must be longer than FULL_CHUNK, or the last step would end the transfer with
        // USB_INT_SUCCESS, and at most 65535 bytes, or the cast would cut the count. With 300
        // bytes the chip takes 255 and 45 stay outstanding.
        byte_write(static_cast<uint16_t>(content.size()));
        ASSERT_EQ(deliver(content.substr(0, FULL_CHUNK)), FULL_CHUNK);
        ASSERT_EQ(bus_.run(CMD_BYTE_WR_GO), USB_INT_DISK_WRITE);
    }
    std::string fetch_text() {
        // Takes the chunk without looking at the status, so a caller that cares whether it is data
        // checks that first.
        std::vector<uint8_t> bytes = bus_.fetch();
        return std::string(bytes.begin(), bytes.end());
    }
};

// --- reading ------------------------------------------------------------------------

struct ReadCase {
    size_t file_size;
    uint16_t count;
    // Expected size of each data chunk in order. The empty chunk that ends the stream is not
    // listed.
    std::vector<size_t> chunks;
};

// Takes the helpers from StreamTest and the case from WithParamInterface; TEST_P needs both in one
// class.
class ReadChunkTest : public StreamTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadChunkTest, ChunksFollowTheSectorPhase) {
    const ReadCase& item = GetParam();
    std::string content = pattern(item.file_size);
    open_with(content);
    std::vector<size_t> chunks;
    std::string got = bus_.read_file(item.count, &chunks);
    EXPECT_EQ(chunks, item.chunks);
    // substr stops at the end of the content, so a count larger than the file expects just the
    // file: 400 of 300 bytes gives 300.
    EXPECT_EQ(got, content.substr(0, item.count));
    // The stream ends with success and an empty chunk.
    EXPECT_EQ(bus_.status(), USB_INT_SUCCESS);
    EXPECT_TRUE(bus_.fetch().empty());
}

// A chunk ends at 255 bytes, at the sector boundary, at the count or at the end of the file,
// whichever comes first. Reading 600 of 1000 gives 255 + 255 + 2 for the first 512 bytes, then the
// 88 left of the count. Asking for 0xFFFF of 1100 bytes gives two such sectors, 1024 bytes, then
// the 76 left of the file.
INSTANTIATE_TEST_SUITE_P(Counts, ReadChunkTest,
                         ::testing::Values(ReadCase{1000, 600, {255, 255, 2, 88}},
                                           ReadCase{300, 400, {255, 45}}, ReadCase{1000, 0, {}},
                                           ReadCase{0, 100, {}}, ReadCase{1000, 512, {255, 255, 2}},
                                           ReadCase{1000, 256, {255, 1}}, ReadCase{100, 255, {100}},
                                           ReadCase{1100, 0xFFFF, {255, 255, 2, 255, 255, 2, 76}}),
                         [](const auto& info) {
                             // Test names must be unique within the suite and hold only letters
                             // and digits, so both numbers go in: "Read600Of1000Bytes".
                             return "Read" + std::to_string(info.param.count) + "Of" +
                                    std::to_string(info.param.file_size) + "Bytes";
                         });

TEST_F(StreamTest, EachChunkWaitsWithTheReadyByte) {
    open_with(pattern(10));
    byte_read(10);
    // The port is looked at before the status because the two are separate answers: the ready byte
    // says that a result waits, the status says which.
    EXPECT_EQ(bus_.port(), PORT_STATUS_READY);
    EXPECT_EQ(bus_.status(), USB_INT_DISK_READ);
    EXPECT_EQ(fetch_text(), pattern(10));
    // The chunk that took the last bytes was still a data chunk; the next step
    // ends the stream.
    bus_.cmd(CMD_BYTE_RD_GO);
    EXPECT_EQ(bus_.port(), PORT_STATUS_READY);
    EXPECT_EQ(bus_.status(), USB_INT_SUCCESS);
}

TEST_F(StreamTest, ASecondByteReadRestartsThePhase) {
    std::string content = pattern(2000);
    open_with(content);
    byte_read(1000);
    ASSERT_EQ(bus_.fetch().size(), FULL_CHUNK);
    bus_.cmd(CMD_BYTE_RD_GO);
    ASSERT_EQ(bus_.fetch().size(), FULL_CHUNK);
    // Continuing would give the short chunk; a new read starts over instead.
    byte_read(1000);
    ASSERT_EQ(bus_.fetch().size(), FULL_CHUNK);
    bus_.cmd(CMD_BYTE_RD_GO);
    EXPECT_EQ(bus_.status(), USB_INT_DISK_READ);
    // The new read goes on from the shared position, so only the phase restarts, not the data.
    // Three chunks were taken before this one, so it starts at 765. It is a full 255 bytes, where
    // a phase carried over from the first read would have cut it shorter.
    EXPECT_EQ(fetch_text(), content.substr(3 * FULL_CHUNK, FULL_CHUNK));
}

TEST_F(StreamTest, ADriverThatStartsAReadPerChunkGetsFullChunks) {
    std::string content = pattern(700);
    open_with(content);
    std::string got;
    for (;;) {
        // Each read asks for exactly one chunk and is never continued with CMD_BYTE_RD_GO. For 700
        // bytes this gives 255, 255 and 190, and the fourth read finds no data and ends the loop.
        byte_read(FULL_CHUNK);
        if (bus_.status() != USB_INT_DISK_READ) {
            break;
        }
        std::string chunk = fetch_text();
        // A short chunk is allowed only if it completes the content. If the sector phase survived
        // from one read to the next, the third chunk would hold 2 bytes and fail here.
        EXPECT_TRUE(chunk.size() == FULL_CHUNK || got.size() + chunk.size() == content.size());
        got += chunk;
    }
    EXPECT_EQ(got, content);
}

TEST_F(StreamTest, ExtraParameterBytesChangeNothing) {
    std::string content = pattern(50);
    open_with(content);
    // One driver sends two zero bytes after the count.
    bus_.cmd(CMD_BYTE_READ);
    bus_.data({10, 0, 0, 0});
    ASSERT_EQ(bus_.status(), USB_INT_DISK_READ);
    EXPECT_EQ(fetch_text(), content.substr(0, 10));

    bus_.cmd(CMD_BYTE_LOCATE);
    // The position is four bytes, so 0x80 is the extra one. The echoed position shows that the
    // chip kept 5.
    bus_.data({5, 0, 0, 0, 0x80});
    ASSERT_EQ(bus_.status(), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.fetch(), (std::vector<uint8_t>{5, 0, 0, 0}));

    bus_.cmd(CMD_BYTE_WRITE);
    // The count is 3 and the 9 is extra. The write starts at 5, where the seek left the position,
    // so bytes 5 to 7 change and the rest of the file stays.
    bus_.data({3, 0, 9});
    ASSERT_EQ(bus_.status(), USB_INT_DISK_WRITE);
    EXPECT_EQ(deliver("xyz"), 3);
    EXPECT_EQ(bus_.run(CMD_BYTE_WR_GO), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(read_host_file(drive_ / "DATA.BIN"),
              content.substr(0, 5) + "xyz" + content.substr(8));
}

TEST_F(StreamTest, WithoutAnOpenFileTheStreamAborts) {
    byte_read(100);
    // Without a file there is no chunk to wait for, so the port shows idle rather than ready,
    // while the status still reports the abort.
    EXPECT_EQ(bus_.port(), PORT_STATUS_IDLE);
    EXPECT_EQ(bus_.status(), CMD_RET_ABORT);
    EXPECT_TRUE(bus_.fetch().empty());
    EXPECT_EQ(bus_.run(CMD_BYTE_RD_GO), CMD_RET_ABORT);
    EXPECT_EQ(bus_.locate(0), CMD_RET_ABORT);
    // Announcing a write needs no file; carrying it out does.
    byte_write(3);
    EXPECT_EQ(bus_.status(), USB_INT_DISK_WRITE);
    EXPECT_EQ(deliver("abc"), 3);
    EXPECT_EQ(bus_.run(CMD_BYTE_WR_GO), CMD_RET_ABORT);
    bus_.cmd(CMD_WR_REQ_DATA);
    // The failed step also ended the request, so the chip asks for no more bytes.
    EXPECT_EQ(bus_.read(), 0);
}

// --- seeking ------------------------------------------------------------------------

struct LocateCase {
    uint32_t position;
    // On CMD_RET_ABORT the position must stay where it was, which `following` then shows.
    uint8_t status;
    std::string following; // what a read of up to 10 bytes then yields
};

class LocateTest : public StreamTest, public ::testing::WithParamInterface<LocateCase> {};

TEST_P(LocateTest, MovesTheSharedPosition) {
    std::string content = pattern(1000);
    open_with(content);
    // Starting the read already advances the position to 3, even though the chunk is never
    // fetched. The rejected seeks rely on this: they expect the bytes from 3 on.
    byte_read(3); // moves the position away from the start
    const LocateCase& item = GetParam();
    EXPECT_EQ(bus_.locate(item.position), item.status);
    if (item.status == USB_INT_SUCCESS) {
        // A successful seek returns the new position as four bytes, low byte first: 990 is 0x03DE
        // and comes back as DE 03 00 00. For 5000 in a file of 1000 bytes it is still 5000, not
        // the file's end.
        std::vector<uint8_t> expected;
        for (int shift = 0; shift < 32; shift += 8) {
            expected.push_back(static_cast<uint8_t>(item.position >> shift));
        }
        EXPECT_EQ(bus_.fetch(), expected);
    }
    EXPECT_EQ(bus_.read_file(10), item.following);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, LocateTest,
    ::testing::Values(LocateCase{0, USB_INT_SUCCESS, pattern(10)},
                      LocateCase{990, USB_INT_SUCCESS, pattern(1000).substr(990)},
                      LocateCase{5000, USB_INT_SUCCESS, ""},
                      LocateCase{0xFFFFFFFF, CMD_RET_ABORT, pattern(13).substr(3)},
                      LocateCase{0x80000000, CMD_RET_ABORT, pattern(13).substr(3)}),
    [](const auto& info) { return "To" + std::to_string(info.param.position); });

TEST_F(StreamTest, WritingPastTheEndFillsTheGapWithZeros) {
    open_with("ab");
    ASSERT_EQ(bus_.locate(5), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.write_file("z"), USB_INT_SUCCESS);
    // The length is given because a string built from the literal alone would stop at the first
    // zero and hold just "ab".
    EXPECT_EQ(read_host_file(drive_ / "DATA.BIN"), std::string("ab\0\0\0z", 6));
}

// --- writing ------------------------------------------------------------------------

TEST_F(StreamTest, AWriteAsksForChunksUntilTheCountIsDone) {
    ASSERT_EQ(bus_.create("NEW.BIN"), USB_INT_SUCCESS);
    std::string content = pattern(300);
    byte_write(300);
    EXPECT_EQ(bus_.status(), USB_INT_DISK_WRITE);
    // The chip splits the 300 bytes into requests of 255 and 45. The sector phase that shortens
    // read chunks plays no part in a write.
    EXPECT_EQ(deliver(content.substr(0, 255)), 255);
    // This status says only that the requested bytes have arrived. Whether the write goes on or is
    // done comes from CMD_BYTE_WR_GO.
    EXPECT_EQ(bus_.status(), CMD_RET_SUCCESS);
    bus_.cmd(CMD_BYTE_WR_GO);
    EXPECT_EQ(bus_.port(), PORT_STATUS_READY);
    EXPECT_EQ(bus_.status(), USB_INT_DISK_WRITE);
    EXPECT_EQ(deliver(content.substr(255)), 45);
    bus_.cmd(CMD_BYTE_WR_GO);
    EXPECT_EQ(bus_.port(), PORT_STATUS_READY);
    EXPECT_EQ(bus_.status(), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(read_host_file(drive_ / "NEW.BIN"), content);
}

TEST_F(StreamTest, AWriteOfNothingSucceeds) {
    open_with("keep");
    byte_write(0);
    // With nothing to ask for, the announcement itself answers success instead of
    // USB_INT_DISK_WRITE. The file keeps its content, so a count of zero does not truncate it.
    EXPECT_EQ(bus_.status(), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.run(CMD_BYTE_WR_GO), USB_INT_SUCCESS);
    EXPECT_EQ(read_host_file(drive_ / "DATA.BIN"), "keep");
}

TEST_F(StreamTest, DataBeforeTheRequestLengthWasReadAborts) {
    open_with("keep");
    byte_write(3);
    bus_.cmd(CMD_WR_REQ_DATA);
    bus_.data('x');
    EXPECT_EQ(bus_.status(), CMD_RET_ABORT);
    // The dropped byte is not taken: the request still stands.
    bus_.cmd(CMD_WR_REQ_DATA);
    EXPECT_EQ(bus_.read(), 3);
    bus_.data({'a', 'b', 'c'});
    EXPECT_EQ(bus_.status(), CMD_RET_SUCCESS);
    EXPECT_EQ(bus_.run(CMD_BYTE_WR_GO), USB_INT_SUCCESS);
    // Three bytes replace the first three of "keep" and the last one stays. An 'x' anywhere would
    // mean that the dropped byte had been counted.
    EXPECT_EQ(read_host_file(drive_ / "DATA.BIN"), "abcp");
}

TEST_F(StreamTest, DataWhenNothingIsRequestedAborts) {
    open_with("keep");
    ASSERT_EQ(bus_.write_file("K"), USB_INT_SUCCESS);
    // The finished write left no request, so the length reads 0. The empty argument makes deliver
    // stop there, and the next byte is one nobody asked for.
    EXPECT_EQ(deliver(""), 0);
    bus_.data('x');
    EXPECT_EQ(bus_.status(), CMD_RET_ABORT);
    EXPECT_EQ(read_host_file(drive_ / "DATA.BIN"), "Keep");
}

TEST_F(StreamTest, BytesBeyondTheRequestAreIgnored) {
    open_with("");
    byte_write(3);
    // The chip takes the first 3 bytes and the surplus does not turn the status into an abort,
    // unlike a byte sent when the request is 0.
    EXPECT_EQ(deliver("abcde"), 3);
    EXPECT_EQ(bus_.status(), CMD_RET_SUCCESS);
    EXPECT_EQ(bus_.run(CMD_BYTE_WR_GO), USB_INT_SUCCESS);
    EXPECT_EQ(read_host_file(drive_ / "DATA.BIN"), "abc");
}

// --- what the host file holds ----------------------------------------------------------

TEST_F(StreamTest, AnAcknowledgedWriteIsInTheHostFileBeforeClose) {
    struct WriteCase {
        const char* label;
        std::string existing;
        uint32_t position;
        std::string bytes;
    };
    const WriteCase cases[] = {
        {"a short write into a new file", "", 0, "short"},
        {"several chunks", "", 0, pattern(600)},
        {"an overwrite in the middle", pattern(1000), 400, "MIDDLE"},
    };
    for (const WriteCase& item : cases) {
        SCOPED_TRACE(item.label);
        // Each round rewrites the same host file, so the close at the end of the loop matters: the
        // chip must not still hold the file from the round before.
        open_with(item.existing);
        ASSERT_EQ(bus_.locate(item.position), USB_INT_SUCCESS);
        ASSERT_EQ(bus_.write_file(item.bytes), USB_INT_SUCCESS);
        // Read by another reader while the chip still has the file open.
        std::string expected = item.existing;
        // Growing comes first because replace needs a position inside the string. The overwrite
        // ends at 406 in 1000 bytes, so the size stays 1000; the new files grow from 0 to the
        // bytes written.
        expected.resize(std::max(expected.size(), item.position + item.bytes.size()));
        expected.replace(item.position, item.bytes.size(), item.bytes);
        EXPECT_EQ(read_host_file(drive_ / "DATA.BIN"), expected);
        ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    }
}

// Runs `session` on the open file BIG.BIN, in a child whose host refuses file
// bytes beyond SMALL_FILE_LIMIT (the signal it would raise is ignored, so
// that the write reports the error): the failure the session describes, or "".
std::string with_small_file_limit(const fs::path& drive,
                                  const std::function<std::string(Bus&)>& session) {
    // The limit applies to a whole process, and an unprivileged process cannot raise a lowered
    // hard limit again, so it is set in a child. The session reports by returning text, which the
    // parent then checks.
    return run_in_child(false, [&]() -> std::string {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{SMALL_FILE_LIMIT, SMALL_FILE_LIMIT};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return "setrlimit failed";
        }
        ch376* chip = ch376_create(nullptr);
        ch376_set_usb_drive_path(chip, drive.c_str());
        Bus bus(chip);
        // Stays the result if the mount or the open fails, so a session that never ran cannot pass
        // as "".
        std::string result = "could not open the file";
        if (bus.mount() == USB_INT_SUCCESS && bus.open("BIG.BIN") == USB_INT_SUCCESS) {
            result = session(bus);
        }
        ch376_destroy(chip);
        return result;
    });
}

TEST_F(StreamTest, AWriteTheHostCannotHoldEndsInAnAbort) {
    // The file is created and closed here so that the child only has to open it. It is empty, so
    // the limit is reached by the session's bytes alone.
    ASSERT_EQ(bus_.create("BIG.BIN"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(with_small_file_limit(drive_.path(),
                                    [](Bus& bus) -> std::string {
                                        uint8_t status =
                                            bus.write_file(std::string(OVER_THE_LIMIT, 'x'));
                                        return status == CMD_RET_ABORT
                                                   ? ""
                                                   : std::string("the write ended with ") +
                                                         ch376_status_name(status);
                                    }),
              "");
}

// A chunk acknowledged with USB_INT_DISK_WRITE may still wait in the stream
// when the program closes the file in the middle of a transfer. When the host
// cannot take it then, the close answers CMD_RET_ABORT, never success.
TEST_F(StreamTest, AnAcknowledgedChunkTheHostCannotTakeFailsTheClose) {
    ASSERT_EQ(bus_.create("BIG.BIN"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(with_small_file_limit(drive_.path(),
                                    [](Bus& bus) -> std::string {
                                        // The leading :: picks the free function; inside a test
                                        // body the plain name would find the StreamTest member.
                                        // The count of 256 is one more than a chunk holds, so one
                                        // byte stays outstanding and the transfer is still open at
                                        // the close.
                                        if (::write_first_chunk(bus, FULL_CHUNK + 1, FULL_CHUNK,
                                                                'x') != USB_INT_DISK_WRITE) {
                                            return "the first chunk was not acknowledged";
                                        }
                                        uint8_t status = bus.close_file();
                                        return status == CMD_RET_ABORT
                                                   ? ""
                                                   : std::string("the close answered ") +
                                                         ch376_status_name(status);
                                    }),
              "");
}

TEST_F(StreamTest, AReadRightAfterAWriteSeesIt) {
    open_with("0123456789");
    EXPECT_EQ(bus_.read_file(3), "012");
    // The write lands at the shared position, and reading goes on after it.
    ASSERT_EQ(bus_.write_file("ab"), USB_INT_SUCCESS);
    // The read left the position at 3, the write covers 3 and 4, and so reading resumes at 5.
    EXPECT_EQ(bus_.read_file(10), "56789");
    ASSERT_EQ(bus_.locate(0), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(10), "012ab56789");

    ASSERT_EQ(bus_.create("NEW.TXT"), USB_INT_SUCCESS);
    ASSERT_EQ(bus_.write_file("HELLO"), USB_INT_SUCCESS);
    // The position stands behind the five bytes just written, at the end of the file, so there is
    // nothing to read until the seek back to 0.
    EXPECT_EQ(bus_.read_file(10), "");
    ASSERT_EQ(bus_.locate(0), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.read_file(10), "HELLO");
}

TEST_F(StreamTest, TheFileSizeCountsEveryByteWrittenSoFar) {
    std::string content = pattern(300);
    ASSERT_NO_FATAL_FAILURE(write_first_chunk(content));
    // Halfway through the transfer. The size takes the shared buffer, so the
    // rest goes in a transfer of its own.
    EXPECT_EQ(bus_.file_size(), FULL_CHUNK);
    // The position is still 255, so the new transfer appends the last 45 bytes and the size
    // becomes 300.
    ASSERT_EQ(bus_.write_file(content.substr(FULL_CHUNK)), USB_INT_SUCCESS);
    EXPECT_EQ(bus_.file_size(), 300u);
    ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
    EXPECT_EQ(read_host_file(drive_ / "NEW.BIN"), content);
}

// A listing in the middle of a transfer shows the file with every chunk the
// chip has acknowledged with USB_INT_DISK_WRITE: those bytes reach the host
// before the directory is read, though the transfer goes on.
TEST_F(StreamTest, AListingCountsTheChunksAcknowledgedSoFar) {
    std::string content = pattern(300);
    ASSERT_NO_FATAL_FAILURE(write_first_chunk(content));
    std::vector<std::vector<uint8_t>> entries = bus_.list_entries("NEW*");
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(entries[0].size(), FAT_ENTRY_SIZE);
    // The size comes from the directory entry the chip returns, the next check from the host file.
    // Both must show 255, not the 300 announced.
    EXPECT_EQ(fat_get32(entries[0].data() + FAT_ENTRY_FILE_SIZE_AT), FULL_CHUNK);
    EXPECT_EQ(read_host_file(drive_ / "NEW.BIN"), content.substr(0, FULL_CHUNK));
}

TEST_F(StreamTest, AReadOnlyHostFileCanBeReadButNotWritten) {
    // Root may write a file whatever its mode, so the refusal can only be seen from a process that
    // has given root up.
    if (geteuid() != 0) {
        GTEST_SKIP() << "dropping to uid 65534 needs root; as another user the test could pass "
                        "only by the owner's permissions";
    }
    const std::string content = "read me, do not write me";
    fs::path file = drive_.write("RO.TXT", content);
    ASSERT_EQ(chmod(file.c_str(), READ_ONLY_FILE_MODE), 0);
    ASSERT_EQ(chmod(drive_.str().c_str(), SEARCHABLE_DIRECTORY_MODE), 0);
    std::string drive = drive_.str();
    // Each branch runs only if the steps before it succeeded, and the first failure gives the
    // text. An empty result means that the whole sequence went as expected.
    std::string failure = run_in_child(true, [&drive, &content]() -> std::string {
        ch376* chip = ch376_create(nullptr);
        ch376_set_usb_drive_path(chip, drive.c_str());
        Bus bus(chip);
        std::string result;
        if (bus.mount() != USB_INT_SUCCESS) {
            result = "the drive did not mount";
        } else if (uint8_t opened = bus.open("RO.TXT"); opened != USB_INT_SUCCESS) {
            result = std::string("the open ended with ") + ch376_status_name(opened);
        } else if (std::string got = bus.read_file(); got != content) {
            // The read leaves the position at the end, so the seek to 0 makes the write aim at
            // existing bytes.
            result = "the read gave \"" + got + "\"";
        } else if (bus.locate(0) != USB_INT_SUCCESS) {
            result = "the seek failed";
        } else if (uint8_t wrote = bus.write_file("overwrite"); wrote != CMD_RET_ABORT) {
            result = std::string("the write ended with ") + ch376_status_name(wrote);
        } else if (bus.close_file() != USB_INT_SUCCESS) {
            // The write has already reported its failure, so the close has nothing left to report
            // and must succeed.
            result = "the close failed";
        }
        ch376_destroy(chip);
        return result;
    });
    EXPECT_EQ(failure, "");
    EXPECT_EQ(read_host_file(file), content);
}

// Everything that drops the open file keeps the bytes written so far, also in
// the middle of a transfer.
enum class DropEvent {
    // The order matters: drop_event_name uses the value as an index into its table, so a new event
    // needs its name at the same place there.
    close,
    open_other,
    create_other,
    reset,
    mode_change,
    mount,
    usb_path_change,
    sdcard_path_change,
    destruction
};

class DropKeepsBytesTest : public StreamTest, public ::testing::WithParamInterface<DropEvent> {
  protected:
    // Called with 45 bytes still outstanding. The assertions only end this helper, and the check
    // of the host file in the test still runs.
    void drop() {
        switch (GetParam()) {
        case DropEvent::close:
            ASSERT_EQ(bus_.close_file(), USB_INT_SUCCESS);
            break;
        case DropEvent::open_other:
            // The second file is put on the host first, because this case opens an existing file
            // while the next one creates it.
            drive_.write("OTHER.TXT", "other");
            ASSERT_EQ(bus_.open("OTHER.TXT"), USB_INT_SUCCESS);
            break;
        case DropEvent::create_other:
            ASSERT_EQ(bus_.create("OTHER.TXT"), USB_INT_SUCCESS);
            break;
        case DropEvent::reset:
            ch376_reset(chip_);
            break;
        case DropEvent::mode_change:
            bus_.set_mode(USB_MODE_SDCARD);
            break;
        case DropEvent::mount:
            ASSERT_EQ(bus_.mount(), USB_INT_SUCCESS);
            break;
        case DropEvent::usb_path_change:
            // This is the directory that already holds the open file, so setting a path must drop
            // the file even if the path stays the same.
            ch376_set_usb_drive_path(chip_, drive_.str().c_str());
            break;
        case DropEvent::sdcard_path_change:
            ch376_set_sdcard_drive_path(chip_, drive_.str().c_str());
            break;
        case DropEvent::destruction:
            ch376_destroy(chip_);
            // The chip is gone, so the pointer is cleared to keep later code from using it. After
            // this event the test looks only at the host file.
            chip_ = nullptr;
            break;
        }
    }
};

TEST_P(DropKeepsBytesTest, NothingWrittenIsLost) {
    std::string content = pattern(300);
    ASSERT_NO_FATAL_FAILURE(write_first_chunk(content));
    drop();
    // Exactly the delivered chunk is kept: 255 bytes, with no padding for the 45 that were
    // announced but never sent.
    EXPECT_EQ(read_host_file(drive_ / "NEW.BIN"), content.substr(0, FULL_CHUNK));
}

std::string drop_event_name(const ::testing::TestParamInfo<DropEvent>& info) {
    constexpr const char* NAMES[] = {"Close",         "OpenOther",        "CreateOther",
                                     "Reset",         "ModeChange",       "Mount",
                                     "UsbPathChange", "SdcardPathChange", "Destruction"};
    // The cast is a valid index only while the enumerators keep their default values from 0 and
    // the table has an entry for each.
    return NAMES[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Events, DropKeepsBytesTest,
                         ::testing::Values(DropEvent::close, DropEvent::open_other,
                                           DropEvent::create_other, DropEvent::reset,
                                           DropEvent::mode_change, DropEvent::mount,
                                           DropEvent::usb_path_change,
                                           DropEvent::sdcard_path_change, DropEvent::destruction),
                         drop_event_name);

} // namespace
