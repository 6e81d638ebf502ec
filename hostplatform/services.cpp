// The emulator's services to its plugins: memory pools and the directory
// chooser.
#include "hostplatform/host_control.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// Any negative limit is folded into this value, so AllocPooled needs two tests: 0 refuses, above 0
// counts down.
constexpr long NO_POOL_LIMIT = -1;

struct pool_block {
    // `size` keeps what the caller asked for: a zero-byte request is recorded as 0 although malloc
    // was given 1.
    void* memory;
    size_t size;
};

// Plugins may allocate from a pool on any thread, so a pool has its own lock.
struct host_pool {
    std::mutex lock;
    std::vector<pool_block> blocks;
    long left = NO_POOL_LIMIT;
};

} // namespace

void* host_pool_create(void) {
    // Null when memory runs out; the other pool calls here accept a null pool.
    return new (std::nothrow) host_pool();
}

// Frees the blocks with the pool, so pointers from AllocPooled die here. The lock is not taken,
// and is destroyed too: no other thread may still be using the pool.
void host_pool_delete(void* pool) {
    auto* owned = static_cast<host_pool*>(pool);
    if (owned == nullptr) {
        return;
    }
    for (const pool_block& block : owned->blocks) {
        std::free(block.memory);
    }
    delete owned;
}

size_t host_pool_block_count(void* pool) {
    auto* owned = static_cast<host_pool*>(pool);
    if (owned == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(owned->lock);
    return owned->blocks.size();
}

// A linear search that matches the start address of a block, not one inside it. 0 means an unknown
// block, but also a block requested with zero bytes.
size_t host_pool_block_size(void* pool, const void* block) {
    auto* owned = static_cast<host_pool*>(pool);
    if (owned == nullptr || block == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(owned->lock);
    for (const pool_block& held : owned->blocks) {
        if (held.memory == block) {
            return held.size;
        }
    }
    return 0;
}

void host_pool_fail_after(void* pool, long count) {
    auto* owned = static_cast<host_pool*>(pool);
    if (owned == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(owned->lock);
    // With a count of 2, two more allocations succeed and later ones get null until a new count is
    // set; 0 refuses from the next one on.
    owned->left = count < 0 ? NO_POOL_LIMIT : count;
}

void* AllocPooled(void* pool, uint32 size) {
    auto* owned = static_cast<host_pool*>(pool);
    if (owned == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(owned->lock);
    if (owned->left == 0) {
        return nullptr;
    }
    // malloc aligns for every fundamental type; a zero-byte request still
    // gets a distinct block.
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr) {
        return nullptr;
    }
    // Growing the list can throw. The block would then have no owner, so it is freed and the
    // caller sees an ordinary null.
    try {
        owned->blocks.push_back({memory, size});
    } catch (...) {
        std::free(memory);
        return nullptr;
    }
    // Counted only once the block is recorded, so a failed malloc or push_back does not use up the
    // limit.
    if (owned->left > 0) {
        --owned->left;
    }
    return memory;
}

// --- the directory chooser ---------------------------------------------------------

namespace {
std::string copy_text(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}
} // namespace

// Both paths start as the same text; Choose later replaces path_ alone, so InitialPath keeps the
// starting value.
PopASL::PopASL(unsigned long id, const char* label, const char* path, const char* title,
               const char* filter, const char* toolTip, file_panel_mode mode, bool enabled,
               int nodeFlavors)
    : BView(label, B_WILL_DRAW | B_NAVIGABLE_JUMP), id_(id), label_(copy_text(label)),
      initial_path_(copy_text(path)), path_(copy_text(path)), title_(copy_text(title)),
      filter_(copy_text(filter)), tool_tip_(copy_text(toolTip)), mode_(mode), enabled_(enabled),
      node_flavors_(nodeFlavors), callback_(nullptr), callback_data_(nullptr) {}

PopASL::~PopASL() = default;

void PopASL::SetCallback(PopASLCallback callback, void* userData) {
    callback_ = callback;
    callback_data_ = userData;
}

unsigned long PopASL::Id() const {
    return id_;
}
const char* PopASL::Label() const {
    return label_.c_str();
}
const char* PopASL::InitialPath() const {
    return initial_path_.c_str();
}
const char* PopASL::Path() const {
    return path_.c_str();
}
const char* PopASL::Title() const {
    return title_.c_str();
}
const char* PopASL::Filter() const {
    return filter_.c_str();
}
const char* PopASL::ToolTip() const {
    return tool_tip_.c_str();
}
file_panel_mode PopASL::Mode() const {
    return mode_;
}
bool PopASL::IsEnabled() const {
    return enabled_;
}
int PopASL::NodeFlavors() const {
    return node_flavors_;
}
PopASLCallback PopASL::Callback() const {
    return callback_;
}
void* PopASL::CallbackData() const {
    return callback_data_;
}

bool PopASL::Choose(const char* path) {
    // Without a callback the choice is dropped and path_ stays as it was.
    if (callback_ == nullptr) {
        return false;
    }
    // Stored before the callback runs, so a callback that asks for Path() sees the new choice. A
    // null path becomes "".
    path_ = copy_text(path);
    // The callee gets its own copy of the text, which dies after the call, as a
    // panel's chosen path does.
    std::string chosen = path_;
    callback_(callback_data_, chosen.c_str());
    return true;
}
