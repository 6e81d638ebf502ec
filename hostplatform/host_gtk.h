// The stand-in platform's views drawn with GTK 3: libhostplatform-gtk.so turns
// the view tree a plugin built into widgets that a host puts into a window of
// its own. The plain platform library (libhostplatform.so, which a plugin's
// references resolve from) stays free of GTK; a host loads this one only when
// it shows a window.
//
//   BBox         a GtkFrame, its label in bold, named as the view
//   BGridView    a GtkGrid with the layout's cells, spacing and insets
//   BStringView  a GtkLabel, named as the view; in column 0 of a grid row it
//                labels the chooser of that row (its mnemonic widget)
//   PopASL       a row of: its label (when it has one), the path it shows
//                (a selectable label, named "path", shortened in the middle
//                when it does not fit, the whole path as its tool tip), a
//                mark (a label named "mark") shown while that path names no
//                directory, and a button (named "choose", with the chooser's
//                tool tip) that opens GTK's directory chooser (a
//                GtkFileChooserDialog titled as the chooser, after the text
//                that labels the chooser in its grid row: "USB port:
//                Select...") at the path the chooser shows, where that is a
//                directory
//   other views  a vertical GtkBox of their children
//
// A directory accepted in the chooser's dialog goes through the host's choice
// policy (when it has one), then to PopASL::Choose, so it reaches the
// plugin's callback on the toolkit's thread, and the row shows the new path.
// A cancelled or closed dialog changes nothing. A choice the policy refuses
// changes nothing either, and its reason is shown in an alert.
//
// Widgets and views: each widget keeps a pointer to its view, so the views
// must outlive the widgets; a host destroys its window before it deletes the
// view tree. Everything here runs on the toolkit's thread, after gtk_init.
#pragma once

#include "hostplatform/platform_interface.h"

#include <gtk/gtk.h>

#include <cstddef>

extern "C" {

// What the host makes of a directory the user accepted in a chooser's dialog:
// true with the path the chooser takes in `path` (NUL-terminated, at most
// `path_size` bytes), or false with a one-line reason in `reason`.
struct host_gtk_choice_policy {
    bool (*accept)(void* user, const char* chosen, char* path, size_t path_size, char* reason,
                   size_t reason_size);
    void* user;
};

// The widgets for the tree under `root` (a new floating widget), or null for
// a null view. A null policy hands the chosen directory over as GTK gives it.
// The policy is copied.
HOSTPLATFORM_API GtkWidget* host_gtk_view_widget(BView* root, const host_gtk_choice_policy* policy);

// Pixels the stand-in's spacing values come to in this look: the default
// spacing between cells, and the default inset at a layout's border.
HOSTPLATFORM_API int host_gtk_spacing_pixels(float spacing);
HOSTPLATFORM_API int host_gtk_inset_pixels(float inset);
}
