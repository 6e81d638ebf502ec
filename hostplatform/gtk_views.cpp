// The stand-in views as GTK 3 widgets (host_gtk.h): one widget per view,
// built once from the tree as it stands, and a directory chooser per PopASL.
#include "hostplatform/host_gtk.h"

#include "hostplatform/host_control.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The look's spacing between cells and inset at a layout's border, for the
// values that mean "the platform's default" (and any other negative value).
constexpr int DEFAULT_SPACING_PIXELS = 8;
constexpr int DEFAULT_INSET_PIXELS = 12;
// Between the parts of a chooser: path, button.
constexpr int CHOOSER_PART_SPACING = 6;
// A chooser's path: room for this many characters at least, and no more
// than this many before it is shortened (the window does not widen past it;
// a wider window gives the path the extra room).
constexpr int PATH_WIDTH_CHARS = 24;
constexpr int PATH_MAX_WIDTH_CHARS = 48;

constexpr char CHOOSER_DATA_KEY[] = "host-chooser";
constexpr char PATH_WIDGET_NAME[] = "path";
constexpr char MARK_WIDGET_NAME[] = "mark";
constexpr char MARK_TEXT[] = "(no such directory)";
constexpr char MARK_TOOL_TIP[] = "There is no directory at this path: the drive cannot be mounted "
                                 "until one is chosen";
constexpr char BUTTON_WIDGET_NAME[] = "choose";
constexpr char BUTTON_TEXT[] = "Choose\u2026";
constexpr char CANCEL_TEXT[] = "_Cancel";
constexpr char SELECT_TEXT[] = "_Select";
constexpr char OPEN_TEXT[] = "_Open";
constexpr char SAVE_TEXT[] = "_Save";
constexpr char REFUSED_TEXT[] = "This directory cannot be used";

constexpr size_t REASON_SIZE = 512;

// One chooser's widgets and its open dialog, kept with the chooser's row
// widget and freed with it.
struct chooser_widgets {
    PopASL* control;
    GtkWidget* path;
    GtkWidget* mark; // shown while the path names no directory
    GtkWidget* button;
    GtkWidget* dialog; // the open directory chooser, or null
    host_gtk_choice_policy policy;
    std::string subject; // what the chooser is for: its row's label, without the colon
};

GtkWidget* build_widget(BView* view, const host_gtk_choice_policy& policy);

void name_widget(GtkWidget* widget, const BView* view) {
    const char* name = view->Name();
    if (name != nullptr && name[0] != '\0') {
        gtk_widget_set_name(widget, name);
    }
}

