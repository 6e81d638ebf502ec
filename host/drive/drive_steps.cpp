// Mounting, walking and the words of failures.
#include "host/drive/drive_steps.h"

#include "host/drive/drive_look.h"

namespace {

// The mark stands in the base before the dot and one of the two extensions after it;
// drive_is_temporary knows a name by both together, so drive_put_temporary must keep writing both.
constexpr char TEMPORARY_MARK = '~';
constexpr char PARTIAL_EXTENSION[] = "PUT";
constexpr char COMPLETE_EXTENSION[] = "NEW";
// The part of a name's base a temporary name keeps, with and without an
// extension (the mark and the extension take the rest of its 8 characters).
constexpr size_t TEMPORARY_BASE_WITH_EXTENSION = 4;
// With the mark each form fills at most 8 characters: 7 + 1 without an extension, 4 + 1 + 3 with
// one.
constexpr size_t TEMPORARY_BASE_ALONE = 7;

// Turns each row of the drive list into its option text and ignores the row's other columns.
// drive_option_of indexes the array by the enum's value, so the list must keep the enum's order.
#define DRIVE_OPTION(drive, ...) "--" #drive,
constexpr const char* DRIVE_OPTIONS[] = {CH376_DRIVE_LIST(DRIVE_OPTION)};
#undef DRIVE_OPTION

} // namespace

const char* drive_option_of(ch376_drive drive) {
    return DRIVE_OPTIONS[static_cast<size_t>(drive)];
}

const char* drive_label(const drive_session& session) {
    return ch376_drive_row(session.drive).name;
}

const char* drive_option(const drive_session& session) {
    return drive_option_of(session.drive);
}

bool drive_mount(const drive_session& session, std::string* error) {
    uint8_t status = session.chip().detect_and_mount(ch376_drive_row(session.drive).mode);
    if (status == USB_INT_SUCCESS) {
        return true;
    }
    // The host directory is consulted only for a disk error. For other statuses, or when the
    // directory looks fine, the message uses the chip's status.
    std::string reason = status == USB_INT_DISK_ERR ? look_mount_refusal(session.root) : "";
    *error = std::string("cannot mount the ") + drive_label(session) + ": " +
             (reason.empty() ? client_result_text(status) : reason) +
             "; choose its directory with " + drive_option(session) + " DIR";
    return false;
}

bool drive_split(const std::string& path, std::vector<std::string>* directories,
                 std::string* last) {
    *directories = chip_driver_split_path(path);
    // Only the last component is held to the 8.3 form here. On false, `directories` has already
    // been overwritten, while `last` is untouched.
    if (directories->empty() || !chip_driver_name_fits(directories->back(), false)) {
        return false;
    }
    *last = directories->back();
    directories->pop_back();
    return true;
}

std::string drive_joined(const std::vector<std::string>& components) {
    std::string path;
    for (const std::string& component : components) {
        // The slash goes in only once something precedes it: DOCS and OLD give "DOCS/OLD", and no
        // components give an empty string.
        path += (path.empty() ? "" : "/") + component;
    }
    return path;
}

bool drive_enter(const drive_session& session, const std::vector<std::string>& directories,
                 const std::string& shown, std::string* error) {
    // ERR_OPEN_DIR is the success answer here: it says that the path ended at an opened directory.
    uint8_t status = session.chip().enter(directories);
    if (status == ERR_OPEN_DIR) {
        return true;
    }
    // Which of them is missing: the first that no longer opens.
    std::vector<std::string> reached;
    // Tries ever longer beginnings of the path. For A, B, C with B missing, A opens and A/B does
    // not, so "A/B" is named. The message is still chosen by the status of the first attempt, not
    // by these.
    for (const std::string& directory : directories) {
        reached.push_back(directory);
        if (session.chip().enter(reached) != ERR_OPEN_DIR) {
            break;
        }
    }
    std::string missing = drive_joined(reached);
    *error = shown + ": " +
             (status == ERR_MISS_FILE
                  ? "the directory " + missing + " is not on the " + drive_label(session) +
                        " (ERR_MISS_FILE); 'vantrel-host ls' shows what is there"
                  : client_result_text(status));
    return false;
}

std::string drive_open_failure(const drive_session& session, const std::string& shown,
                               const std::vector<std::string>& components, uint8_t status) {
    if (status != ERR_MISS_FILE) {
        return shown + ": " + client_result_text(status);
    }
    // A missing file and one the chip would not open share this status, so the host entry is
    // examined to tell them apart. If it is not found, the path is empty, the reason stays empty,
    // and the "not on the drive" text follows.
    std::string reason = look_open_refusal(session.root, look_host_path(session.root, components));
    if (!reason.empty()) {
        return shown + ": " + reason;
    }
    // Drops the file's own name to leave its directory for the suggested command, as in
    // 'vantrel-host ls DOCS'. The test for empty is needed because stepping back from the end of
    // an empty vector is undefined.
    std::vector<std::string> directories(components.begin(),
                                         components.end() - (components.empty() ? 0 : 1));
    std::string listing = "vantrel-host ls";
    if (!directories.empty()) {
        listing += ' ';
        listing += drive_joined(directories);
    }
    return shown + ": not on the " + drive_label(session) + " (ERR_MISS_FILE); '" + listing +
           "' shows what is there";
}

