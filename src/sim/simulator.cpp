#include "simulator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "clock.h"
#include "frames.h"
#include "render.h"
#include "template.h"
#include "ui_dump.h"

namespace kelvane::sim {

std::unique_ptr<Simulator> Simulator::Create(Scenario scenario, const std::string& trace_path,
                                             std::string* error) {
  std::unique_ptr<Simulator> sim(new Simulator(std::move(scenario), tapforge::now()));
  if (!trace_path.empty() && !sim->trace_.open(trace_path)) {
    if (error) *error = "cannot write the trace " + trace_path;
    return nullptr;
  }
  sim->shown_ = kLauncherScreen;
  sim->trace("screen", {{"name", std::string(kLauncherScreen)}, {"package", std::string(kLauncherPackage)}});
  return sim;
}

Simulator::Simulator(Scenario scenario, double start)
    : scenario_(std::move(scenario)), templates_(scenario_), start_(start), t_(start) {
  for (const auto& kv : scenario_.apps) apps_[kv.first] = AppState{};
  fired_.assign(scenario_.events.size(), false);
  for (size_t i = 0; i < scenario_.events.size(); ++i) {
    if (!scenario_.events[i].on_visit && scenario_.events[i].signal.empty()) timed_.push_back(i);
  }
  std::stable_sort(timed_.begin(), timed_.end(), [&](size_t a, size_t b) {
    return scenario_.events[a].at < scenario_.events[b].at;
  });
}

// ---- time ----

void Simulator::attach_board(const std::string& dir, const std::string& device) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> watched;
  for (const Event& ev : scenario_.events)
    if (!ev.signal.empty()) watched.push_back(ev.signal);
  board_ = std::make_unique<SignalBoard>(dir, device, watched);
  device_ = device;
}

// Another device's signal: the events waiting for it, while their screen
// shows in its app (a stopped app has none).
void Simulator::take_signals() {
  for (const SignalBoard::Post& post : board_->take_news()) {
    trace("signal", {{"name", post.name}, {"device", post.device}, {"action", std::string("seen")}});
    for (const Event& ev : scenario_.events) {
      if (ev.signal != post.name) continue;
      if (!ev.devices.empty() && std::find(ev.devices.begin(), ev.devices.end(), device_) == ev.devices.end()) continue;
      std::string app;
      if (!ev.on_screen.empty()) {
        app = scenario_.screen(ev.on_screen)->app;
        const AppState& a = apps_[app];
        if (a.phase != AppState::Phase::Running || a.screen->name != ev.on_screen) continue;
      }
      if (app.empty()) app = ev.action == Event::Action::Go ? scenario_.screen(ev.target)->app : front_;
      apply_event(ev, app);
    }
  }
}

void Simulator::advance() {
  double now = tapforge::now();
  if (board_) take_signals();
  for (;;) {
    Due due = next_due();
    if (due.what == Due::What::None || due.at > now) break;
    // What fell due during a freeze happens when it ends, so time only moves on.
    t_ = std::max(t_, due.at);
    run(due);
  }
  t_ = std::max(t_, now);
}

Simulator::Due Simulator::next_due() const {
  Due best;
  auto consider = [&](Due::What what, double at, const std::string& app = "") {
    if (best.what == Due::What::None || at < best.at) best = Due{what, at, app};
  };
  if (frozen_) {
    consider(Due::What::Thaw, frozen_until_);
    return best;  // nothing else moves while the screen is frozen
  }
  if (booting_) consider(Due::What::Boot, booting_until_);
  for (const DelayedEvent& d : delayed_) consider(Due::What::Delayed, d.at);
  if (next_timed_ < timed_.size()) {
    consider(Due::What::Event, start_ + scenario_.events[timed_[next_timed_]].at);
  }
  for (const auto& [package, a] : apps_) {
    if (a.hung) continue;  // a hung app's timers stand still
    if (a.phase == AppState::Phase::Loading) consider(Due::What::Ready, a.ready_at, package);
    if (a.phase != AppState::Phase::Running) continue;
    if (a.pending) consider(Due::What::Pending, a.pending_at, package);
    if (a.screen->timer_seconds > 0) {
      consider(Due::What::Timer, a.arrived + a.screen->timer_seconds, package);
    }
  }
  return best;
}

