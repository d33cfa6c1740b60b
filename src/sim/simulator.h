// Simulator: one simulated device running a scenario's apps.
//
// The device lives on virtual time from tapforge::now(): every call first
// brings it up to the present (timers, delayed moves, loading, events) in time
// order. Calls fail (false, nothing) while the device is unreachable; every
// touch, screen change and fault goes to the trace. Calls are serialised, so
// one simulator may serve several threads. A touch or swipe takes effect
// where and when it starts and returns once its duration has passed on the
// clock, as input does on a device.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "scenario.h"
#include "signal_board.h"
#include "template_set.h"
#include "trace.h"

namespace kelvane::sim {

class Simulator {
 public:
  // Starts the device now, every app stopped and the launcher in front. The
  // trace file, when named, is truncated; nullptr with *error when it cannot
  // be written.
  static std::unique_ptr<Simulator> Create(Scenario scenario, const std::string& trace_path,
                                           std::string* error);
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The device API.
  std::optional<cv::Mat> screenshot();  // BGR at the device resolution
  bool tap(int x, int y, double duration = 0);
  bool swipe(int x1, int y1, int x2, int y2, double duration = 0);
  // A touch that was written onto the touchscreen as events and has just
  // ended: it takes effect now, traced as a touch (it did not move) or a
  // swipe with its duration, without waiting that duration again.
  bool touched(int x1, int y1, int x2, int y2, double duration);
  bool app_installed(const std::string& package);
  bool start_app(const std::string& package);  // false: unreachable or not installed
  bool stop_app(const std::string& package);
  std::optional<std::string> front_app();      // the launcher's package when no app
  // The app runs (loading or showing), in front or behind; false when unreachable.
  bool app_running(const std::string& package);
  // The home screen comes to the front; the apps run on behind it. False when unreachable.
  bool go_home();
  bool reboot();
  bool reachable();
  // The UI hierarchy of what shows, as `uiautomator dump` writes it (a
  // screen's `ui_dump` file as it is); traced as kind ui_dump. Nothing while
  // unreachable; while a `dump_fails` event lasts, *idle is false and the
  // answer is the device's kDumpIdleError.
  std::optional<std::string> ui_dump(bool* idle);

  // The fault switches of a WebDriverAgent server over this device, as
  // `wda:` events set them: those on now, the restarts so far, and how late
  // a slow capture answers (real seconds).
  struct WdaSwitches {
    std::set<std::string> on;
    int restarts = 0;
    double late = 25;
  };
  WdaSwitches wda_switches();
  // The fault switches of an adbd over this device, as `adbd:` events set
  // them: the drops of the host link so far, and whether new links are
  // refused (drop_link) or taken and never answered (silent_link) now.
  struct AdbdSwitches {
    int drops = 0;
    bool refused = false;
    bool unanswered = false;
  };
  AdbdSwitches adbd_switches();

  // Joins the board of devices that move each other by signals (touch rules'
  // `signal`, events' `signal`), posting as `device`.
  void attach_board(const std::string& dir, const std::string& device);

  // Brings a screen up at once, its app running and in front, as a user who
  // went there by hand; its pop-ups and visit events follow as on any arrival.
  // False when unreachable or the scenario has no such screen.
  bool show_screen(const std::string& name);

  // What shows, for tests and tools: a screen's name, "launcher", or empty
  // while a loading frame or nothing shows. Pop-ups on it, topmost last.
  std::string screen_name();
  std::vector<std::string> popups();
  // Today's collections of a gift (0 for an unknown one).
  int gift_count(const std::string& gift);
  const Scenario& scenario() const { return scenario_; }
  cv::Size resolution() const { return scenario_.device.resolution; }
  // The display as it shows now: the resolution, turned while a portrait
  // screen (or a portrait app's loading frame) shows on a landscape device.
  cv::Size display();

