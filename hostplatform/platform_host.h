// The two services the emulator exports to its plugins: pooled memory and the
// directory-chooser control.
#pragma once

#include "hostplatform/platform_interface.h"

#include <string>

extern "C" {

// A block of at least `size` bytes from `pool`, aligned for any object
// (pointers included), or null when the pool cannot give one (or `pool` is
// null). The block is not cleared and stays valid until the host disposes of
// the pool; plugins never free it.
HOSTPLATFORM_API void* AllocPooled(void* pool, uint32 size);
}

// The control calls this with its user data and the chosen path (a string the
// callee must not keep) each time the user chooses a directory.
using PopASLCallback = void (*)(void* userData, const char* path);

// A control showing a path, with a button that opens a file panel. The
// stand-in has no panel: the host makes the user's choice through
// host_chooser_choose (host_control.h).
class HOSTPLATFORM_API PopASL : public BView, public BInvoker {
  public:
    // `id`: the host's number for the control; `label`: text before the path
    // (also the view's name); `path`: the path shown at first; `title`: the
    // panel's title; `filter`: a name pattern the panel offers ("" none);
    // `toolTip`; `mode`: what the panel is for; `enabled`: whether the user
    // may choose; `nodeFlavors`: B_FILE_NODE, B_DIRECTORY_NODE... bits.
    PopASL(unsigned long id, const char* label, const char* path, const char* title,
           const char* filter, const char* toolTip, file_panel_mode mode, bool enabled,
           int nodeFlavors);
    ~PopASL() override;

    void SetCallback(PopASLCallback callback, void* userData);

    // Host side: the constructor's arguments as given (strings copied; null
    // as ""), the path shown now, and the registered callback.
    unsigned long Id() const;
    const char* Label() const;
    const char* InitialPath() const;
    const char* Path() const;
    const char* Title() const;
    const char* Filter() const;
    const char* ToolTip() const;
    file_panel_mode Mode() const;
    bool IsEnabled() const;
    int NodeFlavors() const;
    PopASLCallback Callback() const;
    void* CallbackData() const;

    // The user chose `path`: the control shows it and calls the callback on
    // the calling thread. False when no callback is registered.
    bool Choose(const char* path);

  private:
    unsigned long id_;
    std::string label_;
    std::string initial_path_;
    std::string path_;
    std::string title_;
    std::string filter_;
    std::string tool_tip_;
    file_panel_mode mode_;
    bool enabled_;
    int node_flavors_;
    PopASLCallback callback_;
    void* callback_data_;
};
