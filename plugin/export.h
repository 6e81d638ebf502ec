/* The plugin's export attributes: everything else in the library is hidden.
 * Exported names are declared inside extern "C" blocks, so the host finds
 * them under their plain names. The entry points use the C calling
 * convention, cdecl on i386 (the platform's own architecture), which the
 * host's calls assume; the exported globals are plain data. */
#pragma once

#define VANTREL_VISIBLE __attribute__((visibility("default")))
#if defined(__i386__)
#define VANTREL_EXPORT VANTREL_VISIBLE __attribute__((cdecl))
#else
#define VANTREL_EXPORT VANTREL_VISIBLE
#endif
#define VANTREL_EXPORT_DATA VANTREL_VISIBLE

/* Entry points never throw; C has no word for it. */
#ifdef __cplusplus
#define VANTREL_NOEXCEPT noexcept
#else
#define VANTREL_NOEXCEPT
#endif
