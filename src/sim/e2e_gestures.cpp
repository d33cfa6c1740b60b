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
    auto pixel = [&](const char* key) {
      const Value* n = v->find(key);
      return n && n->is_number() ? static_cast<int>(std::lround(n->as_real())) : -1;
    };
    out.push_back({kind, text_of(*v, "name"), text_of(*v, "element"), text_of(*v, "target"), pixel("x"), pixel("y")});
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
        return std::find(p.except.begin(), p.except.end(), std::pair{g.x, g.y}) != p.except.end();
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
    }
  }
}

}  // namespace kelvane::sim
