#include "step_clock.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "opstack.h"

namespace tapforge {

namespace {

constexpr uint32_t kMagic = 0x54465354;  // "TSFT"
constexpr uint32_t kVersion = 1;
constexpr int kSlots = 128;
constexpr int kEver = 1024;
constexpr int kChain = 320;
// How often a waiting participant looks whether the one that runs still
// lives (real seconds).
constexpr double kLookEvery = 0.1;

enum SlotState : int32_t { kFree = 0, kRunnable, kRunning, kWaiting };
enum WakeReason : int32_t { kByTurn = 0, kByDeadline, kByChild };

}  // namespace

struct Slot {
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
  char chain[kChain];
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
  int32_t ever[kEver];
  Slot slots[kSlots];
};

namespace {

StepClock* g_chain_clock = nullptr;
Slot* g_chain_slot = nullptr;

long futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

void wake(Slot& s) {
  s.futex.fetch_add(1);
  futex(&s.futex, FUTEX_WAKE, INT32_MAX, nullptr);
}

double real_seconds() { return real_now(); }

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

uint64_t start_ticks_of(pid_t pid) {
  char state = 0;
  uint64_t ticks = 0;
  return read_stat(pid, &state, &ticks) ? ticks : 0;
}

// A zombie has died though its pid still answers kill(pid, 0).
bool alive(const Slot& s) {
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

// The frames joined by dots into the slot, as the others may read it at any
// time: the version is odd while it changes.
void publish_chain(const char* const* frames, size_t depth) {
  Slot* s = g_chain_slot;
  if (!s) return;
  s->chain_version.fetch_add(1);
  size_t at = 0;
  for (size_t i = 0; i < depth && at + 1 < kChain; ++i) {
    if (i) s->chain[at++] = '.';
    for (const char* c = frames[i]; *c && at + 1 < kChain; ++c) s->chain[at++] = *c;
  }
  s->chain[at] = '\0';
  s->chain_version.fetch_add(1);
}

std::string read_chain(const Slot& s) {
  char copy[kChain];
  for (int tries = 0; tries < 100; ++tries) {
    uint32_t v = s.chain_version.load();
    if (v & 1) continue;
    std::memcpy(copy, s.chain, kChain);
    if (s.chain_version.load() == v) break;
  }
  copy[kChain - 1] = '\0';
  return copy[0] ? copy : "-";
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The node number of a node process (its parent is the task manager that
// named it so), else -1.
int own_node() {
  const std::string node = env_text("TAPFORGE_NODE"), parent = env_text("TAPFORGE_NODE_PARENT");
  if (node.empty() || parent != std::to_string(getppid())) return -1;
  char* end = nullptr;
  long n = std::strtol(node.c_str(), &end, 10);
  return (*end == '\0' && n >= 0 && n < 100000) ? static_cast<int>(n) : -1;
}

std::string own_label(int node) {
  if (node >= 0) return "node " + std::to_string(node);
  std::string comm;
  char buf[64] = {0};
  int fd = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n > 0) comm.assign(buf, static_cast<size_t>(n));
  }
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == ' ')) comm.pop_back();
  return comm.empty() ? "process" : comm;
}

bool before(const Slot& a, const Slot& b) {
  const int an = a.node < 0 ? -1 : a.node, bn = b.node < 0 ? -1 : b.node;
  if (an != bn) return an < bn;
  return a.seq < b.seq;
}

// The scheduler; every function here runs under the state's lock.
struct Scheduler {
  StepState& st;

  int find(pid_t pid) const {
    for (int i = 0; i < kSlots; ++i)
      if (st.slots[i].state.load() != kFree && st.slots[i].pid == pid) return i;
    return -1;
  }

