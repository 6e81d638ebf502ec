// Host time stamps as FAT times and dates, in the host's local time zone.
//
// The broken-down time goes into a buffer of the caller's (localtime_r), so
// conversions on several threads never see each other's results.
//
// A listing converts many stamps, and localtime_r is the dearest part of it.
// Between two changes of the zone's offset (summer time, a new legal time, a
// leap second in the "right/" zones) local time is UTC plus one offset, so a
// span of time known to have one offset converts by calendar arithmetic.
// Spans grow from the stamps that the library converts: zones never change
// their offset twice within SPAN_REACH, so two stamps at most that far apart
// with the same offset have no change between them. A span reaching out to
// SPAN_REACH beyond a stamp is checked at its far end; a different offset
// there means a single change, which halving the stretch finds.
#include "bridge/dos_internal.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

constexpr time_t SECONDS_PER_MINUTE = 60;
constexpr time_t SECONDS_PER_HOUR = 3600;
constexpr time_t SECONDS_PER_DAY = 86400;
constexpr int LEAP_SECOND = 60; // tm_sec of an inserted second
// Half the width of a span. Zones keep an offset for months; the shortest
// stretch between two changes in the time zone database is four days
// (Africa/Freetown, 1939).
constexpr time_t SPAN_REACH = SECONDS_PER_DAY;
// Stamps the arithmetic handles: far beyond any FAT date, well inside what a
// 64-bit day count and an int year hold, and a reach away from the ends of
// the platform's time_t (32 bits on some), so that no stamp a span grows to,
// and no sum on the way, overflows it. Worked out in 64 bits.
constexpr int64_t SPAN_STAMP_LIMIT = int64_t{1} << 40;
constexpr int64_t SPAN_LOWEST =
    std::max<int64_t>(std::numeric_limits<time_t>::min(), -SPAN_STAMP_LIMIT) + SPAN_REACH;
constexpr int64_t SPAN_HIGHEST =
    std::min<int64_t>(std::numeric_limits<time_t>::max(), SPAN_STAMP_LIMIT) - SPAN_REACH;
static_assert(SPAN_LOWEST < 0 && SPAN_HIGHEST > 0, "a span reaches both ways from its stamp");

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12), and
// back: the civil calendar in eras of 400 years.
constexpr long long DAYS_PER_ERA = 146097;
constexpr long long YEARS_PER_ERA = 400;
constexpr long long EPOCH_SHIFT_DAYS = 719468; // 0000-03-01 to 1970-01-01

long long days_from_civil(long long year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - (YEARS_PER_ERA - 1)) / YEARS_PER_ERA;
    const auto year_of_era = static_cast<unsigned>(year - era * YEARS_PER_ERA);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * DAYS_PER_ERA + static_cast<long long>(day_of_era) - EPOCH_SHIFT_DAYS;
}

void civil_from_days(long long days, struct tm* out) {
    days += EPOCH_SHIFT_DAYS;
    const long long era = (days >= 0 ? days : days - (DAYS_PER_ERA - 1)) / DAYS_PER_ERA;
    const auto day_of_era = static_cast<unsigned>(days - era * DAYS_PER_ERA);
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153; // 0 is March
    const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const long long year =
        static_cast<long long>(year_of_era) + era * YEARS_PER_ERA + (month <= 2 ? 1 : 0);
    out->tm_year = static_cast<int>(year - TM_YEAR_BASE);
    out->tm_mon = static_cast<int>(month) - 1;
    out->tm_mday = static_cast<int>(day);
}

