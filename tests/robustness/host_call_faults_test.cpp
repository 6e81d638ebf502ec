// Every host call of the host file layer failing in turn. A realistic session
// (mount, list, open, read, size, locate, create, write, entry read and save,
// erase, directory create, disk query) runs once without faults to count the
// host calls it makes, then once for every N with the Nth call failing (EIO).
// The first answer that differs from the fault-free run must be an error
// status, never a success with missing or wrong data; nothing crashes, no
// descriptor is left open, and the directory beside the drive is untouched.
#include "bridge/dos_host.h"
#include "tests/support/bus.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// More calls than any session makes: the sweep is bounded even if a change
// made the session loop.
constexpr long CALL_LIMIT = 20000;

long calls_seen = 0;
long failing_call = 0;
dos_call failed_kind = dos_call::count;

int fail_the_nth_call(dos_call call) {
    ++calls_seen;
    if (calls_seen != failing_call) {
        return 0;
    }
    failed_kind = call;
    return EIO;
}

// Answers that tell the emulated program that something succeeded.
bool is_success(uint8_t status) {
    return status == USB_INT_SUCCESS || status == USB_INT_DISK_READ ||
           status == USB_INT_DISK_WRITE || status == ERR_OPEN_DIR || status == CMD_RET_SUCCESS;
}

// One answer of the session: a status and the data that came with it.
struct Answer {
    std::string step;
    uint8_t status;
    std::string data;
};

// The parts of a directory entry that do not depend on the moment the files
// were made: name, attributes and size.
std::string stable_entry(const std::vector<uint8_t>& entry) {
    if (entry.size() != FAT_ENTRY_SIZE) {
        return "short entry";
    }
    std::string kept(entry.begin(), entry.begin() + FAT_ENTRY_ATTR_AT + 1);
    kept.append(entry.begin() + FAT_ENTRY_FILE_SIZE_AT, entry.end());
    return kept;
}

std::set<std::string> tree_of(const fs::path& root) {
    std::set<std::string> names;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        names.insert(fs::relative(it->path(), root).string() + "=" +
                     (it->is_regular_file() ? read_host_file(it->path()) : std::string("dir")));
    }
    return names;
}

