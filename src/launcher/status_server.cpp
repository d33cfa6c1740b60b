#include "status_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <thread>
#include <vector>

#include <httplib.h>

#include "clock.h"
#include "debug_frames.h"
#include "files.h"
#include "node_status.h"
#include "settings.h"
#include "status_tool.h"

namespace kelvane {

namespace {

constexpr size_t kMaxServedBytes = 16u << 20;

// A regular file read whole, never through a symlink.
bool read_plain_file(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxServedBytes;
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out->size()) {
      ssize_t n = ::read(fd, out->data() + got, out->size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out->resize(got);
  }
  ::close(fd);
  return ok;
}

// "/node/<i>/REST": a configured node and what follows its number.
bool node_path(const std::string& path, int* node, std::string* rest) {
  static const std::string head = "/node/";
  if (path.compare(0, head.size(), head) != 0) return false;
  const char* begin = path.data() + head.size();
  const char* end = path.data() + path.size();
  auto [p, ec] = std::from_chars(begin, end, *node);
  if (ec != std::errc() || p == begin || p == end || *p != '/') return false;
  if (!tapforge::Settings::LINK_dict.count(*node)) return false;
  *rest = std::string(p + 1, end);
  return true;
}

Reply file_reply(const std::string& path, const std::string& type) {
  Reply r;
  if (!read_plain_file(path, &r.body)) return Reply();
  r.status = 200;
  r.type = type;
  return r;
}

}  // namespace

Reply answer_status_request(const std::string& path, double now, double stale_seconds) {
  if (path == "/" || path == "/index.html") {
    Reply r;
    r.status = 200;
    r.type = "text/html; charset=utf-8";
    r.body = status_html(status_rows(now, stale_seconds), now, 10, true);
    return r;
  }
  int node = 0;
  std::string rest;
  if (!node_path(path, &node, &rest)) return Reply();
  if (rest == "status.yaml") return file_reply(status_file(node), "text/plain; charset=utf-8");
  static const std::string frames = "frames/";
  if (rest.compare(0, frames.size(), frames) != 0) return Reply();
  const std::string name = rest.substr(frames.size());
  auto status = read_status(status_file(node), nullptr);
  if (!status || status->debug_dir.empty()) return Reply();
  // The name only picks an entry of the node's own listing.
  for (const auto& f : tapforge::list_debug_frames(status->debug_dir)) {
    if (f.name == name) return file_reply(tapforge::path_join(status->debug_dir, f.name), "image/jpeg");
  }
  return Reply();
}

struct StatusServer::Impl {
  httplib::Server server;
  std::thread thread;
};

StatusServer::StatusServer(double stale_seconds) : impl_(std::make_unique<Impl>()) {
  impl_->server.Get(".*", [stale_seconds](const httplib::Request& req, httplib::Response& res) {
    const Reply r = answer_status_request(req.path, tapforge::now(), stale_seconds);
    res.status = r.status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(r.body, r.type.c_str());
  });
}

StatusServer::~StatusServer() { stop(); }

bool StatusServer::start(int port, std::string* error) {
  const char* host = "127.0.0.1";
  port_ = port == 0 ? impl_->server.bind_to_any_port(host) : (impl_->server.bind_to_port(host, port) ? port : -1);
  if (port_ <= 0) {
    if (error) *error = "cannot listen on 127.0.0.1:" + std::to_string(port);
    return false;
  }
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  return true;
}

void StatusServer::stop() {
  if (!impl_->thread.joinable()) return;
  impl_->server.stop();
  impl_->thread.join();
}

}  // namespace kelvane
