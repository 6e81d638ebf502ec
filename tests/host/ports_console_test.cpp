// The port console: the line syntax, trace lines replayed, answers and
// mismatches.
#include "host/machine/ports_console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Each row starts with a fresh line and error, so a field that the parser fails to set cannot pass
// on a value left by the row before.
TEST(PortsConsole, ParsesScriptAndTraceLines) {
    struct Row {
        const char* text;
        ports_line::kind action;
        uint16_t port;
        uint8_t value;
        bool expected;
    };
    using kind = ports_line::kind;
    // One parser takes both forms: a typed script line such as "out FE81 31" and a trace line such
    // as "OUT FE81 <- 32 CMD_FILE_OPEN". Numbers are hexadecimal with or without 0x, and may be
    // short: "out 1 2" is port 0001, byte 02. The row with ' ' matters because the quoted
    // character is itself a blank, so splitting at blanks alone would see two stray quotes.
    const Row rows[] = {
        {"out FE81 31", kind::write, 0xFE81, 0x31, false},
        {"  OUT  fe80  0x5a  # probe", kind::write, 0xFE80, 0x5A, false},
        {"in FE80", kind::read, 0xFE80, 0, false},
        {"In 0xfe81", kind::read, 0xFE81, 0, false},
        {"OUT FE81 <- 32 CMD_FILE_OPEN", kind::write, 0xFE81, 0x32, false},
        {"OUT FE81 <- 30 CMD_DISK_CONNECT # not emulated", kind::write, 0xFE81, 0x30, false},
        {"IN FE80 -> 1D USB_INT_DISK_READ", kind::read, 0xFE80, 0x1D, true},
        {"IN FE81 -> 7F", kind::read, 0xFE81, 0x7F, true},
        {"IN FE81 -> 7F PORT_STATUS_READY", kind::read, 0xFE81, 0x7F, true},
        {"OUT FE80 <- 41 'A'", kind::write, 0xFE80, 0x41, false},
        {"OUT FE80 <- 20 ' '", kind::write, 0xFE80, 0x20, false},
        {"out 1 2", kind::write, 0x0001, 0x02, false},
        {"", kind::empty, 0, 0, false},
        {"   # only a comment", kind::empty, 0, 0, false},
    };
    for (const Row& each : rows) {
        ports_line line;
        std::string error;
        // An ASSERT, because the fields of a line that was refused say nothing worth comparing.
        ASSERT_TRUE(ports_parse_line(each.text, &line, &error)) << each.text << ": " << error;
        EXPECT_EQ(line.action, each.action) << each.text;
        EXPECT_EQ(line.port, each.port) << each.text;
        EXPECT_EQ(line.value, each.value) << each.text;
        // The flag tells "in FE80" from a read whose trace expects 00; the value is 0 in both
        // cases, so it cannot.
        EXPECT_EQ(line.has_expected, each.expected) << each.text;
    }
}

