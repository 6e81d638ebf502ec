// Drive commands on top of the chip driver: listing, reading, directories,
// names, entries and sizes. The copies are in drive_copy.cpp.
#include "host/drive/drive_commands.h"

#include "host/drive/drive_look.h"
#include "host/drive/drive_steps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Carries out the drive commands other than the copies. A command that takes a name upper-cases it
// and splits it into components, mounts the drive, walks to or opens the target through
// session.chip(), and turns an unwelcome status into one line in `error`. The chip keeps an open
// file and a current directory between calls, so the order of the calls matters: an erase, an
// entry read or a listing acts on whatever the call before it opened or entered. Results go to
// session.out, remarks about a listing to session.notes. The host directory is looked at only to
// explain a refusal or to count what a listing leaves out.
constexpr char LIST_ALL[] = "*";
constexpr unsigned long long BYTES_PER_KIB = 1024;

bool is_wildcard(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

std::string stamp_text(uint16_t date, uint16_t time) {
    fat_stamp stamp = fat_unpack(date, time);
    // The longest field is the year with four digits, so a stamp takes 19 characters and its
    // terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", stamp.year, stamp.month,
                  stamp.day, stamp.hour, stamp.minute, stamp.second);
    return text;
}

std::string date_text(uint16_t date) {
    // The date stands alone here; the zero time only fills the second argument and is not shown.
    fat_stamp stamp = fat_unpack(date, 0);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", stamp.year, stamp.month, stamp.day);
    return text;
}

void print_entry(FILE* out, const FatDirInfo& entry) {
    // The widths fit the largest values: 12 characters for a full 8.3 name with its dot, and 10
    // digits for a 32-bit size such as 4294967295.
    std::fprintf(out, "%-12s %s %10u %s\n", client_display_name(entry).c_str(),
                 client_attribute_text(entry.DIR_Attr).c_str(), fat_get32(entry.DIR_FileSize),
                 stamp_text(fat_get16(entry.DIR_WrtDate), fat_get16(entry.DIR_WrtTime)).c_str());
}

void note(const drive_session& session, const std::string& text) {
    std::fprintf(session.notes, "%s%s\n", session.note_prefix.c_str(), text.c_str());
}

// "1 host file", "2 host files".
std::string counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Mounts the drive and opens the file or directory `name` names; `file`
// tells which it was. The root has no entry of its own, so the path that
// names it is refused before anything is sent, for `root_reason`.
bool open_entry(const drive_session& session, const std::string& name, const char* root_reason,
                std::string* path, bool* file, std::string* error) {
    *path = chip_driver_upper_case(name);
    std::vector<std::string> components = chip_driver_split_path(*path);
    // No components means the root. The caller gives the reason, since rm and stat refuse it for
    // different ones.
    if (components.empty()) {
        *error = name + ": " + root_reason;
        return false;
    }
    if (!drive_mount(session, error)) {
        return false;
    }
    uint8_t status = session.chip().open_path(*path);
    // ERR_OPEN_DIR is a success here: the chip has entered the directory and has no file open. The
    // callers' next erase or entry read then acts on that directory.
    if (status != USB_INT_SUCCESS && status != ERR_OPEN_DIR) {
        *error = drive_open_failure(session, *path, components, status);
        return false;
    }
    *file = status == USB_INT_SUCCESS;
    return true;
}

// Reads the entry of the open file, which it then closes, or with no file
// open that of the current directory; the reason of a failure names `shown`.
bool read_entry(const drive_session& session, bool file, const std::string& shown,
                FatDirInfo* entry, std::string* error) {
    uint8_t status = session.chip().read_entry(entry);
    // The file is closed before the status is looked at, so that a failed read does not leave it
    // open either.
    if (file) {
        session.chip().close_file();
    }
    if (status != USB_INT_SUCCESS) {
        *error = shown + ": " + client_result_text(status);
        return false;
    }
    return true;
}

