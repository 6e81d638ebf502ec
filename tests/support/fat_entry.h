// FAT directory entries as tests of the host file layer read them.
#pragma once

#include "bridge/dos.h"

#include <string>

// The eleven characters of the entry's short name, blanks included.
inline std::string short_name(const FatDirInfo& entry) {
    return std::string(reinterpret_cast<const char*>(entry.DIR_Name), sizeof entry.DIR_Name);
}
