// What the plugin uses of its platform: Haiku's Interface and Locale Kits and
// the host emulator's two services (AllocPooled, PopASL). On Haiku the kits
// are the system's headers and the services are declared in host_services.h;
// elsewhere both come from the stand-in platform (hostplatform/), which
// declares the same names with Haiku's types, results and virtual functions.
#pragma once

#if defined(__HAIKU__)
#include <Box.h>
#include <Catalog.h>
#include <FilePanel.h>
#include <GridLayout.h>
#include <GridView.h>
#include <LocaleRoster.h>
#include <Message.h>
#include <StorageDefs.h>
#include <StringView.h>

#include "plugin/host_services.h"
#else
#include "hostplatform/platform_host.h"
#include "hostplatform/platform_locale.h"
#endif

#include <cstdlib>
#include <new>
#include <utility>

// A new view for the settings view, null when there is no memory; the host
// deletes it with the rest of the tree. On Haiku the plugin needs nothing of
// the C++ runtime, whose library is none of its needed ones: the view is
// made in memory from libroot's malloc, which the host's delete gives back
// to libroot's free, as the runtime's own operator new would. The stand-in's
// views take their memory through their classes' allocation functions.
template <typename View, typename... Arguments> View* plugin_new_view(Arguments&&... arguments) {
#if defined(__HAIKU__)
    void* memory = std::malloc(sizeof(View));
    return memory != nullptr ? new (memory) View(std::forward<Arguments>(arguments)...) : nullptr;
#else
    return new (std::nothrow) View(std::forward<Arguments>(arguments)...);
#endif
}
