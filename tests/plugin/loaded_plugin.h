// The test host's side of the plugin boundary: the built plugin file loaded
// through the host's loader (never linked), and a
// fixture that creates instances the way the emulator does and disposes of
// them (and of the settings views it was handed) afterwards.
#pragma once

#include "controller/codes/ch376_codes.h"
#include "hostplatform/host_control.h"
#include "plugin/plugin_loader.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

// Every entry point and exported global, resolved from one loaded file by
// the host's loader.
using LoadedPlugin = plugin_entry_points;

inline bool load_plugin(const char* path, LoadedPlugin* plugin, std::string* error) {
    return plugin_load(path, plugin, error);
}

// The plugin under test, loaded once per process.
inline const LoadedPlugin& the_plugin() {
    static LoadedPlugin plugin;
    static std::string error;
    static bool loaded = load_plugin(VANTREL_PLUGIN_PATH, &plugin, &error);
    EXPECT_TRUE(loaded) << error;
    return plugin;
}

// Standard output of this process (the file descriptor, so that printf in the
// plugin is caught too) sent to a temporary file between start and finish.
class StdoutCapture {
  public:
    StdoutCapture() {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = dup(STDOUT_FILENO);
        if (file_ != nullptr && saved_ >= 0) {
            dup2(fileno(file_), STDOUT_FILENO);
        }
    }
    ~StdoutCapture() { finish(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string finish() {
        if (saved_ < 0 || file_ == nullptr) {
            return text_;
        }
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
        std::rewind(file_);
        char chunk[256];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0) {
            text_.append(chunk, got);
        }
        std::fclose(file_);
        file_ = nullptr;
        return text_;
    }

  private:
    FILE* file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};

// Standard output replaced, between start and finish, by a stream that keeps
// what is written and looks at a mutex at every write: held or free. The
// plugin prints the line of a USB choice while its callback holds the host
// mutex, so the test host sees there whether the callback took it.
class MutexWitness {
  public:
    explicit MutexWitness(pthread_mutex_t* mutex) : mutex_(mutex) {
        std::fflush(stdout);
        cookie_io_functions_t io{};
        io.write = &MutexWitness::write;
        stream_ = fopencookie(this, "w", io);
        if (stream_ != nullptr) {
            saved_ = stdout;
            stdout = stream_;
        }
    }
    ~MutexWitness() { finish(); }
    MutexWitness(const MutexWitness&) = delete;
    MutexWitness& operator=(const MutexWitness&) = delete;

    // What was written; standard output is the process's own again.
    std::string finish() {
        if (stream_ != nullptr) {
            std::fflush(stream_);
            stdout = saved_;
            std::fclose(stream_);
            stream_ = nullptr;
        }
        return text_;
    }
    int writes_with_the_mutex_held() const { return held_; }
    int writes_with_the_mutex_free() const { return free_; }

  private:
    static ssize_t write(void* cookie, const char* bytes, size_t size) {
        auto* self = static_cast<MutexWitness*>(cookie);
        if (pthread_mutex_trylock(self->mutex_) == 0) {
            pthread_mutex_unlock(self->mutex_);
            ++self->free_;
        } else {
            ++self->held_;
        }
        self->text_.append(bytes, size);
        return static_cast<ssize_t>(size);
    }

    pthread_mutex_t* mutex_;
    FILE* stream_ = nullptr;
    FILE* saved_ = nullptr;
    std::string text_;
    int held_ = 0;
    int free_ = 0;
};

// Creates instances as the emulator does, with its own host mutex, and
// disposes of each one afterwards: DeletePlugin, then the settings view,
// which stays the host's.
class LoadedPluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(plugin().library, nullptr);
        pthread_mutex_init(&mutex_, nullptr);
        views_before_ = host_live_view_count();
    }
    void TearDown() override {
        for (PluginRecord* record : records_) {
            BView* view = record->settingsView;
            plugin().DeletePlugin(record);
            delete view;
        }
        records_.clear();
        pthread_mutex_destroy(&mutex_);
        EXPECT_EQ(host_live_view_count(), views_before_);
    }

    static const LoadedPlugin& plugin() { return the_plugin(); }

    PluginRecord* create(std::initializer_list<const char*> tool_types) {
        std::vector<const char*> array(tool_types);
        array.push_back(nullptr);
        return create_raw(array.data());
    }
    PluginRecord* create_raw(const char* const* tool_types) {
        PluginRecord* record = plugin().CreatePlugin(tool_types, &mutex_);
        EXPECT_NE(record, nullptr);
        if (record != nullptr) {
            records_.push_back(record);
        }
        return record;
    }

    // GetPrefsPlugin's strings, up to the terminating null, copied out of a
    // pool that is then disposed of.
    std::vector<std::string> prefs(PluginRecord* record) {
        void* pool = host_pool_create();
        std::vector<std::string> saved;
        char** array = plugin().GetPrefsPlugin(record, pool);
        EXPECT_NE(array, nullptr);
        for (char** entry = array; entry != nullptr && *entry != nullptr; ++entry) {
            saved.emplace_back(*entry);
        }
        host_pool_delete(pool);
        return saved;
    }

    void command(PluginRecord* record, uint32_t value) {
        plugin().WriteIO(record, CH376_COMMAND_PORT, value);
    }
    void data(PluginRecord* record, uint32_t value) {
        plugin().WriteIO(record, CH376_DATA_PORT, value);
    }
    uint8_t read(PluginRecord* record, uint32_t port = CH376_DATA_PORT) {
        uint8_t value = 0;
        plugin().ReadIO(record, port, &value);
        return value;
    }

    pthread_mutex_t mutex_;
    std::vector<PluginRecord*> records_;
    long views_before_ = 0;
};
