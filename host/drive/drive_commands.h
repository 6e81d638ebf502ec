// The host's drive commands: each mounts the chosen drive and does its work
// through the chip's protocol on the bus, with the chip driver, as a driver
// inside the emulated computer would. They change the drive's host directory
// only through the chip; they look at it themselves, read-only, to count what
// a listing cannot show and, once the chip has refused, to tell why
// (drive_look.h).
//
// Names are upper-cased before they reach the chip, as drivers for it do: the
// chip lists every name in upper case and passes names to the host as given.
// Paths with '/' are walked one directory at a time from the root.
#pragma once

#include "host/drive/drive_session.h"

#include <string>

// Each returns false with one line in `error` (without the program's name):
// what failed, why, and what to do.

// Lists a directory (a path naming one, or ending in a wildcard pattern), or
// one file. Entries come sorted by name, each with its short name,
// attributes, size and write date and time as the chip's listing gives them
// (CMD_FILE_ENUM_GO), a single file's too, so that ls shows one view. A
// listing of a whole directory tells on `notes` how many of its host entries
// it cannot show (with `name_hidden`, each by its name and why), and of any
// copy a stopped `put` left.
bool drive_ls(const drive_session& session, const std::string& pattern, bool name_hidden,
              std::string* error);
// Writes a file's bytes to the output.
bool drive_cat(const drive_session& session, const std::string& name, std::string* error);
// Copies a file to a host file (drive_copy.cpp).
bool drive_get(const drive_session& session, const std::string& name, const std::string& host_file,
               std::string* error);
// Copies a host file onto the drive, replacing a file of that name only once
// the new one is whole (drive_copy.cpp).
bool drive_put(const drive_session& session, const std::string& host_file, const std::string& name,
               std::string* error);
bool drive_mkdir(const drive_session& session, const std::string& name, std::string* error);
// Removes a file, or an empty directory.
bool drive_rm(const drive_session& session, const std::string& name, std::string* error);
// Gives a file or directory a new name in its directory; never replaces.
bool drive_mv(const drive_session& session, const std::string& old_name,
              const std::string& new_name, std::string* error);
// Shows the 32-byte directory entry of a file or directory, decoded.
bool drive_stat(const drive_session& session, const std::string& name, std::string* error);
// Shows the drive's size and free space.
bool drive_df(const drive_session& session, std::string* error);

// The last component of a path ("DOCS/NOTES.TXT" gives "NOTES.TXT").
std::string drive_base_name(const std::string& path);