 private:
  struct AppState {
    enum class Phase { Stopped, Loading, Running };
    Phase phase = Phase::Stopped;
    double ready_at = 0;             // end of the loading frame
    const Screen* screen = nullptr;
    double arrived = 0;
    std::vector<std::string> popups;
    bool pending = false;            // a delayed move; the screen is inert
    double pending_at = 0;
    std::string pending_go;
    bool hung = false;               // stands still, touches ignored, until stopped
    long arrival = 0;                // which arrival put the screen there (0: none)
  };
  // A visit event waiting out its delay after the arrival that fired it.
  struct DelayedEvent {
    size_t event = 0;
    double at = 0;
    std::string app;
    long arrival = 0;
  };
  struct Due {
    enum class What { None, Thaw, Boot, Event, Ready, Pending, Timer, Delayed };
    What what = What::None;
    double at = 0;
    std::string app;
  };

  Simulator(Scenario scenario, double start);

  void advance();
  void take_signals();
  Due next_due() const;
  void run(const Due& due);
  bool reachable_now() const;
  cv::Size display_now() const;
  cv::Rect node_box(const UiNode& node) const;  // in display pixels
  std::string dump_now(bool* idle);
  std::string shown_name() const;
  void refresh_shown();
  void arrive(const std::string& screen, const std::string& from_app);
  void apply_event(const Event& ev, const std::string& app);
  void do_start(const std::string& package);
  void do_stop(const std::string& package, bool crash);
  void do_reboot(double seconds);
  // Runs now, or at the end of a freeze (a frozen device takes commands late).
  void command(std::function<void()> fn);
  bool inside(const Element& e, int x, int y);
  // The topmost shown element of the app in front whose box holds (x, y),
  // rule or not: the pop-ups' (topmost first) over the screen's; empty for none.
  std::string element_at(int x, int y);
  bool tap_now(int x, int y, double duration);
  bool swipe_now(int x1, int y1, int x2, int y2, double duration);
  void run_delayed();
  // Applies the first of `rules` (the layer's touch or swipe rules) whose
  // target lies under (x, y), and traces the touch or swipe as `kind`.
  void touch_layer(const Layer& layer, const std::vector<TouchRule>& rules, const std::string& hit_prefix,
                   int x, int y, TraceFields* fields, const char* kind = "touch");
  void trace(const std::string& kind, TraceFields fields) { trace_.write(t_, kind, fields); }
  // Gifts: the account's, so apps stopping and reboots leave them be.
  struct GiftState {
    std::string day;  // the local day its count belongs to
    int count = 0;
  };
  GiftState& gift_today(const std::string& gift);
  bool gift_available(const std::string& gift);
  bool open(const GiftGate& gate);
  void show_popup(AppState& a, const std::string& popup, const std::string& app);
  // A rule's collection; false when the gift was used up.
  bool collect(const TouchRule& rule);

  std::mutex mu_;
  std::unique_ptr<SignalBoard> board_;
  std::string device_;  // this device's name on the board
  Scenario scenario_;
  TemplateSet templates_;
  TraceWriter trace_;
  double start_;
  double t_;                                  // the present of the device
  std::map<std::string, AppState> apps_;
  std::string front_;                         // empty: the launcher
  std::string shown_;                         // the screen last traced as showing
  double offline_until_ = 0;
  double dump_fails_until_ = 0;
  bool booting_ = false;
  double booting_until_ = 0;
  bool frozen_ = false;
  double frozen_until_ = 0;
  std::vector<std::function<void()>> queued_;
  std::vector<size_t> timed_;                 // indices of `at` events by time
  size_t next_timed_ = 0;
  std::vector<bool> fired_;
  std::map<std::string, int> visits_;
  long arrivals_ = 0;
  std::vector<DelayedEvent> delayed_;         // in the order they were made
  std::map<std::string, int> hits_;
  std::map<std::string, GiftState> gifts_;
  std::map<std::string, double> wda_until_;   // fault switch -> end (infinity: for good)
  int wda_restarts_ = 0;
  double wda_late_ = 25;
  std::map<std::string, double> adbd_until_;  // fault switch -> end of the device's time away
  int adbd_drops_ = 0;
  static constexpr size_t kFramesKept = 24;
  std::map<std::string, cv::Mat> frames_;     // by what shows
  std::vector<std::string> frame_order_;      // oldest first
};

}  // namespace kelvane::sim
