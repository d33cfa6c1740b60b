// The program's only source of time and sleep.
//
// By default the clock is real time. TAPFORGE_TIME_SCALE=k runs it k times
// faster, TAPFORGE_TIME_START="YYYY-MM-DD HH:MM:SS" makes local time begin
// there, and TAPFORGE_TIME_ANCHOR (real epoch seconds) pins the real moment
// of that virtual start, so that several processes share one virtual time.
// TAPFORGE_TIME_MODE=step shares one virtual time among the processes of a run
// that passes only when all of them wait (step_clock.h). In-process tests
// install a ManualClock that advances only when slept. A scale outside
// kMinTimeScale..kMaxTimeScale, or one that is not a number, is refused with a
// message on stderr and the clock runs at real time; so is a step clock whose
// state cannot be joined. A mode other than "scaled" or "step" is refused
// with a message and the clock runs scaled.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace tapforge {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() = 0;          // seconds since the epoch
  virtual void sleep(double seconds) = 0;
  // Waits until a child process of this one ends or the virtual deadline
  // (an epoch second; infinity: none) comes. Answers the child's pid with
  // *status as waitpid gives it, 0 at the deadline, or -1 with errno as
  // waitpid sets it (EINTR: a signal came; ECHILD: no child is left).
  virtual pid_t wait_child(int* status, double deadline);
  // A child that will share this clock (a process of ours), told before it
  // can run, with its node number (-1: none).
  virtual void started_child(pid_t /*pid*/, int /*node*/) {}
  // Begins or ends a wait on something outside the program's time (another
  // program, a real device): a clock that passes only when everyone waits
  // stands still through it.
  virtual void outside_wait(bool /*begin*/) {}
  // The run is over: from here on time passes at real speed.
  virtual void release() {}
  // Work that takes time on a real machine (a look at the screen, a device's
  // screenshot): a clock that does not count the processes' own time charges
  // it as a wait; the scaled clock counts the real time instead, a manual one
  // nothing.
  virtual void spend(double /*seconds*/) {}
};

// Brackets a wait on the outside world (see Clock::outside_wait).
class OutsideWait {
 public:
  OutsideWait();
  ~OutsideWait();
  OutsideWait(const OutsideWait&) = delete;
  OutsideWait& operator=(const OutsideWait&) = delete;
};

constexpr double kMinTimeScale = 0.01;
constexpr double kMaxTimeScale = 100000;

// TAPFORGE_TIME_SCALE's text as a scale; nothing, with the reason, when it is
// not a number in the range above.
std::optional<double> parse_time_scale(const std::string& text, std::string* why);

// Real time, optionally scaled and shifted as the environment says.
class ScaledClock : public Clock {
 public:
  ScaledClock(double scale, double virtual_start, double real_anchor);
  // Reads TAPFORGE_TIME_SCALE, TAPFORGE_TIME_START and TAPFORGE_TIME_ANCHOR.
  static std::unique_ptr<ScaledClock> FromEnvironment();
  double now() override;
  void sleep(double seconds) override;
  double scale() const { return scale_; }

 private:
  double scale_;
  double virtual_start_;
  double real_anchor_;
};

// A clock for tests: time stands still until someone sleeps.
class ManualClock : public Clock {
 public:
  explicit ManualClock(double start) : now_(start) {}
  double now() override { return now_; }
  void sleep(double seconds) override {
    if (seconds > 0) now_ += seconds;
  }
  void advance(double seconds) { now_ += seconds; }

 private:
  double now_;
};

// The process clock; installed on first use from the environment
// (TAPFORGE_TIME_MODE, then the variables of the mode).
Clock& clock();
// Replaces the process clock (tests); returns the previous one.
std::unique_ptr<Clock> set_clock(std::unique_ptr<Clock> c);

double now();
void sleep(double seconds);
void spend(double seconds);  // clock().spend
std::tm local();             // local date and time of now()
std::tm local_at(double t);  // local date and time of a given epoch second
double real_now();           // the real date, for facts of the real world only
// A pause in real time whatever the clock, for what lives outside the
// program's time: a test double playing a slow network peer.
void real_sleep(double seconds);
double time_scale();         // 1 unless the clock runs scaled
bool time_steps();           // true when the clock is a step clock

// Parses "YYYY-MM-DD HH:MM:SS" as local time; nothing when malformed.
std::optional<double> parse_local_time(const std::string& text);
// Formats an epoch second as local time with a strftime pattern.
std::string format_local(double t, const char* pattern);

}  // namespace tapforge