void Simulator::run(const Due& due) {
  switch (due.what) {
    case Due::What::None:
      break;
    case Due::What::Thaw: {
      frozen_ = false;
      std::vector<std::function<void()>> queued;
      queued.swap(queued_);
      for (auto& fn : queued) fn();
      break;
    }
    case Due::What::Boot:
      booting_ = false;
      refresh_shown();
      break;
    case Due::What::Event:
      apply_event(scenario_.events[timed_[next_timed_++]], front_);
      break;
    case Due::What::Ready:
      arrive(scenario_.app(due.app)->start, due.app);
      break;
    case Due::What::Pending: {
      AppState& a = apps_[due.app];
      a.pending = false;
      arrive(a.pending_go, due.app);
      break;
    }
    case Due::What::Timer:
      arrive(apps_[due.app].screen->timer_go, due.app);
      break;
    case Due::What::Delayed:
      run_delayed();
      break;
  }
}

void Simulator::run_delayed() {
  auto first = std::min_element(delayed_.begin(), delayed_.end(),
                                [](const DelayedEvent& a, const DelayedEvent& b) { return a.at < b.at; });
  const DelayedEvent d = *first;
  delayed_.erase(first);
  const Event& ev = scenario_.events[d.event];
  // It belongs to that visit: once the app has left the screen (moved on,
  // stopped, come back to it afresh) it no longer applies.
  const AppState& a = apps_[d.app];
  if (a.phase != AppState::Phase::Running || a.arrival != d.arrival) {
    trace("event", {{"action", std::string("dropped")}, {"event", std::string(ev.action_name())},
                    {"visit", ev.visit}, {"count", int64_t{ev.count}}});
    return;
  }
  apply_event(ev, d.app);
}

bool Simulator::reachable_now() const { return !booting_ && t_ >= offline_until_; }

cv::Size Simulator::display_now() const {
  if (booting_ || front_.empty()) return scenario_.device.resolution;
  const AppState& a = apps_.at(front_);
  bool portrait = a.phase == AppState::Phase::Running ? a.screen->portrait : scenario_.app(front_)->portrait;
  return scenario_.display(portrait);
}

cv::Size Simulator::display() {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  return display_now();
}

// ---- what shows ----

std::string Simulator::shown_name() const {
  if (booting_) return "";
  if (front_.empty()) return kLauncherScreen;
  const AppState& a = apps_.at(front_);
  return a.phase == AppState::Phase::Running ? a.screen->name : "";
}

void Simulator::refresh_shown() {
  std::string name = shown_name();
  if (name == shown_) return;
  shown_ = name;
  if (name.empty()) return;
  trace("screen", {{"name", name}, {"package", front_.empty() ? std::string(kLauncherPackage) : front_}});
}

void Simulator::arrive(const std::string& screen_name, const std::string& from_app) {
  const Screen& sc = *scenario_.screen(screen_name);
  AppState& a = apps_[sc.app];
  a.phase = AppState::Phase::Running;
  a.screen = &sc;
  a.arrived = t_;
  a.popups.clear();
  for (const std::string& p : sc.popups)
    if (open(scenario_.popup(p)->gate)) a.popups.push_back(p);
  a.pending = false;
  a.arrival = ++arrivals_;
  // A move into another app's screen brings that app forward.
  if (sc.app != from_app && front_ == from_app) front_ = sc.app;
  if (front_ == sc.app && !booting_) {
    shown_ = sc.name;
    trace("screen", {{"name", sc.name}, {"package", sc.app}});
    for (const std::string& p : a.popups) trace("popup", {{"name", p}, {"action", std::string("show")}});
  }
  int n = ++visits_[sc.name];
  for (size_t i = 0; i < scenario_.events.size(); ++i) {
    const Event& ev = scenario_.events[i];
    if (!ev.on_visit || fired_[i] || ev.visit != sc.name || ev.count != n) continue;
    fired_[i] = true;
    if (ev.delay > 0) delayed_.push_back({i, t_ + ev.delay, sc.app, a.arrival});
    else apply_event(ev, sc.app);
  }
}

