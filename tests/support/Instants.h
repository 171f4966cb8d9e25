#pragma once

#include <chrono>

#include "VirodoCore/Encoding.h"

namespace virodo::testing {

// The UTC instant of a calendar date and time of day.
inline Timestamp instant(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0, int micros = 0)
{
    using namespace std::chrono;
    return Timestamp(duration_cast<microseconds>(
                         (sys_days(year_month_day{year(y), month(m), day(d)}) + hours(hh) + minutes(mm) + seconds(ss))
                             .time_since_epoch())
                     + microseconds(micros));
}

} // namespace virodo::testing
