#include "timers.h"

#include <cmath>

#include "clock.h"

namespace tapforge {

bool timelimit(TimeDict& timedict, const std::string& timekey, double limit, bool init, bool reset) {
  double t = now();
  if (init) {
    timedict[timekey] = t;
    return false;
  }
  auto it = timedict.find(timekey);
  double start = it == timedict.end() ? 0 : it->second;
  if (t - start > limit) {
    if (reset) timedict[timekey] = t;
    return true;
  }
  return false;
}

std::tuple<int, int, int> time_getHMS() {
  std::tm tm = local();
  return {tm.tm_hour, tm.tm_min, tm.tm_sec};
}

double hour_of_day() {
  double t = now();
  std::tm tm = local_at(t);
  double frac = t - std::floor(t);
  return tm.tm_hour + tm.tm_min / 60.0 + (tm.tm_sec + frac) / 3600.0;
}

double hour_in_span_at(double hour, double a, double b) {
  bool inside = a <= b ? (hour >= a && hour <= b) : (hour >= a || hour <= b);
  if (inside) return 0;
  double until = a - hour;
  if (until < 0) until += 24;
  return until;
}

double hour_in_span(double a, double b) { return hour_in_span_at(hour_of_day(), a, b); }

}  // namespace tapforge