void Simulator::apply_event(const Event& ev, const std::string& app) {
  switch (ev.action) {
    case Event::Action::Crash:
      trace("fault", {{"action", std::string("crash")}, {"package", ev.target}});
      do_stop(ev.target, true);
      break;
    case Event::Action::Disconnect:
      trace("fault", {{"action", std::string("disconnect")}, {"seconds", ev.seconds}});
      offline_until_ = std::max(offline_until_, t_ + ev.seconds);
      break;
    case Event::Action::Freeze:
      trace("fault", {{"action", std::string("freeze")}, {"seconds", ev.seconds}});
      frozen_ = true;
      frozen_until_ = std::max(frozen_until_, t_ + ev.seconds);
      break;
    case Event::Action::Popup: {
      auto it = app.empty() ? apps_.end() : apps_.find(app);
      if (it == apps_.end() || it->second.phase != AppState::Phase::Running || it->second.hung) {
        trace("popup", {{"name", ev.target}, {"action", std::string("dropped")}});
        break;
      }
      show_popup(it->second, ev.target, app);
      break;
    }
    case Event::Action::Reboot:
      do_reboot(ev.seconds);
      break;
    case Event::Action::Go: {
      // Moves a running app to the screen; a stopped one stays stopped.
      const std::string& owner = scenario_.screen(ev.target)->app;
      if (apps_[owner].phase != AppState::Phase::Running) break;
      arrive(ev.target, owner);
      break;
    }
    case Event::Action::DumpFails:
      trace("fault", {{"action", std::string("dump_fails")}, {"seconds", ev.seconds}});
      dump_fails_until_ = std::max(dump_fails_until_, t_ + ev.seconds);
      break;
    case Event::Action::Wda: {
      // Without seconds a switch stays on for good; a restart then has no downtime.
      trace("fault", {{"action", std::string("wda")}, {"name", ev.target}, {"seconds", ev.seconds}});
      const bool restart = ev.target == "restart";
      if (restart) ++wda_restarts_;
      if (ev.target == "slow_capture") wda_late_ = ev.late;
      const double until = ev.seconds > 0 || restart ? t_ + ev.seconds : std::numeric_limits<double>::infinity();
      double& end = wda_until_[ev.target];
      end = std::max(end, until);
      break;
    }
    case Event::Action::Adbd: {
      // The link drops at once; the device stays away for the seconds given.
      trace("fault", {{"action", std::string("adbd")}, {"name", ev.target}, {"seconds", ev.seconds}});
      ++adbd_drops_;
      double& end = adbd_until_[ev.target];
      end = std::max(end, t_ + ev.seconds);
      break;
    }
    case Event::Action::Hang: {
      trace("fault", {{"action", std::string("hang")}, {"package", ev.target}});
      // A stopped app has nothing to hang.
      AppState& a = apps_[ev.target];
      if (a.phase != AppState::Phase::Stopped) a.hung = true;
      break;
    }
  }
}

// ---- gifts ----

Simulator::GiftState& Simulator::gift_today(const std::string& gift) {
  GiftState& g = gifts_[gift];
  const Gift* spec = scenario_.gift(gift);
  // The day turns at the gift's renewal hour, local time.
  const std::string day = tapforge::format_local(t_ - (spec ? spec->renew : 0) * 3600, "%Y-%m-%d");
  if (g.day != day) g = GiftState{day, 0};
  return g;
}

bool Simulator::gift_available(const std::string& gift) {
  const Gift* spec = scenario_.gift(gift);
  return spec && (spec->times == 0 || gift_today(gift).count < spec->times);
}

bool Simulator::open(const GiftGate& gate) {
  if (!gate.available.empty() && !gift_available(gate.available)) return false;
  if (!gate.used.empty() && gift_available(gate.used)) return false;
  return true;
}

void Simulator::show_popup(AppState& a, const std::string& popup, const std::string& app) {
  a.popups.push_back(popup);
  if (front_ == app) trace("popup", {{"name", popup}, {"action", std::string("show")}});
}

