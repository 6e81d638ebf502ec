// The choosers' hooks, white-box: each instance gets a pair of its own, a pair
// a chooser got is never handed to another instance (the host may keep the
// chooser and choose in it after DeletePlugin), and when no storage for hooks
// can be had, creation fails with nothing left behind.
#include "controller/ch376.h"
#include "hostplatform/host_control.h"
#include "plugin/hook_registry.h"
#include "plugin/plugin_internal.h"
#include "plugin/zentrixmod.h"
#include "tests/plugin/hook_memory_seam.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

BView* chooser(BView* view, int index) {
    return host_find_view(view, HOST_VIEW_CHOOSER, index);
}
BView* usb_chooser(PluginRecord* record) {
    return chooser(record->settingsView, 1);
}

const char* usb_path(PluginRecord* record) {
    return ch376_get_usb_drive_path(record->controller);
}

// The user data of a chooser's callback.
DrivePathHook* hook_of(BView* chooser_view) {
    void* user_data = nullptr;
    if (!host_chooser_callback(chooser_view, &user_data)) {
        return nullptr;
    }
    return static_cast<DrivePathHook*>(user_data);
}

// Instances made as a host makes them; each is deleted before its view, and
// the views outlive the instances until the end of the test.
class DriveHooks : public ::testing::Test {
  protected:
    void SetUp() override {
        views_ = host_live_view_count();
        kept_ = plugin_hook_pairs_kept();
    }
    void TearDown() override {
        hook_tables_refused(false);
        for (PluginRecord* record : records_) {
            views_left_.push_back(record->settingsView);
            DeletePlugin(record);
        }
        for (BView* view : views_left_) {
            delete view;
        }
        EXPECT_EQ(host_live_view_count(), views_);
    }
    PluginRecord* create() {
        PluginRecord* record = plugin_create_instance(nullptr, &mutex_, ch376_create);
        if (record != nullptr) {
            records_.push_back(record);
        }
        return record;
    }
    // DeletePlugin now; the view stays the host's until the end of the test.
    void delete_plugin(PluginRecord* record) {
        std::erase(records_, record);
        views_left_.push_back(record->settingsView);
        DeletePlugin(record);
    }

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    std::vector<PluginRecord*> records_;
    std::vector<BView*> views_left_;
    long views_ = 0;
    size_t kept_ = 0;
};

// More instances than one table holds: every pair is distinct, each choice
// reaches its own instance, and after DeletePlugin every hook stays readable
// and detached, so choices through the kept views do nothing.
TEST_F(DriveHooks, ManyInstancesKeepHooksOfTheirOwn) {
    constexpr int INSTANCES = 40;
    std::vector<DrivePathHook*> hooks;
    for (int i = 0; i < INSTANCES; ++i) {
        PluginRecord* record = create();
        ASSERT_NE(record, nullptr) << i;
        DrivePathHook* hook = hook_of(usb_chooser(record));
        ASSERT_NE(hook, nullptr);
        EXPECT_EQ(hook->plugin, record);
        EXPECT_EQ(hook->kind, DRIVE_KIND_USB);
        for (DrivePathHook* earlier : hooks) {
            ASSERT_NE(earlier, hook);
        }
        hooks.push_back(hook);
    }
    EXPECT_EQ(plugin_hook_pairs_kept(), kept_ + INSTANCES);
    std::vector<PluginRecord*> records = records_;
    for (int i = 0; i < INSTANCES; ++i) {
        std::string path = "/stick/" + std::to_string(i);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(host_chooser_choose(usb_chooser(records[i]), path.c_str()));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(usb_path(records[i]), path);
    }
    std::vector<BView*> views;
    for (PluginRecord* record : records) {
        views.push_back(record->settingsView);
        delete_plugin(record);
    }
    testing::internal::CaptureStdout();
    for (int i = 0; i < INSTANCES; ++i) {
        EXPECT_EQ(hooks[i]->plugin, nullptr);
        EXPECT_TRUE(host_chooser_choose(chooser(views[i], 1), "/late"));
        EXPECT_TRUE(host_chooser_choose(chooser(views[i], 0), "/late"));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(plugin_hook_pairs_kept(), kept_ + INSTANCES);
}

// No table for more hooks: creation fails cleanly once the tables are full,
// and a deleted instance does not make room, since its choosers may still
// call; with tables to be had again, creation works.
TEST_F(DriveHooks, NoRoomForHooksMeansNoInstance) {
    // Creates instances until one is refused; how many were made.
    auto fill = [this] {
        constexpr int BOUND = 64; // far more than one table holds
        for (int made = 0; made < BOUND; ++made) {
            long views = host_live_view_count();
            size_t kept = plugin_hook_pairs_kept();
            if (create() == nullptr) {
                EXPECT_EQ(host_live_view_count(), views) << "a refused instance left views";
                EXPECT_EQ(plugin_hook_pairs_kept(), kept);
                return made;
            }
        }
        ADD_FAILURE() << "no creation was refused";
        return BOUND;
    };
    hook_tables_refused(true);
    if (fill() == 0) {
        // The last table was full already: one more, then fill that one.
        hook_tables_refused(false);
        ASSERT_NE(create(), nullptr);
        hook_tables_refused(true);
        fill();
    }
    ASSERT_FALSE(records_.empty());

    PluginRecord* first = records_.front();
    BView* first_view = first->settingsView;
    delete_plugin(first);
    EXPECT_EQ(create(), nullptr) << "a deleted instance's hooks were handed out again";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(host_chooser_choose(chooser(first_view, 1), "/late"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    hook_tables_refused(false);
    PluginRecord* record = create();
    ASSERT_NE(record, nullptr);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(host_chooser_choose(usb_chooser(record), "/fresh"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Setting USB path to /fresh\n");
    EXPECT_STREQ(usb_path(record), "/fresh");
}

} // namespace