long long floor_div(long long value, long long divisor) {
    long long quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

// How far the broken-down local time `local` of `stamp` is ahead of UTC, as
// calendar arithmetic counts it; false for an inserted leap second, which no
// offset gives.
bool offset_of(time_t stamp, const struct tm* local, long* offset) {
    if (local->tm_sec == LEAP_SECOND) {
        return false;
    }
    const long long seconds = days_from_civil(local->tm_year + static_cast<long long>(TM_YEAR_BASE),
                                              static_cast<unsigned>(local->tm_mon + 1),
                                              static_cast<unsigned>(local->tm_mday)) *
                                  SECONDS_PER_DAY +
                              local->tm_hour * SECONDS_PER_HOUR +
                              local->tm_min * SECONDS_PER_MINUTE + local->tm_sec;
    *offset = static_cast<long>(seconds - static_cast<long long>(stamp));
    return true;
}

// The offset the library gives for `stamp`; false when it gives none.
bool library_offset(time_t stamp, long* offset) {
    struct tm local;
    return localtime_r(&stamp, &local) != nullptr && offset_of(stamp, &local, offset);
}

// FAT time and date of the local time `seconds` (of the span's offset) on
// the local day `days`, whose date slot `slot` of the span holds; the minute
// it falls in is kept.
inline void fat_on_day(dos_zone_span* span, long long seconds, long long days, unsigned slot,
                       uint16_t* fat_time, uint16_t* fat_date) {
    // Less than a day: the clock in 32 bits, one division by 60 for each
    // field.
    constexpr auto MINUTE = static_cast<unsigned>(SECONDS_PER_MINUTE);
    constexpr auto MINUTES_PER_HOUR = static_cast<unsigned>(SECONDS_PER_HOUR / SECONDS_PER_MINUTE);
    const auto day_second = static_cast<unsigned>(seconds - days * SECONDS_PER_DAY);
    const unsigned day_minute = day_second / MINUTE;
    const unsigned day_hour = day_minute / MINUTES_PER_HOUR;
    const auto hour = static_cast<int>(day_hour);
    const auto minute = static_cast<int>(day_minute - day_hour * MINUTES_PER_HOUR);
    const auto second = static_cast<int>(day_second - day_minute * MINUTE);
    span->minute_start = seconds - second;
    span->minute_fat_date = span->day_fat_date[slot];
    span->minute_fat_time = fat_pack_time(hour, minute, 0);
    span->minute_known = true;
    *fat_date = span->day_fat_date[slot];
    *fat_time = fat_pack_time(hour, minute, second);
}

// The same on a day the span has not converted: its calendar is worked out
// first. Out of line, as the library's conversion below is, so that the
// common conversion in a span keeps a small frame.
[[gnu::noinline]] void fat_on_new_day(dos_zone_span* span, long long seconds, long long days,
                                      unsigned slot, uint16_t* fat_time, uint16_t* fat_date) {
    struct tm date;
    civil_from_days(days, &date);
    span->day[slot] = days;
    span->day_fat_date[slot] = fat_pack_date_of(date);
    span->days_known = static_cast<uint8_t>(span->days_known | (1U << slot));
    fat_on_day(span, seconds, days, slot, fat_time, fat_date);
}

// FAT time and date of `stamp`, inside `span`, by arithmetic. The calendar
// is worked out once per local day of the span and the clock once per
// minute: a stamp in the minute converted last is a subtraction away.
void fat_in_span(dos_zone_span* span, time_t stamp, uint16_t* fat_time, uint16_t* fat_date) {
    const long long seconds = static_cast<long long>(stamp) + span->offset;
    const long long into_minute = seconds - span->minute_start;
    if (span->minute_known && into_minute >= 0 && into_minute < SECONDS_PER_MINUTE) {
        *fat_date = span->minute_fat_date;
        *fat_time = static_cast<uint16_t>(span->minute_fat_time |
                                          fat_pack_time(0, 0, static_cast<int>(into_minute)));
        return;
    }
    const long long days = floor_div(seconds, SECONDS_PER_DAY);
    const auto slot = static_cast<unsigned>(days) & (DOS_SPAN_DAYS - 1);
    if ((span->days_known & (1U << slot)) == 0 || span->day[slot] != days) {
        fat_on_new_day(span, seconds, days, slot, fat_time, fat_date);
        return;
    }
    fat_on_day(span, seconds, days, slot, fat_time, fat_date);
}

// True when the library gives `offset` for `stamp`.
bool has_offset(time_t stamp, long offset) {
    long other = 0;
    return library_offset(stamp, &other) && other == offset;
}

// The last stamp from `stamp` towards `stamp + reach` (reach may be negative)
// that still has `offset`. There is at most one change of the offset within
// the reach, so the offsets along it change once at most, and halving the
// stretch finds that change.
time_t span_edge(time_t stamp, long offset, time_t reach) {
    if (has_offset(stamp + reach, offset)) {
        return stamp + reach;
    }
    time_t same = stamp;
    time_t other = stamp + reach;
    while (same - other > 1 || other - same > 1) {
        time_t middle = same + (other - same) / 2;
        if (has_offset(middle, offset)) {
            same = middle;
        } else {
            other = middle;
        }
    }
    return same;
}

// Takes `stamp`, whose offset the library gave as `offset`, into the spans:
// a span of that offset whose edge lies within SPAN_REACH of it grows over
// it and as far again as the offset holds (stamps of one listing lie close
// together); else it starts a span of its own, which replaces the oldest.
void take_stamp(dos_zone_spans* spans, time_t stamp, long offset) {
    for (dos_zone_span& span : spans->span) {
        if (!span.known || span.offset != offset) {
            continue;
        }
        // The distances in 64 bits: two stamps of a 32-bit time_t may lie
        // further apart than it holds.
        if (stamp > span.to && int64_t{stamp} - span.to <= SPAN_REACH) {
            span.to = span_edge(stamp, offset, SPAN_REACH);
            return;
        }
        if (stamp < span.from && int64_t{span.from} - stamp <= SPAN_REACH) {
            span.from = span_edge(stamp, offset, -SPAN_REACH);
            return;
        }
    }
    dos_zone_span& span = spans->span[spans->next];
    span = dos_zone_span{};
    span.from = stamp;
    span.to = stamp;
    span.offset = offset;
    span.known = true;
    spans->next = static_cast<uint8_t>((spans->next + 1) % DOS_ZONE_SPANS);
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
    *fat_time = fat_pack_time_of(local);
    *fat_date = fat_pack_date_of(local);
}

namespace {

// A stamp outside every span: the library breaks it down, and a span takes
// it when it can.
[[gnu::noinline]] void fat_outside_spans(dos_zone_spans* spans, time_t stamp, uint16_t* fat_time,
                                         uint16_t* fat_date) {
    struct tm local;
    if (localtime_r(&stamp, &local) == nullptr) {
        *fat_time = 0;
        *fat_date = 0;
        return;
    }
    long offset = 0;
    if (stamp >= SPAN_LOWEST && stamp <= SPAN_HIGHEST && offset_of(stamp, &local, &offset)) {
        take_stamp(spans, stamp, offset);
    }
    *fat_time = fat_pack_time_of(local);
    *fat_date = fat_pack_date_of(local);
}

} // namespace

void dos_fat_time_and_date_in_spans(dos_zone_spans* spans, time_t stamp, uint16_t* fat_time,
                                    uint16_t* fat_date) {
    dos_zone_span& last = spans->span[spans->last % DOS_ZONE_SPANS];
    if (last.known && stamp >= last.from && stamp <= last.to) {
        fat_in_span(&last, stamp, fat_time, fat_date);
        return;
    }
    for (int at = 0; at < DOS_ZONE_SPANS; ++at) {
        dos_zone_span& span = spans->span[at];
        if (span.known && stamp >= span.from && stamp <= span.to) {
            spans->last = static_cast<uint8_t>(at);
            fat_in_span(&span, stamp, fat_time, fat_date);
            return;
        }
    }
    fat_outside_spans(spans, stamp, fat_time, fat_date);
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
