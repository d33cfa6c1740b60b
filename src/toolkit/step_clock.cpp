#include "step_clock.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
#include "step_state.h"

namespace tapforge {

namespace {

StepClock* g_chain_clock = nullptr;
StepSlot* g_chain_slot = nullptr;


// The frames joined by dots into the slot, as the others may read it at any
// time: the version is odd while it changes.
void publish_chain(const char* const* frames, size_t depth) {
  StepSlot* s = g_chain_slot;
  if (!s) return;
  s->chain_version.fetch_add(1);
  size_t at = 0;
  for (size_t i = 0; i < depth && at + 1 < kStepChain; ++i) {
    if (i) s->chain[at++] = '.';
    for (const char* c = frames[i]; *c && at + 1 < kStepChain; ++c) s->chain[at++] = *c;
  }
  s->chain[at] = '\0';
  s->chain_version.fetch_add(1);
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

// The state file mapped for every process of the run; nothing (the file
// closed, the reason in *error) when it cannot be.
static void* map_state(int fd, const std::string& path, std::string* error) {
  void* map = mmap(nullptr, sizeof(StepState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map != MAP_FAILED) return map;
  *error = "cannot map " + path + ": " + std::strerror(errno);
  close(fd);
  return nullptr;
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
  void* map = map_state(fd, path, error);
  if (!map) return nullptr;
  // The file is fresh and zero; the atomics take their places in it.
  auto* st = new (map) StepState();
  st->now.store(virtual_start);
  st->turn.store(-1);
  st->spin_bound = spin_bound > 0 ? spin_bound : kDefaultSpinBound;
  st->owner_pid = getpid();
  st->version = kStepVersion;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  st->magic = kStepMagic;
  std::unique_ptr<StepClock> c(new StepClock(path, fd, st, true));
  if (!c->join_run(error)) return nullptr;
  return c;
}

std::unique_ptr<StepClock> StepClock::Open(const std::string& path, std::string* error) {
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
  void* map = map_state(fd, path, error);
  if (!map) return nullptr;
  auto* st = static_cast<StepState*>(map);
  if (st->magic != kStepMagic || st->version != kStepVersion) {
    *error = path + " is not a clock state file of this version";
    munmap(map, sizeof(StepState));
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<StepClock>(new StepClock(path, fd, st, false));
}

std::unique_ptr<StepClock> StepClock::Join(const std::string& path, std::string* error) {
  auto c = Open(path, error);
  if (!c || !c->join_run(error)) return nullptr;
  return c;
}

std::unique_ptr<StepClock> StepClock::Watch(const std::string& path, std::string* error) {
  auto c = Open(path, error);
  if (c) c->watcher_ = true;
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
  StepScheduler sch{*state_};
  lock();
  int i = sch.find(pid_);
  if (i < 0) i = sch.add(pid_, getppid(), node);
  if (i < 0) {
    unlock();
    *error = "the run has no room for another process (" + std::to_string(kStepSlots) + " at most)";
    return false;
  }
  StepSlot& s = state_->slots[i];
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
  StepScheduler sch{*state_};
  lock();
  const bool had_turn = state_->turn.load() == slot_;
  sch.remove(slot_);
  if (had_turn) sch.schedule(-1);
  unlock();
  slot_ = -1;
}

bool StepClock::in_real_time() const { return state_->released.load() != 0 || slot_ < 0 || getpid() != pid_; }

double StepClock::now() {
  if (state_->released.load()) return state_->released_virtual + (real_now() - state_->released_real);
  return state_->now.load();
}

StepClock::Wake StepClock::wait_turn(double deadline, bool watchdog, bool for_child, pid_t* departed) {
  StepScheduler sch{*state_};
  StepSlot& me = state_->slots[slot_];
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
  me.state.store(kSlotWaiting);
  me.deadline = deadline;
  me.watchdog = watchdog;
  me.for_child = for_child;
  me.reason = kWokeByTurn;
  me.departed = 0;
  if (state_->turn.load() == slot_) state_->turn.store(-1);
  sch.schedule(slot_);
  unlock();
  if (!await_turn()) return Wake::halted;
  me.watchdog = me.for_child = 0;
  me.deadline = kNoDeadline;
  if (me.reason == kWokeByChild) {
    if (departed) *departed = me.departed;
    return Wake::child;
  }
  return me.reason == kWokeByDeadline ? Wake::deadline : Wake::turn;
}

bool StepClock::await_turn() {
  StepScheduler sch{*state_};
  StepSlot& me = state_->slots[slot_];
  for (;;) {
    const uint32_t seen = me.futex.load();
    if (state_->released.load()) return false;
    if (state_->turn.load() == slot_ && me.state.load() == kSlotRunning) return true;
    timespec wait{0, static_cast<long>(kStepLookEvery * 1e9)};
    long r = step_futex(&me.futex, FUTEX_WAIT, seen, &wait);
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
               real_now() - state_->turn_since > state_->spin_bound) {
      char ran[32];
      std::snprintf(ran, sizeof ran, "%.0f", real_now() - state_->turn_since);
      sch.halt("spin: " + std::string(state_->slots[holder].label) + " (pid " +
               std::to_string(state_->slots[holder].pid) + ") ran " + ran + " real seconds without waiting, in " +
               read_chain(state_->slots[holder]) + "; the others:" + sch.everyone());
    }
    unlock();
  }
}

void StepClock::sleep(double seconds) {
  if (!(seconds > 0) || watcher_) return;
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
  StepScheduler sch{*state_};
  lock();
  int i = sch.find(pid);
  if (i < 0) i = sch.add(pid, getpid(), node);
  if (i >= 0) {
    StepSlot& s = state_->slots[i];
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
  if (state_->turn.load() == slot_) state_->turn_since = real_now();
  unlock();
}

void StepClock::release() {
  lock();
  if (!state_->released.load()) {
    state_->released_virtual = state_->now.load();
    state_->released_real = real_now();
    state_->released.store(1);
    for (auto& s : state_->slots)
      if (s.state.load() != kSlotFree) wake(s);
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
  StepScheduler sch{*state_};
  lock();
  int i = sch.find(pid);
  unlock();
  if (i < 0) return;
  const double give_up = real_now() + 10;
  while (alive(state_->slots[i]) && real_now() < give_up) real_sleep(0.001);
  lock();
  if (state_->slots[i].state.load() != kSlotFree && state_->slots[i].pid == pid) sch.remove(i);
  unlock();
}

std::vector<pid_t> StepClock::participants_ever() const {
  lock();
  std::vector<pid_t> out(state_->ever, state_->ever + state_->ever_count);
  unlock();
  return out;
}

}  // namespace tapforge