std::string drive_change_failure(const drive_session& session, const std::string& shown,
                                 const std::vector<std::string>& directories, uint8_t status) {
    // Causes are tried in order: the host directory's permissions or read-only state, then a full
    // drive, then the bare status name. The advice to choose another directory is added only to
    // the first kind.
    std::string reason = look_change_refusal(look_host_path(session.root, directories));
    if (!reason.empty()) {
        reason += std::string("; choose a directory you may change with ") + drive_option(session) +
                  " DIR";
    }
    unsigned long long free_bytes = 0;
    // The chip is queried only when the host gave no reason. A failed query, or any free space at
    // all, leaves the status name as the answer.
    if (reason.empty() && drive_free_bytes(session, &free_bytes) && free_bytes == 0) {
        reason = std::string("drive full: the ") + drive_label(session) +
                 " has no free space left; make room with 'vantrel-host rm'";
    }
    return shown + ": " +
           (reason.empty() ? "the chip refused the change (" + client_result_name(status) + ")"
                           : reason);
}

bool drive_free_bytes(const drive_session& session, unsigned long long* bytes) {
    DiskQuery query{};
    // Here the chip reports the free space, in sectors, where look_free_bytes asks the host. The
    // count is widened before the multiplication so that the product does not wrap at 32 bits. On
    // failure `bytes` is not written.
    if (session.chip().disk_query(&query) != USB_INT_SUCCESS) {
        return false;
    }
    *bytes = static_cast<unsigned long long>(fat_get32(query.free_sectors)) * DISK_SECTOR_SIZE;
    return true;
}

// "REPORT.TXT" becomes "REPO~TXT.PUT" while partial and "REPO~TXT.NEW" once complete; "README"
// becomes "README~.PUT". The old extension moves into the base, so names differing only there stay
// apart.
std::string drive_put_temporary(const std::string& name, bool complete) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    std::string temporary =
        base.substr(0, extension.empty() ? TEMPORARY_BASE_ALONE : TEMPORARY_BASE_WITH_EXTENSION) +
        TEMPORARY_MARK + extension + "." + (complete ? COMPLETE_EXTENSION : PARTIAL_EXTENSION);
    return temporary;
}

bool drive_is_temporary(const std::string& name, bool* complete) {
    size_t dot = name.find('.');
    // A name without the mark is turned down here too, since find then gives npos, which is not
    // below `dot`. In "REPO~TXT.PUT" the mark is at 4 and the dot at 8, so it passes.
    if (dot == std::string::npos || name.find(TEMPORARY_MARK) >= dot) {
        return false;
    }
    std::string extension = name.substr(dot + 1);
    *complete = extension == COMPLETE_EXTENSION;
    return *complete || extension == PARTIAL_EXTENSION;
}

// Takes the stamp's fields as local time. drive_stamp_for_save is not its plain inverse: in summer
// that one gives fields earlier by the daylight offset.
time_t drive_entry_time(uint16_t date, uint16_t time) {
    struct tm local = fat_broken_down(date, time); // the zone's own rule for that day
    return mktime(&local);
}

void drive_stamp_for_save(time_t moment, uint16_t* date, uint16_t* time) {
    struct tm local {};
    localtime_r(&moment, &local);
    // With a one-hour offset, 14:00 summer time read as standard time is a moment 3600 seconds
    // later, so the fields are taken from 3600 seconds earlier and the stamp says 13:00. mktime
    // works on a copy because it rewrites the fields it is given.
    if (local.tm_isdst > 0) {
        // Read as standard time, the summer clock's fields name a moment
        // later by the daylight offset: take those of as much earlier.
        struct tm standard = local;
        standard.tm_isdst = 0;
        time_t later = mktime(&standard);
        time_t earlier = moment - (later - moment);
        localtime_r(&earlier, &local);
    }
    // Taken after the shift, which can move a moment close to New Year into the year before. Years
    // outside the FAT range are held at its first or last stamp; seconds end at 58 because FAT
    // stores them in steps of two.
    int year = local.tm_year + TM_YEAR_BASE;
    if (year < FAT_YEAR_BASE) {
        *date = fat_pack_date(FAT_YEAR_BASE, 1, 1);
        *time = fat_pack_time(0, 0, 0);
    } else if (year > FAT_LAST_YEAR) {
        *date = fat_pack_date(FAT_LAST_YEAR, 12, 31);
        *time = fat_pack_time(23, 59, 58);
    } else {
        *date = fat_pack_date_of(local);
        *time = fat_pack_time_of(local);
    }
}

void drive_keep_write_stamp(FatDirInfo* entry) {
    uint16_t date = 0;
    uint16_t time = 0;
    // Replaces the entry's write stamp by the one to save for the same moment. Apply it once per
    // save: in summer a second pass would take the shifted fields as local time and move them back
    // by the offset again.
    drive_stamp_for_save(
        drive_entry_time(fat_get16(entry->DIR_WrtDate), fat_get16(entry->DIR_WrtTime)), &date,
        &time);
    fat_put16(entry->DIR_WrtDate, date);
    fat_put16(entry->DIR_WrtTime, time);
}

void drive_set_stamps(FatDirInfo* entry, uint16_t access_date, uint16_t write_date,
                      uint16_t write_time) {
    // Stores the values as given, without the daylight shift, and leaves the entry's other fields
    // alone.
    fat_put16(entry->DIR_LstAccDate, access_date);
    fat_put16(entry->DIR_WrtDate, write_date);
    fat_put16(entry->DIR_WrtTime, write_time);
}
