// The stand-in locale classes: a catalog of translated texts looked up by
// numeric id, and the roster that hands a plugin its catalog.
//
// The process has at most one catalog for its plugins. The host installs it
// (host_control.h), or names a catalog file in the VANTREL_CATALOG environment
// variable, read on the first request; without either there is none.
#pragma once

#include "platform_types.h"

#include <map>
#include <string>

class HOSTPLATFORM_API BCatalog {
  public:
    BCatalog();
    ~BCatalog();
    BCatalog(const BCatalog&) = delete;
    BCatalog& operator=(const BCatalog&) = delete;

    // The text for `id`, or null when the catalog has none. The text stays
    // valid while the catalog lives and its entry is not replaced.
    const char* GetString(uint32 id) const;

    // Host side: set or replace the text for `id` (a null text removes it).
    void SetString(uint32 id, const char* text);

  private:
    std::map<uint32, std::string> texts_;
};

class HOSTPLATFORM_API BLocaleRoster {
  public:
    static BLocaleRoster* Default();

    // The catalog of the calling add-on, or null when there is none. Every
    // call is counted (host_catalog_request_count).
    BCatalog* GetCatalog();

  private:
    BLocaleRoster() = default;
};
