// Inspection and control of the views a plugin built, for the host.
#include "hostplatform/host_control.h"

namespace {

// The four cast helpers give null both for a null view and for a view of another class, so callers
// check one result and need no separate null test.
const BBox* as_box(const BView* view) {
    return dynamic_cast<const BBox*>(view);
}
const BStringView* as_string(const BView* view) {
    return dynamic_cast<const BStringView*>(view);
}
const BGridView* as_grid(const BView* view) {
    return dynamic_cast<const BGridView*>(view);
}
const PopASL* as_chooser(const BView* view) {
    return dynamic_cast<const PopASL*>(view);
}

// The default case covers HOST_VIEW_PLAIN and any value without a case of its own, so a new kind
// prints as "BView" until it gets one.
const char* kind_name(int kind) {
    switch (kind) {
    case HOST_VIEW_BOX:
        return "BBox";
    case HOST_VIEW_GRID:
        return "BGridView";
    case HOST_VIEW_STRING:
        return "BStringView";
    case HOST_VIEW_CHOOSER:
        return "PopASL";
    default:
        return "BView";
    }
}

// Depth-first search for the `*index`-th view of `kind`; counts `*index` down.
BView* find_view(BView* view, int kind, int* index) {
    if (view == nullptr) {
        return nullptr;
    }
    // The kind test comes first, so only views of the wanted kind use up the count. With `*index`
    // 1, the first match compares 1 and leaves 0, and the second compares 0 and is returned.
    if (host_view_kind(view) == kind && (*index)-- == 0) {
        return view;
    }
    // The recursion shares one counter through the pointer, so matches in one child's subtree
    // count towards the next child's. A copy per call would restart the count in each branch.
    for (int32 i = 0; i < view->CountChildren(); ++i) {
        BView* found = find_view(view->ChildAt(i), kind, index);
        if (found != nullptr) {
            return found;
        }
    }
    return nullptr;
}

void print_view(const BView* view, FILE* out, int depth) {
    // The `%*s` pads an empty string to twice the depth: nothing for the root, four spaces at
    // depth 2.
    std::fprintf(out, "%*s%s \"%s\" flags=0x%08x", depth * 2, "", kind_name(host_view_kind(view)),
                 view->Name(), static_cast<unsigned>(view->Flags()));
    const BView* parent = view->Parent();
    // A view does not know its cell; the layout of its parent grid does. A child that has no cell
    // in that layout simply gets no cell text.
    if (const BGridView* grid = parent != nullptr ? as_grid(parent) : nullptr) {
        BGridLayout* layout = grid->GridLayout();
        host_grid_cell cell{};
        for (int32 i = 0; layout->CellAt(i, &cell); ++i) {
            if (cell.view == view) {
                std::fprintf(out, " cell=(%d,%d %dx%d)", static_cast<int>(cell.column),
                             static_cast<int>(cell.row), static_cast<int>(cell.column_count),
                             static_cast<int>(cell.row_count));
            }
        }
    }
    if (const BBox* box = as_box(view)) {
        // A missing label prints as (none) without quotes and an empty one as "", so the two stay
        // distinct and `%s` never receives null.
        const char* label = box->Label();
        std::fprintf(out, " border=%d label=%s%s%s", static_cast<int>(box->Border()),
                     label != nullptr ? "\"" : "", label != nullptr ? label : "(none)",
                     label != nullptr ? "\"" : "");
    }
    if (const BStringView* text = as_string(view)) {
        std::fprintf(out, " text=\"%s\"", text->Text());
    }
    if (const BGridView* grid = as_grid(view)) {
        float left = 0, top = 0, right = 0, bottom = 0;
        BGridLayout* layout = grid->GridLayout();
        layout->GetInsets(&left, &top, &right, &bottom);
        std::fprintf(out, " spacing=(%g,%g) insets=(%g,%g,%g,%g)",
                     static_cast<double>(layout->HorizontalSpacing()),
                     static_cast<double>(layout->VerticalSpacing()), static_cast<double>(left),
                     static_cast<double>(top), static_cast<double>(right),
                     static_cast<double>(bottom));
    }
    if (const PopASL* chooser = as_chooser(view)) {
        // The path printed here is the one shown now, not the constructor's. Message and callback
        // are reported only as present or absent.
        std::fprintf(out,
                     " id=%lu label=\"%s\" path=\"%s\" title=\"%s\" filter=\"%s\" tooltip=\"%s\""
                     " mode=%d enabled=%d nodes=%d message=%s callback=%s",
                     chooser->Id(), chooser->Label(), chooser->Path(), chooser->Title(),
                     chooser->Filter(), chooser->ToolTip(), static_cast<int>(chooser->Mode()),
                     chooser->IsEnabled() ? 1 : 0, chooser->NodeFlavors(),
                     chooser->Message() != nullptr ? "yes" : "no",
                     chooser->Callback() != nullptr ? "yes" : "no");
    }
    std::fputc('\n', out);
    // Children follow after the newline, so each view's line stands directly above its subtree.
    for (int32 i = 0; i < view->CountChildren(); ++i) {
        print_view(view->ChildAt(i), out, depth + 1);
    }
}

} // namespace

// The dynamic casts also accept derived classes, so a subclass of BBox reports HOST_VIEW_BOX. None
// of the four classes tested derives from another, so the order of the tests does not affect them.
int host_view_kind(const BView* view) {
    if (view == nullptr) {
        return HOST_VIEW_NONE;
    }
    if (as_box(view) != nullptr) {
        return HOST_VIEW_BOX;
    }
    if (as_grid(view) != nullptr) {
        return HOST_VIEW_GRID;
    }
    if (as_string(view) != nullptr) {
        return HOST_VIEW_STRING;
    }
    if (as_chooser(view) != nullptr) {
        return HOST_VIEW_CHOOSER;
    }
    return HOST_VIEW_PLAIN;
}