// True when `path` names a directory (a relative one counts from the
// working directory, as the plugin's does).
bool is_directory(const char* path) {
    struct stat info;
    return path[0] != '\0' && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

void show_path(chooser_widgets* chooser) {
    const char* path = chooser->control->Path();
    gtk_label_set_text(GTK_LABEL(chooser->path), path);
    gtk_widget_set_tooltip_text(chooser->path, path[0] != '\0' ? path : nullptr);
    gtk_widget_set_visible(chooser->mark, !is_directory(path));
}

GtkWindow* window_of(GtkWidget* widget) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    return gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void alert_refused(chooser_widgets* chooser, const char* reason) {
    GtkWidget* alert = gtk_message_dialog_new(
        window_of(chooser->button),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", REFUSED_TEXT);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(alert), "%s", reason);
    g_signal_connect(alert, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(alert);
}

// The user accepted `chosen`: the policy decides what the chooser takes.
void take_choice(chooser_widgets* chooser, const std::string& chosen) {
    std::string path = chosen;
    if (chooser->policy.accept != nullptr) {
        std::vector<char> accepted(PATH_MAX + 1, '\0');
        char reason[REASON_SIZE] = "";
        if (!chooser->policy.accept(chooser->policy.user, chosen.c_str(), accepted.data(),
                                    accepted.size(), reason, sizeof reason)) {
            alert_refused(chooser, reason);
            return;
        }
        accepted.back() = '\0';
        path = accepted.data();
    }
    if (chooser->control->Choose(path.c_str())) {
        show_path(chooser);
    }
}

void forget_dialog(chooser_widgets* chooser) {
    GtkWidget* dialog = chooser->dialog;
    chooser->dialog = nullptr;
    if (dialog != nullptr) {
        g_signal_handlers_disconnect_by_data(dialog, chooser);
        gtk_widget_destroy(dialog);
    }
}

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* chooser = static_cast<chooser_widgets*>(data);
    std::string chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (filename != nullptr) {
            chosen = filename;
            g_free(filename);
        }
    }
    // The dialog goes before the choice reaches the plugin, as a panel closes
    // before its target hears of the choice.
    forget_dialog(chooser);
    if (!chosen.empty()) {
        take_choice(chooser, chosen);
    } else {
        show_path(chooser); // the directory may have come or gone meanwhile
    }
}

// The dialog went on its own (its window was destroyed with the parent).
void on_dialog_destroyed(GtkWidget*, gpointer data) {
    static_cast<chooser_widgets*>(data)->dialog = nullptr;
}

GtkFileChooserAction chooser_action(const PopASL* control) {
    bool directories = (control->NodeFlavors() & B_DIRECTORY_NODE) != 0;
    if (control->Mode() == B_SAVE_PANEL) {
        return directories ? GTK_FILE_CHOOSER_ACTION_CREATE_FOLDER : GTK_FILE_CHOOSER_ACTION_SAVE;
    }
    return directories ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
}

const char* accept_text(GtkFileChooserAction action) {
    switch (action) {
    case GTK_FILE_CHOOSER_ACTION_OPEN:
        return OPEN_TEXT;
    case GTK_FILE_CHOOSER_ACTION_SAVE:
        return SAVE_TEXT;
    default:
        return SELECT_TEXT;
    }
}

// The dialog starts at the directory the chooser shows, when there is one
// (a relative path counts from the working directory, as the plugin's does).
void start_at_path(GtkFileChooser* dialog, const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr) {
        return;
    }
    struct stat info;
    if (stat(resolved, &info) == 0 && S_ISDIR(info.st_mode)) {
        gtk_file_chooser_set_current_folder(dialog, resolved);
    }
    std::free(resolved);
}

void on_choose_clicked(GtkButton*, gpointer data) {
    auto* chooser = static_cast<chooser_widgets*>(data);
    if (chooser->dialog != nullptr) {
        gtk_window_present(GTK_WINDOW(chooser->dialog));
        return;
    }
    PopASL* control = chooser->control;
    GtkFileChooserAction action = chooser_action(control);
    // The title says which row the dialog is for: "USB port: Select...".
    std::string title = control->Title();
    if (!chooser->subject.empty()) {
        title = chooser->subject + ": " + title;
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), window_of(chooser->button), action, CANCEL_TEXT, GTK_RESPONSE_CANCEL,
        accept_text(action), GTK_RESPONSE_ACCEPT, nullptr);
    chooser->dialog = dialog;
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* files = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(files, TRUE);
    gtk_file_chooser_set_select_multiple(files, FALSE);
    const char* filter = control->Filter();
    if (filter[0] != '\0') {
        GtkFileFilter* names = gtk_file_filter_new();
        gtk_file_filter_set_name(names, filter);
        gtk_file_filter_add_pattern(names, filter);
        gtk_file_chooser_set_filter(files, names);
    }
    start_at_path(files, control->Path());
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), chooser);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroyed), chooser);
    gtk_widget_show(dialog);
}

void free_chooser(gpointer data) {
    auto* chooser = static_cast<chooser_widgets*>(data);
    forget_dialog(chooser);
    delete chooser;
}

