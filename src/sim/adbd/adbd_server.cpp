#include "adbd_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "adbd_sync.h"

namespace kelvane::sim {

namespace {

constexpr uint32_t kCnxn = 0x4e584e43, kOpen = 0x4e45504f, kOkay = 0x59414b4f, kWrte = 0x45545257,
                   kClse = 0x45534c43;
constexpr uint32_t kVersion = 0x01000001;
constexpr uint32_t kMaxPayload = 0x40000;
constexpr uint32_t kLargestAccepted = 1u << 20;  // what a host may send us at most
// Bounds, so that a tool flooding the port cannot grow the server without end:
// host links at once (the longest idle one makes room for a new one), streams
// (each with its thread) per link, input a stream holds unread, and the real
// time a new link has to say CNXN.
constexpr size_t kMaxLinks = 8;
constexpr size_t kMaxStreams = 32;
constexpr size_t kMaxInbound = 4u << 20;
constexpr int kHandshakeMillis = 5000;
constexpr const char* kBanner =
    "device::ro.product.name=kelvane;ro.product.model=sim;ro.product.device=sim;features=";

uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

void put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

double monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

bool recv_all(int fd, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

// A thread with a flag it raises when it ends, so finished ones are joined
// as new ones start instead of piling up over a long run.
struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

void reap(std::list<Worker>* workers) {
  for (auto it = workers->begin(); it != workers->end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers->erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

struct AdbdStreamState {
  std::mutex mu;
  std::condition_variable cv;
  uint32_t local_id = 0;
  uint32_t remote_id = 0;
  std::string inbound;
  bool acked = true;  // the host took our last WRTE
  bool closed = false;
  // A stream into the touchscreen: what the host writes is taken as events
  // on the link's own thread, in order with the link's other frames, so a
  // touch written before a screenshot is asked for lands before it. A tee's
  // echo goes back once taken; what the host has not acked yet waits here.
  std::shared_ptr<TouchWriter> touch;
  std::string echo;
};

struct AdbdLink {
  int fd = -1;
  std::atomic<double> last_frame{monotonic_now()};  // when the host last sent a frame
  std::atomic<bool> greeted{false};                 // CNXN came
  int drops = 0;                                    // drops of the host link before this one was taken
  bool evicted = false;                             // shut down to make room (guarded by the server's mu)
  std::mutex write_mu;
  uint32_t max_payload = kMaxPayload;
  std::mutex mu;  // guards streams, workers, next_id
  std::map<uint32_t, std::shared_ptr<AdbdStreamState>> streams;
  std::list<Worker> workers;
  uint32_t next_id = 1;

  bool send(uint32_t cmd, uint32_t arg0, uint32_t arg1, const std::string& payload = "") {
    return send(cmd, arg0, arg1, payload.data(), payload.size());
  }

  // The header and the payload go out in one call, the payload uncopied.
  bool send(uint32_t cmd, uint32_t arg0, uint32_t arg1, const char* data, size_t size) {
    uint32_t check = 0;
    for (size_t i = 0; i < size; ++i) check += static_cast<unsigned char>(data[i]);
    std::string head;
    for (uint32_t v : {cmd, arg0, arg1, static_cast<uint32_t>(size), check, cmd ^ 0xffffffffu}) put32(&head, v);
    iovec parts[2] = {{head.data(), head.size()}, {const_cast<char*>(data), size}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = size ? 2 : 1;
    std::lock_guard<std::mutex> lock(write_mu);
    while (msg.msg_iovlen > 0) {
      ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      // Step past what went out.
      while (msg.msg_iovlen > 0 && static_cast<size_t>(n) >= msg.msg_iov[0].iov_len) {
        n -= msg.msg_iov[0].iov_len;
        ++msg.msg_iov;
        --msg.msg_iovlen;
      }
      if (msg.msg_iovlen > 0) {
        msg.msg_iov[0].iov_base = static_cast<char*>(msg.msg_iov[0].iov_base) + n;
        msg.msg_iov[0].iov_len -= n;
      }
    }
    return true;
  }

  // Ends a stream from our side, once the host took what we sent.
  void finish(const std::shared_ptr<AdbdStreamState>& s) {
    {
      std::unique_lock<std::mutex> lock(s->mu);
      s->cv.wait(lock, [&] { return s->acked || s->closed; });
      if (s->closed) return;
      s->closed = true;
    }
    send(kClse, s->local_id, s->remote_id);
    std::lock_guard<std::mutex> lock(mu);
    streams.erase(s->local_id);
  }
};

bool AdbdStream::read_exact(size_t n, std::string* out) {
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->inbound.size() >= n || state_->closed; });
  if (state_->inbound.size() < n) return false;
  out->assign(state_->inbound, 0, n);
  state_->inbound.erase(0, n);
  return true;
}

bool AdbdStream::write(const std::string& data) {
  for (size_t off = 0; off < data.size(); off += link_->max_payload) {
    {
      std::unique_lock<std::mutex> lock(state_->mu);
      state_->cv.wait(lock, [&] { return state_->acked || state_->closed; });
      if (state_->closed) return false;
      state_->acked = false;
    }
    size_t n = std::min<size_t>(link_->max_payload, data.size() - off);
    if (!link_->send(kWrte, state_->local_id, state_->remote_id, data.data() + off, n)) return false;
  }
  return true;
}

struct AdbdServer::Impl {
  std::shared_ptr<Simulator> sim;
  DeviceShell shell;
  int listen_fd = -1;
  int port = 0;
  int wake_pipe[2] = {-1, -1};  // ends the accept loop's wait early
  std::mutex check_mu;           // guards checks
  std::condition_variable check_cv;
  uint64_t checks = 0;           // looks the accept loop took at the device
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mu;  // guards links
  struct LinkThread {
    std::shared_ptr<AdbdLink> link;
    Worker worker;
  };
  std::list<LinkThread> links;
  std::vector<int> unanswered;  // links taken while the device is away (the accept loop's)

  explicit Impl(std::shared_ptr<Simulator> s) : sim(s), shell(s) {}

  void drop_links() {
    std::lock_guard<std::mutex> lock(mu);
    for (auto& l : links)
      if (!l.worker.done->load()) shutdown(l.link->fd, SHUT_RDWR);
  }

  // A drop of the host link (an `adbd:` switch) shows at the first request
  // (OPEN, or WRTE into a stream) a host sends after it began, and every
  // link taken before it goes then, at once. A request comes from a program
  // that waits for its answer, so it meets the switch at a moment of the
  // device's own time and a run on a step clock replays whatever the real
  // time between; an OKAY or a CLSE is sent by the adb server on its own
  // time, and is not taken for the moment of the drop. True when `link` is
  // gone.
  bool link_dropped(const AdbdLink& link) {
    const Simulator::AdbdSwitches sw = sim->adbd_switches();
    if (link.drops == sw.drops && !sw.refused && !sw.unanswered) return false;
    std::lock_guard<std::mutex> lock(mu);
    for (auto& l : links)
      if (l.link->drops != sw.drops && !l.worker.done->load()) shutdown(l.link->fd, SHUT_RDWR);
    return true;
  }

  // While the device is away a new link is refused (reset at once, as a
  // closed port answers) or taken and never answered, as over a network
  // that lost the device: the host's handshake then runs out. True when the
  // link is not to be served.
  bool turned_away(int fd, int* drops) {
    const Simulator::AdbdSwitches sw = sim->adbd_switches();
    *drops = sw.drops;
    if (sw.refused) {
      linger reset{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(fd);
      return true;
    }
    if (!sw.unanswered) return false;
    // Bounded like the links: the oldest unanswered one goes.
    if (unanswered.size() >= kMaxLinks) {
      close(unanswered.front());
      unanswered.erase(unanswered.begin());
    }
    unanswered.push_back(fd);
    return true;
  }

  // The device is back: the links left unanswered end (their hosts gave up).
  void end_unanswered() {
    if (unanswered.empty() || sim->adbd_switches().unanswered) return;
    for (int fd : unanswered) close(fd);
    unanswered.clear();
  }

  // Binds 127.0.0.1:port; false with the reason.
  bool listen_on(int want, std::string* error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(want));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
      *error = "cannot listen on 127.0.0.1:" + std::to_string(want) + ": " + strerror(errno);
      close(fd);
      return false;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    listen_fd = fd;
    port = ntohs(a.sin_port);
    return true;
  }

  void stop_listening() {
    if (listen_fd < 0) return;
    close(listen_fd);
    listen_fd = -1;
  }

  // Has the accept loop look at the device now and returns once it has: a
  // check that began after this call, so a change just made is seen.
  void refresh() {
    std::unique_lock<std::mutex> lock(check_mu);
    uint64_t want = checks + 2;
    char wake = 1;
    [[maybe_unused]] ssize_t n = write(wake_pipe[1], &wake, 1);
    check_cv.wait(lock, [&] { return checks >= want || stopping; });
  }

  // Accepts links while the device is reachable. While it is not, the port
  // is closed, as on a device that is down: the adb server's connect fails at
  // once instead of waiting for a handshake that never comes. The state is
  // looked at every 50 ms of real time (the wait of a socket poll).
  void accept_loop() {
    bool told = false;
    while (!stopping) {
      bool up = sim->reachable();
      if (!up && listen_fd >= 0) {
        stop_listening();
        drop_links();
      } else if (up && listen_fd < 0) {
        std::string why;
        if (!listen_on(port, &why) && !told) {
          fprintf(stderr, "%s\n", why.c_str());
          told = true;
        }
      }
      end_unanswered();
      {
        std::lock_guard<std::mutex> lock(check_mu);
        ++checks;
        check_cv.notify_all();
      }
      pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {listen_fd, POLLIN, 0}};
      int n = listen_fd >= 0 ? 2 : 1;
      if (poll(fds, n, 50) <= 0 || stopping) continue;
      if (fds[0].revents & POLLIN) {
        char buf[64];
        [[maybe_unused]] ssize_t got = read(wake_pipe[0], buf, sizeof buf);
      }
      if (n < 2 || !(fds[1].revents & POLLIN)) continue;
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (!sim->reachable()) {
        close(fd);
        continue;
      }
      int drops = 0;
      if (turned_away(fd, &drops)) continue;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto link = std::make_shared<AdbdLink>();
      link->fd = fd;
      link->drops = drops;
      std::lock_guard<std::mutex> lock(mu);
      for (auto it = links.begin(); it != links.end();) {
        if (it->worker.done->load()) {
          it->worker.thread.join();
          close(it->link->fd);
          it = links.erase(it);
        } else {
          ++it;
        }
      }
      // Full: the link idle longest goes. Its thread ends by itself and is
      // joined by a later reap (not here: its streams may wait for this loop).
      size_t live = 0;
      LinkThread* idle = nullptr;
      for (auto& l : links) {
        if (l.link->evicted) continue;
        ++live;
        if (!idle || l.link->last_frame.load() < idle->link->last_frame.load()) idle = &l;
      }
      if (live >= kMaxLinks && idle) {
        idle->link->evicted = true;
        shutdown(idle->link->fd, SHUT_RDWR);
      }
      links.push_back({link, {}});
      auto done = links.back().worker.done;
      links.back().worker.thread = std::thread([this, link, done] {
        serve_link(link);
        done->store(true);
      });
    }
    stop_listening();
  }

  void serve_link(const std::shared_ptr<AdbdLink>& link) {
    for (;;) {
      if (!link->greeted.load()) {
        // A link that never says CNXN is let go.
        pollfd p{link->fd, POLLIN, 0};
        if (poll(&p, 1, kHandshakeMillis) <= 0) break;
      }
      unsigned char head[24];
      if (!recv_all(link->fd, head, sizeof head)) break;
      uint32_t cmd = le32(head), arg0 = le32(head + 4), arg1 = le32(head + 8), len = le32(head + 12);
      if (le32(head + 20) != (cmd ^ 0xffffffffu) || len > kLargestAccepted) break;
      std::string payload(len, '\0');
      if (len && !recv_all(link->fd, payload.data(), len)) break;
      link->last_frame.store(monotonic_now());
      if (((cmd == kOpen || cmd == kWrte) && link_dropped(*link)) || !handle(link, cmd, arg0, arg1, payload)) break;
    }
    std::list<Worker> workers;
    {
      std::lock_guard<std::mutex> lock(link->mu);
      for (auto& [id, s] : link->streams) {
        std::lock_guard<std::mutex> sl(s->mu);
        s->closed = true;
        s->cv.notify_all();
      }
      link->streams.clear();
      workers.swap(link->workers);
    }
    shutdown(link->fd, SHUT_RDWR);
    for (auto& w : workers) w.thread.join();
    // The descriptor is closed when the link is reaped: until then
    // drop_links() may still shut it down, and it must not be reused.
  }

  std::shared_ptr<AdbdStreamState> stream(AdbdLink* link, uint32_t id) {
    std::lock_guard<std::mutex> lock(link->mu);
    auto it = link->streams.find(id);
    return it == link->streams.end() ? nullptr : it->second;
  }

  // False when the host broke the rules badly enough to lose the link.
  bool handle(const std::shared_ptr<AdbdLink>& link, uint32_t cmd, uint32_t arg0, uint32_t arg1,
              const std::string& payload) {
    if (cmd == kCnxn) {
      // Never send more than the host takes, nor more than we announced.
      if (arg1 > 0) link->max_payload = std::min(kMaxPayload, arg1);
      link->greeted.store(true);
      link->send(kCnxn, kVersion, kMaxPayload, kBanner);
    } else if (!link->greeted.load()) {
      return false;  // nothing before the handshake
    } else if (cmd == kOpen) {
      open_stream(link, arg0, payload.substr(0, payload.find('\0')));
    } else if (cmd == kOkay) {
      if (auto s = stream(link.get(), arg1)) {
        std::lock_guard<std::mutex> lock(s->mu);
        s->acked = true;
        if (s->touch) send_echo(link.get(), s.get());
        s->cv.notify_all();
      }
    } else if (cmd == kWrte) {
      auto s = stream(link.get(), arg1);
      if (s && s->touch) {
        if (!s->touch->write(payload)) {
          // The device is gone: the stream ends, the links follow.
          end_stream(link.get(), s);
          refresh();
          return true;
        }
        link->send(kOkay, arg1, arg0);
        if (s->touch->echo()) {
          std::lock_guard<std::mutex> lock(s->mu);
          // A host that takes no echo while it writes on is cut off.
          if (s->echo.size() + payload.size() > kMaxInbound) return false;
          s->echo += payload;
          send_echo(link.get(), s.get());
        }
      } else if (s) {
        {
          std::lock_guard<std::mutex> lock(s->mu);
          // A host waits for OKAY before it writes again; one that piles up
          // input no service reads is cut off.
          if (s->inbound.size() + payload.size() > kMaxInbound) return false;
          s->inbound += payload;
          s->cv.notify_all();
        }
        link->send(kOkay, arg1, arg0);
      }
    } else if (cmd == kClse) {
      if (auto s = stream(link.get(), arg1)) {
        std::lock_guard<std::mutex> lock(s->mu);
        s->closed = true;
        s->cv.notify_all();
      }
      std::lock_guard<std::mutex> lock(link->mu);
      link->streams.erase(arg1);
    }
    return true;
  }

  // Gives back what a tee took, one WRTE at a time as the host acks them
  // (called with the stream's lock held).
  void send_echo(AdbdLink* link, AdbdStreamState* s) {
    if (!s->acked || s->closed || s->echo.empty()) return;
    const size_t n = std::min<size_t>(link->max_payload, s->echo.size());
    s->acked = false;
    link->send(kWrte, s->local_id, s->remote_id, s->echo.data(), n);
    s->echo.erase(0, n);
  }

  // Ends a stream from our side at once (its service has no thread).
  void end_stream(AdbdLink* link, const std::shared_ptr<AdbdStreamState>& s) {
    {
      std::lock_guard<std::mutex> lock(s->mu);
      if (s->closed) return;
      s->closed = true;
      s->cv.notify_all();
    }
    link->send(kClse, s->local_id, s->remote_id);
    std::lock_guard<std::mutex> lock(link->mu);
    link->streams.erase(s->local_id);
  }

  int end_touch_streams() {
    int ended = 0;
    std::lock_guard<std::mutex> lock(mu);
    for (auto& l : links) {
      std::vector<std::shared_ptr<AdbdStreamState>> touch;
      {
        std::lock_guard<std::mutex> ll(l.link->mu);
        for (auto& [id, s] : l.link->streams)
          if (s->touch) touch.push_back(s);
      }
      for (auto& s : touch) end_stream(l.link.get(), s), ++ended;
    }
    return ended;
  }

  void open_stream(const std::shared_ptr<AdbdLink>& link, uint32_t remote, const std::string& service) {
    bool known = service.rfind("shell:", 0) == 0 || service.rfind("exec:", 0) == 0 || service == "sync:" ||
                 service.rfind("reboot:", 0) == 0;
    // An interactive shell needs a terminal this device does not have.
    if (!known || service == "shell:" || remote == 0) {
      link->send(kClse, 0, remote);
      return;
    }
    if (!sim->reachable()) {
      refresh();
      return;
    }
    auto s = std::make_shared<AdbdStreamState>();
    s->remote_id = remote;
    if (service.rfind("exec:", 0) == 0 || service.rfind("shell:", 0) == 0)
      s->touch = shell.touch_writer(service.substr(service.find(':') + 1));
    std::lock_guard<std::mutex> lock(link->mu);
    reap(&link->workers);
    // Each stream is a thread, but for those into the touchscreen.
    if (link->workers.size() >= kMaxStreams || link->streams.size() >= 2 * kMaxStreams) {
      link->send(kClse, 0, remote);
      return;
    }
    s->local_id = link->next_id++;
    if (link->next_id == 0) link->next_id = 1;
    link->streams[s->local_id] = s;
    link->send(kOkay, s->local_id, remote);
    if (s->touch) return;
    link->workers.emplace_back();
    Worker& w = link->workers.back();
    auto done = w.done;
    w.thread = std::thread([this, link, s, service, done] {
      run_service(link.get(), s, service);
      done->store(true);
    });
  }

  void run_service(AdbdLink* link, const std::shared_ptr<AdbdStreamState>& s, const std::string& service) {
    AdbdStream io(s, link);
    bool drop = false;
    if (service == "sync:") {
      serve_sync(io, shell);
    } else if (service.rfind("reboot:", 0) == 0) {
      drop = sim->reboot();
    } else {
      size_t colon = service.find(':');
      ShellResult r = shell.run(service.substr(colon + 1));
      if (r.unreachable) {
        refresh();
        return;
      }
      io.write(r.output);
      drop = r.rebooting;
    }
    link->finish(s);
    // A rebooting device drops off after it answered.
    if (drop) refresh();
  }
};

std::unique_ptr<AdbdServer> AdbdServer::Start(std::shared_ptr<Simulator> sim, int port, std::string* error) {
  auto impl = std::make_unique<Impl>(std::move(sim));
  for (int attempt = 0;; ++attempt) {
    if (!impl->listen_on(port, error)) return nullptr;
    // The adb server takes odd ports from 5555 to 5585 for emulators of its own.
    bool scanned = impl->port >= 5555 && impl->port <= 5585 && impl->port % 2 == 1;
    if (port != 0 || !scanned) break;
    impl->stop_listening();
    if (attempt == 20) {
      *error = "no free port outside 5555-5585";
      return nullptr;
    }
  }
  if (pipe2(impl->wake_pipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    return nullptr;
  }
  Impl* raw = impl.get();
  raw->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<AdbdServer>(new AdbdServer(std::move(impl)));
}

AdbdServer::AdbdServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AdbdServer::~AdbdServer() {
  {
    std::lock_guard<std::mutex> lock(impl_->check_mu);
    impl_->stopping = true;
    impl_->check_cv.notify_all();
  }
  char wake = 1;
  [[maybe_unused]] ssize_t n = write(impl_->wake_pipe[1], &wake, 1);  // else the 50 ms poll ends it
  impl_->acceptor.join();
  for (int fd : impl_->unanswered) close(fd);
  impl_->drop_links();
  std::list<Impl::LinkThread> links;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    links.swap(impl_->links);
  }
  for (auto& l : links) {
    l.worker.thread.join();
    close(l.link->fd);
  }
  close(impl_->wake_pipe[0]);
  close(impl_->wake_pipe[1]);
}

int AdbdServer::port() const { return impl_->port; }
int AdbdServer::end_touch_streams() { return impl_->end_touch_streams(); }
DeviceShell& AdbdServer::shell() { return impl_->shell; }
void AdbdServer::drop_links() { impl_->drop_links(); }
void AdbdServer::refresh() { impl_->refresh(); }

int AdbdServer::links() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return static_cast<int>(std::count_if(impl_->links.begin(), impl_->links.end(),
                                        [](const Impl::LinkThread& l) {
                                          return !l.worker.done->load() && !l.link->evicted;
                                        }));
}

}  // namespace kelvane::sim