bool Simulator::collect(const TouchRule& rule) {
  if (!gift_available(rule.collect)) {
    trace("gift", {{"name", rule.collect}, {"count", int64_t{gift_today(rule.collect).count}},
                   {"action", std::string("used_up")}});
    return false;
  }
  GiftState& g = gift_today(rule.collect);
  ++g.count;
  trace("gift", {{"name", rule.collect}, {"count", int64_t{g.count}}, {"action", std::string("collect")}});
  return true;
}

int Simulator::gift_count(const std::string& gift) {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  return scenario_.gift(gift) ? gift_today(gift).count : 0;
}

// ---- commands ----

void Simulator::command(std::function<void()> fn) {
  if (frozen_) {
    queued_.push_back(std::move(fn));
  } else {
    fn();
  }
}

void Simulator::do_start(const std::string& package) {
  AppState& a = apps_[package];
  bool cold = a.phase == AppState::Phase::Stopped;
  trace("app", {{"package", package}, {"action", std::string(cold ? "start" : "front")}});
  if (cold) {
    a = AppState{};
    a.phase = AppState::Phase::Loading;
    a.ready_at = t_ + scenario_.app(package)->load;
  }
  front_ = package;
  refresh_shown();
}

void Simulator::do_stop(const std::string& package, bool crash) {
  if (!crash) trace("app", {{"package", package}, {"action", std::string("stop")}});
  apps_[package] = AppState{};
  if (front_ == package) {
    front_.clear();
    refresh_shown();
  }
}

void Simulator::do_reboot(double seconds) {
  trace("fault", {{"action", std::string("reboot")}, {"seconds", seconds}});
  for (auto& kv : apps_) kv.second = AppState{};
  front_.clear();
  shown_.clear();
  booting_ = true;
  booting_until_ = std::max(booting_until_, t_ + seconds);
  // A reboot ends a freeze and whatever the frozen device was still to do.
  frozen_ = false;
  queued_.clear();
}

bool Simulator::app_installed(const std::string& package) {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  return reachable_now() && scenario_.app(package) != nullptr;
}

bool Simulator::start_app(const std::string& package) {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  if (!reachable_now() || !scenario_.app(package)) return false;
  command([this, package] { do_start(package); });
  return true;
}

bool Simulator::show_screen(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  if (!reachable_now() || !scenario_.screen(name)) return false;
  command([this, name] {
    const std::string app = scenario_.screen(name)->app;
    if (front_ != app) trace("app", {{"package", app}, {"action", std::string("front")}});
    front_ = app;
    arrive(name, app);
  });
  return true;
}

bool Simulator::stop_app(const std::string& package) {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  if (!reachable_now() || !scenario_.app(package)) return false;
  command([this, package] { do_stop(package, false); });
  return true;
}

std::optional<std::string> Simulator::front_app() {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  if (!reachable_now()) return std::nullopt;
  return front_.empty() ? std::string(kLauncherPackage) : front_;
}

bool Simulator::app_running(const std::string& package) {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  if (!reachable_now()) return false;
  auto it = apps_.find(package);
  return it != apps_.end() && it->second.phase != AppState::Phase::Stopped;
}

bool Simulator::go_home() {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  if (!reachable_now()) return false;
  command([this] {
    front_.clear();
    refresh_shown();
  });
  return true;
}

Simulator::WdaSwitches Simulator::wda_switches() {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  WdaSwitches out;
  for (const auto& [name, until] : wda_until_)
    if (t_ < until) out.on.insert(name);
  out.restarts = wda_restarts_;
  out.late = wda_late_;
  return out;
}

Simulator::AdbdSwitches Simulator::adbd_switches() {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  AdbdSwitches out;
  out.drops = adbd_drops_;
  auto on = [&](const char* name) {
    auto it = adbd_until_.find(name);
    return it != adbd_until_.end() && t_ < it->second;
  };
  out.refused = on("drop_link");
  out.unanswered = on("silent_link");
  return out;
}

