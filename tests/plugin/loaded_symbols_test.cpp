// The plugin file's dynamic linking: exactly the entry points and globals the
// host looks up are exported, the controller and the host file layer are
// inside it, the platform's symbols are left for the host process, and it
// needs no library beyond the C library and the compiler's support.
#include "tests/plugin/loaded_plugin.h"

#include <cstdio>
#include <set>
#include <sstream>

namespace {

// The output of a command, or nullopt-like empty with `ok` false.
std::string run(const std::string& command, bool* ok) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *ok = false;
        return output;
    }
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, got);
    }
    *ok = pclose(pipe) == 0;
    return output;
}

// Symbol names (without version) from `nm -D --format=posix` lines.
std::set<std::string> dynamic_symbols(const char* options, bool* ok) {
    std::string output =
        run(std::string("nm -D ") + options + " --format=posix '" + VANTREL_PLUGIN_PATH + "'", ok);
    std::set<std::string> names;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::string name = line.substr(0, line.find(' '));
        name = name.substr(0, name.find('@'));
        if (!name.empty()) {
            names.insert(name);
        }
    }
    return names;
}

TEST(LoadedPluginFile, ExportsExactlyTheHostsNames) {
    bool ok = false;
    std::set<std::string> exported = dynamic_symbols("--defined-only", &ok);
    ASSERT_TRUE(ok) << "nm could not read the plugin file";
    // AddressSanitizer adds an indicator of its own beside each exported
    // global (for its one-definition check); an ordinary build has none.
    if (VANTREL_SANITIZED) {
        std::erase_if(exported,
                      [](const std::string& name) { return name.rfind("__odr_asan.", 0) == 0; });
    }
    // The names zentrixmod.h lists, which it declares and the loader looks up.
#define EXPORTED_NAME(name) #name,
    const std::set<std::string> expected = {ZENTRIXMOD_ENTRY_POINTS(EXPORTED_NAME)
                                                ZENTRIXMOD_IDLE_ENTRY_POINTS(EXPORTED_NAME)
                                                    ZENTRIXMOD_GLOBALS(EXPORTED_NAME)};
#undef EXPORTED_NAME
    EXPECT_EQ(expected.size(), 19u) << "the host's sixteen entry points and three globals";
    EXPECT_EQ(exported, expected);
}

TEST(LoadedPluginFile, LeavesOnlyThePlatformToTheHost) {
    bool ok = false;
    std::set<std::string> undefined = dynamic_symbols("--undefined-only", &ok);
    ASSERT_TRUE(ok) << "nm could not read the plugin file";
    for (const char* platform : {"AllocPooled", "_ZN13BLocaleRoster7DefaultEv"}) {
        EXPECT_EQ(undefined.count(platform), 1u) << platform;
    }
    for (const std::string& name : undefined) {
        EXPECT_NE(name.rfind("ch376_", 0), 0u) << name;
        EXPECT_NE(name.rfind("system_", 0), 0u) << name;
        EXPECT_NE(name.rfind("host_", 0), 0u) << name;
    }
}

TEST(LoadedPluginFile, NeedsOnlyTheCLibraryAndCompilerSupport) {
    bool ok = false;
    std::string output = run(std::string("readelf -d '") + VANTREL_PLUGIN_PATH + "'", &ok);
    ASSERT_TRUE(ok) << "readelf could not read the plugin file";
    std::set<std::string> allowed = {"libc.so.6", "libstdc++.so.6", "libgcc_s.so.1", "libm.so.6"};
    // A sanitized build also needs the sanitizers' runtimes.
    auto is_sanitizer_runtime = [](const std::string& library) {
        return VANTREL_SANITIZED &&
               (library.rfind("libasan.so.", 0) == 0 || library.rfind("libubsan.so.", 0) == 0);
    };
    std::istringstream lines(output);
    std::string line;
    int needed = 0;
    while (std::getline(lines, line)) {
        if (line.find("(NEEDED)") == std::string::npos) {
            continue;
        }
        size_t open = line.find('[');
        size_t close = line.find(']', open);
        ASSERT_NE(open, std::string::npos) << line;
        std::string library = line.substr(open + 1, close - open - 1);
        EXPECT_TRUE(allowed.count(library) == 1 || is_sanitizer_runtime(library)) << library;
        ++needed;
    }
    EXPECT_GT(needed, 0);
    EXPECT_EQ(output.find("libhostplatform"), std::string::npos);
}

} // namespace
