// Host time stamps for tests: a fixed zone without daylight saving, the
// seconds since the epoch of a given UTC or local time, and setting a host
// object's access and modification times.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

// A zone three hours east of UTC without daylight saving, so that local times
// are neither UTC nor shifted by the season.
constexpr const char TEST_ZONE[] = "TST-3";
constexpr time_t TEST_ZONE_OFFSET = 3 * 3600;

// Seconds since the epoch of a UTC time, whatever the process's zone.
inline time_t utc_stamp(int year, int month, int day, int hour, int minute, int second) {
    struct tm broken {};
    broken.tm_year = year - 1900;
    broken.tm_mon = month - 1;
    broken.tm_mday = day;
    broken.tm_hour = hour;
    broken.tm_min = minute;
    broken.tm_sec = second;
    return timegm(&broken);
}

// Seconds since the epoch of a local time in TEST_ZONE, computed without mktime.
inline time_t local_stamp(int year, int month, int day, int hour, int minute, int second) {
    return utc_stamp(year, month, day, hour, minute, second) - TEST_ZONE_OFFSET;
}

// Sets both stamps of a host object to whole seconds.
inline void set_host_times(const std::filesystem::path& path, time_t accessed, time_t modified) {
    struct timespec stamps[2] = {{accessed, 0}, {modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), stamps, 0), 0) << path;
}