bool Simulator::reboot() {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  if (!reachable_now()) return false;
  do_reboot(scenario_.device.reboot_seconds);
  return true;
}

bool Simulator::reachable() {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  return reachable_now();
}

std::string Simulator::screen_name() {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  return shown_name();
}

std::vector<std::string> Simulator::popups() {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  if (booting_ || front_.empty() || apps_[front_].phase != AppState::Phase::Running) return {};
  return apps_[front_].popups;
}

std::optional<cv::Mat> Simulator::screenshot() {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  if (!reachable_now()) return std::nullopt;
  cv::Size size = display_now();
  std::string key = std::to_string(size.width) + "x" + std::to_string(size.height) + "\n";
  const AppState* a = front_.empty() ? nullptr : &apps_[front_];
  if (!a) {
    key += "launcher";
  } else if (a->phase != AppState::Phase::Running) {
    key += "loading";
  } else {
    key += "screen\n" + a->screen->name;
    for (const std::string& p : a->popups) key += "\n" + p;
    // A page looks different once its gift is collected.
    for (const auto& kv : scenario_.gifts) key += gift_available(kv.first) ? "\n+" : "\n-";
  }
  // Drawing a screen is dear, and a game goes round the same few screens, so
  // frames are kept per look; a frozen device changes nothing, so its frame stays.
  auto cached = frames_.find(key);
  if (cached != frames_.end()) return cached->second.clone();
  cv::Mat frame;
  if (!a) {
    frame = plain_frame(PlainFrame::Launcher, size);
  } else if (a->phase != AppState::Phase::Running) {
    frame = plain_frame(PlainFrame::Loading, size);
  } else {
    frame = screen_frame(scenario_, templates_, *a->screen, a->popups, size,
                         [this](const Element& e) { return open(e.gate); });
  }
  if (frame_order_.size() >= kFramesKept) {
    frames_.erase(frame_order_.front());
    frame_order_.erase(frame_order_.begin());
  }
  frames_[key] = frame;
  frame_order_.push_back(key);
  return frame.clone();
}

// ---- touches ----

bool Simulator::inside(const Element& e, int x, int y) {
  cv::Rect box = element_box(drawn_element(e, templates_), display_now());
  // The box holds its edges on every side: [x, x + width] by [y, y + height].
  return x >= box.x && x <= box.x + box.width && y >= box.y && y <= box.y + box.height;
}

void Simulator::touch_layer(const Layer& layer, const std::vector<TouchRule>& rules,
                            const std::string& hit_prefix, int x, int y, TraceFields* fields, const char* kind) {
  const cv::Size size = display_now();
  const double w = tapforge::layout_width(size.width, size.height);
  auto in_zone = [&](const TouchRule& r) {
    auto [cx, cy] = tapforge::record_pos_to_pixel({r.zone_x, r.zone_y}, size.width, size.height);
    double dx = x - cx, dy = y - cy, reach = r.radius * w;
    return dx * dx + dy * dy <= reach * reach;
  };
  auto zone_key = [&](const TouchRule& r) {
    return hit_prefix + fmt::format("zone {},{},{}", r.zone_x, r.zone_y, r.radius);
  };
  // Every target under the touch counts once, whichever rule then applies.
  std::set<std::string> hit;
  for (const Element& e : layer.show) {
    if (open(e.gate) && inside(e, x, y)) hit.insert(hit_prefix + e.key());
  }
  for (const TouchRule& r : rules) {
    if (r.zone && in_zone(r)) hit.insert(zone_key(r));
  }
  for (const UiNode& n : layer.ui) {
    cv::Rect b = node_box(n);
    if (x < b.x || x > b.x + b.width || y < b.y || y > b.y + b.height) continue;
    if (!n.id.empty()) hit.insert(hit_prefix + "ui:" + n.id);
    if (!n.text.empty()) hit.insert(hit_prefix + "ui:text=" + n.text);
  }
  for (const std::string& key : hit) ++hits_[key];

  for (size_t i = 0; i < rules.size(); ++i) {
    const TouchRule& r = rules[i];
    std::string key = r.zone ? zone_key(r) : hit_prefix + r.on;
    if (!hit.count(key) || hits_[key] < r.from || !open(r.gate)) continue;
    if (!r.signal.empty() && board_) board_->post(r.signal, t_);
    fields->push_back({"rule", static_cast<int64_t>(i)});
    fields->push_back({"target", r.target()});
    if (!r.go.empty()) fields->push_back({"go", r.go});
    trace(kind, *fields);
    AppState& a = apps_[front_];
    // A used-up gift's button does nothing.
    if (!r.collect.empty() && !collect(r)) return;
    // The page that follows a collection comes over wherever the touch leads.
    const std::string app = front_;
    auto raise = [&] {
      if (!r.raise.empty()) show_popup(apps_[app], r.raise, app);
    };
    if (r.close && !a.popups.empty()) {
      std::string closed = a.popups.back();
      a.popups.pop_back();
      trace("popup", {{"name", closed}, {"action", std::string("close")}});
    }
    if (r.go.empty()) return raise();
    if (r.after > 0) {
      a.pending = true;
      a.pending_at = t_ + r.after;
      a.pending_go = r.go;
    } else {
      arrive(r.go, front_);
      raise();
    }
    return;
  }
  trace(kind, *fields);
}

