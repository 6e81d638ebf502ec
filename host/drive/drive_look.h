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
// ("its directory /USB/ does not exist"; a relative one names the working
// directory it counts from); empty when nothing there explains it.
std::string look_mount_refusal(const std::string& root);

// A relative drive path as the plugin takes it, from the working directory:
// " (relative to the working directory, /home/me)"; empty for an absolute one.
std::string look_relative_note(const std::string& root);

// Whether the host directory `directory` is one the drive can be: it
// exists, is a directory, and may be entered and read. False with the
// reason in `error` ("DIR: not a directory", "DIR: permission denied: ...").
bool look_usable_directory(const std::string& directory, std::string* error);

// Why a change in the host directory `directory` (a new, erased or renamed
// entry) was refused: "permission denied: ..." or "the drive is read-only:
// ..."; empty when nothing there explains it.
std::string look_change_refusal(const std::string& directory);

// The free bytes of the file system that holds `directory` for its user;
// false when the host does not tell.
bool look_free_bytes(const std::string& directory, unsigned long long* bytes);

// Why the host entry `path` (below the drive's directory `root`) that the
// chip would not open is no file it can open: "permission denied: ...", a
// link that leads out of the drive or nowhere, a device, FIFO or socket, a
// file of 4 GiB or more; empty when it is not there or nothing explains it.
std::string look_open_refusal(const std::string& root, const std::string& path);

// A host entry a listing cannot show, and why ("its name does not fit
// 8.3 ...", "a link that leads out of the drive", ...).
struct look_hidden_entry {
    std::string name;
    std::string reason;
};

// The entries of a host directory that a listing of it cannot show.
struct look_hidden {
    size_t unfit_names;                     // names that do not fit the 8.3 form
    size_t others;                          // others (links leading out of the drive, devices,
                                            // FIFOs, files of 4 GiB or more, a second name
                                            // for the same short name)
    std::vector<look_hidden_entry> entries; // each of them, in the host's order
};

// Counts the entries of the host directory `directory` (below the drive's
// directory `root`) that are not among `shown` (the short names a listing
// showed, as NAME.EXT), and names each with its reason. False with the
// reason in `error` when the directory cannot be read.
bool look_hidden_entries(const std::string& root, const std::string& directory,
                         const std::vector<std::string>& shown, look_hidden* hidden,
                         std::string* error);

// The number of entries of the host directory `directory` (every one, shown
// or not); -1 when it cannot be read.
long look_entry_count(const std::string& directory);
