// The state a step clock's processes share, and the scheduling over it: the
// layout of the mapped file (one slot per participant) and the moves that
// hand the turn on, jump time, take a dead participant out or halt the run.
// Every StepScheduler function runs under the state's lock; only step_clock
// uses this header.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace tapforge {

constexpr uint32_t kStepMagic = 0x54465354;  // "TSFT"
constexpr uint32_t kStepVersion = 1;
constexpr int kStepSlots = 128;
constexpr int kStepEver = 1024;
constexpr int kStepChain = 320;

enum StepSlotState : int32_t { kSlotFree = 0, kSlotRunnable, kSlotRunning, kSlotWaiting };
enum StepWakeReason : int32_t { kWokeByTurn = 0, kWokeByDeadline, kWokeByChild };
// How often a waiting participant looks whether the one that runs still
// lives (real seconds).
constexpr double kStepLookEvery = 0.1;

struct StepSlot {
  std::atomic<uint32_t> futex;  // bumped whenever the turn comes to this slot
  std::atomic<int32_t> state;
  int32_t pid, parent;
  uint64_t start_ticks;  // the process's start time, so that a reused pid is no longer it
  int32_t node;
  int64_t seq;
  double deadline;
  int32_t watchdog;   // the deadline does not keep the run alive
  int32_t for_child;  // the wait ends when a child leaves the run
  std::atomic<int32_t> outside;
  int32_t reason;
  int32_t departed;
  int32_t departures_n;   // children that left while this one did not wait for them
  int32_t departures[16];
  std::atomic<uint32_t> chain_version;  // odd while the chain is being written
  char label[48];
  char chain[kStepChain];
};

struct StepState {
  uint32_t magic, version;
  std::atomic<double> now;
  std::atomic<int32_t> turn;
  double turn_since;  // real seconds: when the turn holder got it
  int64_t next_seq;
  double spin_bound;
  int32_t owner_pid;
  std::atomic<int32_t> released;
  double released_real, released_virtual;
  int32_t halted;
  char message[16384];
  int32_t ever_count;
  int32_t ever[kStepEver];
  StepSlot slots[kStepSlots];
};

long step_futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout);
// Bumps the slot's word and wakes its process.
void wake(StepSlot& s);
// The process's start time from /proc (0: gone), so a reused pid is not it.
uint64_t start_ticks_of(pid_t pid);
// The slot's process still runs (a zombie has died).
bool alive(const StepSlot& s);
void copy_text(char* dst, size_t size, const std::string& text);
// The slot's operation chain as its process last wrote it ("-": none).
std::string read_chain(const StepSlot& s);

struct StepScheduler {
  StepState& st;

  int find(pid_t pid) const;
  int add(pid_t pid, pid_t parent, int node);
  void remove(int i);
  void reap_dead(int except);
  void give(int i);
  std::string describe(const StepSlot& s) const;
  std::string everyone() const;
  void halt(const std::string& message);
  void schedule(int self);
};

}  // namespace tapforge
