// The stand-in windowing classes: views that keep the tree a plugin builds,
// with every name, text, flag, border, spacing, inset and grid cell as given,
// so that a host can show it or a test can inspect it (host_control.h).
//
// Nothing is drawn. A view owns its children and deletes them with itself; a
// grid view owns its layout. A view deleted on its own leaves its parent (and
// its grid cell) first, so the tree never holds a dangling child.
//
// Views, messages and a grid's layout items take their memory through class
// allocation functions, which the host may make fail on purpose
// (host_fail_allocations_after): the plugin allocates views and messages with
// the nothrow form and must cope with null, and with a grid that cannot take
// a view.
//
// Where the plugin calls them, the declarations are Haiku's: the same names,
// argument types (int32, uint32 and the enums, per architecture), results and
// virtual functions, so that code built against them builds against Haiku's
// kits and means the same.
#pragma once

#include "hostplatform/platform_types.h"

#include <cstddef>
#include <new>
#include <string>
#include <vector>

// Allocation functions shared by views and messages.
struct HOSTPLATFORM_API host_platform_allocated {
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;
};

// A message an invoker sends; the stand-in keeps only its code.
class HOSTPLATFORM_API BMessage : public host_platform_allocated {
  public:
    BMessage();
    explicit BMessage(uint32 what);
    ~BMessage();
    BMessage(const BMessage&) = delete;
    BMessage& operator=(const BMessage&) = delete;

    uint32 what;
};

// Something that sends a message when the user acts on it.
class HOSTPLATFORM_API BInvoker {
  public:
    BInvoker();
    virtual ~BInvoker();
    BInvoker(const BInvoker&) = delete;
    BInvoker& operator=(const BInvoker&) = delete;

    // Keeps and owns the message; a message set earlier is deleted. B_OK.
    virtual status_t SetMessage(BMessage* message);
    BMessage* Message() const;

  private:
    BMessage* message_;
};

class BGridView;

class HOSTPLATFORM_API BView : public host_platform_allocated {
  public:
    BView(const char* name, uint32 flags);
    virtual ~BView();
    BView(const BView&) = delete;
    BView& operator=(const BView&) = delete;

    // Appends the child (or inserts it before `before`, one of this view's
    // children). A null child, this view itself, one of its ancestors, or a
    // view that already has a parent is not added.
    void AddChild(BView* child, BView* before = nullptr);

    const char* Name() const;
    uint32 Flags() const;
    int32 CountChildren() const;
    BView* ChildAt(int32 index) const;
    BView* Parent() const;

  protected:
    // Called on the parent while a child leaves it (the child is being
    // deleted on its own).
    virtual void ChildLeaving(BView* child);

  private:
    bool IsSelfOrAncestor(const BView* view) const;

    std::string name_;
    uint32 flags_;
    BView* parent_;
    std::vector<BView*> children_;
};

// A titled frame around one child.
class HOSTPLATFORM_API BBox : public BView {
  public:
    BBox(const char* name, uint32 flags, border_style border, BView* child);
    ~BBox() override;

    // A copy of the label; null removes it.
    void SetLabel(const char* label);
    // The label, or null when the box has none.
    const char* Label() const;
    border_style Border() const;

  private:
    border_style border_;
    bool has_label_;
    std::string label_;
};

// A line of text.
class HOSTPLATFORM_API BStringView : public BView {
  public:
    BStringView(const char* name, const char* text, uint32 flags);
    ~BStringView() override;

    const char* Text() const;

  private:
    std::string text_;
};

// Layout with insets on four sides.
class HOSTPLATFORM_API BTwoDimensionalLayout {
  public:
    BTwoDimensionalLayout(const BTwoDimensionalLayout&) = delete;
    BTwoDimensionalLayout& operator=(const BTwoDimensionalLayout&) = delete;

    // The same inset on all four sides.
    void SetInsets(float insets);
    void SetInsets(float left, float top, float right, float bottom);
    void GetInsets(float* left, float* top, float* right, float* bottom) const;

  protected:
    BTwoDimensionalLayout();
    virtual ~BTwoDimensionalLayout();

  private:
    float left_;
    float top_;
    float right_;
    float bottom_;
};

// One cell of a grid layout.
struct host_grid_cell {
    BView* view;
    int32 column;
    int32 row;
    int32 column_count;
    int32 row_count;
};

class BGridLayout;

// A view's place in a layout: what AddView answers. The layout owns it and
// deletes it when the view leaves or the layout goes.
class HOSTPLATFORM_API BLayoutItem : public host_platform_allocated {
  public:
    BLayoutItem(const BLayoutItem&) = delete;
    BLayoutItem& operator=(const BLayoutItem&) = delete;

    BView* View();

  private:
    friend class BGridLayout;
    explicit BLayoutItem(const host_grid_cell& cell);
    ~BLayoutItem();

    host_grid_cell cell_;
};

// Views in cells of a grid; each view becomes a child of the grid view that
// owns the layout.
class HOSTPLATFORM_API BGridLayout : public BTwoDimensionalLayout {
  public:
    // The view's new item; null, with the view left as it was (not adopted),
    // for a null view, a view that already has a parent, a negative column or
    // row, a count below 1, or when the item cannot be allocated.
    virtual BLayoutItem* AddView(BView* child, int32 column, int32 row, int32 columnCount = 1,
                                 int32 rowCount = 1);

    float HorizontalSpacing() const;
    float VerticalSpacing() const;
    int32 CountCells() const;
    // The cell at `index` in the order the views were added; false past the end.
    bool CellAt(int32 index, host_grid_cell* cell) const;

  private:
    friend class BGridView;
    BGridLayout(BGridView* owner, float horizontalSpacing, float verticalSpacing);
    ~BGridLayout() override;
    void Forget(BView* view);

    BGridView* owner_;
    float horizontal_spacing_;
    float vertical_spacing_;
    std::vector<BLayoutItem*> items_;
};

// A view laid out by a grid layout.
class HOSTPLATFORM_API BGridView : public BView {
  public:
    BGridView(float horizontalSpacing, float verticalSpacing);
    ~BGridView() override;

    BGridLayout* GridLayout() const;

  protected:
    void ChildLeaving(BView* child) override;

  private:
    BGridLayout* layout_;
};