// What a listing of a whole directory tells besides its entries: the host
// entries it cannot show, and the copies a stopped `put` left. False when
// the host directory cannot be read, so that an empty listing is not taken
// for an empty directory.
bool note_listing(const drive_session& session, const std::vector<std::string>& directory,
                  const std::vector<FatDirInfo>& entries, const std::string& shown,
                  bool name_hidden, std::string* error) {
    std::vector<std::string> names;
    // The names go to look_hidden_entries in the form the user sees them, so that it can tell
    // which host entries the listing lacks.
    for (const FatDirInfo& entry : entries) {
        names.push_back(client_display_name(entry));
    }
    std::string host = look_host_path(session.root, directory);
    look_hidden hidden{};
    std::string reason;
    // With no host path the look is skipped and `hidden` stays empty, so the host remarks below
    // fall away; the search for leftover copies still runs on the chip's own entries.
    if (!host.empty() && !look_hidden_entries(session.root, host, names, &hidden, &reason)) {
        *error = shown + ": cannot be listed: " + reason;
        return false;
    }
    std::string listed = drive_joined(directory);
    // Ends a remark with the command that tells more: for one entry in DOCS it gives "
    // ('vantrel-host ls --hidden DOCS' names it)", and for the root the path is left out.
    auto naming = [&listed](size_t count) {
        return " ('vantrel-host ls --hidden" + (listed.empty() ? "" : " " + listed) + "' names " +
               (count == 1 ? "it" : "them") + ")";
    };
    // Either each hidden entry is named with its reason, or the two counts are given, never both.
    // host.back() is valid in the loop, because hidden.entries can only be filled when `host` is
    // not empty.
    if (name_hidden) {
        for (const look_hidden_entry& each : hidden.entries) {
            note(session, "not shown: " + host + (host.back() == '/' ? "" : "/") + each.name +
                              ": " + each.reason);
        }
    } else if (hidden.unfit_names > 0) {
        bool one = hidden.unfit_names == 1;
        std::string count = counted(hidden.unfit_names, "host file", "host files");
        std::string them = one ? "it" : "them";
        note(session,
             count + " in " + host +
                 (one ? " is not shown: its name does not" : " are not shown: their names do not") +
                 " fit 8.3 (up to 8 characters, a dot and up to 3, no blanks); rename " + them +
                 " on the host to see " + them + naming(hidden.unfit_names));
    }
    // Separate from the branch above, as a directory can hold unfit names and other hidden entries
    // at once; each kind then gets its own remark.
    if (!name_hidden && hidden.others > 0) {
        std::string count = counted(hidden.others, "host entry", "host entries");
        note(session, count + " in " + host + (hidden.others == 1 ? " is" : " are") +
                          " not shown: a link that leads out of the drive or nowhere, a device, "
                          "FIFO or socket, a file of 4 GiB or more, or a second host name for "
                          "one short name" +
                          naming(hidden.others));
    }
    // "DOCS" becomes "DOCS/" and the root stays empty, so that the commands suggested below can be
    // typed as they stand.
    std::string prefix = drive_joined(directory);
    prefix += prefix.empty() ? "" : "/";
    for (const std::string& name : names) {
        bool complete = false;
        // `complete` tells the two leftovers apart: a whole copy may be kept by renaming it, while
        // a partial one is only worth dropping.
        if (!drive_is_temporary(name, &complete)) {
            continue;
        }
        std::string left = prefix + name;
        std::string drop = "drop it with 'vantrel-host rm " + left + "'";
        if (complete) {
            note(session, left +
                              ": the whole new copy of a 'put' that was killed before it could "
                              "take its name; keep it with 'vantrel-host mv " +
                              left + " NAME', or " + drop);
        } else {
            note(session,
                 left + ": a partial copy of a 'put' that was killed while it wrote; " + drop);
        }
    }
    return true;
}

} // namespace

