// The host emulator's two services to its plugins, as the plugin calls them
// on Haiku: the pooled allocator and the directory-chooser control. The host
// process supplies both when it loads the plugin; no header of the host's is
// needed to build, so they are declared here, on Haiku's kits. (Elsewhere the
// stand-in platform declares and defines them, hostplatform/platform_host.h.)
#pragma once

#include <FilePanel.h>
#include <Invoker.h>
#include <SupportDefs.h>
#include <View.h>

extern "C" {

// A block of at least `size` bytes from `pool`, aligned for an array of
// pointers, or null; the host frees it with the pool.
void* AllocPooled(void* pool, uint32 size);
}

// The control calls this with its user data and the chosen path (a string the
// callee must not keep) each time the user chooses a directory.
typedef void (*PopASLCallback)(void* userData, const char* path);

// A view showing a path, with a button that opens a file panel; an invoker
// that sends its message. The plugin makes one with `new` and hands it to a
// grid, whose view tree then owns it.
class PopASL : public BView, public BInvoker {
  public:
    PopASL(unsigned long id, const char* label, const char* path, const char* title,
           const char* filter, const char* toolTip, file_panel_mode mode, bool enabled,
           int nodeFlavors);

    void SetCallback(PopASLCallback callback, void* userData);

  private:
    // The host's own members follow its two bases, and this declaration
    // cannot name them. The plugin allocates the object and the host's
    // constructor fills it, so the object has room for far more than a
    // chooser needs: the bases are 228 bytes on x86.
    char fHostMembers[1024];
};
