#include "step_state.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "step_clock.h"

namespace tapforge {

namespace {

// The process's state letter and start time from /proc; false when it is gone.
bool read_stat(pid_t pid, char* state, uint64_t* ticks) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char* close_paren = std::strrchr(buf, ')');
  if (!close_paren) return false;
  // After "pid (comm)": state, then fields 4..21, then the start time (22).
  const char* p = close_paren + 2;
  *state = *p;
  for (int field = 3; field < 22 && *p; ++field) {
    p = std::strchr(p, ' ');
    if (!p) return false;
    ++p;
  }
  *ticks = std::strtoull(p, nullptr, 10);
  return true;
}

bool before(const StepSlot& a, const StepSlot& b) {
  const int an = a.node < 0 ? -1 : a.node, bn = b.node < 0 ? -1 : b.node;
  if (an != bn) return an < bn;
  return a.seq < b.seq;
}

}  // namespace

long step_futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

void wake(StepSlot& s) {
  s.futex.fetch_add(1);
  step_futex(&s.futex, FUTEX_WAKE, INT32_MAX, nullptr);
}

uint64_t start_ticks_of(pid_t pid) {
  char state = 0;
  uint64_t ticks = 0;
  return read_stat(pid, &state, &ticks) ? ticks : 0;
}

// A zombie has died though its pid still answers kill(pid, 0).
bool alive(const StepSlot& s) {
  char state = 0;
  uint64_t ticks = 0;
  if (!read_stat(s.pid, &state, &ticks)) return false;
  if (state == 'Z' || state == 'X' || state == 'x') return false;
  return s.start_ticks == 0 || ticks == s.start_ticks;
}

void copy_text(char* dst, size_t size, const std::string& text) {
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

std::string read_chain(const StepSlot& s) {
  char copy[kStepChain];
  for (int tries = 0; tries < 100; ++tries) {
    uint32_t v = s.chain_version.load();
    if (v & 1) continue;
    std::memcpy(copy, s.chain, kStepChain);
    if (s.chain_version.load() == v) break;
  }
  copy[kStepChain - 1] = '\0';
  return copy[0] ? copy : "-";
}

int StepScheduler::find(pid_t pid) const {
  for (int i = 0; i < kStepSlots; ++i)
    if (st.slots[i].state.load() != kSlotFree && st.slots[i].pid == pid) return i;
  return -1;
}

int StepScheduler::add(pid_t pid, pid_t parent, int node) {
  for (int i = 0; i < kStepSlots; ++i) {
    StepSlot& s = st.slots[i];
    if (s.state.load() != kSlotFree) continue;
    s.pid = pid;
    s.parent = parent;
    s.start_ticks = 0;
    s.node = node;
    s.seq = st.next_seq++;
    s.deadline = StepClock::kNoDeadline;
    s.watchdog = s.for_child = 0;
    s.outside.store(0);
    s.reason = kWokeByTurn;
    s.departed = 0;
    s.departures_n = 0;
    s.chain_version.store(0);
    s.chain[0] = '\0';
    copy_text(s.label, sizeof s.label, node >= 0 ? "node " + std::to_string(node) : "process");
    s.state.store(kSlotRunnable);
    if (st.ever_count < kStepEver) st.ever[st.ever_count++] = pid;
    return i;
  }
  return -1;
}

// Takes a participant out; a parent waiting for its children may go on.
void StepScheduler::remove(int i) {
  StepSlot& s = st.slots[i];
  for (int j = 0; j < kStepSlots; ++j) {
    StepSlot& p = st.slots[j];
    if (j == i || p.state.load() == kSlotFree || p.pid != s.parent) continue;
    if (p.state.load() == kSlotWaiting && p.for_child) {
      p.state.store(kSlotRunnable);
      p.reason = kWokeByChild;
      p.departed = s.pid;
    } else if (p.departures_n < 16) {
      p.departures[p.departures_n++] = s.pid;
    }
  }
  s.state.store(kSlotFree);
  if (st.turn.load() == i) st.turn.store(-1);
}

void StepScheduler::reap_dead(int except) {
  for (int i = 0; i < kStepSlots; ++i)
    if (i != except && st.slots[i].state.load() != kSlotFree && !alive(st.slots[i])) remove(i);
}

void StepScheduler::give(int i) {
  st.turn.store(i);
  st.turn_since = real_now();
  st.slots[i].state.store(kSlotRunning);
  wake(st.slots[i]);
}

std::string StepScheduler::describe(const StepSlot& s) const {
  std::string what;
  switch (s.state.load()) {
    case kSlotRunning: what = "runs"; break;
    case kSlotRunnable: what = "is about to run"; break;
    default:
      what = s.for_child ? "waits for a child" : "waits";
      if (std::isfinite(s.deadline))
        what += " until " + format_local(s.deadline, "%m-%d %H:%M:%S") + (s.watchdog ? " (its time limit)" : "");
  }
  return std::string(s.label) + " (pid " + std::to_string(s.pid) + ") " + what + " in " + read_chain(s);
}

std::string StepScheduler::everyone() const {
  std::string out;
  for (int i = 0; i < kStepSlots; ++i)
    if (st.slots[i].state.load() != kSlotFree) out += "\n  " + describe(st.slots[i]);
  return out;
}

void StepScheduler::halt(const std::string& message) {
  if (st.halted) return;
  // Said before anyone can see the release: the owner ends the others once
  // it does, this process among them.
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  st.halted = 1;
  copy_text(st.message, sizeof st.message, message);
  st.released_virtual = st.now.load();
  st.released_real = real_now();
  st.released.store(1);
  st.turn.store(-1);
  for (auto& s : st.slots)
    if (s.state.load() != kSlotFree) wake(s);
}

// The turn holder stopped running (it waits or left): the turn goes to the
// first that can run; when none can, time jumps to the earliest deadline.
void StepScheduler::schedule(int self) {
  if (st.released.load()) return;
  bool reaped = false;
  for (;;) {
    int pick = -1;
    for (int i = 0; i < kStepSlots; ++i)
      if (st.slots[i].state.load() == kSlotRunnable && (pick < 0 || before(st.slots[i], st.slots[pick]))) pick = i;
    if (pick >= 0) {
      give(pick);
      return;
    }
    double earliest = StepClock::kNoDeadline;
    bool waiting = false, alive_deadline = false;
    for (const auto& s : st.slots) {
      if (s.state.load() != kSlotWaiting) continue;
      waiting = true;
      earliest = std::min(earliest, s.deadline);
      if (!s.watchdog && std::isfinite(s.deadline)) alive_deadline = true;
    }
    if (!waiting) {
      st.turn.store(-1);
      return;
    }
    if (!alive_deadline) {
      // A dead participant may be what everyone waits for: take the dead
      // out once before calling it a hang.
      if (!reaped) {
        reaped = true;
        reap_dead(self);
        continue;
      }
      halt("hang: every process of the run waits and none has a deadline:" + everyone());
      return;
    }
    if (earliest > st.now.load()) st.now.store(earliest);
    for (auto& s : st.slots)
      if (s.state.load() == kSlotWaiting && s.deadline <= st.now.load()) {
        s.state.store(kSlotRunnable);
        s.reason = kWokeByDeadline;
      }
  }
}

}  // namespace tapforge