std::string drive_base_name(const std::string& path) {
    std::vector<std::string> components = chip_driver_split_path(path);
    // back() needs at least one component, so a path without any, such as the root, gives an empty
    // string.
    return components.empty() ? std::string() : components.back();
}

bool drive_ls(const drive_session& session, const std::string& pattern, bool name_hidden,
              std::string* error) {
    // An empty pattern becomes "*", so a plain ls takes the wildcard branch below with no
    // directories left to enter, and lists the root.
    std::string path = chip_driver_upper_case(pattern.empty() ? std::string(LIST_ALL) : pattern);
    if (!drive_mount(session, error)) {
        return false;
    }
    std::string shown = pattern.empty() ? "/" : pattern;
    std::vector<std::string> components = chip_driver_split_path(path);
    std::string wildcard = LIST_ALL;
    // A file is shown as its directory's listing shows it: that entry, and
    // no other.
    std::string file_name;
    if (!components.empty() && is_wildcard(components.back())) {
        wildcard = components.back();
        components.pop_back();
        if (!chip_driver_name_fits(wildcard, true)) {
            *error = pattern + ": " + client_result_text(CH376_DRIVER_BAD_NAME);
            return false;
        }
        if (!drive_enter(session, components, pattern, error)) {
            return false;
        }
    } else {
        // Opening tells a file from a directory. For a directory the chip has already entered it,
        // so the listing can start at once. For a file it is closed and its directory entered
        // instead: "DOCS/A.TXT" lists DOCS and keeps "A.TXT" in file_name for the filter below.
        uint8_t status = session.chip().open_path(path);
        if (status == USB_INT_SUCCESS) {
            session.chip().close_file();
            file_name = components.back();
            components.pop_back();
            if (!drive_enter(session, components, pattern, error)) {
                return false;
            }
        } else if (status != ERR_OPEN_DIR) {
            *error = drive_open_failure(session, pattern, components, status);
            return false;
        }
    }
    std::vector<FatDirInfo> entries;
    uint8_t status = session.chip().list(wildcard, &entries);
    // A listing ends well with ERR_MISS_FILE, the chip's answer when no further entry matches. A
    // pattern that matches nothing therefore prints nothing and is no error; any other status
    // means the listing broke off.
    if (status != ERR_MISS_FILE) {
        // The chip passes no cause on; the host directory may tell why it
        // could not be listed (no right to read it).
        std::string host = look_host_path(session.root, components);
        // Only the failure and its reason matter here, so the look gets no names and what it finds
        // is not used.
        look_hidden hidden{};
        std::string reason;
        *error = !host.empty() && !look_hidden_entries(session.root, host, {}, &hidden, &reason)
                     ? shown + ": cannot be listed: " + reason
                     : shown + ": " + client_result_text(status);
        return false;
    }
    if (!file_name.empty()) {
        FatDirInfo named{};
        // Puts the name into the entry's own blank-padded form, "A.TXT" as "A       TXT", so that
        // the bytes can be compared directly.
        fat_put_short_name(&named, file_name);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&named](const FatDirInfo& entry) {
                                         return std::memcmp(entry.DIR_Name, named.DIR_Name,
                                                            FAT_SHORT_NAME_LENGTH) != 0;
                                     }),
                      entries.end());
        if (entries.empty()) {
            *error = pattern + ": it opens, but its directory's listing does not show it";
            return false;
        }
    }
    // Compares the padded names as bytes. A blank sorts before letters and digits, so "A" comes
    // before "AB", and base names decide before extensions. Entries of equal name keep the chip's
    // order.
    std::stable_sort(entries.begin(), entries.end(), [](const FatDirInfo& a, const FatDirInfo& b) {
        return std::memcmp(a.DIR_Name, b.DIR_Name, FAT_SHORT_NAME_LENGTH) < 0;
    });
    for (const FatDirInfo& entry : entries) {
        print_entry(session.out, entry);
    }
    // What a whole directory holds besides: a pattern or a file shows a part
    // only.
    return wildcard != LIST_ALL || !file_name.empty() ||
           note_listing(session, components, entries, shown, name_hidden, error);
}

