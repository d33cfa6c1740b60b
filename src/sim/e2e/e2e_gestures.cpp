#include "e2e_gestures.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace kelvane::sim {

using tapforge::Value;

namespace {

bool places(const Value& v, std::vector<std::string>* out) {
  if (v.is_text()) {
    out->push_back(v.as_text());
    return true;
  }
  if (!v.is_list()) return false;
  for (const auto& e : v.as_list()) {
    if (!e.is_text() || e.as_text().empty()) return false;
    out->push_back(e.as_text());
  }
  return true;
}

// [[x, y], ..]: pixels, integers from 0.
bool pixels(const Value& v, std::vector<std::pair<int, int>>* out) {
  if (!v.is_list()) return false;
  for (const auto& e : v.as_list()) {
    if (!e.is_list() || e.as_list().size() != 2) return false;
    const Value& x = e.as_list()[0];
    const Value& y = e.as_list()[1];
    if (!x.is_int() || !y.is_int() || x.as_int() < 0 || y.as_int() < 0) return false;
    out->push_back({static_cast<int>(x.as_int()), static_cast<int>(y.as_int())});
  }
  return true;
}

std::string text_of(const Value& line, const char* key) {
  const Value* v = line.find(key);
  return v && v->is_text() ? v->as_text() : std::string();
}

double number_of(const Value& line, const char* key) {
  const Value* v = line.find(key);
  return v && v->is_number() ? v->as_real() : 0;
}

// b starts where a did, within a pixel, and drags by a's vector reversed.
bool drags_back(const TraceGesture& a, const TraceGesture& b) {
  auto near = [](double p, double q) { return p - q <= 1.5 && q - p <= 1.5; };
  return near(a.x, b.x) && near(a.y, b.y) && near(b.x2 - b.x, a.x - a.x2) && near(b.y2 - b.y, a.y - a.y2);
}

}  // namespace

bool parse_gestures(const Value& v, std::map<int, E2eGestures>* out) {
  if (!v.is_map()) return false;
  for (const auto& [k, kinds] : v.as_map()) {
    if (!k.is_int() || k.as_int() < 0 || !kinds.is_map()) return false;
    E2eGestures& node = (*out)[static_cast<int>(k.as_int())];
    for (const auto& [kind, m] : kinds.as_map()) {
      if (!kind.is_text() || (kind.as_text() != "touch" && kind.as_text() != "swipe") || !m.is_map()) return false;
      E2eGesturePlaces& p = node[kind.as_text()];
      for (const auto& [key, list] : m.as_map()) {
        if (!key.is_text()) return false;
        if (key.as_text() == "some") {
          if (!places(list, &p.some)) return false;
        } else if (key.as_text() == "none") {
          if (!places(list, &p.none)) return false;
        } else if (key.as_text() == "except") {
          if (!pixels(list, &p.except)) return false;
        } else if (key.as_text() == "reversed" && kind.as_text() == "swipe") {
          if (!places(list, &p.reversed)) return false;
        } else {
          return false;
        }
      }
    }
  }
  return true;
}

std::vector<TraceGesture> trace_gestures(const std::string& trace_text) {
  std::vector<TraceGesture> out;
  std::istringstream in(trace_text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("\"touch\"") == std::string::npos && line.find("\"swipe\"") == std::string::npos) continue;
    auto v = tapforge::parse_yaml(line, nullptr);
    if (!v || !v->is_map()) continue;
    const std::string kind = text_of(*v, "kind");
    if (kind != "touch" && kind != "swipe") continue;
    out.push_back({kind, text_of(*v, "name"), text_of(*v, "element"), text_of(*v, "target"), number_of(*v, "x"),
                   number_of(*v, "y"), number_of(*v, "x2"), number_of(*v, "y2")});
  }
  return out;
}

bool gesture_at(const TraceGesture& g, const std::string& place) {
  const size_t colon = place.find(':');
  if (colon == std::string::npos) return !g.name.empty() && g.name == place;
  const std::string screen = place.substr(0, colon), what = place.substr(colon + 1);
  return g.name == screen && !what.empty() && (g.element == what || g.target == what);
}

void judge_gestures(const std::map<int, E2eGestures>& want,
                    const std::map<int, std::vector<TraceGesture>>& seen, std::vector<std::string>* unmet) {
  const std::vector<TraceGesture> nothing;
  for (const auto& [node, kinds] : want) {
    auto it = seen.find(node);
    const auto& gestures = it == seen.end() ? nothing : it->second;
    for (const auto& [kind, p] : kinds) {
      auto excepted = [&](const TraceGesture& g) {
        const std::pair<int, int> start{static_cast<int>(std::lround(g.x)), static_cast<int>(std::lround(g.y))};
        return std::find(p.except.begin(), p.except.end(), start) != p.except.end();
      };
      auto count = [&](const std::string& place, bool with_excepted) {
        return std::count_if(gestures.begin(), gestures.end(), [&](const TraceGesture& g) {
          return g.kind == kind && gesture_at(g, place) && (with_excepted || !excepted(g));
        });
      };
      const std::string who = "node " + std::to_string(node) + " ";
      for (const auto& place : p.some)
        if (count(place, true) == 0) unmet->push_back(who + "made no " + kind + " on " + place);
      for (const auto& place : p.none)
        if (auto n = count(place, false); n > 0)
          unmet->push_back(who + "made " + std::to_string(n) + " " + (n == 1 ? kind : kind == "touch" ? "touches" : "swipes") + " on " + place);
      if (p.reversed.empty()) continue;
      std::vector<const TraceGesture*> swipes;
      for (const auto& g : gestures)
        if (g.kind == "swipe") swipes.push_back(&g);
      for (const auto& place : p.reversed) {
        bool paired = false;
        for (size_t i = 0; i + 1 < swipes.size() && !paired; ++i)
          paired = gesture_at(*swipes[i], place) && drags_back(*swipes[i], *swipes[i + 1]);
        if (!paired) unmet->push_back(who + "made no swipe on " + place + " dragged back by the next");
      }
    }
  }
}

}  // namespace kelvane::sim
