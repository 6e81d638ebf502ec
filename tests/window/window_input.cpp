// Pointer and key input made by the X server's test extension (XTest): the
// server moves its pointer and presses its buttons and keys, and the toolkit
// hears of them as it hears of a mouse and a keyboard.
#include "tests/window/window_widgets.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <vector>

namespace window_widgets {

namespace {

Display* x_display() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

} // namespace

// True means the events were sent and the main loop was turned, not that the widget reacted, so
// callers check the effect themselves.
bool click(GtkWidget* widget) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    GdkWindow* window = gtk_widget_get_window(top);
    if (window == nullptr || !gtk_widget_is_drawable(widget) || !gtk_widget_is_sensitive(widget)) {
        return false;
    }
    // Pending layout has to finish first, or the allocation read next could be out of date.
    settle();
    GtkAllocation area;
    gtk_widget_get_allocation(widget, &area);
    int x = 0;
    int y = 0;
    if (!gtk_widget_translate_coordinates(widget, top, area.width / 2, area.height / 2, &x, &y)) {
        return false;
    }
    int origin_x = 0;
    int origin_y = 0;
    // XTest takes root window coordinates: an 80x30 widget at (100, 200) in a window whose origin
    // is (50, 60) is clicked at (190, 275).
    gdk_window_get_origin(window, &origin_x, &origin_y);
    Display* display = x_display();
    XTestFakeMotionEvent(display, -1, origin_x + x, origin_y + y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    settle();
    return true;
}

bool press_key(GtkWidget* window, guint keyval, GdkModifierType modifiers) {
    if (gtk_widget_get_window(window) == nullptr) {
        return false;
    }
    // A fake key names no window; the server sends it to whichever has the focus.
    gtk_window_present(GTK_WINDOW(window));
    settle();
    Display* display = x_display();
    // A keycode stands for a physical key, so `a` and `A` usually share one, and a capital needs
    // GDK_SHIFT_MASK from the caller.
    KeyCode code = XKeysymToKeycode(display, keyval);
    if (code == 0) {
        return false;
    }
    std::vector<KeyCode> held;
    if ((modifiers & GDK_CONTROL_MASK) != 0) {
        held.push_back(XKeysymToKeycode(display, GDK_KEY_Control_L));
    }
    if ((modifiers & GDK_SHIFT_MASK) != 0) {
        held.push_back(XKeysymToKeycode(display, GDK_KEY_Shift_L));
    }
    for (KeyCode modifier : held) {
        XTestFakeKeyEvent(display, modifier, True, CurrentTime);
    }
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    // Released in reverse order, Shift before Control; a modifier left down would stay pressed in
    // the server and alter later input.
    for (auto each = held.rbegin(); each != held.rend(); ++each) {
        XTestFakeKeyEvent(display, *each, False, CurrentTime);
    }
    XFlush(display);
    settle();
    return true;
}

} // namespace window_widgets
