// Named timers and the hour of day.
//
// A TimeDict maps a timer key to its start in epoch seconds; 0 (or a key
// never started) means expired, so the first check of a new timer fires.
#pragma once

#include <map>
#include <string>
#include <tuple>

namespace tapforge {

using TimeDict = std::map<std::string, double>;

// With init: (re)starts the timer and gives false. Otherwise true once more
// than `limit` seconds have passed since its start, restarting it then unless
// reset is false.
bool timelimit(TimeDict& timedict, const std::string& timekey, double limit, bool init = false,
               bool reset = true);

// (hour, minute, second) of the local time now.
std::tuple<int, int, int> time_getHMS();
// The local hour of day now as a fraction (13.5 is 13:30).
double hour_of_day();
// 0 while the hour of day is in [a, b] (across midnight when a > b);
// otherwise the hours until a.
double hour_in_span(double a, double b);
double hour_in_span_at(double hour, double a, double b);

}  // namespace tapforge
