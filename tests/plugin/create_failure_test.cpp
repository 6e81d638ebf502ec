// CreatePlugin's failures, white-box: the controller or a view of the settings
// box cannot be made. The result is null and nothing is left behind (the
// sanitizer build checks that the record and the controller are freed).
#include "controller/ch376.h"
#include "hostplatform/host_control.h"
#include "plugin/hook_registry.h"
#include "plugin/plugin_internal.h"
#include "plugin/zentrixmod.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

namespace {

int factory_calls = 0;

ch376* failing_factory(void* user) {
    ++factory_calls;
    EXPECT_EQ(user, nullptr);
    return nullptr;
}

TEST(CreatePluginFailure, NoControllerMeansNoInstanceAndNoView) {
    long views = host_live_view_count();
    factory_calls = 0;
    const char* tool_types[] = {"USBDRIVEPATH=/media/stick", nullptr};
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    EXPECT_EQ(plugin_create_instance(tool_types, &mutex, failing_factory), nullptr);
    EXPECT_EQ(factory_calls, 1);
    EXPECT_EQ(host_live_view_count(), views);
}

// The box, the grid, two labels and two choosers, the grid's item for each
// of the four, and two messages: every one of them failing in turn. A view
// the grid could not take is deleted, and no chooser keeps a hook.
constexpr long VIEW_ALLOCATIONS = 12;

class ViewAllocationFailure : public ::testing::TestWithParam<long> {
  protected:
    void TearDown() override { host_fail_allocations_after(-1); }
};

TEST_P(ViewAllocationFailure, GivesNullAndLeavesNothing) {
    long views = host_live_view_count();
    size_t hooks = plugin_hook_pairs_kept();
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    host_fail_allocations_after(GetParam());
    PluginRecord* record = plugin_create_instance(nullptr, &mutex, ch376_create);
    host_fail_allocations_after(-1);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(host_live_view_count(), views);
    EXPECT_EQ(plugin_hook_pairs_kept(), hooks);
}

INSTANTIATE_TEST_SUITE_P(AllocationsBeforeTheFailure, ViewAllocationFailure,
                         ::testing::Range(0L, VIEW_ALLOCATIONS), [](const auto& info) {
                             return "After" + std::to_string(info.param) + "Allocations";
                         });

TEST(CreatePluginFailure, EnoughAllocationsBuildTheWholeView) {
    long views = host_live_view_count();
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    host_fail_allocations_after(VIEW_ALLOCATIONS);
    PluginRecord* record = plugin_create_instance(nullptr, &mutex, ch376_create);
    host_fail_allocations_after(-1);
    ASSERT_NE(record, nullptr);
    BView* view = record->settingsView;
    EXPECT_NE(host_find_view(view, HOST_VIEW_CHOOSER, 1), nullptr);
    EXPECT_EQ(host_live_view_count(), views + 6);
    DeletePlugin(record);
    delete view;
    EXPECT_EQ(host_live_view_count(), views);
}

} // namespace
