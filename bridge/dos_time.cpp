// Host time stamps as FAT times and dates, in the host's local time zone.
//
// The broken-down time goes into a buffer of the caller's (localtime_r), so
// conversions on several threads never see each other's results.
#include "dos_internal.h"

namespace {

constexpr int FAT_EPOCH_YEAR_SINCE_1900 = 80; // 1980
constexpr int FAT_YEAR_SHIFT = 9;
constexpr int FAT_MONTH_SHIFT = 5;
constexpr int FAT_HOUR_SHIFT = 11;
constexpr int FAT_MINUTE_SHIFT = 5;
constexpr int FAT_SECOND_SHIFT = 1; // FAT times count seconds in pairs

uint16_t priv_fat_time_of(const struct tm* local) {
    unsigned value = (static_cast<unsigned>(local->tm_hour) << FAT_HOUR_SHIFT) |
                     (static_cast<unsigned>(local->tm_min) << FAT_MINUTE_SHIFT) |
                     (static_cast<unsigned>(local->tm_sec) >> FAT_SECOND_SHIFT);
    return static_cast<uint16_t>(value);
}

uint16_t priv_fat_date_of(const struct tm* local) {
    // Unsigned arithmetic: a year outside 1980 to 2107 lands in the 7-bit
    // year field modulo 128 (1970 shows as 2098), as the low 16 bits give it.
    unsigned years = static_cast<unsigned>(local->tm_year - FAT_EPOCH_YEAR_SINCE_1900);
    unsigned value = (years << FAT_YEAR_SHIFT) |
                     (static_cast<unsigned>(local->tm_mon + 1) << FAT_MONTH_SHIFT) |
                     static_cast<unsigned>(local->tm_mday);
    return static_cast<uint16_t>(value);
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
