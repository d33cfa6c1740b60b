#include "wda_answers.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace tapforge {

namespace {

const std::string* text_at(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::optional<double> number_at(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

Json pointer(Json steps) {
  return {{"actions",
           Json::array({{{"type", "pointer"},
                         {"id", "finger1"},
                         {"parameters", {{"pointerType", "touch"}}},
                         {"actions", std::move(steps)}}})}};
}

}  // namespace

std::string WdaReply::text() const {
  std::string out = std::to_string(status);
  if (!error.empty()) out += " " + error;
  if (!message.empty()) out += ": " + message;
  return out;
}

std::optional<WdaReply> parse_reply(int status, const std::string& body, std::string* why) {
  if (body.find_first_not_of(" \r\n\t") == std::string::npos) {
    *why = fmt::format("an empty answer (HTTP {})", status);
    return std::nullopt;
  }
  Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    *why = fmt::format("an answer that is not a JSON object (HTTP {}, {} bytes)", status, body.size());
    return std::nullopt;
  }
  WdaReply reply;
  reply.status = status;
  if (auto it = doc.find("value"); it != doc.end()) reply.value = std::move(*it);
  if (const std::string* id = text_at(doc, "sessionId")) reply.session_id = *id;
  if (status != 200) {
    if (const std::string* e = text_at(reply.value, "error")) reply.error = *e;
    if (const std::string* m = text_at(reply.value, "message")) reply.message = *m;
  }
  return reply;
}

std::optional<std::string> decode_base64(const std::string& text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  std::string out(text.size() / 4 * 3 + 3, '\0');
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  if (!ctx) return std::nullopt;
  EVP_DecodeInit(ctx);
  int n = 0, tail = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const int ok = EVP_DecodeUpdate(ctx, dst, &n, reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
  const bool done = ok >= 0 && EVP_DecodeFinal(ctx, dst + n, &tail) == 1;
  EVP_ENCODE_CTX_free(ctx);
  if (!done) return std::nullopt;
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

std::optional<cv::Mat> decode_screenshot(const Json& value, const SizeLimit& limit, std::string* why) {
  if (!value.is_string()) {
    *why = "a screenshot answer without an image";
    return std::nullopt;
  }
  auto data = decode_base64(value.get_ref<const std::string&>());
  if (!data) {
    *why = "a screenshot that is not base64";
    return std::nullopt;
  }
  // A rare failure path answers the raw capture rather than a PNG.
  return decode_png(*data, limit, why);
}

std::optional<std::pair<double, double>> window_points(const Json& value, std::string* why) {
  auto w = number_at(value, "width"), h = number_at(value, "height");
  if (!w || !h || *w < 1 || *h < 1 || *w > 4096 || *h > 4096) {
    *why = "a window size that is not two numbers from 1 to 4096: " + json_text(value).substr(0, 200);
    return std::nullopt;
  }
  return std::make_pair(*w, *h);
}

std::optional<double> frame_scale(cv::Size frame, std::pair<double, double> window, std::string* why) {
  auto [fs, fl] = std::minmax(frame.width, frame.height);
  auto [ws, wl] = std::minmax(window.first, window.second);
  double along = fl / wl, across = fs / ws;
  if (std::abs(along - across) > 0.02 * along || along < 1 || along > 4) {
    *why = fmt::format("a frame of {}x{} pixels does not show a window of {:g}x{:g} points", frame.width,
                       frame.height, window.first, window.second);
    return std::nullopt;
  }
  return along;
}

Json tap_actions(double x, double y, int hold_ms) {
  return pointer(Json::array({{{"type", "pointerMove"}, {"duration", 0}, {"x", x}, {"y", y}},
                              {{"type", "pointerDown"}, {"button", 0}},
                              {{"type", "pause"}, {"duration", std::max(0, hold_ms)}},
                              {{"type", "pointerUp"}, {"button", 0}}}));
}

Json swipe_actions(double x1, double y1, double x2, double y2, int move_ms) {
  return pointer(Json::array({{{"type", "pointerMove"}, {"duration", 0}, {"x", x1}, {"y", y1}},
                              {{"type", "pointerDown"}, {"button", 0}},
                              {{"type", "pointerMove"}, {"duration", std::max(0, move_ms)}, {"x", x2}, {"y", y2}},
                              {{"type", "pointerUp"}, {"button", 0}}}));
}

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace tapforge
