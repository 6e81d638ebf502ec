// The stand-in views: a tree that keeps what it is given. Nothing is drawn or
// laid out; spacing and insets are kept as the values the caller passed.
#include "hostplatform/host_control.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace {

// Negative means unlimited; allocation_allowed leaves such a value untouched.
constexpr long NO_ALLOCATION_LIMIT = -1;

std::atomic<long> live_views{0};
std::atomic<long> allocations_left{NO_ALLOCATION_LIMIT};

// True when the host's allocation limit allows one more block (and counts it).
bool allocation_allowed() {
    // A failed exchange reloads `left`, so the loop tests the current value again. If two threads
    // compete for the last allowed block, one takes 1 to 0 and the other then reads 0 and is
    // refused.
    long left = allocations_left.load();
    while (left >= 0) {
        if (left == 0) {
            return false;
        }
        if (allocations_left.compare_exchange_weak(left, left - 1)) {
            return true;
        }
    }
    return true;
}

std::string copy_text(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

} // namespace

// A count of 1 allows one more block through the operators below and refuses the next; a negative
// count lifts the limit.
void host_fail_allocations_after(long count) {
    allocations_left.store(count < 0 ? NO_ALLOCATION_LIMIT : count);
}

long host_live_view_count(void) {
    return live_views.load();
}

// --- allocation ------------------------------------------------------------------

void* host_platform_allocated::operator new(std::size_t size) {
    // Once the limit is spent malloc is not tried, and the refusal looks like real exhaustion. The
    // count drops before malloc runs, so a malloc that fails has still used one.
    void* block = allocation_allowed() ? std::malloc(size) : nullptr;
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

// Returning null here makes a `new (std::nothrow)` expression yield null without running the
// constructor.
void* host_platform_allocated::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocation_allowed() ? std::malloc(size) : nullptr;
}

void host_platform_allocated::operator delete(void* block) noexcept {
    std::free(block);
}

// Called by the language when a constructor throws inside a `new (std::nothrow)` expression, to
// give the block back.
void host_platform_allocated::operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

// --- messages and invokers ---------------------------------------------------------

BMessage::BMessage() : what(0) {}
BMessage::BMessage(uint32 code) : what(code) {}
BMessage::~BMessage() = default;

BInvoker::BInvoker() : message_(nullptr) {}
// The invoker owns its message, so one passed to SetMessage must come from `new` and must not be
// deleted by the caller.
BInvoker::~BInvoker() {
    delete message_;
}

status_t BInvoker::SetMessage(BMessage* message) {
    // Setting the current message again must do nothing: deleting it first would leave message_
    // pointing at freed memory. Null drops the message held.
    if (message != message_) {
        delete message_;
        message_ = message;
    }
    return B_OK;
}

BMessage* BInvoker::Message() const {
    return message_;
}

// --- views -------------------------------------------------------------------------

BView::BView(const char* name, uint32 flags)
    : name_(copy_text(name)), flags_(flags), parent_(nullptr) {
    // Counted in the body, after the name is copied: if that copy throws, the destructor does not
    // run and the count stays balanced.
    ++live_views;
}

BView::~BView() {
    // Deleted on its own while still in a tree: leave the parent first.
    if (parent_ != nullptr) {
        // The parent is told while this view is still in its list, so a grid can drop the matching
        // cell before the entry is erased.
        parent_->ChildLeaving(this);
        auto& siblings = parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        parent_ = nullptr;
    }
    // The list is moved to a local and each child's parent_ cleared before its delete. The child's
    // destructor then skips the leaving step above and cannot alter the vector being walked.
    std::vector<BView*> children;
    children.swap(children_);
    for (BView* child : children) {
        child->parent_ = nullptr;
        delete child;
    }
    --live_views;
}

bool BView::IsSelfOrAncestor(const BView* view) const {
    for (const BView* node = this; node != nullptr; node = node->parent_) {
        if (node == view) {
            return true;
        }
    }
    return false;
}

// Refuses silently, so callers that need to know must check Parent() afterwards. The ancestor test
// prevents a cycle: if A is a root holding B, B->AddChild(A) passes the parent test but would make
// both the upward walk and the deletion endless.
void BView::AddChild(BView* child, BView* before) {
    if (child == nullptr || child->parent_ != nullptr || IsSelfOrAncestor(child)) {
        return;
    }
    // A `before` that is not a child here makes find return end(), so the view is appended, as
    // with null.
    auto position = std::find(children_.begin(), children_.end(), before);
    children_.insert(before != nullptr ? position : children_.end(), child);
    // Set only after the insert: if that throws, the child still has no parent and stays the
    // caller's.
    child->parent_ = this;
}

void BView::ChildLeaving(BView*) {}

const char* BView::Name() const {
    return name_.c_str();
}
uint32 BView::Flags() const {
    return flags_;
}
int32 BView::CountChildren() const {
    return static_cast<int32>(children_.size());
}

// Null for an index out of range. The view stays owned by the tree.
BView* BView::ChildAt(int32 index) const {
    if (index < 0 || static_cast<size_t>(index) >= children_.size()) {
        return nullptr;
    }
    return children_[static_cast<size_t>(index)];
}

BView* BView::Parent() const {
    return parent_;
}

// --- boxes and string views ----------------------------------------------------------

