// Erase and entry save with the host acting in the middle of them, made
// deterministic: the step runs once to count its host calls, then once for
// every N with the host's action run just before the Nth call (through the
// fault seam). Each chip step meets each host action of tests/support/
// host_race.h (replace, move, relink, create the name or the target, replace
// the target; on a file and on a directory), on each way the host renames:
// this build's path, with RENAME_NOREPLACE refused (as NFS refuses it), and
// with hard links refused as well (as on Haiku's file system). No host object
// may be lost, lose a name or gain one, no private name may be left, and no
// success may be false. The one window left is that of a rename onto a
// placeholder (where there is neither a no-replace rename nor a hard link): a
// host that replaces the placeholder right before that rename loses what it
// put there; it is allowed there alone.
#include "bridge/dos_host.h"
#include "tests/support/case_name.h"
#include "tests/support/host_race.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace host_race;

enum class Route { native, no_replace_refused, no_hard_links };
constexpr const char* ROUTE_NAMES[] = {"Native", "NoReplaceRefused", "NoHardLinks"};

// More calls than a step makes: the sweep is bounded even if a change made
// one loop.
constexpr long CALL_LIMIT = 5000;

// The sweep's state, read by the hook.
struct Sweep {
    Route route = Route::native;
    const Layout* layout = nullptr;
    Step step = Step::erase_open_file;
    Action action = Action::replace;
    long calls = 0;
    long act_at = 0; // 0: never
    bool acted = false;
    dos_call acted_before = dos_call::count;
    Placed placed;
};
Sweep sweep;

int route_fault(Route route, dos_call call) {
    if (route == Route::no_hard_links && call == dos_call::link) {
        return EPERM;
    }
    if (route != Route::native && call == dos_call::rename_noreplace) {
        return EINVAL;
    }
    return 0;
}

int act_in_step(dos_call call) {
    ++sweep.calls;
    if (sweep.calls == sweep.act_at && sweep.layout != nullptr) {
        sweep.placed = act(*sweep.layout, sweep.step, sweep.action);
        sweep.acted = true;
        sweep.acted_before = call;
    }
    return route_fault(sweep.route, call);
}

// Whether a rename of the step's object goes onto a placeholder: without a
// no-replace rename, a directory always, anything else without hard links.
bool renames_onto_placeholder(Route route, Step step) {
    if (DOS_LINUX_PATH && route == Route::native) {
        return false;
    }
    return is_directory_step(step) || route == Route::no_hard_links;
}

struct StepCase {
    Step step;
    Action action;
    Route route;
};

void PrintTo(const StepCase& each, std::ostream* out) {
    *out << step_name(each.step) << ", " << action_name(each.action) << ", "
         << ROUTE_NAMES[static_cast<int>(each.route)];
}

std::vector<StepCase> every_case() {
    std::vector<StepCase> cases;
    for (Route route : {Route::native, Route::no_replace_refused, Route::no_hard_links}) {
        for (const auto& [step, action] : every_pair()) {
            cases.push_back({step, action, route});
        }
    }
    return cases;
}

class HostInStep : public ::testing::TestWithParam<StepCase> {
  protected:
    void SetUp() override {
        if (GetParam().route == Route::no_replace_refused && !DOS_LINUX_PATH) {
            GTEST_SKIP() << "the POSIX path never asks for RENAME_NOREPLACE";
        }
        sweep = Sweep{};
        sweep.route = GetParam().route;
        sweep.step = GetParam().step;
        sweep.action = GetParam().action;
        dos_fault_hook = act_in_step;
    }
    void TearDown() override {
        dos_fault_hook = nullptr;
        sweep = Sweep{};
    }

    // One round on a fresh drive, the host acting before call `act_at` of the
    // step (never for 0): the faults of what it left, and the calls it made.
    Figures round(long act_at, long* calls) {
        std::filesystem::path drive = top_ / ("round" + std::to_string(act_at));
        Layout layout = lay_out(drive, sweep.step);
        ChipSide side;
        Figures figures;
        if (!prepare(&side, drive, sweep.step)) {
            ADD_FAILURE() << "the chip's step cannot be prepared";
            ch376_destroy(side.chip);
            return figures;
        }
        sweep.layout = &layout;
        sweep.placed = Placed{};
        sweep.acted = false;
        sweep.calls = 0;
        sweep.act_at = act_at;
        uint8_t status = finish(&side, sweep.step);
        *calls = sweep.calls;
        sweep.act_at = 0;
        sweep.layout = nullptr;
        ch376_destroy(side.chip);
        check(layout, sweep.step, sweep.action, sweep.placed, status == USB_INT_SUCCESS, &figures);
        std::filesystem::remove_all(drive);
        return figures;
    }

    TempDir top_;
};

long faults_of(const Figures& f) {
    return f.lost + f.unnamed + f.renamed + f.stray + f.false_ok;
}

TEST_P(HostInStep, LosesNothingAndLeavesNoStrayName) {
    const StepCase& each = GetParam();
    long total = 0;
    Figures alone = round(0, &total);
    ASSERT_EQ(faults_of(alone), 0) << "the step alone";
    ASSERT_GT(total, 0);
    ASSERT_LT(total, CALL_LIMIT);
    int windows = 0;
    for (long n = 1; n <= total; ++n) {
        long calls = 0;
        Figures f = round(n, &calls);
        if (faults_of(f) == 0) {
            continue;
        }
        // The stated window: the placeholder replaced right before the rename.
        bool window = renames_onto_placeholder(each.route, each.step) &&
                      each.action == Action::replace_target &&
                      sweep.acted_before == dos_call::rename && f.lost == 1 && faults_of(f) == 1;
        if (window) {
            ++windows;
            continue;
        }
        ADD_FAILURE() << "the host acting before call " << n << " of " << total << " (kind "
                      << static_cast<int>(sweep.acted_before) << "): lost " << f.lost
                      << ", unnamed " << f.unnamed << ", renamed " << f.renamed << ", stray "
                      << f.stray << ", false success " << f.false_ok;
    }
    // At most one call of a step is that rename.
    EXPECT_LE(windows, 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, HostInStep, ::testing::ValuesIn(every_case()),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                             return words_name(step_name(info.param.step)) + "_" +
                                    words_name(action_name(info.param.action)) + "_" +
                                    ROUTE_NAMES[static_cast<int>(info.param.route)];
                         });

} // namespace
