// The listing's stamp conversion through a zone span agrees with localtime_r
// for every stamp: around changes of summer time and of legal time, at the
// ends of the FAT range, on leap seconds, in order and out of order.
#include "bridge/dos.h"
#include "bridge/dos_internal.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int64_t HOUR = 3600;
constexpr int64_t DAY = 86400;
constexpr int64_t MINUTE = 60;
// Instants near which a zone of the table changes its offset, or that lie at
// an end of what FAT dates hold.
const std::vector<int64_t> INSTANTS = {
    1,          // just after 0, which a listing never converts
    315532800,  // 1980-01-01 00:00 UTC: the first FAT date
    4354819199, // 2107-12-31 23:59:59 UTC: the last FAT date
    1679792400, // 2023-03-26 01:00 UTC: Europe/Berlin to summer time
    1698541200, // 2023-10-29 01:00 UTC: and back
    1678604400, // 2023-03-12 07:00 UTC: America/New_York to summer time
    1680962400, // 2023-04-01 14:00 UTC: Australia/Lord_Howe, half an hour back
    1325239200, // 2011-12-30 10:00 UTC: Pacific/Apia skips a day
    788918400,  // 1995-01-01 00:00 UTC: Pacific/Kiritimati skips a day
    -957308400, // 1939: Africa/Freetown's two changes four days apart
    -957000000, //
    2147483647, // the last second of a signed 32-bit time
    2147483648, // and the first after it
    567993613,  // 1988-01-01 00:00:13 UTC: a leap second as right/ counts
    1483228826, // 2017-01-01 00:00:26 UTC: the last leap second as right/ counts
};
constexpr const char* ZONES[] = {
    "UTC",
    "Europe/Berlin",
    "America/New_York",
    "Australia/Lord_Howe",
    "Asia/Kathmandu",
    "Pacific/Apia",
    "Pacific/Kiritimati",
    "Africa/Freetown",
    "America/Sao_Paulo",
    "right/UTC",
    "right/Europe/Berlin",
    "CET-1CEST,M3.5.0,M10.5.0/3",
};

// The stamps that this build's time_t holds.
void add_stamp(std::vector<time_t>* stamps, int64_t value) {
    if (value >= std::numeric_limits<time_t>::min() &&
        value <= std::numeric_limits<time_t>::max()) {
        stamps->push_back(static_cast<time_t>(value));
    }
}

bool zone_installed(const std::string& zone) {
    return zone.find(',') != std::string::npos ||
           std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / zone);
}

class ZoneSpanTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (!zone_installed(GetParam())) {
            GTEST_SKIP() << GetParam() << " is not installed";
        }
    }

    // Converts each stamp through one span, as a listing does, and compares
    // it with the library's conversion.
    static void expect_agreement(const std::vector<time_t>& stamps) {
        dos_zone_spans spans{};
        int mismatches = 0;
        for (time_t stamp : stamps) {
            uint16_t time_in_span = 0;
            uint16_t date_in_span = 0;
            dos_fat_time_and_date_in_spans(&spans, stamp, &time_in_span, &date_in_span);
            uint16_t time_direct = 0;
            uint16_t date_direct = 0;
            dos_fat_time_and_date(stamp, &time_direct, &date_direct);
            if (time_in_span != time_direct || date_in_span != date_direct) {
                if (++mismatches <= 5) {
                    ADD_FAILURE() << "stamp " << stamp << ": " << time_in_span << "/"
                                  << date_in_span << " against " << time_direct << "/"
                                  << date_direct;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
};

// Every second in the hours around each instant, walked forward and back.
TEST_P(ZoneSpanTest, AgreesAroundEveryChange) {
    ScopedTimeZone zone(GetParam());
    std::vector<time_t> stamps;
    for (int64_t instant : INSTANTS) {
        for (int64_t stamp = instant - 2 * HOUR; stamp <= instant + 2 * HOUR; stamp += 7) {
            add_stamp(&stamps, stamp);
        }
        for (int64_t stamp = instant + 2 * HOUR; stamp >= instant - 2 * HOUR; stamp -= 13) {
            add_stamp(&stamps, stamp);
        }
        for (int64_t stamp = instant - MINUTE; stamp <= instant + MINUTE; ++stamp) {
            add_stamp(&stamps, stamp);
        }
    }
    expect_agreement(stamps);
}

// The days around each instant in random order, as a listing in directory
// order meets them: a span never grows over a change it has not seen.
TEST_P(ZoneSpanTest, AgreesAroundEveryChangeInAnyOrder) {
    ScopedTimeZone zone(GetParam());
    std::vector<time_t> stamps;
    for (int64_t instant : INSTANTS) {
        for (int64_t stamp = instant - 6 * DAY; stamp <= instant + 6 * DAY; stamp += 997) {
            add_stamp(&stamps, stamp);
        }
    }
    std::mt19937_64 random(54321);
    std::shuffle(stamps.begin(), stamps.end(), random);
    expect_agreement(stamps);
}

// Stamps a few seconds apart, as an entry's access and write stamps often
// are, each pair on a random day around each instant: the second of a pair
// may fall in the minute converted last, or just outside it.
TEST_P(ZoneSpanTest, AgreesForStampsSecondsApartInAnyOrder) {
    ScopedTimeZone zone(GetParam());
    std::vector<int64_t> bases;
    for (int64_t instant : INSTANTS) {
        for (int64_t stamp = instant - 6 * DAY; stamp <= instant + 6 * DAY; stamp += 1009) {
            bases.push_back(stamp);
        }
    }
    std::mt19937_64 random(2027);
    std::shuffle(bases.begin(), bases.end(), random);
    std::vector<time_t> stamps;
    for (int64_t base : bases) {
        for (int64_t apart : {0, 1, -1, 59, -59, 61}) {
            add_stamp(&stamps, base + apart);
        }
    }
    expect_agreement(stamps);
}

// Stamps spread over the whole FAT range, in order (each span serves the
// next stamps) and shuffled (every stamp leaves the span).
TEST_P(ZoneSpanTest, AgreesAcrossTheFatRange) {
    ScopedTimeZone zone(GetParam());
    std::vector<time_t> stamps;
    for (int64_t stamp = 315532800 - DAY; stamp < 4354819199 + DAY; stamp += 5 * DAY + 3607) {
        for (int64_t near = 0; near < 3 * HOUR; near += 20 * MINUTE + 1) {
            add_stamp(&stamps, stamp + near);
        }
    }
    expect_agreement(stamps);
    std::mt19937_64 random(12345);
    std::shuffle(stamps.begin(), stamps.end(), random);
    expect_agreement(stamps);
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneSpanTest, ::testing::ValuesIn(ZONES),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// A stamp the library cannot break down gives 0, through a span too.
TEST(ZoneSpan, StampsBeyondTheCalendarGiveZero) {
    if (sizeof(time_t) < sizeof(int64_t)) {
        GTEST_SKIP() << "a 32-bit time_t holds no stamp beyond the calendar";
    }
    ScopedTimeZone zone("Europe/Berlin");
    dos_zone_spans spans{};
    uint16_t fat_time = 1;
    uint16_t fat_date = 1;
    dos_fat_time_and_date_in_spans(&spans, std::numeric_limits<time_t>::max(), &fat_time,
                                   &fat_date);
    EXPECT_EQ(fat_time, 0);
    EXPECT_EQ(fat_date, 0);
}

} // namespace