GtkWidget* build_chooser(PopASL* control, const host_gtk_choice_policy& policy) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, CHOOSER_PART_SPACING);
    name_widget(row, control);
    const char* label = control->Label();
    if (label[0] != '\0') {
        GtkWidget* text = gtk_label_new(label);
        gtk_box_pack_start(GTK_BOX(row), text, FALSE, FALSE, 0);
    }

    GtkWidget* path = gtk_label_new(nullptr);
    gtk_widget_set_name(path, PATH_WIDGET_NAME);
    GtkLabel* path_label = GTK_LABEL(path);
    gtk_label_set_selectable(path_label, TRUE);
    gtk_label_set_single_line_mode(path_label, TRUE);
    gtk_label_set_ellipsize(path_label, PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_width_chars(path_label, PATH_WIDTH_CHARS);
    gtk_label_set_max_width_chars(path_label, PATH_MAX_WIDTH_CHARS);
    gtk_label_set_xalign(path_label, 0.0f);
    gtk_widget_set_hexpand(path, TRUE);
    gtk_box_pack_start(GTK_BOX(row), path, TRUE, TRUE, 0);

    // Shown, by show_path, only while the path names no directory.
    GtkWidget* mark = gtk_label_new(MARK_TEXT);
    gtk_widget_set_name(mark, MARK_WIDGET_NAME);
    gtk_widget_set_tooltip_text(mark, MARK_TOOL_TIP);
    gtk_widget_set_no_show_all(mark, TRUE);
    gtk_box_pack_start(GTK_BOX(row), mark, FALSE, FALSE, 0);

    GtkWidget* button = gtk_button_new_with_label(BUTTON_TEXT);
    gtk_widget_set_name(button, BUTTON_WIDGET_NAME);
    const char* tool_tip = control->ToolTip();
    if (tool_tip[0] != '\0') {
        gtk_widget_set_tooltip_text(button, tool_tip);
    }
    gtk_widget_set_sensitive(button, control->IsEnabled());
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(row), button, FALSE, FALSE, 0);

    auto* chooser = new chooser_widgets{control, path, mark, button, nullptr, policy, ""};
    g_object_set_data_full(G_OBJECT(row), CHOOSER_DATA_KEY, chooser, free_chooser);
    g_signal_connect(button, "clicked", G_CALLBACK(on_choose_clicked), chooser);
    show_path(chooser);
    return row;
}

GtkWidget* build_box(BBox* box, const host_gtk_choice_policy& policy) {
    GtkWidget* frame = gtk_frame_new(nullptr);
    name_widget(frame, box);
    const char* label = box->Label();
    if (label != nullptr) {
        GtkWidget* title = gtk_label_new(nullptr);
        gchar* markup = g_markup_printf_escaped("<b>%s</b>", label);
        gtk_label_set_markup(GTK_LABEL(title), markup);
        g_free(markup);
        gtk_frame_set_label_widget(GTK_FRAME(frame), title);
    }
    switch (box->Border()) {
    case B_PLAIN_BORDER:
        gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
        break;
    case B_NO_BORDER:
        gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_NONE);
        break;
    default:
        gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
        break;
    }
    // A frame holds one child; more views go into a column inside it.
    if (box->CountChildren() == 1) {
        gtk_container_add(GTK_CONTAINER(frame), build_widget(box->ChildAt(0), policy));
    } else if (box->CountChildren() > 1) {
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, DEFAULT_SPACING_PIXELS);
        for (int32 i = 0; i < box->CountChildren(); ++i) {
            gtk_box_pack_start(GTK_BOX(column), build_widget(box->ChildAt(i), policy), FALSE, FALSE,
                               0);
        }
        gtk_container_add(GTK_CONTAINER(frame), column);
    }
    return frame;
}