const char* host_view_name(const BView* view) {
    return view != nullptr ? view->Name() : nullptr;
}
// A null view gives 0, the same as a view without flags; host_view_kind tells them apart.
uint32 host_view_flags(const BView* view) {
    return view != nullptr ? view->Flags() : 0;
}

int host_view_child_count(const BView* view) {
    return view != nullptr ? static_cast<int>(view->CountChildren()) : 0;
}

BView* host_view_child(const BView* view, int index) {
    return view != nullptr ? view->ChildAt(index) : nullptr;
}

BView* host_view_parent(const BView* view) {
    return view != nullptr ? view->Parent() : nullptr;
}

BView* host_find_view(BView* root, int kind, int index) {
    // The countdown matches only on reaching 0, which a negative index would already have passed.
    // `index` is a by-value copy, so the caller's variable stays unchanged.
    if (index < 0) {
        return nullptr;
    }
    return find_view(root, kind, &index);
}

void host_print_view(const BView* root, FILE* out) {
    if (out == nullptr) {
        return;
    }
    // A null root still writes a line, so the output shows that there was no tree to print.
    if (root == nullptr) {
        std::fputs("(no view)\n", out);
        return;
    }
    print_view(root, out, 0);
}

// Null means either that the view is not a box or that the box has no label; host_view_kind
// settles which.
const char* host_box_label(const BView* box) {
    const BBox* frame = as_box(box);
    return frame != nullptr ? frame->Label() : nullptr;
}

int host_box_border(const BView* box) {
    const BBox* frame = as_box(box);
    return frame != nullptr ? static_cast<int>(frame->Border()) : -1;
}

const char* host_string_view_text(const BView* view) {
    const BStringView* text = as_string(view);
    return text != nullptr ? text->Text() : nullptr;
}

// Either output may be null when the caller wants only one value. On false neither is written.
bool host_grid_spacing(const BView* grid, float* horizontal, float* vertical) {
    const BGridView* view = as_grid(grid);
    if (view == nullptr) {
        return false;
    }
    if (horizontal != nullptr) {
        *horizontal = view->GridLayout()->HorizontalSpacing();
    }
    if (vertical != nullptr) {
        *vertical = view->GridLayout()->VerticalSpacing();
    }
    return true;
}

bool host_grid_insets(const BView* grid, float* left, float* top, float* right, float* bottom) {
    const BGridView* view = as_grid(grid);
    if (view == nullptr) {
        return false;
    }
    view->GridLayout()->GetInsets(left, top, right, bottom);
    return true;
}

// An empty grid and a view that is not a grid both give 0.
int host_grid_cell_count(const BView* grid) {
    const BGridView* view = as_grid(grid);
    return view != nullptr ? static_cast<int>(view->GridLayout()->CountCells()) : 0;
}

bool host_grid_get_cell(const BView* grid, int index, host_grid_cell* cell) {
    const BGridView* view = as_grid(grid);
    // The `&&` keeps `cell` untouched when the view is not a grid.
    return view != nullptr && view->GridLayout()->CellAt(index, cell);
}

BView* host_grid_view_at(const BView* grid, int column, int row) {
    const BGridView* view = as_grid(grid);
    if (view == nullptr) {
        return nullptr;
    }
    host_grid_cell cell{};
    for (int32 i = 0; view->GridLayout()->CellAt(i, &cell); ++i) {
        // Only the starting cell is compared: a view at column 0, row 1 that spans two columns is
        // found at (0,1) but not at (1,1). If two views start in the same cell, the one added
        // first is returned.
        if (cell.column == column && cell.row == row) {
            return cell.view;
        }
    }
    return nullptr;
}

// Fills in the constructor's path, so after a choice it can differ from host_chooser_path. The
// strings are the chooser's own and must not be used after it is deleted. The initializer is
// positional and has to follow the field order of host_chooser_arguments.
bool host_chooser_get_arguments(const BView* chooser, host_chooser_arguments* arguments) {
    const PopASL* control = as_chooser(chooser);
    if (control == nullptr || arguments == nullptr) {
        return false;
    }
    *arguments = {control->Id(),
                  control->Label(),
                  control->InitialPath(),
                  control->Title(),
                  control->Filter(),
                  control->ToolTip(),
                  static_cast<int>(control->Mode()),
                  control->IsEnabled(),
                  control->NodeFlavors()};
    return true;
}

const char* host_chooser_path(const BView* chooser) {
    const PopASL* control = as_chooser(chooser);
    return control != nullptr ? control->Path() : nullptr;
}

const BMessage* host_chooser_message(const BView* chooser) {
    const PopASL* control = as_chooser(chooser);
    return control != nullptr ? control->Message() : nullptr;
}

uint32 host_message_what(const BMessage* message) {
    return message != nullptr ? message->what : 0;
}

// True means a callback is registered, even if its user data is null. Pass a null `user_data` just
// to ask; on false it is not written.
bool host_chooser_callback(const BView* chooser, void** user_data) {
    const PopASL* control = as_chooser(chooser);
    if (control == nullptr || control->Callback() == nullptr) {
        return false;
    }
    if (user_data != nullptr) {
        *user_data = control->CallbackData();
    }
    return true;
}

bool host_chooser_choose(BView* chooser, const char* path) {
    // Choosing changes the control, so this casts the non-const view directly instead of using
    // as_chooser, which yields a const pointer.
    auto* control = dynamic_cast<PopASL*>(chooser);
    return control != nullptr && control->Choose(path);
}
