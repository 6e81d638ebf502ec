// Host side of the stand-in platform: what the emulator (or a test acting as
// it) uses to give a plugin its services and to look at what the plugin built.
// A plugin never calls these.
//
// Every function has C linkage and a plain name, so a script that loads
// libhostplatform.so (with RTLD_GLOBAL, before the plugin) can call them too.
// Views are passed as opaque pointers; every inspection function accepts a
// null view or a view of another kind and then answers null, 0, -1 or false.
//
// A typical host:
//   void* pool = host_pool_create();
//   char** saved = GetPrefsPlugin(record, pool);    // strings live in the pool
//   ...store them...
//   host_pool_delete(pool);                         // frees every block
//
//   BView* root = record->settingsView;
//   host_print_view(root, stdout);                  // the whole tree
//   BView* usb = host_find_view(root, HOST_VIEW_CHOOSER, 1);
//   host_chooser_choose(usb, "/media/stick");       // as the user would
#pragma once

#include "hostplatform/platform_host.h"
#include "hostplatform/platform_interface.h"
#include "hostplatform/platform_locale.h"

#include <cstddef>
#include <cstdio>

// The environment variable naming the catalog file read on the first catalog
// request when the host has installed none. The file holds one text a line:
// the decimal id, a tab, the text (to the end of the line; "\n", "\t" and
// "\\" stand for a newline, a tab and a backslash). Blank lines and lines
// starting with '#' are skipped, and so are lines that do not parse.
#define HOST_CATALOG_ENVIRONMENT "VANTREL_CATALOG"

extern "C" {

// --- Pools ---------------------------------------------------------------------

HOSTPLATFORM_API void* host_pool_create(void);
// Frees every block of the pool, then the pool. Null is ignored.
HOSTPLATFORM_API void host_pool_delete(void* pool);
// Blocks handed out so far.
HOSTPLATFORM_API size_t host_pool_block_count(void* pool);
// The size asked for when `block` was handed out by `pool`, or 0 when it was not.
HOSTPLATFORM_API size_t host_pool_block_size(void* pool, const void* block);
// After `count` more blocks, AllocPooled fails on this pool; a negative count
// lifts the limit (the state of a new pool).
HOSTPLATFORM_API void host_pool_fail_after(void* pool, long count);

// --- Views -----------------------------------------------------------------------

enum host_view_kind {
    HOST_VIEW_NONE = -1, // a null view
    HOST_VIEW_PLAIN = 0,
    HOST_VIEW_BOX = 1,
    HOST_VIEW_GRID = 2,
    HOST_VIEW_STRING = 3,
    HOST_VIEW_CHOOSER = 4,
};

HOSTPLATFORM_API int host_view_kind(const BView* view);
HOSTPLATFORM_API const char* host_view_name(const BView* view);
HOSTPLATFORM_API uint32 host_view_flags(const BView* view);
HOSTPLATFORM_API int host_view_child_count(const BView* view);
HOSTPLATFORM_API BView* host_view_child(const BView* view, int index);
HOSTPLATFORM_API BView* host_view_parent(const BView* view);
// The `index`-th view of `kind` in the tree under `root` (root included), in
// depth-first order, children in order; null when there are fewer.
HOSTPLATFORM_API BView* host_find_view(BView* root, int kind, int index);
// The tree as indented text, one view a line with everything it keeps.
HOSTPLATFORM_API void host_print_view(const BView* root, FILE* out);
// Views alive in the process (made and not yet deleted).
HOSTPLATFORM_API long host_live_view_count(void);
// After `count` more view or message allocations, the next ones fail (null from
// the nothrow form, std::bad_alloc otherwise); negative lifts the limit.
HOSTPLATFORM_API void host_fail_allocations_after(long count);

// Boxes: the label (null without one) and the border (-1 when not a box).
HOSTPLATFORM_API const char* host_box_label(const BView* box);
HOSTPLATFORM_API int host_box_border(const BView* box);

// String views: the text.
HOSTPLATFORM_API const char* host_string_view_text(const BView* view);

// Grid views: spacing, insets of the layout, and the cells.
HOSTPLATFORM_API bool host_grid_spacing(const BView* grid, float* horizontal, float* vertical);
HOSTPLATFORM_API bool host_grid_insets(const BView* grid, float* left, float* top, float* right,
                                       float* bottom);
HOSTPLATFORM_API int host_grid_cell_count(const BView* grid);
HOSTPLATFORM_API bool host_grid_get_cell(const BView* grid, int index, host_grid_cell* cell);
// The view whose cell starts at column, row; null when none does.
HOSTPLATFORM_API BView* host_grid_view_at(const BView* grid, int column, int row);

// --- Directory choosers ------------------------------------------------------------

// The nine constructor arguments, as given (strings owned by the chooser).
struct host_chooser_arguments {
    unsigned long id;
    const char* label;
    const char* path;
    const char* title;
    const char* filter;
    const char* tool_tip;
    int mode;
    bool enabled;
    int node_flavors;
};

HOSTPLATFORM_API bool host_chooser_get_arguments(const BView* chooser,
                                                 host_chooser_arguments* arguments);
// The path the chooser shows now (the last choice, or the constructor's).
HOSTPLATFORM_API const char* host_chooser_path(const BView* chooser);
// The invoker message (null when none was set) and its code.
HOSTPLATFORM_API const BMessage* host_chooser_message(const BView* chooser);
HOSTPLATFORM_API uint32 host_message_what(const BMessage* message);
// The registered callback's user data; false when no callback is registered.
HOSTPLATFORM_API bool host_chooser_callback(const BView* chooser, void** user_data);
// Chooses `path` in the chooser as a user would: the chooser shows it and its
// callback runs on the calling thread. False when `chooser` is not a chooser
// or has no callback.
HOSTPLATFORM_API bool host_chooser_choose(BView* chooser, const char* path);

// --- Translation catalog ------------------------------------------------------------

// A new, empty catalog that the caller owns until it installs it.
HOSTPLATFORM_API BCatalog* host_catalog_create(void);
HOSTPLATFORM_API void host_catalog_delete(BCatalog* catalog);
HOSTPLATFORM_API void host_catalog_set_text(BCatalog* catalog, uint32 id, const char* text);
// Adds the texts of a catalog file (format above); false when it cannot be read.
HOSTPLATFORM_API bool host_catalog_load(BCatalog* catalog, const char* path);
// Makes `catalog` the one that later requests get (null: the catalog with no
// text, what a plugin gets without a translation). The platform owns it from
// then on and keeps it until the process ends, since a plugin keeps the
// pointer it was given; do not change it afterwards.
HOSTPLATFORM_API void host_catalog_install(BCatalog* catalog);
// How often BLocaleRoster::GetCatalog has been called in the process.
HOSTPLATFORM_API unsigned long host_catalog_request_count(void);
}
