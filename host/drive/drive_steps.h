// The steps the drive commands share: mounting, walking to a directory, and
// the words of a failure, with the cause a look at the drive's host
// directory finds once the chip has refused.
#pragma once

#include "host/client/client.h"
#include "host/drive/drive_session.h"

#include <ctime>
#include <string>
#include <vector>

// The option of vantrel-host that chooses a drive's directory: "--" and the
// drive's token ("--sdcard", "--usb").
const char* drive_option_of(ch376_drive drive);
// The session's drive as messages name it ("USB drive"), and its option.
const char* drive_label(const drive_session& session);
const char* drive_option(const drive_session& session);

// Mounts the session's drive; false with why and what to do in `error`.
bool drive_mount(const drive_session& session, std::string* error);

// Splits a drive path into its directories and its last component; false
// when it has none, or the last one does not fit the 8.3 form.
bool drive_split(const std::string& path, std::vector<std::string>* directories, std::string* last);

// Makes `directories` current, one at a time from the root; the reason of a
// failure names `shown`.
bool drive_enter(const drive_session& session, const std::vector<std::string>& directories,
                 const std::string& shown, std::string* error);

// Why the chip answered `status` when asked to open `shown` (a drive path,
// its components `components`): for a missing name, what the host entry of
// that name is, when there is one, else where to look.
std::string drive_open_failure(const drive_session& session, const std::string& shown,
                               const std::vector<std::string>& components, uint8_t status);

// Why the chip answered `status` to a change (a new, erased or renamed
// entry) of `shown` in the directory `directories`: permission denied, a
// read-only drive, a full one, else the status.
std::string drive_change_failure(const drive_session& session, const std::string& shown,
                                 const std::vector<std::string>& directories, uint8_t status);

// The free bytes of the mounted drive by CMD_DISK_QUERY; false when the chip
// does not tell.
bool drive_free_bytes(const drive_session& session, unsigned long long* bytes);

// The names `put` writes a new file under before it takes its own: while
// its bytes arrive (`complete` false), and once every byte is there. Both
// are 8.3 names built from the file's own ("KEEP.BIN": KEEP~BIN.PUT and
// KEEP~BIN.NEW).
std::string drive_put_temporary(const std::string& name, bool complete);
// Whether a short name is one `put` writes a new file under (complete: once
// every byte is there).
bool drive_is_temporary(const std::string& name, bool* complete);

// The moment a FAT date and time name in local time.
time_t drive_entry_time(uint16_t date, uint16_t time);
// The FAT date and time that a save through the chip turns into `moment`
// (to the even second, within FAT's years 1980 to 2107): the chip reads
// them as local standard time, so in summer they stand on the standard clock.
void drive_stamp_for_save(time_t moment, uint16_t* date, uint16_t* time);

// An entry as read from the chip, made ready for a save that is to keep its
// write date and time: the chip shows them on the local clock and a save
// reads them as standard time, so in summer they are moved to the standard
// clock first.
void drive_keep_write_stamp(FatDirInfo* entry);
// An entry's access date and write date and time, for a save.
void drive_set_stamps(FatDirInfo* entry, uint16_t access_date, uint16_t write_date,
                      uint16_t write_time);

// A path for messages: the components joined with '/'.
std::string drive_joined(const std::vector<std::string>& components);
