#include "clock.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "step_clock.h"

namespace tapforge {

namespace {

std::unique_ptr<Clock>& slot() {
  static std::unique_ptr<Clock> c;
  return c;
}

double env_number(const char* name, double fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  double d = std::strtod(v, &end);
  if (end == v || (end && *end) || !std::isfinite(d)) return fallback;
  return d;
}

}  // namespace

std::optional<double> parse_time_scale(const std::string& text, std::string* why) {
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  if (text.empty() || end == text.c_str() || *end != '\0' || !std::isfinite(d)) {
    *why = "TAPFORGE_TIME_SCALE=" + text + " is not a number";
    return std::nullopt;
  }
  if (d < kMinTimeScale || d > kMaxTimeScale) {
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", kMinTimeScale, kMaxTimeScale);
    *why = "TAPFORGE_TIME_SCALE=" + text + " is outside " + range;
    return std::nullopt;
  }
  return d;
}

ScaledClock::ScaledClock(double scale, double virtual_start, double real_anchor)
    : scale_(scale > 0 ? scale : 1.0), virtual_start_(virtual_start), real_anchor_(real_anchor) {}

std::unique_ptr<ScaledClock> ScaledClock::FromEnvironment() {
  double real = real_now();
  double scale = 1.0;
  if (const char* v = std::getenv("TAPFORGE_TIME_SCALE"); v && *v) {
    std::string why;
    if (auto k = parse_time_scale(v, &why)) {
      scale = *k;
    } else {
      // The log stamps entries with this clock, so the message goes straight out.
      std::fprintf(stderr, "%s: refused, the clock runs at real time\n", why.c_str());
    }
  }
  double anchor = env_number("TAPFORGE_TIME_ANCHOR", real);
  double start = anchor;
  if (const char* s = std::getenv("TAPFORGE_TIME_START"); s && *s) {
    if (auto t = parse_local_time(s)) start = *t;
  }
  return std::make_unique<ScaledClock>(scale, start, anchor);
}

double ScaledClock::now() { return virtual_start_ + (real_now() - real_anchor_) * scale_; }

void ScaledClock::sleep(double seconds) {
  if (!(seconds > 0)) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds / scale_));
}

pid_t Clock::wait_child(int* status, double deadline) {
  if (!std::isfinite(deadline)) return waitpid(-1, status, 0);
  // Polled: the scaled clock's deadline is not a moment the kernel knows.
  for (;;) {
    pid_t r = waitpid(-1, status, WNOHANG);
    if (r != 0) return r;
    const double left = deadline - now();
    if (left <= 0) return 0;
    sleep(std::min(left, 0.02 * time_scale()));
  }
}

OutsideWait::OutsideWait() { clock().outside_wait(true); }
OutsideWait::~OutsideWait() { clock().outside_wait(false); }

namespace {

std::unique_ptr<Clock> clock_from_environment() {
  const char* mode = std::getenv("TAPFORGE_TIME_MODE");
  const std::string m = mode ? mode : "";
  if (m == "step") {
    std::string error;
    if (auto c = StepClock::FromEnvironment(&error)) return c;
    std::fprintf(stderr, "TAPFORGE_TIME_MODE=step: %s; the clock runs at real time\n", error.c_str());
    return std::make_unique<ScaledClock>(1.0, real_now(), real_now());
  }
  if (!m.empty() && m != "scaled")
    std::fprintf(stderr, "TAPFORGE_TIME_MODE=%s is neither scaled nor step: refused, the clock runs scaled\n",
                 m.c_str());
  return ScaledClock::FromEnvironment();
}

}  // namespace

Clock& clock() {
  auto& c = slot();
  if (!c) c = clock_from_environment();
  return *c;
}

std::unique_ptr<Clock> set_clock(std::unique_ptr<Clock> c) {
  auto old = std::move(slot());
  slot() = std::move(c);
  return old;
}

double now() { return clock().now(); }
void sleep(double seconds) { clock().sleep(seconds); }
void spend(double seconds) { clock().spend(seconds); }

double time_scale() {
  if (auto* s = dynamic_cast<ScaledClock*>(&clock())) return s->scale();
  return 1.0;
}

bool time_steps() { return dynamic_cast<StepClock*>(&clock()) != nullptr; }

std::tm local_at(double t) {
  std::time_t secs = static_cast<std::time_t>(std::floor(t));
  std::tm out{};
  localtime_r(&secs, &out);
  return out;
}

std::tm local() { return local_at(now()); }

double real_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void real_sleep(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::optional<double> parse_local_time(const std::string& text) {
  std::tm tm{};
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      consumed != static_cast<int>(text.size()))
    return std::nullopt;
  if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour < 0 ||
      tm.tm_hour > 23 || tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_sec < 0 || tm.tm_sec > 60)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  std::time_t t = mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(t);
}

std::string format_local(double t, const char* pattern) {
  std::tm tm = local_at(t);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace tapforge
