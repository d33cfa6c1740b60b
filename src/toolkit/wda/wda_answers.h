// What WebDriverAgent answers, and the bodies sent to it, as plain functions.
//
// Every answer is {"value": ..., "sessionId": ...}; an error has a non-200
// status and value {"error", "message"}. Numbers read from an answer are
// checked against the ranges a real screen has before anything is sized by
// them. Nothing here talks to the network; WdaClient does.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>

#include "image_decode.h"

namespace tapforge {

using Json = nlohmann::json;

struct WdaReply {
  int status = 0;             // the HTTP status
  Json value;                 // the payload, null when absent
  std::string session_id;     // the server's current session, empty when none
  std::string error;          // for a non-200 answer: its "error" code ("invalid session id")
  std::string message;        // and its message

  bool ok() const { return status == 200; }
  // "404 invalid session id: ..." for a failed answer.
  std::string text() const;
};

// The envelope of an answer; nothing, with the reason, for an empty body, one
// that is not JSON or not an object.
std::optional<WdaReply> parse_reply(int status, const std::string& body, std::string* why);

// Standard base64 (line breaks skipped); nothing on any other byte.
std::optional<std::string> decode_base64(const std::string& text);

// The screenshot in a /screenshot answer: a base64 PNG within `limit`.
std::optional<cv::Mat> decode_screenshot(const Json& value, const SizeLimit& limit, std::string* why);

// A /window/size answer in points: {width, height}, each from 1 to 4096.
std::optional<std::pair<double, double>> window_points(const Json& value, std::string* why);

// Pixels per point from a frame and the window it shows, compared side for
// side whatever the orientation; nothing when the two disagree (more than 2%
// between the sides) or the ratio is outside 1..4.
std::optional<double> frame_scale(cv::Size frame, std::pair<double, double> window, std::string* why);

// W3C actions of one touch pointer: a tap held for hold_ms, or a move from
// one point to another over move_ms.
Json tap_actions(double x, double y, int hold_ms);
Json swipe_actions(double x1, double y1, double x2, double y2, int move_ms);

// The text of a JSON value, never throwing (invalid UTF-8 is replaced).
std::string json_text(const Json& value);

}  // namespace tapforge
