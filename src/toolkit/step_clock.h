// A virtual time shared by the processes of one run that passes only when all
// of them wait (Linux).
//
// Every process whose clock is made with TAPFORGE_TIME_MODE=step maps one
// state file (TAPFORGE_TIME_SHARED) and is a participant. Participants run one
// at a time: the one holding the turn runs until it waits (a sleep, or a wait
// for a child), then the turn goes to the first participant that can run, by
// node number (processes that are no node first), then by start. When every
// participant waits, time jumps to the earliest deadline. A run therefore
// replays exactly, whatever the machine's speed or load.
//
// A participant leaves when it exits; one that dies without leaving (killed,
// crashed) is found by its pid and taken out, so it never freezes time. The
// state file's lock is a record lock, which the kernel lets go with its holder.
// When every participant waits and none has a deadline (a hang), or one runs
// past the spin bound without waiting (a spin), the run is halted: the message
// (each participant with its operation chain) goes to stderr and to the
// state's owner, the process that made the state file, whose next wait ends.
// After a halt or a release the clock runs at real speed from where it stood.
// What takes time on a real machine (Clock::spend) is charged as a wait, so
// that a loop that only looks at the screen still moves time.
#pragma once

#include <sys/types.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"

namespace tapforge {

struct StepState;

class StepClock : public Clock {
 public:
  static constexpr double kNoDeadline = std::numeric_limits<double>::infinity();
  static constexpr double kDefaultSpinBound = 30;  // real seconds

  // Makes a fresh state file at `path` (refused when it exists) whose time
  // starts at `virtual_start`; the caller is its owner and first participant.
  static std::unique_ptr<StepClock> Create(const std::string& path, double virtual_start,
                                           double spin_bound, std::string* error);
  // Joins the run of an existing state file.
  static std::unique_ptr<StepClock> Join(const std::string& path, std::string* error);
  // Follows the run of an existing state file without taking part: now() is
  // the run's time, and sleep and spend return at once. For a peer that only
  // answers the participants (a simulated device over a wire protocol): the
  // run's time stands still while one of them waits for its answer.
  static std::unique_ptr<StepClock> Watch(const std::string& path, std::string* error);
  // From TAPFORGE_TIME_SHARED; without it, makes a state file of its own in
  // the temp folder (removed when this process ends) and names it in the
  // environment for the children. TAPFORGE_TIME_START and TAPFORGE_TIME_SPIN
  // (real seconds) apply to a state this process makes.
  static std::unique_ptr<StepClock> FromEnvironment(std::string* error);
  ~StepClock() override;

  double now() override;
  void sleep(double seconds) override;
  pid_t wait_child(int* status, double deadline) override;
  void started_child(pid_t pid, int node) override;
  void outside_wait(bool begin) override;
  void release() override;
  void spend(double seconds) override { sleep(seconds); }
  bool watching() const { return watcher_; }

  // Like wait_child, for the owner: a deadline that does not keep the run
  // alive (the case's timeout), so that a run waiting only for it is a hang.
  pid_t wait_child_watchdog(int* status, double deadline);
  // The halt's message ("hang: ..." or "spin: ..."); empty while none.
  std::string halted() const;
  // A participant the caller killed: waits (real time, bounded) until it is
  // gone and takes it out, so that what follows does not depend on when the
  // others notice.
  void reap_killed(pid_t pid);
  // Every pid that has taken part in the run, for masking them in texts.
  std::vector<pid_t> participants_ever() const;
  const std::string& path() const { return path_; }

 private:
  StepClock(std::string path, int fd, StepState* state, bool owner);
  // The state file of a run, opened and mapped; nullptr with the reason.
  static std::unique_ptr<StepClock> Open(const std::string& path, std::string* error);
  bool join_run(std::string* error);
  void leave();
  static void leave_at_exit();
  enum class Wake { turn, deadline, child, halted };
  // Gives the turn away and blocks until it comes back; what brought it back.
  Wake wait_turn(double deadline, bool watchdog, bool for_child, pid_t* departed);
  // Blocks until this participant holds the turn; false after a halt or release.
  bool await_turn();
  pid_t child_wait(int* status, double deadline, bool watchdog);
  void lock() const;
  void unlock() const;
  bool in_real_time() const;

  std::string path_;
  int fd_ = -1;
  StepState* state_ = nullptr;
  bool owner_ = false;
  bool remove_at_exit_ = false;
  bool watcher_ = false;
  bool halt_told_ = false;
  int slot_ = -1;
  pid_t pid_ = 0;
};

}  // namespace tapforge
