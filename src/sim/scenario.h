// Scenario: a simulated game and device, read from YAML.
//
// A scenario is checked whole when it is read: every name it refers to
// exists, every key is known and of the right type. A bad scenario gives
// nothing, with "FILE:LINE: key.path: reason" in *error. src/sim/README.md
// documents every key.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "template_gen.h"

namespace kelvane::sim {

// The launcher's package and its name in the trace.
inline constexpr const char* kLauncherPackage = "com.android.launcher3";
inline constexpr const char* kLauncherScreen = "launcher";

// A gift's state that an element, a touch rule or a pop-up depends on: it is
// there only while the gift can still be collected today (available), or
// only once today's collections are used up (used). Empty: always there.
struct GiftGate {
  std::string available;
  std::string used;
  bool always() const { return available.empty() && used.empty(); }
};

struct Element {
  std::string image;        // template file name
  std::string id;           // names the element when one image shows twice
  double x = 0, y = 0;      // record_pos of its centre
  int res_width = 960;      // the screen it was cut at
  int res_height = 540;
  GiftGate gate;
  const std::string& key() const { return id.empty() ? image : id; }
};

struct TouchRule {
  std::string on;           // an element's key; empty for a zone rule
  bool zone = false;
  double zone_x = 0, zone_y = 0;
  double radius = 0.03;     // fraction of the screen width
  int from = 1;             // applies from this hit of its target on
  std::string go;           // screen to move to; empty stays
  double after = 0;         // seconds the old screen stays, inert
  bool close = false;       // pop-ups: remove the pop-up
  std::string id;           // zone rules: a name for the trace and for expectations
  std::string collect;      // a gift this touch collects
  std::string raise;        // a pop-up shown when the touch collected its gift
  std::string signal;       // posted to the other devices on the board when the rule applies
  GiftGate gate;
  std::string target() const;  // "tplX.png", or the zone rule's id, else "zone"
};

// A node of the UI hierarchy (what `uiautomator dump` lists), placed in
// pixels of the screen it was recorded at and scaled like an element.
struct UiNode {
  std::string text;
  std::string id;           // resource-id
  std::string desc;         // content-desc
  std::string cls = "android.widget.TextView";
  int x = 0, y = 0;         // top-left corner, recorded pixels
  int width = 0, height = 0;
  int res_width = 960;      // the screen it was recorded at
  int res_height = 540;
  // The names a touch rule gives it: "ui:ID" and "ui:text=TEXT".
  bool named(const std::string& on) const;
};

// What a screen and a pop-up have in common: elements, UI nodes, touch and
// swipe rules.
struct Layer {
  std::string name;
  bool portrait = false;    // recorded upright: elements and nodes default to 540x960
  std::vector<Element> show;
  std::vector<UiNode> ui;
  std::vector<TouchRule> touch;
  std::vector<TouchRule> swipe;  // rules for where a swipe starts, as for a touch
};

struct Screen : Layer {
  std::string app;
  double timer_seconds = 0;       // 0: no timed move
  std::string timer_go;
  std::vector<std::string> popups;  // shown on arrival, topmost last
  std::string ui_dump_file;       // a dump kept from a device, served as it is
  std::string ui_dump;            //   and its text
};

struct Popup : Layer {
  GiftGate gate;            // a pop-up whose gift gate is shut is not shown
};

// A reward of the account, collected by touches: `times` a day (0: without
// limit), the day's count starting afresh at the local hour `renew`.
struct Gift {
  std::string name;
  int times = 1;
  double renew = 0;
};

struct App {
  std::string package;
  std::string start;        // the screen it opens on
  double load = 0;          // seconds of loading frame
  bool portrait = false;    // its screens show upright unless they say otherwise
};

struct Event {
  enum class Action { Crash, Disconnect, Freeze, Popup, Reboot, Hang, Go, DumpFails, Wda, Adbd };
  bool on_visit = false;
  double at = 0;            // seconds from the simulator's start
  std::string visit;        // fires on the count-th arrival at this screen
  int count = 1;
  double delay = 0;         // visit events: seconds after the arrival
  std::string signal;       // fires each time another device posts this signal,
  std::string on_screen;    //   while this screen is its app's (empty: always),
  std::vector<std::string> devices;  // on these devices only (empty: every one)
  Action action = Action::Crash;
  std::string target;       // package (crash, hang), pop-up name, screen (go), or a server's fault (wda, adbd)
  double seconds = 0;       // disconnect, freeze, reboot, dump_fails; wda (0: for good, or no downtime for
                            //   restart); adbd (how long the device stays away; 0: none)
  double late = 25;         // wda slow_capture: real seconds a screenshot answers late
  const char* action_name() const;
};

// The fault switches of the simulated WebDriverAgent server (`wda:` events).
inline constexpr const char* kWdaFaults[] = {"restart",  "slow_capture", "capture_fails", "empty_body", "not_json",
                                             "cut_answer", "old_server",  "app_gone",      "mjpeg_off"};
// The fault switches of the simulated adbd (`adbd:` events): the link to the
// host dropped, and new ones refused or left unanswered for a while.
inline constexpr const char* kAdbdFaults[] = {"drop_link", "silent_link"};

struct DeviceSpec {
  cv::Size resolution{960, 540};
  bool physical = false;
  std::string type = "android";
  int scale = 2;               // points to pixels on iOS: pixels = points × scale
  double reboot_seconds = 30;  // when rebooted by command
  // The touchscreen as Linux input shows it (getevent, /dev/input/event2, sendevent).
  bool touchscreen = true;       // listed by getevent; false: no panel, no event node
  cv::Size touch_range{0, 0};    // the axes' maxima; 0: the natural size's pixels
  std::string abi = "x86_64";    // ro.product.cpu.abi: 24-byte events, 16 for a 32-bit one
  bool touch_node_writable = true;  // false: the node refuses the shell user (Permission denied)
  bool touch_stream = true;      // false: cat cannot write events into the node (a write error)
  bool sendevent = true;         // false: the device has no sendevent
  int landscape_rotation = 1;    // the rotation while a landscape display shows on its portrait panel
  // An upright device whose display turns for landscape screens, as a
  // phone's does; otherwise an upright device never turns.
  bool turns = false;
};

struct Scenario {
  std::string file;
  DeviceSpec device;
  std::map<std::string, App> apps;
  cv::Size template_size{60, 30};
  std::map<std::string, cv::Size> template_sizes;
  std::map<std::string, std::string> near;      // near duplicate -> original
  std::map<std::string, std::string> recolour;  // recolour -> original
  std::map<std::string, Screen> screens;
  std::map<std::string, Popup> popups;
  std::map<std::string, Gift> gifts;
  std::vector<Event> events;

  const Screen* screen(const std::string& name) const;
  const Popup* popup(const std::string& name) const;
  const App* app(const std::string& package) const;
  const Gift* gift(const std::string& name) const;
  // Every template file the scenario shows or sizes, sorted.
  std::vector<std::string> template_names() const;
  // The display while a layer of this orientation shows: a portrait screen
  // on a landscape device turns it, as an emulator's display does.
  cv::Size display(bool portrait) const;
  TemplateSpec template_spec(const std::string& name) const;
};

// Reads a scenario file; file names in errors are the path as given.
std::optional<Scenario> load_scenario(const std::string& path, std::string* error);
// Parses scenario text; `file` is the name errors show.
std::optional<Scenario> parse_scenario(const std::string& text, const std::string& file,
                                       std::string* error);

}  // namespace kelvane::sim
