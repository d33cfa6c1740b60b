#include "wda_actions.h"

#include <gtest/gtest.h>

namespace kelvane::sim {
namespace {

using nlohmann::json;

json touch(json items, const std::string& id = "f1", const std::string& type = "touch") {
  return {{"type", "pointer"}, {"id", id}, {"parameters", {{"pointerType", type}}}, {"actions", items}};
}

const json kDown = {{"type", "pointerDown"}, {"button", 0}};
const json kUp = {{"type", "pointerUp"}, {"button", 0}};
json move(double x, double y, double ms = 0, const char* origin = nullptr) {
  json m = {{"type", "pointerMove"}, {"duration", ms}, {"x", x}, {"y", y}};
  if (origin) m["origin"] = origin;
  return m;
}
json pause(double ms) { return {{"type", "pause"}, {"duration", ms}}; }

// What a body makes: its gestures, or the server's complaint.
TEST(WdaActions, BodiesAndTheGesturesTheyMake) {
  struct Case {
    const char* what;
    json body;
    std::vector<WdaGesture> gestures;
    const char* error;  // a part of the message; nullptr when the body is good
  };
  const std::vector<Case> cases = {
      {"a tap with a hold", {{"actions", {touch({move(100, 200), kDown, pause(250), kUp})}}}, {{100, 200, 100, 200, 0.25}}, nullptr},
      {"a swipe over its move's time",
       {{"actions", {touch({move(10, 20), kDown, move(110, 20, 300), kUp})}}},
       {{10, 20, 110, 20, 0.3}},
       nullptr},
      {"a move relative to the pointer",
       {{"actions", {touch({move(10, 20), kDown, move(5, -5, 100, "pointer"), kUp})}}},
       {{10, 20, 15, 15, 0.1}},
       nullptr},
      {"the time before the press is not the gesture's",
       {{"actions", {touch({move(1, 2, 500), pause(400), kDown, kUp})}}},
       {{1, 2, 1, 2, 0}},
       nullptr},
      {"two fingers, one after the other",
       {{"actions", {touch({move(1, 1), kDown, kUp}, "a"), touch({move(2, 2), kDown, kUp}, "b")}}},
       {{1, 1, 1, 1, 0}, {2, 2, 2, 2, 0}},
       nullptr},
      {"a sequence that only waits", {{"actions", {{{"type", "none"}, {"id", "n"}, {"actions", {pause(5)}}}}}}, {}, nullptr},
      {"the mouse, the W3C default", {{"actions", {touch({move(1, 1), kDown, kUp}, "f1", "mouse")}}}, {}, "pointerType"},
      {"no pointer type at all",
       {{"actions", {{{"type", "pointer"}, {"id", "f1"}, {"actions", {move(1, 1), kDown, kUp}}}}}},
       {},
       "pointerType"},
      {"a press before any move", {{"actions", {touch({kDown, kUp})}}}, {}, "first action should be pointerMove"},
      {"ids repeated", {{"actions", {touch({move(1, 1)}, "a"), touch({move(1, 1)}, "a")}}}, {}, "unique"},
      {"no id", {{"actions", {{{"type", "pointer"}, {"actions", {move(1, 1)}}}}}}, {}, "'id'"},
      {"a move without y", {{"actions", {touch({{{"type", "pointerMove"}, {"x", 1}}})}}}, {}, "x and y"},
      {"a negative pause", {{"actions", {touch({move(1, 1), kDown, pause(-1), kUp})}}}, {}, "duration"},
      {"a finger left down", {{"actions", {touch({move(1, 1), kDown})}}}, {}, "still down"},
      {"an element origin", {{"actions", {touch({move(1, 1, 0, "element-6066")})}}}, {}, "origin"},
      {"no actions", json::object(), {}, "'actions'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto got = parse_wda_actions(c.body, &error);
    if (c.error) {
      EXPECT_FALSE(got);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(got) << error;
    ASSERT_EQ(got->size(), c.gestures.size());
    for (size_t i = 0; i < got->size(); ++i) {
      const WdaGesture &g = (*got)[i], &want = c.gestures[i];
      EXPECT_DOUBLE_EQ(g.x, want.x);
      EXPECT_DOUBLE_EQ(g.y, want.y);
      EXPECT_DOUBLE_EQ(g.x2, want.x2);
      EXPECT_DOUBLE_EQ(g.y2, want.y2);
      EXPECT_NEAR(g.seconds, want.seconds, 1e-9);
    }
  }
}

}  // namespace
}  // namespace kelvane::sim
