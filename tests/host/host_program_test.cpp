// vantrel-host as a user runs it: the built program in a child process, with
// the built plugin, against a temporary copy of the sample drive. The Z80
// examples run on its machine; the drive commands, the settings, the trace
// and the port console are used from the outside; every failure gives one
// line and a failing status.
#include "tests/host/host_program.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace host_program;
namespace fs = std::filesystem;

// --- the Z80 examples -------------------------------------------------------

// One line of LIST: indented name, the size column (or <DIR>), date, time.
std::string list_line(int depth, const std::string& name, long size) {
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    line += name;
    line.resize(static_cast<size_t>(depth) * 2 + 12, ' ');
    line.append(static_cast<size_t>(3 - depth) * 2, ' ');
    char column[24];
    if (size < 0) {
        std::snprintf(column, sizeof column, "     <DIR>");
    } else {
        std::snprintf(column, sizeof column, "%10ld", size);
    }
    return line + column + " 2024-03-15 14:30\n";
}

std::string expected_listing(const fs::path& sample) {
    auto size = [&sample](const char* name) {
        return static_cast<long>(fs::file_size(sample / name));
    };
    long total = size("DATA.BIN") + size("DOCS/NOTES.TXT") + size("DOCS/OLD/HISTORY.TXT") +
                 size("README.TXT");
    return "Drive: KESTOVAN CH376 EMULATOR   0100\n" + list_line(0, "DATA.BIN", size("DATA.BIN")) +
           list_line(0, "DOCS", -1) + list_line(1, "NOTES.TXT", size("DOCS/NOTES.TXT")) +
           list_line(1, "OLD", -1) + list_line(2, "HISTORY.TXT", size("DOCS/OLD/HISTORY.TXT")) +
           list_line(0, "README.TXT", size("README.TXT")) + "4 files, " + std::to_string(total) +
           " bytes\n";
}

TEST_F(HostProgramTest, ListShowsTheDriveAsATreeWithoutTheLongName) {
    SKIP_WITHOUT_EXAMPLES();
    for (const char* extension : {".bin", ".ihx"}) {
        ProcessResult result = host({"run", example("list", extension)});
        EXPECT_EQ(result.status, 0) << extension << ": " << result.err;
        EXPECT_EQ(result.err, "") << extension;
        EXPECT_EQ(result.out, expected_listing(SAMPLE_DRIVE)) << extension;
    }
}

