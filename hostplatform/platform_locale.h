// The stand-in locale classes: a catalog of translated texts looked up by
// numeric id, and the roster that hands a plugin its catalog.
//
// The process has one catalog for its plugins. The host installs it
// (host_control.h), or names a catalog file in the VANTREL_CATALOG environment
// variable, read on the first request; without either it is a catalog that
// holds no text. As on Haiku, where each add-on has a catalog of its own
// (liblocalestub.a's), a plugin is always given one, and a text it lacks is
// "".
#pragma once

#include "hostplatform/platform_types.h"

#include <map>
#include <string>

class HOSTPLATFORM_API BCatalog {
  public:
    BCatalog();
    virtual ~BCatalog();
    BCatalog(const BCatalog&) = delete;
    BCatalog& operator=(const BCatalog&) = delete;

    // The text for `id`, or "" when the catalog has none. The text stays
    // valid while the catalog lives and its entry is not replaced.
    const char* GetString(uint32 id);

    // Host side: set or replace the text for `id` (a null text removes it).
    void SetString(uint32 id, const char* text);

  private:
    std::map<uint32, std::string> texts_;
};

class HOSTPLATFORM_API BLocaleRoster {
  public:
    static BLocaleRoster* Default();

    // The catalog of the calling add-on, never null. Every call is counted
    // (host_catalog_request_count).
    BCatalog* GetCatalog();

  private:
    BLocaleRoster() = default;
};