  int add(pid_t pid, pid_t parent, int node) {
    for (int i = 0; i < kSlots; ++i) {
      Slot& s = st.slots[i];
      if (s.state.load() != kFree) continue;
      s.pid = pid;
      s.parent = parent;
      s.start_ticks = 0;
      s.node = node;
      s.seq = st.next_seq++;
      s.deadline = StepClock::kNoDeadline;
      s.watchdog = s.for_child = 0;
      s.outside.store(0);
      s.reason = kByTurn;
      s.departed = 0;
      s.departures_n = 0;
      s.chain_version.store(0);
      s.chain[0] = '\0';
      copy_text(s.label, sizeof s.label, node >= 0 ? "node " + std::to_string(node) : "process");
      s.state.store(kRunnable);
      if (st.ever_count < kEver) st.ever[st.ever_count++] = pid;
      return i;
    }
    return -1;
  }

  // Takes a participant out; a parent waiting for its children may go on.
  void remove(int i) {
    Slot& s = st.slots[i];
    for (int j = 0; j < kSlots; ++j) {
      Slot& p = st.slots[j];
      if (j == i || p.state.load() == kFree || p.pid != s.parent) continue;
      if (p.state.load() == kWaiting && p.for_child) {
        p.state.store(kRunnable);
        p.reason = kByChild;
        p.departed = s.pid;
      } else if (p.departures_n < 16) {
        p.departures[p.departures_n++] = s.pid;
      }
    }
    s.state.store(kFree);
    if (st.turn.load() == i) st.turn.store(-1);
  }

  void reap_dead(int except) {
    for (int i = 0; i < kSlots; ++i)
      if (i != except && st.slots[i].state.load() != kFree && !alive(st.slots[i])) remove(i);
  }

  void give(int i) {
    st.turn.store(i);
    st.turn_since = real_seconds();
    st.slots[i].state.store(kRunning);
    wake(st.slots[i]);
  }

  std::string describe(const Slot& s) const {
    std::string what;
    switch (s.state.load()) {
      case kRunning: what = "runs"; break;
      case kRunnable: what = "is about to run"; break;
      default:
        what = s.for_child ? "waits for a child" : "waits";
        if (std::isfinite(s.deadline))
          what += " until " + format_local(s.deadline, "%m-%d %H:%M:%S") + (s.watchdog ? " (its time limit)" : "");
    }
    return std::string(s.label) + " (pid " + std::to_string(s.pid) + ") " + what + " in " + read_chain(s);
  }

  std::string everyone() const {
    std::string out;
    for (int i = 0; i < kSlots; ++i)
      if (st.slots[i].state.load() != kFree) out += "\n  " + describe(st.slots[i]);
    return out;
  }

  void halt(const std::string& message) {
    if (st.halted) return;
    // Said before anyone can see the release: the owner ends the others once
    // it does, this process among them.
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    st.halted = 1;
    copy_text(st.message, sizeof st.message, message);
    st.released_virtual = st.now.load();
    st.released_real = real_seconds();
    st.released.store(1);
    st.turn.store(-1);
    for (auto& s : st.slots)
      if (s.state.load() != kFree) wake(s);
  }

