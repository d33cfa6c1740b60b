#include "status_server.h"

#include <charconv>
#include <thread>
#include <vector>

#include "clock.h"
#include "debug_frames.h"
#include "files.h"
#include "live_frame.h"
#include "loopback_server.h"
#include "node_status.h"
#include "settings.h"
#include "status_tool.h"

namespace kelvane {

namespace {

constexpr size_t kMaxServedBytes = 16u << 20;

// A strict policy: the page runs no script, loads only its own frames, and
// is framed by no other page.
constexpr const char* kContentPolicy =
    "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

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

// A regular file read whole, never through a symlink.
Reply file_reply(const std::string& path, const std::string& type, size_t max_bytes = kMaxServedBytes) {
  Reply r;
  if (!tapforge::read_whole_file(path, &r.body, nullptr, max_bytes, /*follow_links=*/false)) return Reply();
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
  if (rest == "status.yaml") return file_reply(status_file(node), "text/plain; charset=utf-8", kMaxStatusBytes);
  if (rest == "live.jpg") return file_reply(tapforge::live_frame_file(node), "image/jpeg");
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
  explicit Impl(const LoopbackLimits& limits) : server(limits) {}
  LoopbackServer server;
  std::thread thread;
};

StatusServer::StatusServer(double stale_seconds, double request_seconds)
    : impl_(std::make_unique<Impl>(LoopbackLimits{request_seconds})) {
  // On every answer, refusals too.
  impl_->server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                     {"Cache-Control", "no-store"},
                                     {"Content-Security-Policy", kContentPolicy}});
  impl_->server.Get(".*", [stale_seconds](const httplib::Request& req, httplib::Response& res) {
    const Reply r = answer_status_request(req.path, tapforge::now(), stale_seconds);
    res.status = r.status;
    res.set_content(r.body, r.type.c_str());
  });
}

StatusServer::~StatusServer() { stop(); }

bool StatusServer::start(int port, std::string* error) {
  port_ = impl_->server.bind_loopback(port, error);
  if (port_ <= 0) return false;
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  return true;
}

void StatusServer::stop() {
  if (!impl_->thread.joinable()) return;
  impl_->server.stop();
  impl_->thread.join();
}

}  // namespace kelvane