bool drive_cat(const drive_session& session, const std::string& name, std::string* error) {
    std::string path = chip_driver_upper_case(name);
    std::vector<std::string> components = chip_driver_split_path(path);
    if (!drive_mount(session, error)) {
        return false;
    }
    uint8_t status = session.chip().open_path(path);
    // A directory is a failure here as well: ERR_OPEN_DIR goes to drive_open_failure with the
    // other statuses.
    if (status != USB_INT_SUCCESS) {
        *error = drive_open_failure(session, path, components, status);
        return false;
    }
    int cause = 0;
    // The bytes are written piece by piece as the chip hands them over. Returning false ends the
    // reading with CH376_DRIVER_STOPPED, which is how a failed write is told from a failed read
    // below.
    status = session.chip().read_each([&session, &cause](std::string_view bytes) {
        drive_slice(session);
        if (std::fwrite(bytes.data(), 1, bytes.size(), session.out) != bytes.size()) {
            // errno is kept at once, because close_file and other calls that follow may change it
            // before the message is made.
            cause = errno;
            return false;
        }
        return true;
    });
    session.chip().close_file();
    if (status == CH376_DRIVER_STOPPED) {
        *error = std::string("cannot write to standard output: ") +
                 (cause != 0 ? std::strerror(cause) : "the write failed");
        return false;
    }
    // Pieces that arrived before a failed read have already gone to the output; only the return
    // value tells that the file is incomplete.
    if (status != USB_INT_SUCCESS) {
        *error = path + ": " + client_result_text(status);
        return false;
    }
    return true;
}

bool drive_mkdir(const drive_session& session, const std::string& name, std::string* error) {
    std::string path = chip_driver_upper_case(name);
    std::vector<std::string> directories;
    std::string last;
    // The name is checked before the mount, so a bad one is refused before anything is sent.
    if (!drive_split(path, &directories, &last)) {
        *error = name + ": " + client_result_text(CH376_DRIVER_BAD_NAME);
        return false;
    }
    if (!drive_mount(session, error) || !drive_enter(session, directories, path, error)) {
        return false;
    }
    // The chip enters an existing directory instead of failing; tell the
    // user, as mkdir does.
    uint8_t status = session.chip().open(last);
    if (status == ERR_OPEN_DIR) {
        *error = path + ": the directory exists already";
        return false;
    }
    if (status == USB_INT_SUCCESS) {
        session.chip().close_file();
        *error = path + ": " + client_result_text(ERR_FOUND_NAME) + "; choose another name";
        return false;
    }
    // Any other answer of the open leads here, not just ERR_MISS_FILE; make_dir's own status then
    // decides.
    status = session.chip().make_dir(last);
    if (status != USB_INT_SUCCESS) {
        *error = drive_change_failure(session, path, directories, status);
        return false;
    }
    return true;
}

bool drive_rm(const drive_session& session, const std::string& name, std::string* error) {
    std::string path;
    bool file = false;
    if (!open_entry(session, name, "the root directory cannot be removed", &path, &file, error)) {
        return false;
    }
    // With no file open, the chip erases the current directory: the one just
    // entered.
    uint8_t status = session.chip().erase();
    if (status == USB_INT_SUCCESS) {
        return true;
    }
    std::vector<std::string> components = chip_driver_split_path(path);
    // The last component can be cut off without a check, because open_entry has refused a path
    // that has none.
    std::vector<std::string> directories(components.begin(), components.end() - 1);
    // The host is asked only after the chip has refused, and only for a directory. A count of zero
    // or less explains nothing, so the chip's status is then reported instead.
    long held = file ? 0 : look_entry_count(look_host_path(session.root, components));
    if (held > 0) {
        *error = path + ": the directory is not empty: it holds " +
                 counted(static_cast<size_t>(held), "host entry", "host entries") +
                 " ('vantrel-host ls " + path + "' shows those the drive can); remove them first";
        return false;
    }
    *error = drive_change_failure(session, path, directories, status);
    return false;
}

