#include "sim_backend.h"

#include <map>
#include <mutex>

#include "backend.h"
#include "clock.h"
#include "log.h"

namespace kelvane::sim {

namespace {

constexpr const char* kPrefix = "Sim://";

std::optional<std::string> percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size() || !isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

struct Devices {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Simulator>> by_link;
};

Devices& devices() {
  static Devices d;
  return d;
}

class SimBackend : public tapforge::Backend {
 public:
  // What a device takes to capture and send a frame, and to take a touch.
  static constexpr double kCaptureSeconds = 0.1;
  static constexpr double kTouchSeconds = 0.05;

  SimBackend(std::shared_ptr<Simulator> sim, std::string name)
      : sim_(std::move(sim)), name_(std::move(name)) {}

  bool connect() override { return answers("connect", sim_->reachable()); }
  bool connected() override { return sim_->reachable(); }

  std::optional<cv::Mat> screenshot() override {
    tapforge::spend(kCaptureSeconds);
    auto frame = sim_->screenshot();
    answers("screenshot", frame.has_value());
    return frame;
  }
  // A dump costs what a frame does: the device walks its windows and sends them.
  std::optional<std::string> ui_hierarchy() override {
    tapforge::spend(kCaptureSeconds);
    bool idle = true;
    auto xml = sim_->ui_dump(&idle);
    if (!answers("ui dump", xml.has_value())) return std::nullopt;
    if (!idle) {
      tapforge::TimeErr("Sim " + name_ + ": uiautomator dump failed: " + *xml);
      return std::nullopt;
    }
    return xml;
  }
  bool dumps_ui() const override { return true; }
  bool tap(int x, int y, double duration) override {
    tapforge::spend(kTouchSeconds);
    return answers("tap", sim_->tap(x, y, duration));
  }
  bool swipe(int x1, int y1, int x2, int y2, double duration) override {
    tapforge::spend(kTouchSeconds);
    return answers("swipe", sim_->swipe(x1, y1, x2, y2, duration));
  }

  bool app_installed(const std::string& package) override {
    bool ok = sim_->app_installed(package);
    if (!ok && !sim_->reachable()) answers("pm path", false);
    return ok;
  }
  bool start_app(const std::string& package) override {
    return app_command("start", package, sim_->start_app(package));
  }
  bool stop_app(const std::string& package) override {
    return app_command("stop", package, sim_->stop_app(package));
  }
  std::string front_app() override {
    auto front = sim_->front_app();
    answers("front app", front.has_value());
    return front.value_or("");
  }
  bool reboot() override { return answers("reboot", sim_->reboot()); }

  std::string device_type() const override { return sim_->scenario().device.type; }
  bool physical() const override { return sim_->scenario().device.physical; }

 private:
  bool answers(const char* what, bool ok) {
    if (!ok) tapforge::TimeErr("Sim " + name_ + ": " + what + ": the device does not answer");
    return ok;
  }
  bool app_command(const char* what, const std::string& package, bool ok) {
    if (ok) return true;
    if (!sim_->reachable()) return answers(what, false);
    tapforge::TimeErr("Sim " + name_ + ": " + what + ": " + package + " is not installed");
    return false;
  }

  std::shared_ptr<Simulator> sim_;
  std::string name_;
};

}  // namespace

std::optional<SimLink> parse_sim_link(const std::string& link, std::string* error) {
  auto bad = [&](const std::string& why) {
    if (error) *error = "bad Sim link " + link + ": " + why;
    return std::nullopt;
  };
  if (link.rfind(kPrefix, 0) != 0) return bad("it should begin with Sim:///");
  std::string rest = link.substr(std::char_traits<char>::length(kPrefix));
  size_t q = rest.find('?');
  std::string query = q == std::string::npos ? "" : rest.substr(q + 1);
  auto path = percent_decode(rest.substr(0, q));
  if (!path) return bad("a bad %-escape in the path");
  if (path->empty() || (*path)[0] != '/') return bad("the scenario needs an absolute path (Sim:///ABS/PATH)");
  SimLink out;
  out.scenario = *path;
  out.device = "device";
  size_t pos = 0;
  while (pos < query.size()) {
    size_t amp = query.find('&', pos);
    std::string part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    pos = amp == std::string::npos ? query.size() : amp + 1;
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string key = part.substr(0, eq);
    auto value = percent_decode(eq == std::string::npos ? "" : part.substr(eq + 1));
    if (!value) return bad("a bad %-escape in " + key);
    if (key == "device") {
      if (value->empty()) return bad("device needs a name");
      out.device = *value;
    } else if (key == "trace") {
      if (value->empty() || (*value)[0] != '/') return bad("the trace needs an absolute path");
      out.trace = *value;
    } else if (key == "board") {
      if (value->empty() || (*value)[0] != '/') return bad("the board needs an absolute path");
      out.board = *value;
    } else {
      return bad("unknown parameter " + key);
    }
  }
  return out;
}

std::shared_ptr<Simulator> sim_device(const std::string& link, std::string* error) {
  auto parsed = parse_sim_link(link, error);
  if (!parsed) return nullptr;
  std::string key = parsed->scenario + "\n" + parsed->device + "\n" + parsed->trace + "\n" + parsed->board;
  Devices& d = devices();
  std::lock_guard<std::mutex> lock(d.mu);
  auto it = d.by_link.find(key);
  if (it != d.by_link.end()) return it->second;
  auto scenario = load_scenario(parsed->scenario, error);
  if (!scenario) return nullptr;
  std::shared_ptr<Simulator> sim = Simulator::Create(std::move(*scenario), parsed->trace, error);
  if (!sim) return nullptr;
  if (!parsed->board.empty()) sim->attach_board(parsed->board, parsed->device);
  d.by_link[key] = sim;
  return sim;
}

void forget_sim_devices() {
  Devices& d = devices();
  std::lock_guard<std::mutex> lock(d.mu);
  d.by_link.clear();
}

void register_sim_backend() {
  tapforge::register_backend("Sim", [](const std::string& link, std::string* error)
                                        -> std::unique_ptr<tapforge::Backend> {
    auto sim = sim_device(link, error);
    if (!sim) return nullptr;
    auto parsed = parse_sim_link(link, nullptr);
    return std::make_unique<SimBackend>(sim, parsed->device);
  });
}

}  // namespace kelvane::sim