  // The turn holder stopped running (it waits or left): the turn goes to the
  // first that can run; when none can, time jumps to the earliest deadline.
  void schedule(int self) {
    if (st.released.load()) return;
    bool reaped = false;
    for (;;) {
      int pick = -1;
      for (int i = 0; i < kSlots; ++i)
        if (st.slots[i].state.load() == kRunnable && (pick < 0 || before(st.slots[i], st.slots[pick]))) pick = i;
      if (pick >= 0) {
        give(pick);
        return;
      }
      double earliest = StepClock::kNoDeadline;
      bool waiting = false, alive_deadline = false;
      for (const auto& s : st.slots) {
        if (s.state.load() != kWaiting) continue;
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
        if (s.state.load() == kWaiting && s.deadline <= st.now.load()) {
          s.state.store(kRunnable);
          s.reason = kByDeadline;
        }
    }
  }
};

}  // namespace

StepClock::StepClock(std::string path, int fd, StepState* state, bool owner)
    : path_(std::move(path)), fd_(fd), state_(state), owner_(owner) {}

StepClock::~StepClock() {
  leave();
  if (g_chain_clock == this) {
    set_op_chain_listener(nullptr);
    g_chain_clock = nullptr;
    g_chain_slot = nullptr;
  }
  if (remove_at_exit_) unlink(path_.c_str());
  if (state_) munmap(state_, sizeof(StepState));
  if (fd_ >= 0) close(fd_);
}

// A record lock belongs to the process: the kernel lets it go when the
// process dies, and a child forked without exec (which shares the open file)
// does not hold it. An flock would stay held by such a child after its
// parent died holding it.
void StepClock::lock() const {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  while (fcntl(fd_, F_SETLKW, &whole) != 0 && errno == EINTR) {
  }
}

void StepClock::unlock() const {
  struct flock whole {};
  whole.l_type = F_UNLCK;
  whole.l_whence = SEEK_SET;
  fcntl(fd_, F_SETLK, &whole);
}

std::unique_ptr<StepClock> StepClock::Create(const std::string& path, double virtual_start, double spin_bound,
                                             std::string* error) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = "cannot make the clock's state file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (ftruncate(fd, sizeof(StepState)) != 0) {
    *error = "cannot size " + path + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  void* map = mmap(nullptr, sizeof(StepState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    *error = "cannot map " + path + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  // The file is fresh and zero; the atomics take their places in it.
  auto* st = new (map) StepState();
  st->now.store(virtual_start);
  st->turn.store(-1);
  st->spin_bound = spin_bound > 0 ? spin_bound : kDefaultSpinBound;
  st->owner_pid = getpid();
  st->version = kVersion;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  st->magic = kMagic;
  std::unique_ptr<StepClock> c(new StepClock(path, fd, st, true));
  if (!c->join_run(error)) return nullptr;
  return c;
}

std::unique_ptr<StepClock> StepClock::Join(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    *error = "cannot open the clock's state file " + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(sizeof(StepState)) || info.st_uid != getuid()) {
    *error = path + " is not a clock state file of this user and version";
    close(fd);
    return nullptr;
  }
  void* map = mmap(nullptr, sizeof(StepState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    *error = "cannot map " + path + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  auto* st = static_cast<StepState*>(map);
  if (st->magic != kMagic || st->version != kVersion) {
    *error = path + " is not a clock state file of this version";
    munmap(map, sizeof(StepState));
    close(fd);
    return nullptr;
  }
  std::unique_ptr<StepClock> c(new StepClock(path, fd, st, false));
  if (!c->join_run(error)) return nullptr;
  return c;
}

std::unique_ptr<StepClock> StepClock::FromEnvironment(std::string* error) {
  const std::string shared = env_text("TAPFORGE_TIME_SHARED");
  if (!shared.empty()) return Join(shared, error);
  double start = real_now();
  if (auto t = parse_local_time(env_text("TAPFORGE_TIME_START"))) start = *t;
  double spin = kDefaultSpinBound;
  const std::string spin_text = env_text("TAPFORGE_TIME_SPIN");
  if (!spin_text.empty()) {
    char* end = nullptr;
    double d = std::strtod(spin_text.c_str(), &end);
    if (*end == '\0' && std::isfinite(d) && d > 0) spin = d;
    else std::fprintf(stderr, "TAPFORGE_TIME_SPIN=%s is no positive number: refused\n", spin_text.c_str());
  }
  std::error_code ec;
  const std::string path = (std::filesystem::temp_directory_path(ec) /
                            ("tapforge-time-" + std::to_string(getpid()) + "-" +
                             std::to_string(static_cast<long long>(real_now() * 1e6))))
                               .string();
  auto c = Create(path, start, spin, error);
  if (!c) return nullptr;
  c->remove_at_exit_ = true;
  setenv("TAPFORGE_TIME_SHARED", path.c_str(), 1);
  return c;
}

bool StepClock::join_run(std::string* error) {
  pid_ = getpid();
  const int node = own_node();
  Scheduler sch{*state_};
  lock();
  int i = sch.find(pid_);
  if (i < 0) i = sch.add(pid_, getppid(), node);
  if (i < 0) {
    unlock();
    *error = "the run has no room for another process (" + std::to_string(kSlots) + " at most)";
    return false;
  }
  Slot& s = state_->slots[i];
  if (node >= 0) s.node = node;
  s.start_ticks = start_ticks_of(pid_);
  copy_text(s.label, sizeof s.label, own_label(s.node));
  slot_ = i;
  if (state_->turn.load() < 0 && !state_->released.load()) sch.schedule(-1);
  unlock();
  if (!g_chain_clock) {
    g_chain_clock = this;
    g_chain_slot = &s;
    set_op_chain_listener(publish_chain);
  }
  // A participant runs only in its turn, from the start.
  await_turn();
  return true;
}

void StepClock::leave() {
  if (slot_ < 0 || !state_ || getpid() != pid_) return;
  Scheduler sch{*state_};
  lock();
  const bool had_turn = state_->turn.load() == slot_;
  sch.remove(slot_);
  if (had_turn) sch.schedule(-1);
  unlock();
  slot_ = -1;
}

bool StepClock::in_real_time() const { return state_->released.load() != 0 || slot_ < 0 || getpid() != pid_; }

double StepClock::now() {
  if (state_->released.load()) return state_->released_virtual + (real_seconds() - state_->released_real);
  return state_->now.load();
}

StepClock::Wake StepClock::wait_turn(double deadline, bool watchdog, bool for_child, pid_t* departed) {
  Scheduler sch{*state_};
  Slot& me = state_->slots[slot_];
  lock();
  if (state_->released.load()) {
    unlock();
    return Wake::halted;
  }
  if (for_child && me.departures_n > 0) {
    // A child left while this process did something else.
    const pid_t gone = me.departures[--me.departures_n];
    unlock();
    if (departed) *departed = gone;
    return Wake::child;
  }
  me.state.store(kWaiting);
  me.deadline = deadline;
  me.watchdog = watchdog;
  me.for_child = for_child;
  me.reason = kByTurn;
  me.departed = 0;
  if (state_->turn.load() == slot_) state_->turn.store(-1);
  sch.schedule(slot_);
  unlock();
  if (!await_turn()) return Wake::halted;
  me.watchdog = me.for_child = 0;
  me.deadline = kNoDeadline;
  if (me.reason == kByChild) {
    if (departed) *departed = me.departed;
    return Wake::child;
  }
  return me.reason == kByDeadline ? Wake::deadline : Wake::turn;
}

bool StepClock::await_turn() {
  Scheduler sch{*state_};
  Slot& me = state_->slots[slot_];
  for (;;) {
    const uint32_t seen = me.futex.load();
    if (state_->released.load()) return false;
    if (state_->turn.load() == slot_ && me.state.load() == kRunning) return true;
    timespec wait{0, static_cast<long>(kLookEvery * 1e9)};
    long r = futex(&me.futex, FUTEX_WAIT, seen, &wait);
    if (r == 0 || errno != ETIMEDOUT) continue;
    // Nothing came: is the one that runs still there, and still waiting at all?
    lock();
    const int holder = state_->turn.load();
    if (state_->released.load()) {
    } else if (holder < 0) {
      sch.schedule(slot_);
    } else if (holder != slot_ && !alive(state_->slots[holder])) {
      sch.remove(holder);
      sch.schedule(slot_);
    } else if (holder != slot_ && !state_->slots[holder].outside.load() &&
               real_seconds() - state_->turn_since > state_->spin_bound) {
      char ran[32];
      std::snprintf(ran, sizeof ran, "%.0f", real_seconds() - state_->turn_since);
      sch.halt("spin: " + std::string(state_->slots[holder].label) + " (pid " +
               std::to_string(state_->slots[holder].pid) + ") ran " + ran + " real seconds without waiting, in " +
               read_chain(state_->slots[holder]) + "; the others:" + sch.everyone());
    }
    unlock();
  }
}

void StepClock::sleep(double seconds) {
  if (!(seconds > 0)) return;
  if (in_real_time()) {
    real_sleep(seconds);
    return;
  }
  const double deadline = now() + seconds;
  if (wait_turn(deadline, false, false, nullptr) == Wake::halted) {
    const double left = deadline - now();
    if (left > 0) real_sleep(left);
  }
}

pid_t StepClock::child_wait(int* status, double deadline, bool watchdog) {
  for (;;) {
    pid_t r = waitpid(-1, status, WNOHANG);
    if (r != 0) return r;
    if (in_real_time()) {
      if (owner_ && state_->halted && !halt_told_) {
        halt_told_ = true;
        errno = ECANCELED;
        return -1;
      }
      if (now() >= deadline) return 0;
      real_sleep(std::min(0.02, deadline - now()));
      continue;
    }
    if (now() >= deadline) return 0;
    pid_t gone = 0;
    const Wake w = wait_turn(deadline, watchdog, true, &gone);
    if (w == Wake::child && gone > 0) {
      // It has left the run and is ending: its exit is near.
      for (;;) {
        r = waitpid(gone, status, 0);
        if (r == gone) return r;
        if (r < 0 && errno == EINTR) continue;
        break;
      }
    }
  }
}

pid_t StepClock::wait_child(int* status, double deadline) { return child_wait(status, deadline, false); }

pid_t StepClock::wait_child_watchdog(int* status, double deadline) { return child_wait(status, deadline, true); }

void StepClock::started_child(pid_t pid, int node) {
  if (in_real_time()) return;
  Scheduler sch{*state_};
  lock();
  int i = sch.find(pid);
  if (i < 0) i = sch.add(pid, getpid(), node);
  if (i >= 0) {
    Slot& s = state_->slots[i];
    if (s.node < 0) s.node = node;
    if (!s.start_ticks) s.start_ticks = start_ticks_of(pid);
  }
  unlock();
}

void StepClock::outside_wait(bool begin) {
  if (slot_ < 0 || getpid() != pid_) return;
  if (begin) {
    state_->slots[slot_].outside.fetch_add(1);
    return;
  }
  // What this process ran before counts towards its bound no more.
  lock();
  state_->slots[slot_].outside.fetch_sub(1);
  if (state_->turn.load() == slot_) state_->turn_since = real_seconds();
  unlock();
}

void StepClock::release() {
  lock();
  if (!state_->released.load()) {
    state_->released_virtual = state_->now.load();
    state_->released_real = real_seconds();
    state_->released.store(1);
    for (auto& s : state_->slots)
      if (s.state.load() != kFree) wake(s);
  }
  unlock();
}

std::string StepClock::halted() const {
  lock();
  std::string m = state_->halted ? state_->message : "";
  unlock();
  return m;
}

void StepClock::reap_killed(pid_t pid) {
  Scheduler sch{*state_};
  lock();
  int i = sch.find(pid);
  unlock();
  if (i < 0) return;
  const double give_up = real_seconds() + 10;
  while (alive(state_->slots[i]) && real_seconds() < give_up) real_sleep(0.001);
  lock();
  if (state_->slots[i].state.load() != kFree && state_->slots[i].pid == pid) sch.remove(i);
  unlock();
}

std::vector<pid_t> StepClock::participants_ever() const {
  lock();
  std::vector<pid_t> out(state_->ever, state_->ever + state_->ever_count);
  unlock();
  return out;
}

}  // namespace tapforge
