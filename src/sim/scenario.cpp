#include "scenario.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

#include <yaml-cpp/yaml.h>

#include "files.h"
#include "yaml_reader.h"

namespace kelvane::sim {

namespace fs = std::filesystem;

namespace {

void read_device(const YamlReader& r, const YAML::Node& n, DeviceSpec* d) {
  r.keys(n, "device", {"resolution", "physical", "type", "reboot", "scale", "touchscreen", "touch_range", "abi",
                       "touch_node", "touch_stream", "sendevent", "rotation", "turns"});
  if (n["resolution"]) d->resolution = r.size(n["resolution"], "device.resolution");
  if (n["physical"]) d->physical = r.boolean(n["physical"], "device.physical");
  if (n["turns"]) d->turns = r.boolean(n["turns"], "device.turns");
  if (n["type"]) {
    d->type = r.text(n["type"], "device.type");
    if (d->type != "android" && d->type != "ios") {
      r.fail(n["type"], "device.type", "should be android or ios");
    }
  }
  if (n["reboot"]) d->reboot_seconds = r.seconds(n["reboot"], "device.reboot", true);
  if (n["scale"]) {
    d->scale = r.positive_int(n["scale"], "device.scale");
    if (d->scale > 3) r.fail(n["scale"], "device.scale", "should be 1, 2 or 3");
  }
  // An iPhone's screen is a whole number of points.
  if (d->type == "ios" && (d->resolution.width % d->scale != 0 || d->resolution.height % d->scale != 0)) {
    r.fail(n["resolution"] ? n["resolution"] : n, "device.resolution",
           std::to_string(d->resolution.width) + "x" + std::to_string(d->resolution.height) +
               " is not a whole number of points at scale " + std::to_string(d->scale));
  }
  if (n["touchscreen"]) d->touchscreen = r.boolean(n["touchscreen"], "device.touchscreen");
  if (n["touch_range"]) d->touch_range = r.size(n["touch_range"], "device.touch_range");
  if (n["abi"]) {
    d->abi = r.text(n["abi"], "device.abi");
    if (d->abi != "x86_64" && d->abi != "arm64-v8a" && d->abi != "x86" && d->abi != "armeabi-v7a")
      r.fail(n["abi"], "device.abi", "should be x86_64, arm64-v8a, x86 or armeabi-v7a");
  }
  if (n["touch_node"]) {
    std::string mode = r.text(n["touch_node"], "device.touch_node");
    if (mode != "writable" && mode != "read-only") r.fail(n["touch_node"], "device.touch_node", "should be writable or read-only");
    d->touch_node_writable = mode == "writable";
  }
  if (n["touch_stream"]) d->touch_stream = r.boolean(n["touch_stream"], "device.touch_stream");
  if (n["sendevent"]) d->sendevent = r.boolean(n["sendevent"], "device.sendevent");
  if (n["rotation"]) {
    const double v = r.number(n["rotation"], "device.rotation");
    if (v != 1 && v != 3) r.fail(n["rotation"], "device.rotation", "should be 1 or 3");
    d->landscape_rotation = static_cast<int>(v);
  }
}

void read_templates(const YamlReader& r, const YAML::Node& n, Scenario* s) {
  r.keys(n, "templates", {"size", "sizes", "near", "recolour"});
  if (n["size"]) s->template_size = r.size(n["size"], "templates.size");
  if (n["sizes"]) {
    r.map(n["sizes"], "templates.sizes");
    for (const auto& kv : n["sizes"]) {
      std::string name = r.file_name(kv.first, "templates.sizes");
      s->template_sizes[name] = r.size(kv.second, "templates.sizes." + name);
    }
  }
  for (const char* relation : {"near", "recolour"}) {
    if (!n[relation]) continue;
    std::string path = std::string("templates.") + relation;
    r.map(n[relation], path);
    for (const auto& kv : n[relation]) {
      std::string copy = r.file_name(kv.first, path);
      std::string original = r.file_name(kv.second, path + "." + copy);
      if (copy == original) r.fail(kv.second, path + "." + copy, "a template cannot copy itself");
      if (s->near.count(copy) || s->recolour.count(copy)) {
        r.fail(kv.first, path + "." + copy, "already made from another template");
      }
      (std::string(relation) == "near" ? s->near : s->recolour)[copy] = original;
    }
  }
}

void read_gate(const YamlReader& r, const YAML::Node& n, const std::string& path, GiftGate* gate) {
  if (n["available"]) gate->available = r.text(n["available"], path + ".available");
  if (n["used"]) gate->used = r.text(n["used"], path + ".used");
}

void read_gifts(const YamlReader& r, const YAML::Node& n, Scenario* s) {
  r.map(n, "gifts");
  for (const auto& kv : n) {
    Gift g;
    g.name = r.text(kv.first, "gifts");
    const std::string path = "gifts." + g.name;
    if (!kv.second.IsNull()) {
      r.keys(kv.second, path, {"times", "renew"});
      if (const YAML::Node& t = kv.second["times"]) {
        if (t.IsScalar() && t.Scalar() == "unlimited")
          g.times = 0;
        else
          g.times = r.positive_int(t, path + ".times");
      }
      if (kv.second["renew"]) {
        g.renew = r.number(kv.second["renew"], path + ".renew");
        if (g.renew < 0 || g.renew >= 24) r.fail(kv.second["renew"], path + ".renew", "should be an hour from 0 to 24");
      }
    }
    s->gifts[g.name] = g;
  }
}

TouchRule read_rule(const YamlReader& r, const YAML::Node& n, const std::string& path, bool popup) {
  r.keys(n, path, {"on", "zone", "radius", "from", "go", "after", "close", "id", "collect", "raise",
                   "signal", "available", "used"});
  TouchRule rule;
  if (n["on"].IsDefined() == n["zone"].IsDefined()) r.fail(n, path, "needs either on or zone");
  if (n["on"]) rule.on = r.text(n["on"], path + ".on");
  if (n["zone"]) {
    rule.zone = true;
    std::tie(rule.zone_x, rule.zone_y) = r.position(n["zone"], path + ".zone");
  }
  if (n["radius"]) {
    if (!rule.zone) r.fail(n["radius"], path + ".radius", "belongs to a zone rule");
    rule.radius = r.number(n["radius"], path + ".radius");
    if (rule.radius <= 0) r.fail(n["radius"], path + ".radius", "should be more than 0");
  }
  if (n["id"]) {
    if (!rule.zone) r.fail(n["id"], path + ".id", "belongs to a zone rule (an element's rule is named by its element)");
    rule.id = r.text(n["id"], path + ".id");
  }
  if (n["from"]) rule.from = r.positive_int(n["from"], path + ".from");
  if (n["go"]) rule.go = r.text(n["go"], path + ".go");
  if (n["after"]) {
    rule.after = r.seconds(n["after"], path + ".after", true);
    if (rule.go.empty()) r.fail(n["after"], path + ".after", "needs go");
  }
  if (n["close"]) {
    if (!popup) r.fail(n["close"], path + ".close", "only pop-ups can be closed");
    rule.close = r.boolean(n["close"], path + ".close");
  }
  if (n["collect"]) rule.collect = r.text(n["collect"], path + ".collect");
  if (n["raise"]) {
    if (rule.collect.empty()) r.fail(n["raise"], path + ".raise", "needs collect");
    rule.raise = r.text(n["raise"], path + ".raise");
  }
  if (n["signal"]) rule.signal = r.text(n["signal"], path + ".signal");
  read_gate(r, n, path, &rule.gate);
  return rule;
}

// `orientation: portrait` or `landscape`: true for portrait.
bool read_orientation(const YamlReader& r, const YAML::Node& n, const std::string& path) {
  const std::string o = r.text(n, path);
  if (o != "portrait" && o != "landscape") r.fail(n, path, "should be portrait or landscape");
  return o == "portrait";
}

UiNode read_ui_node(const YamlReader& r, const YAML::Node& n, const std::string& path, bool portrait) {
  r.keys(n, path, {"text", "id", "desc", "class", "at", "size", "resolution"});
  UiNode node;
  if (n["text"]) node.text = r.text(n["text"], path + ".text");
  if (n["id"]) node.id = r.text(n["id"], path + ".id");
  if (n["desc"]) node.desc = r.text(n["desc"], path + ".desc");
  if (n["class"]) node.cls = r.text(n["class"], path + ".class");
  if (node.text.empty() && node.id.empty() && node.desc.empty()) r.fail(n, path, "needs text, id or desc");
  if (!n["at"] || !n["size"]) r.fail(n, path, "needs at and size");
  const YAML::Node& at = n["at"];
  if (!at.IsSequence() || at.size() != 2) r.fail(at, path + ".at", "should be [x, y] in pixels");
  double x = r.number(at[0], path + ".at"), y = r.number(at[1], path + ".at");
  if (x < 0 || y < 0) r.fail(at, path + ".at", "should not be negative");
  node.x = static_cast<int>(x);
  node.y = static_cast<int>(y);
  cv::Size size = r.size(n["size"], path + ".size");
  node.width = size.width;
  node.height = size.height;
  cv::Size res = portrait ? cv::Size(540, 960) : cv::Size(960, 540);
  if (n["resolution"]) res = r.size(n["resolution"], path + ".resolution");
  node.res_width = res.width;
  node.res_height = res.height;
  return node;
}

void read_layer(const YamlReader& r, const YAML::Node& n, const std::string& path, bool popup,
                Layer* layer) {
  if (n["show"]) {
    const YAML::Node& show = n["show"];
    if (!show.IsSequence()) r.fail(show, path + ".show", "should be a list of elements");
    std::set<std::string> seen;
    for (size_t i = 0; i < show.size(); ++i) {
      std::string at = YamlReader::item(path + ".show", i);
      const YAML::Node& e = show[i];
      r.keys(e, at, {"image", "at", "resolution", "id", "available", "used"});
      Element el;
      if (layer->portrait) {
        el.res_width = 540;
        el.res_height = 960;
      }
      if (!e["image"]) r.fail(e, at, "needs image");
      el.image = r.file_name(e["image"], at + ".image");
      if (!e["at"]) r.fail(e, at, "needs at");
      std::tie(el.x, el.y) = r.position(e["at"], at + ".at");
      if (e["resolution"]) {
        cv::Size res = r.size(e["resolution"], at + ".resolution");
        el.res_width = res.width;
        el.res_height = res.height;
      }
      if (e["id"]) el.id = r.text(e["id"], at + ".id");
      read_gate(r, e, at, &el.gate);
      if (!seen.insert(el.key()).second) {
        r.fail(e, at, el.key() + " shows twice here; give each an id");
      }
      layer->show.push_back(el);
    }
  }
  if (n["ui"]) {
    const YAML::Node& ui = n["ui"];
    if (!ui.IsSequence()) r.fail(ui, path + ".ui", "should be a list of nodes");
    for (size_t i = 0; i < ui.size(); ++i)
      layer->ui.push_back(read_ui_node(r, ui[i], YamlReader::item(path + ".ui", i), layer->portrait));
  }
  for (const char* kind : {"touch", "swipe"}) {
    if (!n[kind]) continue;
    const YAML::Node& rules = n[kind];
    const std::string list_path = path + "." + kind;
    if (!rules.IsSequence()) r.fail(rules, list_path, "should be a list of rules");
    auto& into = std::string(kind) == "touch" ? layer->touch : layer->swipe;
    for (size_t i = 0; i < rules.size(); ++i) {
      std::string at = YamlReader::item(list_path, i);
      TouchRule rule = read_rule(r, rules[i], at, popup);
      if (!rule.zone && rule.on.rfind("ui:", 0) == 0) {
        bool found = std::any_of(layer->ui.begin(), layer->ui.end(),
                                 [&](const UiNode& u) { return u.named(rule.on); });
        if (!found) r.fail(rules[i]["on"], at + ".on", "no UI node " + rule.on.substr(3) + " shows here");
      } else if (!rule.zone) {
        bool found = std::any_of(layer->show.begin(), layer->show.end(),
                                 [&](const Element& e) { return e.key() == rule.on; });
        if (!found) r.fail(rules[i]["on"], at + ".on", "no element " + rule.on + " shows here");
      }
      into.push_back(rule);
    }
  }
}

Event read_event(const YamlReader& r, const YAML::Node& n, const std::string& path) {
  r.keys(n, path, {"at", "visit", "count", "delay", "signal", "screen", "devices", "crash", "disconnect", "freeze",
                   "popup", "reboot", "seconds", "hang", "go", "dump_fails", "wda", "adbd", "late"});
  Event ev;
  int triggers = (n["at"] ? 1 : 0) + (n["visit"] ? 1 : 0) + (n["signal"] ? 1 : 0);
  if (triggers != 1) r.fail(n, path, "needs exactly one of at, visit, signal");
  if (n["at"]) ev.at = r.seconds(n["at"], path + ".at", true);
  if (n["visit"]) {
    ev.on_visit = true;
    ev.visit = r.text(n["visit"], path + ".visit");
  }
  if (n["count"]) {
    if (!ev.on_visit) r.fail(n["count"], path + ".count", "belongs to a visit event");
    ev.count = r.positive_int(n["count"], path + ".count");
  }
  if (n["delay"]) {
    if (!ev.on_visit) r.fail(n["delay"], path + ".delay", "belongs to a visit event");
    ev.delay = r.seconds(n["delay"], path + ".delay", true);
  }
  if (n["signal"]) ev.signal = r.text(n["signal"], path + ".signal");
  if (n["screen"]) {
    if (ev.signal.empty()) r.fail(n["screen"], path + ".screen", "belongs to a signal event");
    ev.on_screen = r.text(n["screen"], path + ".screen");
  }
  if (n["devices"]) {
    if (ev.signal.empty()) r.fail(n["devices"], path + ".devices", "belongs to a signal event");
    if (!n["devices"].IsSequence()) r.fail(n["devices"], path + ".devices", "is a list of device names");
    for (size_t i = 0; i < n["devices"].size(); ++i)
      ev.devices.push_back(r.text(n["devices"][i], path + ".devices[" + std::to_string(i) + "]"));
  }
  int actions = 0;
  for (const char* a : {"crash", "disconnect", "freeze", "popup", "reboot", "hang", "go", "dump_fails", "wda", "adbd"})
    actions += n[a] ? 1 : 0;
  if (actions != 1) {
    r.fail(n, path, "needs exactly one of crash, disconnect, freeze, popup, reboot, hang, go, dump_fails, wda, adbd");
  }
  if (n["seconds"] && !n["reboot"] && !n["wda"] && !n["adbd"])
    r.fail(n["seconds"], path + ".seconds", "belongs to reboot, wda or adbd");
  if (n["late"] && !(n["wda"] && n["wda"].IsScalar() && n["wda"].Scalar() == "slow_capture"))
    r.fail(n["late"], path + ".late", "belongs to wda: slow_capture");
  if (n["wda"] || n["adbd"]) {
    // A server's fault switch, named from its list.
    const bool wda = static_cast<bool>(n["wda"]);
    const std::string key = wda ? "wda" : "adbd";
    const std::vector<std::string> names = wda ? std::vector<std::string>(std::begin(kWdaFaults), std::end(kWdaFaults))
                                               : std::vector<std::string>(std::begin(kAdbdFaults), std::end(kAdbdFaults));
    ev.action = wda ? Event::Action::Wda : Event::Action::Adbd;
    ev.target = r.text(n[key], path + "." + key);
    if (std::find(names.begin(), names.end(), ev.target) == names.end()) {
      std::string list;
      for (const std::string& f : names) list += (list.empty() ? "" : ", ") + f;
      r.fail(n[key], path + "." + key, "should be one of " + list);
    }
    if (n["seconds"]) ev.seconds = r.seconds(n["seconds"], path + ".seconds", true);
    if (n["late"]) ev.late = r.seconds(n["late"], path + ".late", false);
  } else if (n["crash"]) {
    ev.action = Event::Action::Crash;
    ev.target = r.text(n["crash"], path + ".crash");
  } else if (n["disconnect"]) {
    ev.action = Event::Action::Disconnect;
    ev.seconds = r.seconds(n["disconnect"], path + ".disconnect", false);
  } else if (n["freeze"]) {
    ev.action = Event::Action::Freeze;
    ev.seconds = r.seconds(n["freeze"], path + ".freeze", false);
  } else if (n["dump_fails"]) {
    ev.action = Event::Action::DumpFails;
    ev.seconds = r.seconds(n["dump_fails"], path + ".dump_fails", false);
  } else if (n["go"]) {
    ev.action = Event::Action::Go;
    ev.target = r.text(n["go"], path + ".go");
  } else if (n["popup"]) {
    ev.action = Event::Action::Popup;
    ev.target = r.text(n["popup"], path + ".popup");
  } else if (n["hang"]) {
    ev.action = Event::Action::Hang;
    ev.target = r.text(n["hang"], path + ".hang");
  } else {
    // reboot: true, with seconds (default 30); or reboot: SECONDS.
    ev.action = Event::Action::Reboot;
    ev.seconds = 30;
    bool flag = false;
    if (YAML::convert<bool>::decode(n["reboot"], flag)) {
      if (!flag) r.fail(n["reboot"], path + ".reboot", "should be true or a number of seconds");
    } else {
      ev.seconds = r.seconds(n["reboot"], path + ".reboot", true);
    }
    if (n["seconds"]) ev.seconds = r.seconds(n["seconds"], path + ".seconds", true);
  }
  return ev;
}

// Names that point elsewhere in the scenario.
void check_references(const YamlReader& r, const YAML::Node& root, const Scenario& s) {
  auto need_screen = [&](const YAML::Node& at, const std::string& path, const std::string& name) {
    if (!s.screen(name)) r.fail(at, path, "no screen named " + name);
  };
  for (const auto& [package, app] : s.apps) {
    std::string path = "apps." + package + ".start";
    const YAML::Node& at = root["apps"][package]["start"];
    need_screen(at, path, app.start);
    if (s.screen(app.start)->app != package) {
      r.fail(at, path, app.start + " is a screen of " + s.screen(app.start)->app);
    }
  }
  auto need_gift = [&](const YAML::Node& node, const std::string& path, const GiftGate& gate) {
    if (!gate.available.empty() && !s.gift(gate.available))
      r.fail(node["available"], path + ".available", "no gift named " + gate.available);
    if (!gate.used.empty() && !s.gift(gate.used)) r.fail(node["used"], path + ".used", "no gift named " + gate.used);
  };
  auto check_rules = [&](const Layer& layer, const YAML::Node& node, const std::string& path) {
    for (size_t i = 0; i < layer.show.size(); ++i)
      need_gift(node["show"][i], YamlReader::item(path + ".show", i), layer.show[i].gate);
    for (const auto& [kind, rules] : {std::pair{"touch", &layer.touch}, std::pair{"swipe", &layer.swipe}}) {
      for (size_t i = 0; i < rules->size(); ++i) {
        const TouchRule& rule = (*rules)[i];
        const YAML::Node& rn = node[kind][i];
        const std::string rp = YamlReader::item(path + "." + kind, i);
        need_gift(rn, rp, rule.gate);
        if (!rule.collect.empty() && !s.gift(rule.collect))
          r.fail(rn["collect"], rp + ".collect", "no gift named " + rule.collect);
        if (!rule.raise.empty() && !s.popup(rule.raise))
          r.fail(rn["raise"], rp + ".raise", "no pop-up named " + rule.raise);
        if (rule.go.empty()) continue;
        need_screen(rn["go"], rp + ".go", rule.go);
      }
    }
  };
  for (const auto& [name, screen] : s.screens) {
    const YAML::Node& node = root["screens"][name];
    std::string path = "screens." + name;
    check_rules(screen, node, path);
    if (!screen.timer_go.empty()) need_screen(node["after"]["go"], path + ".after.go", screen.timer_go);
    for (size_t i = 0; i < screen.popups.size(); ++i) {
      if (!s.popup(screen.popups[i])) {
        r.fail(node["popups"][i], YamlReader::item(path + ".popups", i),
               "no pop-up named " + screen.popups[i]);
      }
    }
  }
  for (const auto& [name, popup] : s.popups) {
    check_rules(popup, root["popups"][name], "popups." + name);
    need_gift(root["popups"][name], "popups." + name, popup.gate);
  }
  for (size_t i = 0; i < s.events.size(); ++i) {
    const Event& ev = s.events[i];
    const YAML::Node& node = root["events"][i];
    std::string path = YamlReader::item("events", i);
    if (ev.on_visit) need_screen(node["visit"], path + ".visit", ev.visit);
    if (!ev.on_screen.empty()) need_screen(node["screen"], path + ".screen", ev.on_screen);
    if (ev.action == Event::Action::Go) need_screen(node["go"], path + ".go", ev.target);
    if ((ev.action == Event::Action::Crash || ev.action == Event::Action::Hang) && !s.app(ev.target)) {
      const char* key = ev.action_name();
      r.fail(node[key], path + "." + key, "no app named " + ev.target);
    }
    if (ev.action == Event::Action::Popup && !s.popup(ev.target)) {
      r.fail(node["popup"], path + ".popup", "no pop-up named " + ev.target);
    }
  }
}

Scenario read_scenario(const YamlReader& r, const YAML::Node& root, const std::string& file) {
  Scenario s;
  s.file = file;
  r.keys(root, "scenario", {"device", "apps", "templates", "gifts", "screens", "popups", "events", "include"});
  if (root["device"]) read_device(r, root["device"], &s.device);
  if (!root["apps"]) r.fail(root, "apps", "the scenario needs at least one app");
  r.map(root["apps"], "apps");
  for (const auto& kv : root["apps"]) {
    App app;
    app.package = r.text(kv.first, "apps");
    std::string path = "apps." + app.package;
    r.keys(kv.second, path, {"start", "load", "orientation"});
    if (!kv.second["start"]) r.fail(kv.second, path, "needs start");
    app.start = r.text(kv.second["start"], path + ".start");
    if (kv.second["load"]) app.load = r.seconds(kv.second["load"], path + ".load", true);
    if (kv.second["orientation"]) app.portrait = read_orientation(r, kv.second["orientation"], path + ".orientation");
    s.apps[app.package] = app;
  }
  if (root["templates"]) read_templates(r, root["templates"], &s);
  if (root["gifts"]) read_gifts(r, root["gifts"], &s);
  if (root["popups"]) {
    r.map(root["popups"], "popups");
    for (const auto& kv : root["popups"]) {
      Popup p;
      p.name = r.text(kv.first, "popups");
      r.keys(kv.second, "popups." + p.name, {"show", "ui", "touch", "swipe", "available", "used", "orientation"});
      if (kv.second["orientation"])
        p.portrait = read_orientation(r, kv.second["orientation"], "popups." + p.name + ".orientation");
      read_layer(r, kv.second, "popups." + p.name, true, &p);
      read_gate(r, kv.second, "popups." + p.name, &p.gate);
      s.popups[p.name] = p;
    }
  }
  if (!root["screens"]) r.fail(root, "screens", "the scenario needs at least one screen");
  r.map(root["screens"], "screens");
  for (const auto& kv : root["screens"]) {
    Screen sc;
    sc.name = r.text(kv.first, "screens");
    std::string path = "screens." + sc.name;
    if (sc.name == kLauncherScreen) r.fail(kv.first, path, "the launcher's name is taken");
    const YAML::Node& n = kv.second;
    r.keys(n, path, {"app", "show", "ui", "touch", "swipe", "after", "popups", "orientation", "ui_dump"});
    if (n["app"]) {
      sc.app = r.text(n["app"], path + ".app");
      if (!s.app(sc.app)) r.fail(n["app"], path + ".app", "no app named " + sc.app);
    } else if (s.apps.size() == 1) {
      sc.app = s.apps.begin()->first;
    } else {
      r.fail(n, path, "needs app (the scenario has several)");
    }
    sc.portrait = n["orientation"] ? read_orientation(r, n["orientation"], path + ".orientation")
                                   : s.app(sc.app)->portrait;
    if (n["ui_dump"]) {
      fs::path dump(r.text(n["ui_dump"], path + ".ui_dump"));
      if (dump.is_relative()) dump = fs::path(file).parent_path() / dump;
      sc.ui_dump_file = dump.string();
      if (!tapforge::read_whole_file(sc.ui_dump_file, &sc.ui_dump))
        r.fail(n["ui_dump"], path + ".ui_dump", "cannot read " + sc.ui_dump_file);
    }
    read_layer(r, n, path, false, &sc);
    if (n["after"]) {
      r.keys(n["after"], path + ".after", {"seconds", "go"});
      if (!n["after"]["seconds"] || !n["after"]["go"]) r.fail(n["after"], path + ".after", "needs seconds and go");
      sc.timer_seconds = r.seconds(n["after"]["seconds"], path + ".after.seconds", false);
      sc.timer_go = r.text(n["after"]["go"], path + ".after.go");
    }
    if (n["popups"]) {
      if (!n["popups"].IsSequence()) r.fail(n["popups"], path + ".popups", "should be a list of pop-up names");
      for (size_t i = 0; i < n["popups"].size(); ++i) {
        sc.popups.push_back(r.text(n["popups"][i], YamlReader::item(path + ".popups", i)));
      }
    }
    s.screens[sc.name] = sc;
  }
  if (root["events"]) {
    if (!root["events"].IsSequence()) r.fail(root["events"], "events", "should be a list");
    for (size_t i = 0; i < root["events"].size(); ++i) {
      s.events.push_back(read_event(r, root["events"][i], YamlReader::item("events", i)));
    }
  }
  check_references(r, root, s);
  return s;
}

}  // namespace

const char* Event::action_name() const {
  switch (action) {
    case Action::Crash: return "crash";
    case Action::Disconnect: return "disconnect";
    case Action::Freeze: return "freeze";
    case Action::Popup: return "popup";
    case Action::Reboot: return "reboot";
    case Action::Hang: return "hang";
    case Action::Go: return "go";
    case Action::DumpFails: return "dump_fails";
    case Action::Wda: return "wda";
    case Action::Adbd: return "adbd";
  }
  return "";
}

bool UiNode::named(const std::string& on) const {
  if (on.rfind("ui:text=", 0) == 0) return !text.empty() && on.substr(8) == text;
  return on.rfind("ui:", 0) == 0 && !id.empty() && on.substr(3) == id;
}

cv::Size Scenario::display(bool portrait) const {
  cv::Size r = device.resolution;
  if (portrait && r.width > r.height) return {r.height, r.width};
  if (!portrait && device.turns && r.width < r.height) return {r.height, r.width};
  return r;
}

std::string TouchRule::target() const {
  if (!zone) return on;
  return id.empty() ? std::string("zone") : id;
}

const Screen* Scenario::screen(const std::string& name) const {
  auto it = screens.find(name);
  return it == screens.end() ? nullptr : &it->second;
}

const Popup* Scenario::popup(const std::string& name) const {
  auto it = popups.find(name);
  return it == popups.end() ? nullptr : &it->second;
}

const Gift* Scenario::gift(const std::string& name) const {
  auto it = gifts.find(name);
  return it == gifts.end() ? nullptr : &it->second;
}

const App* Scenario::app(const std::string& package) const {
  auto it = apps.find(package);
  return it == apps.end() ? nullptr : &it->second;
}

std::vector<std::string> Scenario::template_names() const {
  std::set<std::string> names;
  auto add_layer = [&](const Layer& l) {
    for (const Element& e : l.show) names.insert(e.image);
  };
  for (const auto& kv : screens) add_layer(kv.second);
  for (const auto& kv : popups) add_layer(kv.second);
  for (const auto& kv : template_sizes) names.insert(kv.first);
  for (const auto* relation : {&near, &recolour}) {
    for (const auto& [copy, original] : *relation) {
      names.insert(copy);
      names.insert(original);
    }
  }
  return {names.begin(), names.end()};
}

TemplateSpec Scenario::template_spec(const std::string& name) const {
  TemplateSpec spec;
  spec.name = name;
  auto size_of = [&](const std::string& n) {
    auto it = template_sizes.find(n);
    return it == template_sizes.end() ? template_size : it->second;
  };
  spec.size = size_of(name);
  for (auto [relation, kind] : {std::pair{&near, TemplateSpec::Relation::NearDuplicate},
                                std::pair{&recolour, TemplateSpec::Relation::ColourOnly}}) {
    auto it = relation->find(name);
    if (it == relation->end()) continue;
    spec.relation = kind;
    spec.like = it->second;
    // A copy is the size of its original unless sized itself.
    if (!template_sizes.count(name)) spec.size = size_of(it->second);
  }
  return spec;
}

namespace {

// A mapping of named things (screens, pop-ups, gifts, template sizes):
// the including file's entries replace the base's of the same name.
YAML::Node merge_by_name(const YAML::Node& base, const YAML::Node& over) {
  if (!base.IsMap() || !over.IsMap()) return over;
  YAML::Node out = YAML::Clone(base);
  for (const auto& kv : over) out[kv.first.Scalar()] = kv.second;
  return out;
}

// The including file over its base: device, apps and templates key by key
// (the size tables by name), screens, pop-ups and gifts by name, events of
// the base first.
YAML::Node merge_over(const YAML::Node& base, const YAML::Node& over) {
  YAML::Node out = YAML::Clone(base);
  for (const auto& kv : over) {
    const std::string key = kv.first.Scalar();
    if (key == "include") continue;
    if (!out[key]) {
      out[key] = kv.second;
    } else if (key == "events") {
      if (out[key].IsSequence() && kv.second.IsSequence()) {
        for (const auto& e : kv.second) out[key].push_back(e);
      } else {
        out[key] = kv.second;
      }
    } else if (key == "templates" && out[key].IsMap() && kv.second.IsMap()) {
      YAML::Node t = YAML::Clone(out[key]);
      for (const auto& tk : kv.second) {
        const std::string k = tk.first.Scalar();
        t[k] = (k == "size") ? tk.second : merge_by_name(t[k], tk.second);
      }
      out[key] = t;
    } else {
      out[key] = merge_by_name(out[key], kv.second);
    }
  }
  return out;
}

// An app with `from: P` is the app P of the base under another name (an iOS
// bundle id for an Android package): P's screens and events become its own.
YAML::Node rename_apps(const YamlReader& r, YAML::Node root) {
  if (!root["apps"] || !root["apps"].IsMap()) return root;
  std::vector<std::pair<std::string, std::string>> renames;
  for (const auto& kv : root["apps"]) {
    if (!kv.second.IsMap() || !kv.second["from"]) continue;
    const std::string to = kv.first.Scalar(), from = r.text(kv.second["from"], "apps." + to + ".from");
    if (from == to || !root["apps"][from]) r.fail(kv.second["from"], "apps." + to + ".from", "no other app named " + from);
    renames.emplace_back(from, to);
  }
  for (const auto& [from, to] : renames) {
    root["apps"].remove(from);
    root["apps"][to].remove("from");
    for (const char* part : {"screens", "popups"}) {
      if (!root[part] || !root[part].IsMap()) continue;
      for (auto kv : root[part])
        if (kv.second.IsMap() && kv.second["app"] && kv.second["app"].Scalar() == from) kv.second["app"] = to;
    }
    if (root["events"] && root["events"].IsSequence())
      for (auto ev : root["events"])
        for (const char* key : {"crash", "hang"})
          if (ev.IsMap() && ev[key] && ev[key].Scalar() == from) ev[key] = to;
  }
  return root;
}

// Follows `include: FILE` (relative to the including file) down to a root
// of plain keys. A base is checked on its own first, so its faults are told
// against its own file and lines.
YAML::Node resolve_includes(const YamlReader& r, const YAML::Node& root, const std::string& file, int depth) {
  if (!root.IsMap() || !root["include"]) return root;
  const YAML::Node& inc = root["include"];
  const std::string name = r.text(inc, "include");
  if (depth >= 8) r.fail(inc, "include", "too deeply nested (a file that includes itself?)");
  fs::path path(name);
  if (path.is_relative()) path = fs::path(file).parent_path() / path;
  std::string text;
  if (!tapforge::read_whole_file(path.string(), &text)) r.fail(inc, "include", "cannot read " + path.string());
  YamlReader base_reader(path.string());
  YAML::Node base = YAML::Load(text);
  if (!base.IsMap()) base_reader.fail(base, "scenario", "should be a mapping");
  // A base that renames an app (an iOS scenario over the Android game) is
  // whole once renamed, and checked as such.
  base = rename_apps(base_reader, resolve_includes(base_reader, base, path.string(), depth + 1));
  read_scenario(base_reader, base, path.string());
  // A dump file the base names is relative to the base; a screen of a base
  // with one app stays that app's when the including file adds others.
  const bool one_app = base["apps"].IsMap() && base["apps"].size() == 1;
  if (base["screens"].IsMap()) {
    for (auto kv : base["screens"]) {
      YAML::Node dump = kv.second["ui_dump"];
      if (dump && dump.IsScalar() && fs::path(dump.Scalar()).is_relative())
        kv.second["ui_dump"] = (path.parent_path() / dump.Scalar()).string();
      if (one_app && kv.second.IsMap() && !kv.second["app"]) kv.second["app"] = base["apps"].begin()->first.Scalar();
    }
  }
  return merge_over(base, root);
}

}  // namespace

std::optional<Scenario> parse_scenario(const std::string& text, const std::string& file,
                                       std::string* error) {
  YamlReader reader(file);
  try {
    YAML::Node root = YAML::Load(text);
    if (!root.IsDefined() || root.IsNull()) {
      if (error) *error = file + ": the scenario is empty";
      return std::nullopt;
    }
    root = rename_apps(reader, resolve_includes(reader, root, file, 0));
    return read_scenario(reader, root, file);
  } catch (const BadScenario& e) {
    if (error) *error = e.message;
  } catch (const YAML::Exception& e) {
    std::string where = e.mark.line >= 0 ? ":" + std::to_string(e.mark.line + 1) : "";
    if (error) *error = file + where + ": " + e.msg;
  }
  return std::nullopt;
}

std::optional<Scenario> load_scenario(const std::string& path, std::string* error) {
  std::string text;
  if (!tapforge::read_whole_file(path, &text)) {
    if (error) *error = path + ": cannot read the scenario";
    return std::nullopt;
  }
  return parse_scenario(text, path, error);
}

}  // namespace kelvane::sim