bool drive_mv(const drive_session& session, const std::string& old_name,
              const std::string& new_name, std::string* error) {
    std::string old_path = chip_driver_upper_case(old_name);
    std::string new_path = chip_driver_upper_case(new_name);
    std::vector<std::string> old_directories;
    std::string old_last;
    // Tested before drive_split, so that the root gets its own message and not the one about 8.3
    // names.
    if (chip_driver_split_path(old_path).empty()) {
        *error = old_name + ": the root directory has no name to change";
        return false;
    }
    if (!drive_split(old_path, &old_directories, &old_last)) {
        *error = old_name + ": " + client_result_text(CH376_DRIVER_BAD_NAME);
        return false;
    }
    std::vector<std::string> new_directories;
    std::string new_last;
    if (!drive_split(new_path, &new_directories, &new_last)) {
        *error = new_name + ": " + client_result_text(CH376_DRIVER_BAD_NAME);
        return false;
    }
    // A name of its own alone stays in the directory; a path must name it.
    if (new_path.find('/') == std::string::npos) {
        // "DOCS/A.TXT" to "B.TXT" thus means "DOCS/B.TXT". "/B.TXT" holds a slash and so names the
        // root, which is refused below unless the old entry is there too.
        new_directories = old_directories;
    }
    if (new_directories != old_directories) {
        *error = new_name + ": the chip renames an entry within its own directory only (" +
                 (old_directories.empty() ? std::string("/") : drive_joined(old_directories)) +
                 "); to move it elsewhere, 'get' it, 'put' it there and 'rm' it";
        return false;
    }
    if (!drive_mount(session, error) || !drive_enter(session, old_directories, old_path, error)) {
        return false;
    }
    // Built from the directories and the name, so that messages show the full path even when the
    // user gave the new name alone.
    std::string shown_new = drive_joined(new_directories);
    shown_new += (shown_new.empty() ? "" : "/") + new_last;
    // The new name is tried first, while the chip stands in the directory and has no file open. An
    // entry renamed to its own name is refused here too, since that name opens.
    uint8_t status = session.chip().open(new_last);
    if (status == USB_INT_SUCCESS || status == ERR_OPEN_DIR) {
        if (status == USB_INT_SUCCESS) {
            session.chip().close_file();
        }
        *error = shown_new + ": exists on the " + drive_label(session) +
                 "; mv never replaces: remove it first with 'vantrel-host rm " + shown_new + "'";
        return false;
    }
    // From here on the chip's open file or entered directory is the entry to rename; read_entry
    // and save_entry take no name and act on it.
    status = session.chip().open(old_last);
    if (status != USB_INT_SUCCESS && status != ERR_OPEN_DIR) {
        std::vector<std::string> components = old_directories;
        components.push_back(old_last);
        *error = drive_open_failure(session, old_path, components, status);
        return false;
    }
    bool file = status == USB_INT_SUCCESS;
    FatDirInfo entry{};
    status = session.chip().read_entry(&entry);
    // A rename is a read, a change and a save of the whole entry. The fields that neither the new
    // name nor drive_keep_write_stamp touches go back as they were read, and nothing is saved when
    // the read failed.
    if (status == USB_INT_SUCCESS) {
        fat_put_short_name(&entry, new_last);
        drive_keep_write_stamp(&entry);
        status = session.chip().save_entry(entry);
    }
    // Closed after a failure too, while `status` keeps the result of the read or save for the
    // message. A directory has no open file to close.
    if (file) {
        session.chip().close_file();
    }
    if (status != USB_INT_SUCCESS) {
        *error = drive_change_failure(session, old_path, old_directories, status);
        return false;
    }
    return true;
}

