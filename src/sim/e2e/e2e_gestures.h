// Gesture expectations of whole-program cases: the touches and swipes a
// node's device took, by where they landed. A place is "SCREEN" (a screen or
// pop-up, or "launcher") or "SCREEN:ELEMENT" (the element under the gesture's
// start, or the target of the rule it hit); per kind, every place of `some`
// took at least one gesture and no place of `none` took any, leaving out the
// gestures that start at a pixel of `except` (a probe the node makes on
// purpose, wherever it lands); for swipes, every place of `reversed` took a
// swipe followed at once by one back from the same start (the opposite drag).
// Ignored gestures (loading, frozen, hung, inert) count: the node made them.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "value.h"

namespace kelvane::sim {

struct E2eGesturePlaces {
  std::vector<std::string> some;  // each took at least one
  std::vector<std::string> none;  // none took any
  std::vector<std::pair<int, int>> except;  // start pixels that `none` leaves out
  std::vector<std::string> reversed;  // swipes only: a swipe there, and the next one drags back
};

// Per node: "touch" and "swipe" to their places.
using E2eGestures = std::map<std::string, E2eGesturePlaces>;

// One touch or swipe of a trace.
struct TraceGesture {
  std::string kind;     // "touch" or "swipe"
  std::string name;     // the screen or pop-up it landed on; empty while loading
  std::string element;  // the element under its start, or empty
  std::string target;   // the target of the rule it hit, or empty
  double x = 0, y = 0, x2 = 0, y2 = 0;  // where it started and, for a swipe, ended
};

// {node: {touch: {some: [..], none: [..], except: [[x, y], ..]},
//  swipe: {..., reversed: [..]}}}; false for another form.
bool parse_gestures(const tapforge::Value& v, std::map<int, E2eGestures>* out);
// The touches and swipes a trace file's text records, in order.
std::vector<TraceGesture> trace_gestures(const std::string& trace_text);
// The gesture landed on the place ("SCREEN" or "SCREEN:ELEMENT").
bool gesture_at(const TraceGesture& g, const std::string& place);
// Adds a line to *unmet for every expectation the gestures do not meet.
void judge_gestures(const std::map<int, E2eGestures>& want,
                    const std::map<int, std::vector<TraceGesture>>& seen, std::vector<std::string>* unmet);

}  // namespace kelvane::sim