TEST(PortsConsole, RefusesMalformedLines) {
    // Numbers must fit their field: 12345 needs more than the 16 bits of a port, and 100 is 256,
    // one more than a byte holds. After the byte of a trace line one name or one quoted character
    // may follow, so "NAME extra" and 'AB' are refused.
    const char* rows[] = {
        "poke FE81 31", "out",
        "out FE81",     "out 12345 00",
        "out FE81 100", "out FE81 zz",
        "in xyz",       "in FE80 -> 1D NAME extra",
        "out FE81 <-",  "OUT FE80 <- 41 'AB'",
    };
    for (const char* text : rows) {
        ports_line line;
        std::string error;
        EXPECT_FALSE(ports_parse_line(text, &line, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// A bad word is quoted in part, with unprintable bytes escaped.
TEST(PortsConsole, ErrorsQuoteAShortEscapedPartOfTheWord) {
    // The word is 5004 bytes long and opens with a raw escape byte, so quoting it whole would
    // break the length limit below and could drive the terminal.
    std::string word = "\x1b[2J" + std::string(5000, 'A');
    ports_line line;
    std::string error;
    EXPECT_FALSE(ports_parse_line("out " + word + " 00", &line, &error));
    EXPECT_LT(error.size(), 100u) << error;
    // The escaped form is four visible characters, \x1B, in place of the one byte; the next check
    // but one makes sure that the raw byte is gone.
    EXPECT_NE(error.find("'\\x1B[2JAAAA"), std::string::npos) << error;
    EXPECT_NE(error.find("...'"), std::string::npos) << error;
    EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
}

// The functions are static because port_bus takes plain function pointers; the object comes back
// to them as the user pointer that run_console puts beside them.
struct EchoBus {
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    // Zero at the start, so a read before any write answers FF.
    uint8_t last = 0;
    // The last byte is kept whatever the port: after 06 to FE81 and 57 to FE80, a read of either
    // port answers A8, the complement of 57.
    static void write(void* user, uint16_t port, uint8_t value) {
        EchoBus* self = static_cast<EchoBus*>(user);
        self->writes.emplace_back(port, value);
        self->last = value;
    }
    // Answers the complement of the last byte written.
    static uint8_t read(void* user, uint16_t) {
        // The complement is computed as an int, so the cast is what cuts it back to one byte.
        return static_cast<uint8_t>(~static_cast<EchoBus*>(user)->last);
    }
};

struct ConsoleRun {
    bool matched;
    std::string out;
    std::string notes;
    std::string error;
};

ConsoleRun run_console(const std::string& script, EchoBus* devices) {
    // The stream is opened for reading only, so the cast does not lead to a write into the script.
    // The length is passed, so a last line without a line break reaches the console as it stands.
    FILE* in = fmemopen(const_cast<char*>(script.data()), script.size(), "r");
    char* out_text = nullptr;
    size_t out_size = 0;
    FILE* out = open_memstream(&out_text, &out_size);
    char* notes_text = nullptr;
    size_t notes_size = 0;
    FILE* notes = open_memstream(&notes_text, &notes_size);
    port_bus bus{EchoBus::write, EchoBus::read, devices};
    std::string error;
    bool matched = ports_run(bus, CH376_DEFAULT_CHIP_MODE, in, out, notes, "ports: ", &error);
    // The streams are closed before their text is used: open_memstream brings the pointer and the
    // size up to date only on a flush or a close.
    std::fclose(in);
    std::fclose(out);
    std::fclose(notes);
    ConsoleRun result{matched, std::string(out_text, out_size), std::string(notes_text, notes_size),
                      error};
    // After the close the buffers belong to the caller, and the result already holds copies.
    std::free(out_text);
    std::free(notes_text);
    return result;
}

TEST(PortsConsole, AnswersEachReadOnItsOwnLine) {
    EchoBus devices;
    ConsoleRun result =
        run_console("out FE81 06\nout FE80 57\nin FE80\n\n# done\nin fe81", &devices);
    EXPECT_TRUE(result.matched);
    // Two reads give two lines; the writes, the empty line and the comment print nothing, and the
    // last read runs without a line break after it.
    EXPECT_EQ(result.out, "A8\nA8\n");
    EXPECT_EQ(result.error, "");
    ASSERT_EQ(devices.writes.size(), 2u);
    EXPECT_EQ(devices.writes[0], std::make_pair(uint16_t{0xFE81}, uint8_t{0x06}));
}

// What a read means is printed after its byte, as the trace shows it.
TEST(PortsConsole, NamesStatusesAndShowsCharacters) {
    EchoBus devices;
    // CMD_SET_USB_MODE's answer is a status; after CMD_RD_USB_DATA0 a byte
    // is a character.
    ConsoleRun result = run_console("out FE81 15\nout FE80 AE\nin FE80\n"
                                    "out FE81 27\nout FE80 BE\nin FE80\n",
                                    &devices);
    EXPECT_TRUE(result.matched) << result.error;
    // The bus complements the bytes written: AE comes back as 51 and BE as 41.
    EXPECT_EQ(result.out, "51 CMD_RET_SUCCESS\n41 'A'\n");
}

// The first read that differs stops the replay, with one line that says
// where.
TEST(PortsConsole, StopsAtTheFirstReadThatDiffersFromTheTrace) {
    EchoBus devices;
    ConsoleRun result = run_console(
        "OUT FE80 <- 01\nIN FE80 -> FE\nIN FE80 -> 00 SOMETHING\nin FE80\nIN FE80 -> 00\n",
        &devices);
    EXPECT_FALSE(result.matched);
    EXPECT_EQ(result.out, "FE\nFE\n");
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
    // rfind from position 0 can match only at the start, so this asks what the error begins with.
    EXPECT_EQ(result.error.rfind("line 3:", 0), 0u) << result.error;
}

// The board decodes all 16 bits of a port number: a port written with its low
// byte alone reaches nothing, which the console says once for each such port
// and carries on.
TEST(PortsConsole, AShortPortNumberIsNamedAsNoneOfTheBoards) {
    EchoBus devices;
    ConsoleRun result = run_console("out 81 01\nin 80\nout 81 02\nin FE80\n", &devices);
    EXPECT_TRUE(result.matched) << result.error;
    EXPECT_EQ(result.out, "FE\nFD\n");
    EXPECT_EQ(result.notes,
              "ports: line 1: port 0081 is none of the board's, so nothing answers it: the board "
              "decodes all 16 bits of a port number; its ports are FE80 (data) and FE81 "
              "(command)\n"
              "ports: line 2: port 0080 is none of the board's, so nothing answers it: the board "
              "decodes all 16 bits of a port number; its ports are FE80 (data) and FE81 "
              "(command)\n");
    // A session on the board's own ports says nothing more.
    EXPECT_EQ(run_console("out FE81 06\nin FE80\n", &devices).notes, "");
}

TEST(PortsConsole, StopsAtAMalformedLine) {
    EchoBus devices;
    ConsoleRun result = run_console("in FE80\nout FE81\nin FE80\n", &devices);
    EXPECT_FALSE(result.matched);
    // The read before the bad line has been answered, with FF as nothing was written yet; the read
    // after it is not run.
    EXPECT_EQ(result.out, "FF\n");
    EXPECT_EQ(result.error, "line 2: the byte to write is missing");
}

} // namespace
