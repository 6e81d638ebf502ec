// The saved tool types a host hands to CreatePlugin, and the two drive paths
// they give: seen in GetPrefsPlugin and in the settings view's choosers, and
// read back unchanged at the next creation.
#include "tests/plugin/loaded_plugin.h"

#include <optional>

namespace {

// One row of the table: what the host passes in and the two paths that must come out. The pointers
// refer to string literals, so copying a row is cheap and leaves nothing to free.
struct ToolTypeCase {
    const char* title;
    // An engaged but empty vector is a different case from nullopt: it becomes an array holding
    // only the terminator.
    std::optional<std::vector<const char*>> entries; // nullopt: a null array
    const char* sdcard;
    const char* usb;
};

// A key may be shortened and its case is ignored, so "SD" and "SdCard" both set the first path,
// while one letter too many matches nothing. An empty key fits both names, yet sets only the SD
// path. Rows without a usable entry expect the defaults "Share/" and "/USB/".
const ToolTypeCase TOOL_TYPE_CASES[] = {
    {"NullArray", std::nullopt, "Share/", "/USB/"},
    {"EmptyArray", std::vector<const char*>{}, "Share/", "/USB/"},
    {"SdOnly", std::vector<const char*>{"SDCARDDRIVEPATH=/media/card"}, "/media/card", "/USB/"},
    {"UsbOnly", std::vector<const char*>{"USBDRIVEPATH=/media/stick"}, "Share/", "/media/stick"},
    {"LastOfTwoUsbEntriesWins",
     std::vector<const char*>{"usbdrivepath=/lower", "USBDRIVEPATH=/upper"}, "Share/", "/upper"},
    {"DisabledEntry", std::vector<const char*>{"(SDCARDDRIVEPATH=/disabled"}, "Share/", "/USB/"},
    {"PrefixKeys", std::vector<const char*>{"SD=/short-card", "U=/short-stick"}, "/short-card",
     "/short-stick"},
    {"MixedCasePrefix", std::vector<const char*>{"SdCard=/mixed"}, "/mixed", "/USB/"},
    {"EmptyKeySetsTheSdPath", std::vector<const char*>{"=/no-key"}, "/no-key", "/USB/"},
    {"KeyAndOneLetterMore", std::vector<const char*>{"SDCARDDRIVEPATHX=/longer"}, "Share/",
     "/USB/"},
    {"KeyWithoutSeparator", std::vector<const char*>{"SDCARDDRIVEPATH"}, "Share/", "/USB/"},
    {"KeyWithEmptyValue", std::vector<const char*>{"SDCARDDRIVEPATH="}, "", "/USB/"},
    {"SecondSeparatorInTheValue", std::vector<const char*>{"USBDRIVEPATH=/a=b"}, "Share/", "/a=b"},
    {"LeadingBlank", std::vector<const char*>{" SDCARDDRIVEPATH=/blank"}, "Share/", "/USB/"},
    {"EmptyEntryAndUnknownKey", std::vector<const char*>{"", "PRINTER=/dev/lp"}, "Share/", "/USB/"},
    {"ValueKeptAsWritten", std::vector<const char*>{"USBDRIVEPATH= \"quoted dir\" "}, "Share/",
     " \"quoted dir\" "},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ToolTypeCase; otherwise failures print the row's raw bytes.
void PrintTo(const ToolTypeCase& c, std::ostream* out) {
    *out << c.title;
}

class LoadedToolTypeTest : public LoadedPluginTest,
                           public ::testing::WithParamInterface<ToolTypeCase> {};

TEST_P(LoadedToolTypeTest, GiveTheDrivePaths) {
    const ToolTypeCase& c = GetParam();
    std::vector<const char*> array;
    // The row is const, so the terminating null goes onto a copy.
    if (c.entries) {
        array = *c.entries;
        array.push_back(nullptr);
    }
    PluginRecord* record = create_raw(c.entries ? array.data() : nullptr);
    ASSERT_NE(record, nullptr);
    // The comparison covers order and count too: SdOnly expects exactly
    // "SDCARDDRIVEPATH=/media/card", then "USBDRIVEPATH=/USB/".
    std::vector<std::string> expected = {std::string("SDCARDDRIVEPATH=") + c.sdcard,
                                         std::string("USBDRIVEPATH=") + c.usb};
    std::vector<std::string> saved = prefs(record);
    EXPECT_EQ(saved, expected);

    // The choosers were made with the paths as the controller held them.
    host_chooser_arguments sd{}, usb{};
    ASSERT_TRUE(host_chooser_get_arguments(
        host_find_view(record->settingsView, HOST_VIEW_CHOOSER, 0), &sd));
    ASSERT_TRUE(host_chooser_get_arguments(
        host_find_view(record->settingsView, HOST_VIEW_CHOOSER, 1), &usb));
    EXPECT_STREQ(sd.path, c.sdcard);
    EXPECT_STREQ(usb.path, c.usb);

    // What was saved gives the same paths at the next creation.
    std::vector<const char*> reload = {saved[0].c_str(), saved[1].c_str(), nullptr};
    // The array borrows its strings from `saved`, which must outlive this call.
    PluginRecord* again = create_raw(reload.data());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(prefs(again), expected);
}

// Titles become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LoadedToolTypeTest, ::testing::ValuesIn(TOOL_TYPE_CASES),
                         [](const auto& info) { return std::string(info.param.title); });

} // namespace