std::string Simulator::element_at(int x, int y) {
  if (booting_ || front_.empty()) return "";
  const AppState& a = apps_[front_];
  if (a.phase != AppState::Phase::Running) return "";
  auto topmost = [&](const Layer& layer) -> std::string {
    for (auto e = layer.show.rbegin(); e != layer.show.rend(); ++e)
      if (open(e->gate) && inside(*e, x, y)) return e->key();
    return "";
  };
  for (auto p = a.popups.rbegin(); p != a.popups.rend(); ++p) {
    std::string key = topmost(*scenario_.popup(*p));
    if (!key.empty()) return key;
  }
  return topmost(*a.screen);
}

bool Simulator::tap(int x, int y, double duration) {
  if (!tap_now(x, y, duration)) return false;
  if (duration > 0) tapforge::sleep(duration);
  return true;
}

bool Simulator::swipe(int x1, int y1, int x2, int y2, double duration) {
  if (!swipe_now(x1, y1, x2, y2, duration)) return false;
  if (duration > 0) tapforge::sleep(duration);
  return true;
}

bool Simulator::touched(int x1, int y1, int x2, int y2, double duration) {
  return x1 == x2 && y1 == y2 ? tap_now(x1, y1, duration) : swipe_now(x1, y1, x2, y2, duration);
}

bool Simulator::tap_now(int x, int y, double duration) {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  if (!reachable_now()) return false;
  TraceFields fields{{"x", int64_t{x}}, {"y", int64_t{y}}, {"duration", duration}};
  auto name = [&](const std::string& n) {
    fields.push_back({"name", n});
    std::string element = element_at(x, y);
    if (!element.empty()) fields.push_back({"element", element});
  };
  auto ignored = [&](const std::string& n, const char* why) {
    if (!n.empty()) name(n);
    fields.push_back({"ignored", std::string(why)});
    trace("touch", fields);
    return true;
  };
  if (frozen_) return ignored(shown_, "frozen");
  if (front_.empty()) {
    fields.push_back({"name", std::string(kLauncherScreen)});
    trace("touch", fields);
    return true;
  }
  AppState& a = apps_[front_];
  if (a.hung) {
    if (a.phase != AppState::Phase::Running) fields.push_back({"package", front_});
    return ignored(a.phase == AppState::Phase::Running ? a.screen->name : "", "hung");
  }
  if (a.phase != AppState::Phase::Running) {
    fields.push_back({"package", front_});
    return ignored("", "loading");
  }
  if (a.pending) return ignored(a.screen->name, "inert");
  if (a.popups.empty()) {
    name(a.screen->name);
    touch_layer(*a.screen, a.screen->touch, "screen\n" + a.screen->name + "\n", x, y, &fields);
  } else {
    // The topmost pop-up is modal: only its rules apply.
    const Popup& p = *scenario_.popup(a.popups.back());
    name(p.name);
    touch_layer(p, p.touch, "popup\n" + p.name + "\n", x, y, &fields);
  }
  return true;
}