GtkWidget* build_grid(BGridView* view, const host_gtk_choice_policy& policy) {
    GtkWidget* widget = gtk_grid_new();
    name_widget(widget, view);
    GtkGrid* grid = GTK_GRID(widget);
    BGridLayout* layout = view->GridLayout();
    gtk_grid_set_column_spacing(grid, host_gtk_spacing_pixels(layout->HorizontalSpacing()));
    gtk_grid_set_row_spacing(grid, host_gtk_spacing_pixels(layout->VerticalSpacing()));
    float left = 0, top = 0, right = 0, bottom = 0;
    layout->GetInsets(&left, &top, &right, &bottom);
    gtk_widget_set_margin_start(widget, host_gtk_inset_pixels(left));
    gtk_widget_set_margin_top(widget, host_gtk_inset_pixels(top));
    gtk_widget_set_margin_end(widget, host_gtk_inset_pixels(right));
    gtk_widget_set_margin_bottom(widget, host_gtk_inset_pixels(bottom));

    struct placed {
        host_grid_cell cell;
        GtkWidget* widget;
    };
    std::vector<placed> cells;
    int32 next_row = 0;
    host_grid_cell cell{};
    for (int32 i = 0; layout->CellAt(i, &cell); ++i) {
        GtkWidget* child = build_widget(cell.view, policy);
        gtk_grid_attach(grid, child, cell.column, cell.row, cell.column_count, cell.row_count);
        cells.push_back({cell, child});
        next_row = std::max(next_row, cell.row + cell.row_count);
    }
    // Children added to the grid view without a cell go below the cells.
    for (int32 i = 0; i < view->CountChildren(); ++i) {
        BView* child = view->ChildAt(i);
        bool in_cell = false;
        for (const placed& each : cells) {
            in_cell = in_cell || each.cell.view == child;
        }
        if (!in_cell) {
            gtk_grid_attach(grid, build_widget(child, policy), 0, next_row++, 1, 1);
        }
    }
    // A text in front of a chooser labels it: the toolkit ties the two for
    // focus and for assistive technology.
    for (const placed& text : cells) {
        if (host_view_kind(text.cell.view) != HOST_VIEW_STRING) {
            continue;
        }
        for (const placed& control : cells) {
            auto* chooser = static_cast<chooser_widgets*>(
                g_object_get_data(G_OBJECT(control.widget), CHOOSER_DATA_KEY));
            if (chooser != nullptr && control.cell.row == text.cell.row &&
                control.cell.column == text.cell.column + text.cell.column_count) {
                gtk_label_set_mnemonic_widget(GTK_LABEL(text.widget), chooser->button);
                gtk_widget_set_hexpand(control.widget, TRUE);
                chooser->subject = gtk_label_get_text(GTK_LABEL(text.widget));
                while (!chooser->subject.empty() &&
                       (chooser->subject.back() == ':' || chooser->subject.back() == ' ')) {
                    chooser->subject.pop_back();
                }
            }
        }
    }
    return widget;
}

GtkWidget* build_widget(BView* view, const host_gtk_choice_policy& policy) {
    switch (host_view_kind(view)) {
    case HOST_VIEW_BOX:
        return build_box(static_cast<BBox*>(view), policy);
    case HOST_VIEW_GRID:
        return build_grid(static_cast<BGridView*>(view), policy);
    case HOST_VIEW_STRING: {
        GtkWidget* label = gtk_label_new(static_cast<BStringView*>(view)->Text());
        name_widget(label, view);
        gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
        return label;
    }
    case HOST_VIEW_CHOOSER:
        return build_chooser(static_cast<PopASL*>(view), policy);
    default: {
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, DEFAULT_SPACING_PIXELS);
        name_widget(column, view);
        for (int32 i = 0; i < view->CountChildren(); ++i) {
            gtk_box_pack_start(GTK_BOX(column), build_widget(view->ChildAt(i), policy), FALSE,
                               FALSE, 0);
        }
        return column;
    }
    }
}

int pixels(float value, int default_pixels) {
    if (value < 0 || !std::isfinite(value)) {
        return default_pixels;
    }
    return static_cast<int>(std::lround(std::min(value, 10000.0f)));
}

} // namespace

int host_gtk_spacing_pixels(float spacing) {
    return pixels(spacing, DEFAULT_SPACING_PIXELS);
}

int host_gtk_inset_pixels(float inset) {
    return pixels(inset, DEFAULT_INSET_PIXELS);
}

GtkWidget* host_gtk_view_widget(BView* root, const host_gtk_choice_policy* policy) {
    if (root == nullptr) {
        return nullptr;
    }
    host_gtk_choice_policy copied{};
    if (policy != nullptr) {
        copied = *policy;
    }
    return build_widget(root, copied);
}