BBox::BBox(const char* name, uint32 flags, border_style border, BView* child)
    : BView(name, flags), border_(border), has_label_(false) {
    // A null child gives an empty box; an adopted one is deleted with the box.
    AddChild(child);
}

BBox::~BBox() = default;

void BBox::SetLabel(const char* label) {
    // Keeps "no label" apart from an empty one: after SetLabel(nullptr) Label() is null, after
    // SetLabel("") it is "".
    has_label_ = label != nullptr;
    label_ = copy_text(label);
}

const char* BBox::Label() const {
    return has_label_ ? label_.c_str() : nullptr;
}
border_style BBox::Border() const {
    return border_;
}

BStringView::BStringView(const char* name, const char* text, uint32 flags)
    : BView(name, flags), text_(copy_text(text)) {}

BStringView::~BStringView() = default;

const char* BStringView::Text() const {
    return text_.c_str();
}

// --- layouts -------------------------------------------------------------------------

BTwoDimensionalLayout::BTwoDimensionalLayout() : left_(0), top_(0), right_(0), bottom_(0) {}
BTwoDimensionalLayout::~BTwoDimensionalLayout() = default;

void BTwoDimensionalLayout::SetInsets(float insets) {
    SetInsets(insets, insets, insets, insets);
}

void BTwoDimensionalLayout::SetInsets(float left, float top, float right, float bottom) {
    left_ = left;
    top_ = top;
    right_ = right;
    bottom_ = bottom;
}

// A null pointer skips that side, so a caller can ask for just the insets it wants.
void BTwoDimensionalLayout::GetInsets(float* left, float* top, float* right, float* bottom) const {
    if (left != nullptr) {
        *left = left_;
    }
    if (top != nullptr) {
        *top = top_;
    }
    if (right != nullptr) {
        *right = right_;
    }
    if (bottom != nullptr) {
        *bottom = bottom_;
    }
}

BLayoutItem::BLayoutItem(const host_grid_cell& cell) : cell_(cell) {}
BLayoutItem::~BLayoutItem() = default;

BView* BLayoutItem::View() {
    return cell_.view;
}

BGridLayout::BGridLayout(BGridView* owner, float horizontalSpacing, float verticalSpacing)
    : owner_(owner), horizontal_spacing_(horizontalSpacing), vertical_spacing_(verticalSpacing) {}

// Deletes the items but not their views, which belong to the owner's tree.
BGridLayout::~BGridLayout() {
    for (BLayoutItem* item : items_) {
        delete item;
    }
}

BLayoutItem* BGridLayout::AddView(BView* child, int32 column, int32 row, int32 columnCount,
                                  int32 rowCount) {
    // Columns and rows count from 0 and spans from 1. Overlapping cells are not checked for.
    if (child == nullptr || child->Parent() != nullptr || column < 0 || row < 0 ||
        columnCount < 1 || rowCount < 1) {
        return nullptr;
    }
    // The item first: a grid that cannot hold the view leaves it unadopted.
    auto* item = new (std::nothrow) BLayoutItem({child, column, row, columnCount, rowCount});
    if (item == nullptr) {
        return nullptr;
    }
    // If the list cannot grow, the item is freed and the child has not yet been touched, so it
    // remains the caller's.
    try {
        items_.push_back(item);
    } catch (const std::bad_alloc&) {
        delete item;
        return nullptr;
    }
    owner_->AddChild(child);
    // AddChild reports nothing, so the parent shows whether it adopted the view. It refuses the
    // grid view itself or an ancestor of it; the item just pushed is then the last one and is
    // taken back.
    if (child->Parent() != owner_) {
        items_.pop_back();
        delete item;
        return nullptr;
    }
    return item;
}

// Frees the item, so a pointer that AddView returned for this view dies here, and later cells move
// down one index. A child added with AddChild directly has no cell, and nothing happens.
void BGridLayout::Forget(BView* view) {
    auto leaving = std::find_if(items_.begin(), items_.end(), [view](const BLayoutItem* item) {
        return item->cell_.view == view;
    });
    if (leaving != items_.end()) {
        delete *leaving;
        items_.erase(leaving);
    }
}

float BGridLayout::HorizontalSpacing() const {
    return horizontal_spacing_;
}
float BGridLayout::VerticalSpacing() const {
    return vertical_spacing_;
}
int32 BGridLayout::CountCells() const {
    return static_cast<int32>(items_.size());
}

// Copies the cell out; on false `*cell` is left unwritten.
bool BGridLayout::CellAt(int32 index, host_grid_cell* cell) const {
    if (index < 0 || static_cast<size_t>(index) >= items_.size() || cell == nullptr) {
        return false;
    }
    *cell = items_[static_cast<size_t>(index)]->cell_;
    return true;
}

BGridView::BGridView(float horizontalSpacing, float verticalSpacing)
    : BView(nullptr, 0), layout_(new BGridLayout(this, horizontalSpacing, verticalSpacing)) {}

BGridView::~BGridView() {
    // The children go in ~BView; their cells go with the layout now.
    delete layout_;
    layout_ = nullptr;
}

BGridLayout* BGridView::GridLayout() const {
    return layout_;
}

void BGridView::ChildLeaving(BView* child) {
    // The layout is null once the destructor has deleted it, and there is then no cell to drop.
    if (layout_ != nullptr) {
        layout_->Forget(child);
    }
}
