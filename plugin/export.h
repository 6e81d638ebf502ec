// The one export macro of the plugin: everything else in the library is
// hidden. Exported names are declared inside extern "C" blocks, so the host
// finds them under their plain names.
#pragma once

#define VANTREL_EXPORT __attribute__((visibility("default")))
