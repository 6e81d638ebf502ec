// What the host program learns by looking at a drive's host directory
// itself, read-only: why the chip refused a change or an open (permissions,
// a read-only file system), why a drive cannot be mounted, and which host
// entries a listing cannot show. The chip passes no cause on (its statuses
// are all it has), so the drive commands look here once it has refused, to
// give the user the reason; they never change anything here.
//
// A drive path is found on the host as the chip finds it: each component by
// its exact name, or else by the one entry whose name, raised to upper case,
// is the component.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The host path of the drive path `components` below the drive's directory
// `root`; empty when one of them is not there.
std::string look_host_path(const std::string& root, const std::vector<std::string>& components);

// Why a drive whose directory is `root` cannot be mounted, in words
// ("its directory /USB/ does not exist"); empty when nothing there explains
// it.
std::string look_mount_refusal(const std::string& root);

// Why a change in the host directory `directory` (a new, erased or renamed
// entry) was refused: "permission denied: ..." or "the drive is read-only:
// ..."; empty when nothing there explains it.
std::string look_change_refusal(const std::string& directory);

// Why the host entry `path` (below the drive's directory `root`) that the
// chip would not open is no file it can open: "permission denied: ...", a
// link that leads out of the drive or nowhere, a device, FIFO or socket, a
// file of 4 GiB or more; empty when it is not there or nothing explains it.
std::string look_open_refusal(const std::string& root, const std::string& path);

// The entries of a host directory that a listing of it cannot show.
struct look_hidden {
    size_t unfit_names; // names that do not fit the 8.3 form
    size_t others;      // others (links leading out of the drive, devices,
                        // FIFOs, files of 4 GiB or more, a second name
                        // for the same short name)
};

// Counts the entries of the host directory `directory` that are not among
// `shown` (the short names a listing showed, as NAME.EXT). False with the
// reason in `error` when the directory cannot be read.
bool look_hidden_entries(const std::string& directory, const std::vector<std::string>& shown,
                         look_hidden* hidden, std::string* error);

// The number of entries of the host directory `directory` (every one, shown
// or not); -1 when it cannot be read.
long look_entry_count(const std::string& directory);
