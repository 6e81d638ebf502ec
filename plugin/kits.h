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

#include "host_services.h"
#else
#include "platform_host.h"
#include "platform_locale.h"
#endif
