#include "run_program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "clock.h"

extern char** environ;

namespace tapforge {

namespace {

// A descriptor that becomes readable when the child exits, so one poll()
// waits for output and for the exit together; -1 where the kernel has none.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

bool reap(pid_t pid, int* status, bool block) {
  for (;;) {
    pid_t r = waitpid(pid, status, block ? 0 : WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

ProgramResult run_program(const std::vector<std::string>& argv, double time_limit, size_t max_output) {
  // The program lives outside the program's time; a clock that passes only
  // when everyone waits stands still while it runs.
  OutsideWait outside;
  ProgramResult result;
  if (argv.empty() || argv[0].empty()) {
    result.error = "no program to run";
    return result;
  }
  int pipe_fd[2];
  if (pipe2(pipe_fd, O_CLOEXEC) != 0) {
    result.error = std::string("pipe: ") + strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 2);

  // A process group of its own, so that the limit stops whatever the program
  // started too (a script's children), not only the program.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(pipe_fd[1]);
  if (rc != 0) {
    close(pipe_fd[0]);
    result.error = "cannot run " + argv[0] + ": " + strerror(rc);
    return result;
  }
  result.started = true;

  int pidfd = open_pidfd(pid);
  int out = pipe_fd[0];
  bool exited = false;
  int status = 0;
  double deadline = real_now() + std::max(0.0, time_limit);
  char buf[8192];
  while (!exited) {
    double left = deadline - real_now();
    if (left <= 0) break;
    pollfd fds[2];
    int n = 0;
    if (out >= 0) fds[n++] = {out, POLLIN, 0};
    if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
    // Without a pidfd the exit is noticed by looking every 50 ms.
    int wait_ms = pidfd >= 0 ? static_cast<int>(left * 1000) + 1 : std::min(50, static_cast<int>(left * 1000) + 1);
    int ready = n ? poll(fds, n, wait_ms) : poll(nullptr, 0, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (out >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t got = read(out, buf, sizeof buf);
      if (got > 0) {
        size_t room = max_output > result.output.size() ? max_output - result.output.size() : 0;
        result.output.append(buf, std::min(room, static_cast<size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(out);
        out = -1;
      }
    }
    exited = reap(pid, &status, false);
  }
  if (!exited) {
    kill(-pid, SIGKILL);
    reap(pid, &status, true);
    result.timed_out = true;
    result.error = argv[0] + " did not finish within " + std::to_string(static_cast<int>(time_limit)) + " s";
  } else if (out >= 0) {
    // Whatever the program printed before it exited is in the pipe already;
    // a daemon it left behind may hold the pipe open, so never block here.
    int flags = fcntl(out, F_GETFL);
    fcntl(out, F_SETFL, flags | O_NONBLOCK);
    for (;;) {
      ssize_t got = read(out, buf, sizeof buf);
      if (got <= 0) break;
      size_t room = max_output > result.output.size() ? max_output - result.output.size() : 0;
      result.output.append(buf, std::min(room, static_cast<size_t>(got)));
    }
  }
  if (out >= 0) close(out);
  if (pidfd >= 0) close(pidfd);
  if (exited) {
    if (WIFEXITED(status)) {
      result.exit_code = WEXITSTATUS(status);
      // posix_spawnp reports a missing program as exit 127 from the child.
      if (result.exit_code == 127 && result.output.empty()) result.error = "cannot run " + argv[0];
    } else {
      result.exit_code = -1;
      result.error = argv[0] + " ended by a signal";
    }
  }
  return result;
}

}  // namespace tapforge