bool drive_stat(const drive_session& session, const std::string& name, std::string* error) {
    std::string path;
    bool file = false;
    FatDirInfo entry{};
    // The order matters: open_entry sets `path` and `file`, which read_entry needs to name a
    // failure and to know whether a file must be closed.
    if (!open_entry(session, name, "the root directory has no entry", &path, &file, error) ||
        !read_entry(session, file, path, &entry, error)) {
        return false;
    }
    FILE* out = session.out;
    // Made from a range, as the field has no terminator. README.TXT shows with its padding in the
    // quotes, as "README  TXT".
    std::string short_name(entry.DIR_Name, entry.DIR_Name + FAT_SHORT_NAME_LENGTH);
    std::fprintf(out, "name        %s (\"%s\")\n", client_display_name(entry).c_str(),
                 short_name.c_str());
    std::fprintf(out, "attributes  0x%02X %s\n", entry.DIR_Attr,
                 client_attribute_text(entry.DIR_Attr).c_str());
    std::fprintf(out, "reserved    0x%02X\n", entry.DIR_NTRes);
    std::fprintf(out, "created     %s.%u\n",
                 stamp_text(fat_get16(entry.DIR_CrtDate), fat_get16(entry.DIR_CrtTime)).c_str(),
                 entry.DIR_CrtTimeTenth);
    // FAT keeps no time of day for the last access, so only a date is shown.
    std::fprintf(out, "accessed    %s\n", date_text(fat_get16(entry.DIR_LstAccDate)).c_str());
    std::fprintf(out, "written     %s\n",
                 stamp_text(fat_get16(entry.DIR_WrtDate), fat_get16(entry.DIR_WrtTime)).c_str());
    // The cluster number is stored in two halves of 16 bits, printed high half first: 0x0001 and
    // 0x0002 show as 0x00010002.
    std::fprintf(out, "cluster     0x%04X%04X\n", fat_get16(entry.DIR_FstClusHI),
                 fat_get16(entry.DIR_FstClusLO));
    std::fprintf(out, "size        %u\n", fat_get32(entry.DIR_FileSize));
    std::fprintf(out, "bytes      ");
    // Shows the entry as it was read, byte by byte, beside the decoded lines above. This relies on
    // FatDirInfo being laid out exactly as the entry, with no padding.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&entry);
    for (size_t i = 0; i < FAT_ENTRY_SIZE; ++i) {
        std::fprintf(out, " %02X", bytes[i]);
    }
    std::fprintf(out, "\n");
    return true;
}

bool drive_df(const drive_session& session, std::string* error) {
    if (!drive_mount(session, error)) {
        return false;
    }
    DiskQuery query{};
    uint8_t status = session.chip().disk_query(&query);
    if (status != USB_INT_SUCCESS) {
        *error = std::string(drive_label(session)) + ": " + client_result_text(status);
        return false;
    }
    auto kib = [](uint32_t sectors) {
        // Widened before the multiplication, which would overflow 32 bits on a large drive:
        // 16777216 sectors of 512 bytes are 8589934592 bytes, or 8388608 KiB. The division rounds
        // down, so three such sectors show as 1 KiB.
        return static_cast<unsigned long long>(sectors) * DISK_SECTOR_SIZE / BYTES_PER_KIB;
    };
    // Both counts are read out of the answer's bytes with fat_get32, as the sizes in directory
    // entries are.
    uint32_t total = fat_get32(query.total_sectors);
    uint32_t free = fat_get32(query.free_sectors);
    std::fprintf(session.out, "total  %10u sectors %12llu KiB\n", total, kib(total));
    std::fprintf(session.out, "free   %10u sectors %12llu KiB\n", free, kib(free));
    // The chip's query has one answer for its file system type, whatever the
    // host's file system and its size.
    std::fprintf(session.out, "type   FAT%u (the board reports it for every drive)\n",
                 query.fat_type);
    return true;
}
