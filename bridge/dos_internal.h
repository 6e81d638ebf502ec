// Steps shared inside the host file layer (and reachable by its tests); not
// part of the interface the controller uses.
#pragma once

#include "dos.h"

#include <cstdint>
#include <ctime>

#include <sys/stat.h>

// Host name to 11-character short name plus NUL in `out` (12 bytes); null when
// the name does not fit the 8.3 form or holds a character short names refuse.
char* normalize_file_name(const char* name, char* out);

// A host name the listing shows: it converts to a short name (into `out`, 12
// bytes) that is not all blanks, and it holds no blank, which every name the
// emulated program writes loses before it reaches the host. Null otherwise.
char* dos_listed_short_name(const char* name, char* out);

// The first entry of the directory `folder` (a path) that lists under the
// eleven-character `short_name`, other than the object `except` (may be null),
// copied into `out`. False when there is none, or it does not fit.
bool dos_find_listed_entry(const char* folder, const char* short_name, const struct stat* except,
                           char* out, size_t out_size);

// FAT time and date of a host time stamp in the local time zone (reentrant).
// No special case for 0: callers that want one apply it.
uint16_t dos_fat_time(time_t stamp);
uint16_t dos_fat_date(time_t stamp);
// Both at once, from one conversion of the stamp.
void dos_fat_time_and_date(time_t stamp, uint16_t* fat_time, uint16_t* fat_date);

// `name` taken relative to `base` as one path in `out`: the name itself when it
// is absolute or there is no base, else base + "/" + name. False when it does
// not fit.
bool dos_compose_path(const char* name, const char* base, char* out, size_t out_size);
