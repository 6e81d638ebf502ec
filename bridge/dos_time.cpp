// Host time stamps as FAT times and dates, in the host's local time zone.
//
// The broken-down time goes into a buffer of the caller's (localtime_r), so
// conversions on several threads never see each other's results.
#include "dos_internal.h"

namespace {

constexpr int TM_YEAR_BASE = 1900;

uint16_t priv_fat_time_of(const struct tm* local) {
    return fat_pack_time(local->tm_hour, local->tm_min, local->tm_sec);
}

uint16_t priv_fat_date_of(const struct tm* local) {
    return fat_pack_date(local->tm_year + TM_YEAR_BASE, local->tm_mon + 1, local->tm_mday);
}

} // namespace

// A stamp the host cannot break down (far outside its calendar) gives 0.
void dos_fat_time_and_date(time_t stamp, uint16_t* fat_time, uint16_t* fat_date) {
    struct tm local;
    if (localtime_r(&stamp, &local) == nullptr) {
        *fat_time = 0;
        *fat_date = 0;
        return;
    }
    *fat_time = priv_fat_time_of(&local);
    *fat_date = priv_fat_date_of(&local);
}

uint16_t dos_fat_time(time_t stamp) {
    uint16_t fat_time;
    uint16_t fat_date;
    dos_fat_time_and_date(stamp, &fat_time, &fat_date);
    return fat_time;
}

uint16_t dos_fat_date(time_t stamp) {
    uint16_t fat_time;
    uint16_t fat_date;
    dos_fat_time_and_date(stamp, &fat_time, &fat_date);
    return fat_date;
}