bool Simulator::swipe_now(int x1, int y1, int x2, int y2, double duration) {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  if (!reachable_now()) return false;
  TraceFields fields{{"x", int64_t{x1}}, {"y", int64_t{y1}}, {"x2", int64_t{x2}},
                     {"y2", int64_t{y2}}, {"duration", duration}, {"name", shown_}};
  std::string element = element_at(x1, y1);
  if (!element.empty()) fields.push_back({"element", element});
  const AppState* a = front_.empty() ? nullptr : &apps_[front_];
  if (frozen_) fields.push_back({"ignored", std::string("frozen")});
  else if (a && a->hung) fields.push_back({"ignored", std::string("hung")});
  // A swipe applies the rules of what it starts on, as a touch does; its hits
  // are counted apart from the touches'.
  if (frozen_ || !a || a->hung || a->phase != AppState::Phase::Running || a->pending) {
    trace("swipe", fields);
    return true;
  }
  if (a->popups.empty()) {
    touch_layer(*a->screen, a->screen->swipe, "swipe\nscreen\n" + a->screen->name + "\n", x1, y1, &fields,
                "swipe");
  } else {
    const Popup& p = *scenario_.popup(a->popups.back());
    touch_layer(p, p.swipe, "swipe\npopup\n" + p.name + "\n", x1, y1, &fields, "swipe");
  }
  return true;
}

}  // namespace kelvane::sim

namespace kelvane::sim {

// ---- UI dumps ----

cv::Rect Simulator::node_box(const UiNode& n) const {
  const double scale = static_cast<double>(display_now().width) / n.res_width;
  auto px = [&](int v) { return static_cast<int>(std::lround(v * scale)); };
  return {px(n.x), px(n.y), px(n.width), px(n.height)};
}

std::string Simulator::dump_now(bool* idle) {
  const std::string package = front_.empty() ? std::string(kLauncherPackage) : front_;
  TraceFields fields{{"name", shown_}, {"package", package}};
  if (frozen_) fields.push_back({"frozen", int64_t{1}});
  *idle = t_ >= dump_fails_until_;
  if (!*idle) {
    fields.push_back({"error", std::string("idle")});
    trace("ui_dump", fields);
    return kDumpIdleError;
  }
  const AppState* a = front_.empty() ? nullptr : &apps_.at(front_);
  const bool running = a && a->phase == AppState::Phase::Running && !booting_;
  if (running && !a->screen->ui_dump.empty()) {
    fields.push_back({"file", a->screen->ui_dump_file});
    trace("ui_dump", fields);
    return a->screen->ui_dump;
  }
  // The nodes in front: the screen's, then each pop-up's, topmost last.
  std::vector<DumpNode> nodes;
  if (running) {
    std::vector<const Layer*> layers{a->screen};
    for (const std::string& p : a->popups) layers.push_back(scenario_.popup(p));
    const cv::Size size = display_now();
    for (const Layer* layer : layers) {
      for (const Element& e : layer->show) {
        if (!open(e.gate)) continue;
        nodes.push_back({e.key(), layer->name, "android.widget.ImageView", e.image, true,
                         element_box(drawn_element(e, templates_), size)});
      }
      for (const UiNode& n : layer->ui) nodes.push_back({n.text, n.id, n.cls, n.desc, true, node_box(n)});
    }
  }
  const cv::Size size = display_now();
  // The device's natural orientation is upright: a landscape display is turned once.
  const int rotation = size.width > size.height ? 1 : 0;
  fields.push_back({"nodes", static_cast<int64_t>(nodes.size())});
  trace("ui_dump", fields);
  return write_ui_dump(package, rotation, size, running ? a->screen->name : shown_, nodes);
}

std::optional<std::string> Simulator::ui_dump(bool* idle) {
  std::lock_guard<std::mutex> lock(mu_);
  advance();
  if (!reachable_now()) return std::nullopt;
  bool ok = true;
  std::string out = dump_now(&ok);
  if (idle) *idle = ok;
  return out;
}

}  // namespace kelvane::sim