TEST_F(HostProgramTest, TypePrintsTheReadme) {
    SKIP_WITHOUT_EXAMPLES();
    ProcessResult result = host({"run", example("type")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, sample("README.TXT"));
}

TEST_F(HostProgramTest, CopyCopiesAndVerifies) {
    SKIP_WITHOUT_EXAMPLES();
    std::string size = std::to_string(fs::file_size(SAMPLE_DRIVE / "DATA.BIN"));
    ProcessResult result = host({"run", example("copy")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "copying DATA.BIN (" + size + " bytes) to COPY.BIN\nverified: " + size +
                              " bytes match\n");
    EXPECT_EQ(read_host_file(drive / "COPY.BIN"), sample("DATA.BIN"));
    EXPECT_EQ(read_host_file(drive / "DATA.BIN"), sample("DATA.BIN"));
}

TEST_F(HostProgramTest, MktreeBuildsADatedTreeAndCanRunAgain) {
    SKIP_WITHOUT_EXAMPLES();
    const std::string expected = "made /TREE\n"
                                 "made /TREE/INFO.TXT\n"
                                 "made /TREE/A\n"
                                 "made /TREE/A/B\n"
                                 "made /TREE/A/B/DEEP.TXT\n"
                                 "dated /TREE/A/B/DEEP.TXT 2024-01-01 12:00:00\n"
                                 "/TREE/A/B:\n"
                                 "  DEEP.TXT        29\n";
    for (int run = 0; run < 2; ++run) {
        ProcessResult result = host({"run", example("mktree")});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, expected) << "run " << run;
    }
    EXPECT_EQ(read_host_file(drive / "TREE" / "INFO.TXT"), "This tree was made by MKTREE.\n");
    EXPECT_EQ(read_host_file(drive / "TREE" / "A" / "B" / "DEEP.TXT"),
              "A file two directories down.\n");
    struct stat info;
    ASSERT_EQ(stat((drive / "TREE" / "A" / "B" / "DEEP.TXT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, MKTREE_TIME);
    // Nothing else on the drive changed.
    EXPECT_EQ(read_host_file(drive / "README.TXT"), sample("README.TXT"));
}

// APPEND starts as the chip maker's examples do (CMD_DISK_CONNECT, then the
// mount and the disk status) and appends with the locate to the end: the
// chip's datasheet mode, chosen on the command line or by hand in the
// settings.
TEST_F(HostProgramTest, AppendStartsAsTheChipMakersExamplesDo) {
    SKIP_WITHOUT_EXAMPLES();
    const std::string line = "A line from APPEND.\n";
    auto expected = [&line](size_t at) {
        return "APPEND: waiting for the USB drive\n"
               "the drive is there and mounted\n"
               "/LOG.TXT: appending at byte " +
               std::to_string(at) + "\n/LOG.TXT: now " + std::to_string(at + line.size()) +
               " bytes\n";
    };
    ProcessResult result = host({"--chip-mode", "datasheet", "run", example("append")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, expected(0)) << "the file is created";
    EXPECT_EQ(read_host_file(drive / "LOG.TXT"), line);
    // The mode was kept; a second run appends.
    result = host({"run", example("append")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected(line.size()));
    // A mode written by hand into the settings file counts as well.
    work.write("settings", "USBDRIVEPATH=" + drive.string() + "\nchipmode=datasheet\n");
    result = host({"run", example("append")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected(2 * line.size()));
    EXPECT_EQ(read_host_file(drive / "LOG.TXT"), line + line + line);
    EXPECT_EQ(read_host_file(drive / "README.TXT"), sample("README.TXT"));
}

// In the board's default mode the chip refuses CMD_DISK_CONNECT: APPEND
// gives up after its tries with a message, and the host names the mode the
// program needs. Without the drive's directory, the datasheet mode answers
// that the drive is not there, and the host says why.
TEST_F(HostProgramTest, AppendEndsWithAMessageWhereTheDriveIsNotFound) {
    SKIP_WITHOUT_EXAMPLES();
    ProcessResult result = host({"run", example("append")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "APPEND: waiting for the USB drive\n"
                          "no drive: the chip refuses CMD_DISK_CONNECT, which it answers only in\n"
                          "its datasheet mode (vantrel-host --chip-mode datasheet)\n");
    EXPECT_EQ(result.err, "vantrel-host: run: the program sent CMD_DISK_CONNECT, which the chip "
                          "answers only in its datasheet mode (--chip-mode datasheet)\n");
    EXPECT_FALSE(fs::exists(drive / "LOG.TXT"));

    std::string absent = (work / "absent").string();
    work.write("settings", "USBDRIVEPATH=" + absent + "\nCHIPMODE=DATASHEET\n");
    result = host({"run", example("append")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "APPEND: waiting for the USB drive\n"
                          "no drive: CMD_DISK_CONNECT: status 16\n");
    EXPECT_NE(result.err.find("(USB_INT_DISCONNECT): its directory " + absent), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("--usb"), std::string::npos) << result.err;
}

TEST_F(HostProgramTest, ARunawayProgramIsStopped) {
    // jr $: an endless loop.
    std::string spin = work.write("spin.bin", std::string("\x18\xFE", 2)).string();
    ProcessResult result = host({"run", spin, "--max-steps", "5000"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "vantrel-host: run: " + spin +
                              ": still running after 5000 instructions; stopped (see "
                              "--max-steps)\n");
}

TEST_F(HostProgramTest, TheExitPortGivesTheExitStatus) {
    // ld bc,0x00FE; ld a,42; out (c),a; halt
    std::string program =
        work.write("exit.bin", std::string("\x01\xFE\x00\x3E\x2A\xED\x79\x76", 8)).string();
    ProcessResult result = host({"run", program});
    EXPECT_EQ(result.status, 42) << result.err;
    EXPECT_EQ(result.err, "");
}

// --- drive commands -----------------------------------------------------------

class HostRoundTrip : public HostProgramTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(HostRoundTrip, PutThenGetGivesTheSameBytes) {
    std::string bytes(GetParam(), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 509) & 0xFF);
    }
    std::string source = work.write("source.bin", bytes).string();
    ProcessResult put = host({"put", source, "DOCS/ROUND.BIN"});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(read_host_file(drive / "DOCS" / "ROUND.BIN"), bytes);
    std::string target = (work / "back.bin").string();
    ProcessResult get = host({"get", "DOCS/ROUND.BIN", target});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(read_host_file(target), bytes);
    EXPECT_EQ(put.out + get.out + put.err + get.err, "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, HostRoundTrip, ::testing::Values(0, 1, 255, 256, 511, 512, 100000),
                         [](const auto& info) { return std::to_string(info.param) + "Bytes"; });

TEST_F(HostProgramTest, LsShowsWhatTheChipReports) {
    ProcessResult result = host({"ls"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines = text_lines(result.out);
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        names.push_back(line.substr(0, line.find(' ')));
    }
    // Sorted by short name; the long name nowhere.
    EXPECT_EQ(names, (std::vector<std::string>{"DATA.BIN", "DOCS", "README.TXT"}));
    auto file_line = [](const char* name) {
        char text[80];
        std::snprintf(text, sizeof text, "%-12s ------ %10ju 2024-03-15 14:30:46", name,
                      static_cast<uintmax_t>(fs::file_size(SAMPLE_DRIVE / name)));
        return std::string(text);
    };
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], file_line("DATA.BIN"));
    EXPECT_EQ(lines[2], file_line("README.TXT"));
    EXPECT_EQ(lines[1].substr(0, 19), "DOCS         D-----");

    // A directory by path, a pattern in it, and one file's own entry.
    result = host({"ls", "docs"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("NOTES.TXT    ------        174 2024-03-15 14:30:46\n"),
              std::string::npos);
    EXPECT_NE(result.out.find("OLD          D-----"), std::string::npos);
    result = host({"ls", "/DOCS/OLD/*"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("HISTORY.TXT"), std::string::npos);
    // One file as its directory's listing shows it: one view of the entry,
    // whichever way it is asked for.
    result = host({"ls", "README.TXT"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, file_line("README.TXT") + "\n");
    result = host({"ls", "docs/notes.txt"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "NOTES.TXT    ------        174 2024-03-15 14:30:46\n");
    // The letters are explained where ls is.
    ProcessResult help = host({"ls", "--help"});
    for (const char* legend :
         {"  D  a directory\n", "  R  read-only", "  H  hidden", "  S  system", "  A  archive",
          "  V  a volume label", "CMD_FILE_ENUM_GO", "CMD_DIR_INFO_READ", "4096"}) {
        EXPECT_NE(help.out.find(legend), std::string::npos) << legend;
    }
}

TEST_F(HostProgramTest, CatStatAndDfSpeakThroughThePorts) {
    ProcessResult result = host({"cat", "docs/notes.txt"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, sample("DOCS/NOTES.TXT"));

    result = host({"stat", "README.TXT"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines = text_lines(result.out);
    ASSERT_EQ(lines.size(), 9u) << result.out;
    EXPECT_EQ(lines[0], "name        README.TXT (\"README  TXT\")");
    EXPECT_EQ(lines[1], "attributes  0x20 ----A-");
    EXPECT_EQ(lines[5], "written     2024-03-15 14:30:46");
    EXPECT_EQ(lines[7],
              "size        " + std::to_string(fs::file_size(SAMPLE_DRIVE / "README.TXT")));
    EXPECT_EQ(lines[8].substr(0, 47), "bytes       52 45 41 44 4D 45 20 20 54 58 54 20");

    result = host({"stat", "DOCS/OLD"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(text_lines(result.out)[0], "name        OLD (\"OLD        \")");

    result = host({"df"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::regex df_lines("total +[0-9]+ sectors +[0-9]+ KiB\nfree +[0-9]+ sectors +[0-9]+ KiB\n"
                        "type   FAT12 \\(the board reports it for every drive\\)\n");
    EXPECT_TRUE(std::regex_match(result.out, df_lines)) << result.out;
}

// A copy that fails changes nothing on either side: get of a missing file
// keeps the host file there was and leaves no temporary; put of a directory
// is refused before anything reaches the drive.
TEST_F(HostProgramTest, FailedCopiesChangeNothing) {
    work.write("kept.txt", "kept\n");
    std::set<std::string> before = names_in(work.path());
    ProcessResult result = host({"get", "MISSING.TXT", (work / "kept.txt").string()});
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(read_host_file(work / "kept.txt"), "kept\n");
    EXPECT_EQ(names_in(work.path()), before);

    std::set<std::string> on_drive = names_in(drive);
    fs::create_directory(work / "folder");
    result = host({"put", (work / "folder").string(), "FOLDER.TXT"});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("is a directory"), std::string::npos) << result.err;
    EXPECT_EQ(names_in(drive), on_drive);
}

TEST_F(HostProgramTest, MkdirPutAndRmChangeTheDrive) {
    std::string note = work.write("note.txt", "a note\n").string();
    EXPECT_EQ(host({"mkdir", "NEW"}).status, 0);
    EXPECT_EQ(host({"mkdir", "NEW/INNER"}).status, 0);
    EXPECT_TRUE(fs::is_directory(drive / "NEW" / "INNER"));
    // The default name is the host file's own, raised to upper case.
    ProcessResult result = host({"put", note});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_host_file(drive / "NOTE.TXT"), "a note\n");
    EXPECT_EQ(host({"rm", "NOTE.TXT"}).status, 0);
    EXPECT_FALSE(fs::exists(drive / "NOTE.TXT"));
    EXPECT_EQ(host({"rm", "NEW/INNER"}).status, 0);
    EXPECT_EQ(host({"rm", "NEW"}).status, 0);
    EXPECT_FALSE(fs::exists(drive / "NEW"));
    // get without a host name writes the drive's name into the working
    // directory.
    result = host({"get", "README.TXT"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_host_file(work / "README.TXT"), sample("README.TXT"));
}

TEST_F(HostProgramTest, TheSdCardDriveIsChosenWithDrive) {
    fs::create_directory(sdcard / "ONSD");
    ProcessResult result = host({"--drive", "sd", "ls"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("ONSD"), std::string::npos);
    EXPECT_EQ(result.out.find("README.TXT"), std::string::npos);
}

// The drive commands speak to the chip through the ports in either chip
// mode: the datasheet mode's interrupt line and its USB_INT_CONNECT after the
// mode change do not stand in their way.
TEST_F(HostProgramTest, TheDriveCommandsWorkInEitherChipMode) {
    std::string bytes = "the bytes of a note\n";
    std::string note = work.write("note.txt", bytes).string();
    for (const char* mode : {"board", "datasheet"}) {
        SCOPED_TRACE(mode);
        auto in_mode = [this, mode](std::vector<std::string> args) {
            args.insert(args.begin(), {"--chip-mode", mode});
            return host(args);
        };
        ASSERT_EQ(in_mode({"put", note, "DOCS/NOTE.TXT"}).status, 0);
        EXPECT_EQ(read_host_file(drive / "DOCS" / "NOTE.TXT"), bytes);
        ProcessResult listed = in_mode({"ls", "DOCS"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find("NOTE.TXT"), std::string::npos) << listed.out;
        ProcessResult shown = in_mode({"cat", "DOCS/NOTE.TXT"});
        EXPECT_EQ(shown.out, bytes) << shown.err;
        ASSERT_EQ(in_mode({"mv", "DOCS/NOTE.TXT", "DOCS/MOVED.TXT"}).status, 0);
        EXPECT_EQ(in_mode({"stat", "DOCS/MOVED.TXT"}).status, 0);
        ASSERT_EQ(in_mode({"get", "DOCS/MOVED.TXT", (work / "back.txt").string()}).status, 0);
        EXPECT_EQ(read_host_file(work / "back.txt"), bytes);
        ASSERT_EQ(in_mode({"rm", "DOCS/MOVED.TXT"}).status, 0);
        EXPECT_FALSE(fs::exists(drive / "DOCS" / "MOVED.TXT"));
        EXPECT_EQ(in_mode({"df"}).status, 0);
    }
}

// --- settings -----------------------------------------------------------------

TEST_F(HostProgramTest, ChosenDirectoriesSurviveARestart) {
    fs::path stick = work.mkdir("stick");
    fs::path card = work.mkdir("card");
    fs::remove(settings);
    ProcessResult first = host({"--usb", stick.string(), "--sdcard", card.string(), "settings"});
    ASSERT_EQ(first.status, 0) << first.err;
    // The plugin announces the USB choice once, on standard error, which
    // leaves standard output to the command.
    EXPECT_EQ(first.err, "Setting USB path to " + stick.string() + "\n");
    EXPECT_EQ(first.out, "Drives configuration\n  Micro SD Card: " + card.string() +
                             "\n  USB port: " + stick.string() + "\n");
    EXPECT_EQ(read_host_file(settings),
              "SDCARDDRIVEPATH=" + card.string() + "\nUSBDRIVEPATH=" + stick.string() + "\n");
    ProcessResult second = host({"settings"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "Drives configuration\n  Micro SD Card: " + card.string() +
                              "\n  USB port: " + stick.string() + "\n");
}

// A choice and a command in one run: what cat writes is the file and
// nothing else.
TEST_F(HostProgramTest, CatAfterAChoiceWritesOnlyTheFile) {
    fs::path stick = work.mkdir("stick2");
    std::string content = "bytes of the file\n";
    {
        std::ofstream out(stick / "NOTE.TXT", std::ios::binary);
        out << content;
    }
    ProcessResult result = host({"--usb", stick.string(), "cat", "NOTE.TXT"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, content);
    EXPECT_EQ(result.err, "Setting USB path to " + stick.string() + "\n");
}

// --chip-mode sets the tool type as the plugin saves it: kept for the next
// runs, the default mode as no line at all; the settings view is the same
// two rows in either mode.
TEST_F(HostProgramTest, TheChipModeIsKeptAsThePluginKeepsIt) {
    const std::string drives = read_host_file(settings);
    const std::string view = "Drives configuration\n  Micro SD Card: " + sdcard.string() +
                             "\n  USB port: " + drive.string() + "\n";
    // The mode's name in any case, as the CHIPMODE tool type takes it.
    ProcessResult result = host({"--chip-mode", "DataSheet", "settings"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, view);
    EXPECT_EQ(read_host_file(settings), drives + "CHIPMODE=DATASHEET\n");
    ASSERT_EQ(host({"ls"}).status, 0);
    EXPECT_EQ(read_host_file(settings), drives + "CHIPMODE=DATASHEET\n") << "kept";
    result = host({"--chip-mode", "BOARD", "settings"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, view);
    EXPECT_EQ(read_host_file(settings), drives);
    // A first run writes every setting, the mode among them.
    fs::remove(settings);
    ASSERT_EQ(host({"--chip-mode", "datasheet", "ls"}).status, 1) << "no /USB/ here";
    EXPECT_EQ(read_host_file(settings),
              "SDCARDDRIVEPATH=Share/\nUSBDRIVEPATH=/USB/\nCHIPMODE=DATASHEET\n");
}

// The defaults: the SD card's Share/ counts from the working directory, and
// each path that names no directory carries the mark the window shows.
TEST_F(HostProgramTest, FirstRunTakesThePluginsDefaults) {
    fs::remove(settings);
    ProcessResult result = host({"settings"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string relative = " (relative to the working directory, " + work.str() + ")";
    const std::string usb_mark = fs::is_directory("/USB/") ? "" : " (no such directory)";
    EXPECT_EQ(result.out, "Drives configuration\n  Micro SD Card: Share/ (no such directory)" +
                              relative + "\n  USB port: /USB/" + usb_mark + "\n");
    EXPECT_EQ(read_host_file(settings), "SDCARDDRIVEPATH=Share/\nUSBDRIVEPATH=/USB/\n");
    result = host({"--drive", "sd", "ls"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("its directory Share/" + relative + " does not exist"),
              std::string::npos)
        << result.err;
    fs::create_directory(work / "Share");
    result = host({"settings"});
    EXPECT_NE(result.out.find("  Micro SD Card: Share/" + relative + "\n"), std::string::npos)
        << result.out;
}

TEST_F(HostProgramTest, TheDefaultSettingsFileLivesInTheConfigurationDirectory) {
    ProcessResult result = run_process(
        HOST_PROGRAM, {"--usb", drive.string(), "settings"},
        {{"HOME", work.str()}, {"XDG_CONFIG_HOME", (work / "config").string()}}, "", work.str());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_host_file(work / "config" / "vantrel" / "settings"),
              "SDCARDDRIVEPATH=Share/\nUSBDRIVEPATH=" + drive.string() + "\n");
}

// --- the trace and the port console ------------------------------------------------

TEST_F(HostProgramTest, TheWindowWithoutADisplayFailsAtOnce) {
    fs::remove(settings);
    ProcessResult result =
        run_process(HOST_PROGRAM, {"--settings", settings.string(), "settings", "--window"},
                    {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "vantrel-host: no display: set DISPLAY, or run under xvfb-run\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(settings)) << "nothing was loaded or saved";
}

// The toolkit is loaded for the window only: the other commands run without
// a display, and the dynamic loader's own account of the libraries it loads
// names no toolkit library.
TEST_F(HostProgramTest, TheOtherCommandsNeedNoDisplayAndLoadNoToolkit) {
    const std::vector<std::vector<std::string>> commands = {
        {"settings"}, {"ls"}, {"df"}, {"--usb", drive.string(), "stat", "README.TXT"}};
    for (std::vector<std::string> args : commands) {
        args.insert(args.begin(), {"--settings", settings.string()});
        ProcessResult result = run_process(
            HOST_PROGRAM, args,
            {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"LD_DEBUG", "libs"}, {"TZ", "UTC"}});
        SCOPED_TRACE(args[2]);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("libhostplatform.so"), std::string::npos)
            << "the loader's account is missing";
        for (const char* toolkit :
             {"libgtk", "libgdk", "libhostplatform-gtk", "vantrel-host-window"}) {
            EXPECT_EQ(result.err.find(toolkit), std::string::npos) << toolkit;
        }
    }
}

// Neither the host program nor the plugin nor the platform library the
// plugin's references resolve from depends on the toolkit.
TEST_F(HostProgramTest, NoneOfTheProgramThePluginAndThePlatformNeedsTheToolkit) {
    if (HOST_PLUGIN.empty() || HOST_PLATFORM.empty()) {
        GTEST_SKIP() << "the plugin or the platform is not built";
    }
    for (const std::string& file : {HOST_PROGRAM, HOST_PLUGIN, HOST_PLATFORM}) {
        SCOPED_TRACE(file);
        ProcessResult needed = run_process("/usr/bin/readelf", {"-d", file});
        ASSERT_EQ(needed.status, 0) << needed.err;
        EXPECT_NE(needed.out.find("(NEEDED)"), std::string::npos);
        ProcessResult loaded = run_process("/usr/bin/ldd", {file});
        for (const char* toolkit : {"libgtk", "libgdk", "libglib", "libgobject", "libX11"}) {
            EXPECT_EQ(needed.out.find(toolkit), std::string::npos) << toolkit;
            EXPECT_EQ(loaded.out.find(toolkit), std::string::npos) << toolkit;
        }
    }
}

TEST_F(HostProgramTest, TheTraceDecodesAWholeSessionThatThePortConsoleReplays) {
    ProcessResult traced = host({"--trace", "cat", "README.TXT"});
    ASSERT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.out, sample("README.TXT"));
    std::vector<std::string> lines = text_lines(traced.err);
    std::regex form("(OUT FE81 <- [0-9A-F]{2}( CMD_[A-Z0-9_]+)?)|"
                    "(OUT FE80 <- [0-9A-F]{2}( '.')?)|"
                    "(IN FE81 -> [0-9A-F]{2}( PORT_STATUS_[A-Z]+)?)|"
                    "(IN FE80 -> [0-9A-F]{2}( (USB_INT|ERR|CMD_RET)_[A-Z_]+| '.')?)");
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        ASSERT_TRUE(std::regex_match(line, form)) << line;
        size_t name = line.find(' ', line.find_first_of("<-") + 3);
        if (name != std::string::npos && line[name + 1] != '\'' &&
            line.compare(0, 8, "IN FE81 ") != 0 &&
            line.compare(name + 1, std::string::npos, "CMD_GET_STATUS") != 0) {
            names.push_back(line.substr(name + 1));
        }
    }
    // The session as a driver runs it, in order.
    const std::vector<std::string> milestones = {
        "CMD_CHECK_EXIST",   "CMD_SET_USB_MODE",  "CMD_DISK_MOUNT",  "USB_INT_SUCCESS",
        "CMD_RD_USB_DATA0",  "CMD_SET_FILE_NAME", "CMD_FILE_OPEN",   "ERR_OPEN_DIR",
        "CMD_SET_FILE_NAME", "CMD_FILE_OPEN",     "USB_INT_SUCCESS", "CMD_BYTE_READ",
        "USB_INT_DISK_READ", "CMD_RD_USB_DATA0",  "CMD_BYTE_RD_GO",  "USB_INT_DISK_READ",
        "CMD_BYTE_RD_GO",    "USB_INT_SUCCESS",   "CMD_FILE_CLOSE",  "USB_INT_SUCCESS",
    };
    auto at = names.begin();
    for (const std::string& milestone : milestones) {
        at = std::find(at, names.end(), milestone);
        ASSERT_NE(at, names.end()) << "missing " << milestone << " in order";
        ++at;
    }

    // The trace, replayed on a fresh host, gets the same answers.
    ProcessResult replay = host({"ports"}, traced.err);
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(replay.err, "");
    size_t reads =
        static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.compare(0, 3, "IN ") == 0;
        }));
    EXPECT_EQ(text_lines(replay.out).size(), reads);

    // On a drive that changed, the replay stops at the first read that
    // differs, with one line that says where.
    work.write("drive/README.TXT", "Another text.\n");
    replay = host({"ports"}, traced.err);
    EXPECT_EQ(replay.status, 1);
    EXPECT_EQ(text_lines(replay.err).size(), 1u) << replay.err;
    EXPECT_NE(replay.err.find("line "), std::string::npos) << replay.err;
    EXPECT_LT(text_lines(replay.out).size(), reads);
}

TEST_F(HostProgramTest, ThePortConsoleAnswersEachRead) {
    ProcessResult result = host({"ports"}, "# detect the chip\n"
                                           "out FE81 06\nout FE80 57\nin FE80\n"
                                           "out FE81 01\nin FE80\n"
                                           "out FE81 15\nout FE80 06\nin FE80\n"
                                           "in 1234\n");
    EXPECT_EQ(result.status, 0) << result.err;
    // 0x1234 is nobody's port: the bus floats high.
    EXPECT_EQ(result.out, "A8\n43 'C'\n51 CMD_RET_SUCCESS\nFF\n");
}

// The console decodes the bytes as the chip answers in the mode in effect:
// in the datasheet mode CMD_DISK_CONNECT is a command, whose status reads by
// its name, and the command port has its interrupt line's two bytes.
TEST_F(HostProgramTest, ThePortConsoleReadsInTheChipMode) {
    const std::string session = "out FE81 15\nout FE80 06\nin FE80\nin FE81\n"
                                "out FE81 30\nout FE81 22\nin FE80\nin FE81\n";
    ProcessResult result = host({"--chip-mode", "datasheet", "ports"}, session);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "51 CMD_RET_SUCCESS\n00 PORT_STATUS_IDLE\n14 USB_INT_SUCCESS\n"
                          "80 PORT_STATUS_NO_INTERRUPT\n");
    // In the default mode CMD_DISK_CONNECT is refused and CMD_GET_STATUS
    // takes the refusal.
    result = host({"--chip-mode", "board", "ports"}, session);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "51 CMD_RET_SUCCESS\n00 PORT_STATUS_IDLE\n5F CMD_RET_ABORT\n00 PORT_STATUS_IDLE\n");
}

// --- failures -------------------------------------------------------------------------

TEST_F(HostProgramTest, HelpDocumentsEveryCommandAndOption) {
    ProcessResult result = host({"--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* word : {"run PROGRAM",
                             "ports",
                             "ls [PATTERN]",
                             "cat NAME",
                             "get NAME [HOSTFILE]",
                             "put HOSTFILE [NAME]",
                             "mkdir NAME",
                             "rm NAME",
                             "stat NAME",
                             "df",
                             "settings",
                             "--drive usb|sd",
                             "--chip-mode board|datasheet",
                             "--usb DIR",
                             "--sdcard DIR",
                             "--settings FILE",
                             "--plugin PATH",
                             "--max-steps N",
                             "--trace",
                             "--window",
                             "--hidden",
                             "0x00FF",
                             "0x00FE"}) {
        EXPECT_NE(result.out.find(word), std::string::npos) << word;
    }
}

TEST_F(HostProgramTest, EveryFailureIsOneLineAndAFailingStatus) {
    std::string text_file = work.write("not-a-plugin.zentrixmod", "text").string();
    std::string empty = work.write("empty.bin", "").string();
    std::string broken = work.write("broken.ihx", ":0100000001FF\n:00000001FF\n").string();
    std::string no_sd = work.write("no-sd", "SDCARDDRIVEPATH=" + (work / "absent").string() +
                                                "\nUSBDRIVEPATH=" + drive.string() + "\n")
                            .string();
    std::string no_usb =
        work.write("no-usb", "USBDRIVEPATH=" + (work / "absent").string() + "\n").string();
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string absent = (work / "absent").string();
    const Row rows[] = {
        {{"--plugin", absent + ".zentrixmod", "ls"}, 1, "no plugin there"},
        {{"--plugin", text_file, "ls"}, 1, "cannot load the plugin"},
        {{"--plugin", HOST_PLATFORM, "ls"}, 1, "the entry point CreatePlugin is missing"},
        {{"--usb", absent, "ls"}, 1, "--usb: " + absent + ": no such directory"},
        {{"--sdcard", text_file, "ls"}, 1, text_file + ": not a directory"},
        {{"run", absent + ".bin"}, 1, "No such file or directory"},
        {{"run", work.str()}, 1, "is a directory"},
        {{"run", empty}, 1, "the program is empty"},
        {{"run", broken}, 1, "line 1: the record's checksum is wrong"},
        {{"cat", "ABSENT.TXT"}, 1, "ERR_MISS_FILE"},
        {{"cat", "DOCS"}, 1, "cat: DOCS: is a directory"},
        {{"cat", "this-name-is-too-long.txt"}, 1, "does not fit the 8.3 form"},
        // A blank would be dropped by the chip: READ ME.TXT would name README.TXT.
        {{"cat", "READ ME.TXT"}, 1, "does not fit the 8.3 form"},
        {{"rm", "READ ME.TXT"}, 1, "does not fit the 8.3 form"},
        {{"ls", "ABSENT/*"}, 1, "ERR_MISS_FILE"},
        {{"mkdir", "DOCS"}, 1, "the directory exists already"},
        {{"mkdir", "README.TXT"}, 1, "a file of that name exists"},
        {{"rm", "DOCS"}, 1, "the directory is not empty"},
        {{"rm", "/"}, 1, "the root directory cannot be removed"},
        {{"stat", "/"}, 1, "the root directory has no entry"},
        {{"put", absent}, 1, "No such file or directory"},
        {{"get", "README.TXT", (work / "absent" / "x").string()}, 1, "does not exist"},
        {{"--settings", no_sd, "--drive", "sd", "df"}, 1, "cannot mount the SD card"},
        // A drive whose directory is missing: the directory, and the option
        // that chooses another.
        {{"--settings", no_usb, "ls"}, 1, absent},
        {{"--settings", no_usb, "ls"}, 1, "--usb"},
        {{"--settings", no_sd, "--drive", "sd", "ls"}, 1, "--sdcard"},
        {{"put", "/no-such-file-at-all"}, 1, "No such file"},
        {{"mv", "README.TXT", "DATA.BIN"}, 1, "exists"},
        {{"mv", "README.TXT", "DOCS/README.TXT"}, 1, "directory"},
        {{"mv", "ABSENT.TXT", "OTHER.TXT"}, 1, "ERR_MISS_FILE"},
        // An empty value is no value.
        {{"--usb", "", "ls"}, 2, "--usb"},
        {{"--sdcard", "", "ls"}, 2, "--sdcard"},
        {{"--settings", "", "ls"}, 2, "--settings"},
        {{"--plugin", "", "ls"}, 2, "--plugin"},
        {{"--drive", "", "ls"}, 2, "--drive"},
        {{"--max-steps=", "df"}, 2, "--max-steps"},
        {{"help", "frobnicate"}, 2, "frobnicate"},
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command frobnicate"},
        {{"cat"}, 2, "wrong number of arguments for cat"},
        {{"--drive", "floppy", "ls"}, 2, "--drive takes usb or sd"},
        {{"--chip-mode", "turbo", "ls"}, 2, "--chip-mode takes board or datasheet, not 'turbo'"},
        {{"--chip-mode", "TURBO", "ls"}, 2, "--chip-mode takes board or datasheet, not 'TURBO'"},
        {{"--chip-mode", "", "ls"}, 2, "--chip-mode"},
        {{"--max-steps", "0", "df"}, 2, "--max-steps takes a positive number"},
        {{"--colour", "ls"}, 2, "unknown option --colour"},
        {{"--window", "ls"}, 2, "--window goes with the settings command only"},
        {{"--hidden", "df"}, 2, "--hidden goes with the ls command only"},
        // A source file is no program: its bytes would run as code.
        {{"run", "hello.c"},
         2,
         "run: hello.c is a source file, not a program: build it with "
         "'scripts/z80 hello.c' and run hello.bin"},
        {{"run", "DEMO.ASM"}, 2, "scripts/z80"},
        {{"run", "vantrel.h"}, 2, "scripts/z80"},
    };
    for (const Row& each : rows) {
        ProcessResult result = host(each.args);
        std::string shown;
        for (const std::string& arg : each.args) {
            shown += arg + " ";
        }
        EXPECT_EQ(result.status, each.status) << shown << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << shown << result.err;
        EXPECT_EQ(result.err.compare(0, 14, "vantrel-host: "), 0) << shown << result.err;
        EXPECT_NE(result.err.find(each.message), std::string::npos) << shown << result.err;
        EXPECT_EQ(result.out, "") << shown;
    }
    // Nothing that failed touched the drive.
    EXPECT_EQ(read_host_file(drive / "README.TXT"), sample("README.TXT"));
    EXPECT_EQ(read_host_file(drive / "DATA.BIN"), sample("DATA.BIN"));
}

// The program cannot tell why its mount failed; the host can.
TEST_F(HostProgramTest, RunSaysWhyTheProgramCouldNotMount) {
    SKIP_WITHOUT_EXAMPLES();
    std::string absent = (work / "absent").string();
    work.write("settings", "USBDRIVEPATH=" + absent + "\n");
    ProcessResult result = host({"run", example("list")});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find(absent), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("--usb"), std::string::npos) << result.err;
}

// Output that cannot be written is a failure, whatever wrote it.
TEST_F(HostProgramTest, AFullStandardOutputIsAFailure) {
    std::vector<std::vector<std::string>> commands = {
        {"cat", "README.TXT"}, {"ls"},          {"stat", "README.TXT"}, {"settings"}, {"--help"},
        {"--version"},         {"ls", "--help"}};
    if (examples_built()) {
        commands.push_back({"run", example("hello")}); // the program's console
    }
    ProcessSetup full;
    full.out_path = "/dev/full";
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0]);
        ProcessResult result = host(args, full);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("standard output"), std::string::npos) << result.err;
    }
}

// Each command has help of its own: its usage and an example.
TEST_F(HostProgramTest, EachCommandHasItsOwnHelp) {
    for (const char* command : {"run", "ports", "ls", "cat", "get", "put", "mv", "mkdir", "rm",
                                "stat", "df", "settings", "help"}) {
        SCOPED_TRACE(command);
        ProcessResult help = host({command, "--help"});
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_EQ(help.out.rfind(std::string("usage: vantrel-host [OPTIONS] ") + command, 0), 0u)
            << help.out;
        EXPECT_NE(help.out.find(std::string("Example:\n  vantrel-host")), std::string::npos);
        EXPECT_EQ(host({command, "-h"}).out, help.out);
        EXPECT_EQ(host({"help", command}).out, help.out);
    }
    EXPECT_EQ(host({"-h"}).out, host({"--help"}).out);
    ProcessResult version = host({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("vantrel-host ", 0), 0u) << version.out;
}

TEST_F(HostProgramTest, MvRenamesInPlaceAndNeverReplaces) {
    ProcessResult file = host({"mv", "DOCS/NOTES.TXT", "DOCS/OLDNOTES.TXT"});
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(read_host_file(drive / "DOCS" / "OLDNOTES.TXT"), sample("DOCS/NOTES.TXT"));
    EXPECT_FALSE(fs::exists(drive / "DOCS" / "NOTES.TXT"));
    // A name alone stays in the directory; a directory is renamed too.
    ASSERT_EQ(host({"mv", "DOCS/OLD", "ARCHIVE"}).status, 0);
    EXPECT_TRUE(fs::is_directory(drive / "DOCS" / "ARCHIVE"));
    EXPECT_EQ(read_host_file(drive / "DOCS" / "ARCHIVE" / "HISTORY.TXT"),
              sample("DOCS/OLD/HISTORY.TXT"));
    EXPECT_EQ(host_status(drive / "DOCS" / "OLDNOTES.TXT").st_mtime, SAMPLE_TIME)
        << "the date stays";
    // Onto an existing name: refused, both as they were.
    EXPECT_EQ(host({"mv", "README.TXT", "DATA.BIN"}).status, 1);
    EXPECT_EQ(read_host_file(drive / "README.TXT"), sample("README.TXT"));
    EXPECT_EQ(read_host_file(drive / "DATA.BIN"), sample("DATA.BIN"));
}

// What a listing of a directory cannot show is told on standard error, one
// line a kind, and the listing itself is as before.
TEST_F(HostProgramTest, LsTellsOfTheHostEntriesItCannotShow) {
    ASSERT_EQ(mkfifo((drive / "PIPE").c_str(), 0644), 0);
    ProcessResult result = host({"ls"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(text_lines(result.out).size(), 3u);
    std::vector<std::string> notes = text_lines(result.err);
    ASSERT_EQ(notes.size(), 2u) << result.err;
    EXPECT_NE(notes[0].find("8.3"), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find("1 "), std::string::npos) << notes[0];
    EXPECT_NE(notes[1].find("FIFO"), std::string::npos) << notes[1];
    EXPECT_NE(notes[0].find("'vantrel-host ls --hidden' names it"), std::string::npos) << notes[0];
    // A directory with nothing hidden lists without a word.
    result = host({"ls", "DOCS"});
    EXPECT_EQ(result.err, "");
}

// With --hidden each of those host entries is named, with why; the listing
// stays as it was.
TEST_F(HostProgramTest, LsHiddenNamesEachHostEntryItCannotShow) {
    ASSERT_EQ(mkfifo((drive / "PIPE").c_str(), 0644), 0);
    fs::create_symlink("/", drive / "ROOT");
    ProcessResult listed = host({"ls"});
    ProcessResult result = host({"ls", "--hidden"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, listed.out);
    std::vector<std::string> notes = text_lines(result.err);
    std::sort(notes.begin(), notes.end());
    const std::string prefix = "vantrel-host: ls: not shown: " + drive.string() + "/";
    EXPECT_EQ(notes, (std::vector<std::string>{
                         prefix + "PIPE: a FIFO, which the drive does not hold",
                         prefix + "ROOT: a link that leads out of the drive",
                         prefix + "this-name-is-too-long.txt: its name does not fit 8.3 (up to 8 "
                                  "characters, a dot and up to 3, no blanks)"}));
    fs::create_directory(drive / "DOCS" / "a long name");
    result = host({"ls", "DOCS", "--hidden"});
    EXPECT_EQ(result.err, "vantrel-host: ls: not shown: " + (drive / "DOCS").string() +
                              "/a long name: its name does not fit 8.3 (up to 8 characters, a dot "
                              "and up to 3, no blanks)\n");
    EXPECT_NE(host({"ls", "DOCS"}).err.find("'vantrel-host ls --hidden DOCS' names it"),
              std::string::npos);
}

// A run that ends at HALT without a byte on the console is said to have
// done so: it may be no program for this machine at all.
TEST_F(HostProgramTest, RunSaysWhenAProgramHaltedHavingPrintedNothing) {
    const unsigned char halt = 0x76;
    std::string silent = work.write("silent.bin", std::string(1, static_cast<char>(halt))).string();
    ProcessResult result = host({"run", silent});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vantrel-host: run: " + silent +
                              ": the program halted after 1 instruction without printing anything "
                              "(exit status 0); a program for this machine prints through port "
                              "0x00FF\n");
    // A program that printed says nothing more.
    if (examples_built()) {
        result = host({"run", example("hello")});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
    }
}

// A copy of the program elsewhere finds no plugin beside itself, and says how
// to name one.
TEST_F(HostProgramTest, ACopiedProgramNamesThePluginOption) {
    fs::path copy = work / "vantrel-host";
    fs::copy_file(HOST_PROGRAM, copy);
    program = copy.string();
    ProcessResult result = host({"ls"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "vantrel-host: " + (work / "vantrel.zentrixmod").string() +
                              ": no plugin there (vantrel-host looks for it beside itself; name "
                              "the plugin with --plugin PATH, such as build/vantrel.zentrixmod)\n");
    result = host({"--plugin", HOST_PLUGIN, "ls"});
    EXPECT_EQ(result.status, 0) << result.err;
}

// The port console says when a port it is given is none of the board's, as
// a port number written with its low byte alone is.
TEST_F(HostProgramTest, ThePortConsoleNamesAPortThatIsNotTheBoards) {
    ProcessResult result = host({"ports"}, "out 81 01\nin FE81\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "vantrel-host: ports: line 1: port 0081 is none of the board's, so "
                          "nothing answers it: the board decodes all 16 bits of a port number; "
                          "its ports are FE80 (data) and FE81 (command)\n");
}

// Only what a run changed is saved: the other lines stay as they stand.
TEST_F(HostProgramTest, ARunSavesOnlyTheSettingsItChanged) {
    fs::path stick = work.mkdir("stick");
    std::string kept = "(SDCARDDRIVEPATH=/disabled)\nsdcarddrivepath=" + sdcard.string() +
                       "\nUSBDRIVEPATH=" + drive.string() + "\n";
    work.write("settings", kept);
    ASSERT_EQ(host({"ls"}).status, 0);
    EXPECT_EQ(read_host_file(settings), kept) << "nothing changed, nothing written";
    ASSERT_EQ(host({"--usb", stick.string(), "settings"}).status, 0);
    EXPECT_EQ(read_host_file(settings),
              "(SDCARDDRIVEPATH=/disabled)\nsdcarddrivepath=" + sdcard.string() +
                  "\nUSBDRIVEPATH=" + stick.string() + "\n");
}

} // namespace
