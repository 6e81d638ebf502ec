// The stand-in catalog and roster: one catalog for the plugins of the process,
// installed by the host or read from the file that VANTREL_CATALOG names.
#include "hostplatform/host_control.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct catalog_state {
    std::mutex lock;
    // Every catalog ever installed stays alive: a plugin keeps the pointer it
    // was handed for as long as it is loaded.
    std::vector<std::unique_ptr<BCatalog>> kept;
    // What a plugin gets when there is no translation: a catalog with no text.
    BCatalog untranslated;
    BCatalog* current = nullptr;
    bool installed = false;        // the host chose, so the environment is not read
    bool environment_read = false; // the catalog file has been tried
    unsigned long requests = 0;
};

catalog_state& state() {
    static catalog_state instance;
    return instance;
}

// The text of a catalog line with its escapes resolved.
std::string unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return out;
}

// One "id<TAB>text" line; false when it is not one.
bool parse_line(const std::string& line, uint32* id, std::string* text) {
    size_t tab = line.find('\t');
    if (tab == 0 || tab == std::string::npos) {
        return false;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < tab; ++i) {
        char c = line[i];
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (c < '0' || c > '9' || value > UINT32_MAX) {
            return false;
        }
    }
    *id = static_cast<uint32>(value);
    *text = unescape(line.substr(tab + 1));
    return true;
}

} // namespace

BCatalog::BCatalog() = default;
BCatalog::~BCatalog() = default;

const char* BCatalog::GetString(uint32 id) {
    auto found = texts_.find(id);
    return found != texts_.end() ? found->second.c_str() : "";
}

void BCatalog::SetString(uint32 id, const char* text) {
    if (text == nullptr) {
        texts_.erase(id);
    } else {
        texts_[id] = text;
    }
}

BLocaleRoster* BLocaleRoster::Default() {
    static BLocaleRoster roster;
    return &roster;
}

BCatalog* BLocaleRoster::GetCatalog() {
    catalog_state& catalogs = state();
    std::lock_guard<std::mutex> guard(catalogs.lock);
    ++catalogs.requests;
    if (!catalogs.installed && !catalogs.environment_read) {
        catalogs.environment_read = true;
        const char* path = std::getenv(HOST_CATALOG_ENVIRONMENT);
        if (path != nullptr && path[0] != '\0') {
            auto catalog = std::make_unique<BCatalog>();
            if (host_catalog_load(catalog.get(), path)) {
                catalogs.current = catalog.get();
                catalogs.kept.push_back(std::move(catalog));
            }
        }
    }
    return catalogs.current != nullptr ? catalogs.current : &catalogs.untranslated;
}

BCatalog* host_catalog_create(void) {
    return new (std::nothrow) BCatalog();
}

void host_catalog_delete(BCatalog* catalog) {
    delete catalog;
}

void host_catalog_set_text(BCatalog* catalog, uint32 id, const char* text) {
    if (catalog != nullptr) {
        catalog->SetString(id, text);
    }
}

bool host_catalog_load(BCatalog* catalog, const char* path) {
    if (catalog == nullptr || path == nullptr) {
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        uint32 id = 0;
        std::string text;
        if (line.empty() || line[0] == '#' || !parse_line(line, &id, &text)) {
            continue;
        }
        catalog->SetString(id, text.c_str());
    }
    return true;
}

void host_catalog_install(BCatalog* catalog) {
    catalog_state& catalogs = state();
    std::lock_guard<std::mutex> guard(catalogs.lock);
    catalogs.installed = true;
    catalogs.current = catalog;
    for (const auto& kept : catalogs.kept) {
        if (kept.get() == catalog) {
            return;
        }
    }
    if (catalog != nullptr) {
        catalogs.kept.emplace_back(catalog);
    }
}

unsigned long host_catalog_request_count(void) {
    catalog_state& catalogs = state();
    std::lock_guard<std::mutex> guard(catalogs.lock);
    return catalogs.requests;
}