size_t open_descriptors() {
    size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

class Session {
  public:
    explicit Session(const fs::path& drive) : chip_(ch376_create(nullptr)), bus_(chip_) {
        ch376_set_usb_drive_path(chip_, drive.c_str());
    }
    ~Session() { ch376_destroy(chip_); }

    // The whole session; every answer in order.
    std::vector<Answer> run() {
        note("mount", bus_.mount());
        list("list root", "*");
        note("open README", bus_.open("README.TXT"));
        note("read README", status_after_read(), last_read_);
        size("size README");
        note("locate 5", bus_.locate(5), fetched());
        note("read from 5", status_after_read(), last_read_);
        entry("entry README");
        note("save README", bus_.run(CMD_DIR_INFO_SAVE));
        note("close README", bus_.close_file());
        note("create NEW", bus_.create("NEW.TXT"));
        note("write NEW", bus_.write_file(std::string(300, 'n')));
        size("size NEW");
        note("locate 0", bus_.locate(0), fetched());
        note("read NEW", status_after_read(), last_read_);
        note("close NEW", bus_.close_file());
        note("open new", bus_.open("new.txt"));
        note("erase NEW", bus_.erase());
        note("make DIR", bus_.make_dir("DIR"));
        note("create IN", bus_.create("IN.TXT"));
        note("write IN", bus_.write_file("inside"));
        note("close IN", bus_.close_file());
        list("list DIR", "*");
        note("enter /SUB", bus_.open("/SUB"));
        list("list SUB", "*");
        note("open INNER", bus_.open("INNER.TXT"));
        note("read INNER", status_after_read(), last_read_);
        note("close INNER", bus_.close_file());
        entry("entry SUB");
        note("query", bus_.run(CMD_DISK_QUERY), bus_.fetch().size() == 9 ? "9" : "other");
        return answers_;
    }

  private:
    void note(std::string step, uint8_t status, std::string data = "") {
        answers_.push_back(Answer{std::move(step), status, std::move(data)});
    }
    std::string fetched() {
        std::vector<uint8_t> bytes = bus_.fetch();
        return std::string(bytes.begin(), bytes.end());
    }
    // A whole read; the status that ended it.
    uint8_t status_after_read() {
        last_read_ = bus_.read_file();
        return bus_.status();
    }
    void size(std::string step) {
        uint32_t size = bus_.file_size();
        note(std::move(step), bus_.status(), std::to_string(size));
    }
    void entry(std::string step) {
        bus_.cmd(CMD_DIR_INFO_READ);
        bus_.data(0);
        uint8_t status = bus_.status();
        note(std::move(step), status, status == USB_INT_SUCCESS ? stable_entry(bus_.fetch()) : "");
    }
    // Each entry of a listing is an answer of its own, then the end.
    void list(const std::string& step, std::string_view pattern) {
        uint8_t status = bus_.open(pattern);
        int entries = 0;
        while (status == USB_INT_DISK_READ && entries < 100) {
            note(step + " entry", status, stable_entry(bus_.fetch()));
            status = bus_.run(CMD_FILE_ENUM_GO);
            ++entries;
        }
        note(step + " end", status);
    }

    ch376* chip_;
    Bus bus_;
    std::vector<Answer> answers_;
    std::string last_read_;
};

class HostCallFaults : public ::testing::Test {
  protected:
    // A fresh drive with a file, a subdirectory and a file in it, beside a
    // directory that must stay as it is.
    static void lay_out(const TempDir& top) {
        top.write("drive/README.TXT", "0123456789 a short text file\n");
        top.write("drive/SUB/INNER.TXT", "inside the subdirectory\n");
        top.write("outside/KEEP.TXT", "beside the drive\n");
    }
    void TearDown() override { dos_fault_hook = nullptr; }
};

TEST_F(HostCallFaults, EveryFailingHostCallEndsInAnError) {
    std::vector<Answer> reference;
    long total = 0;
    {
        TempDir top;
        lay_out(top);
        calls_seen = 0;
        failing_call = 0;
        dos_fault_hook = fail_the_nth_call;
        reference = Session(top / "drive").run();
        dos_fault_hook = nullptr;
        total = calls_seen;
    }
    for (const Answer& a : reference) {
        ASSERT_TRUE(is_success(a.status) || a.step.ends_with(" end"))
            << "the fault-free session fails at " << a.step << ": status " << int(a.status);
    }
    ASSERT_GT(total, 0);
    ASSERT_LT(total, CALL_LIMIT);

    size_t descriptors = open_descriptors();
    for (long n = 1; n <= total; ++n) {
        TempDir top;
        lay_out(top);
        std::set<std::string> outside = tree_of(top / "outside");
        calls_seen = 0;
        failing_call = n;
        dos_fault_hook = fail_the_nth_call;
        std::vector<Answer> answers = Session(top / "drive").run();
        dos_fault_hook = nullptr;

        size_t at = 0;
        while (at < answers.size() && at < reference.size() &&
               answers[at].status == reference[at].status &&
               answers[at].data == reference[at].data) {
            ++at;
        }
        if (at < answers.size() && at < reference.size()) {
            const Answer& first = answers[at];
            EXPECT_FALSE(is_success(first.status))
                << "call " << n << " (kind " << int(failed_kind) << ") failing: " << first.step
                << " answers " << int(first.status) << " with other data than without the fault";
            // A listing cut short by a failure must not pass for its end.
            if (first.step.ends_with(" end") && reference[at].status == USB_INT_DISK_READ) {
                EXPECT_EQ(first.status, CMD_RET_ABORT)
                    << "call " << n << " (kind " << int(failed_kind) << "): " << first.step;
            }
        }
        EXPECT_EQ(tree_of(top / "outside"), outside) << "call " << n;
        EXPECT_EQ(open_descriptors(), descriptors)
            << "call " << n << ": a descriptor was left open";
    }
}

} // namespace
