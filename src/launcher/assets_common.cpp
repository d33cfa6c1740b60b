#include "assets_common.h"

#include <fmt/format.h>

#include <cmath>
#include <ostream>

#include <opencv2/imgcodecs.hpp>

#include "backend.h"
#include "files.h"
#include "log.h"
#include "settings.h"
#include "template.h"
#include "value.h"

namespace kelvane {

using tapforge::Settings;
using tapforge::Value;

std::optional<AssetsSession> load_assets_session(const std::string& config, std::ostream& err) {
  if (!config.empty() && !tapforge::file_exists(config)) {
    err << "no configuration file " << config << "\n";
    return std::nullopt;
  }
  std::string error;
  if (!Settings::Config(config, &error)) {
    err << (config.empty() ? std::string("default configuration") : config) << ": " << error << "\n";
    return std::nullopt;
  }
  // The tool's messages are not part of any node's log.
  tapforge::set_log_file("");
  auto book = read_image_book(image_book_path(), &error);
  if (!book) {
    err << error << "\n";
    return std::nullopt;
  }
  AssetsSession s;
  s.book = std::move(*book);
  s.figure = std::make_unique<vexa_figure>();
  s.files = program_image_files(*s.figure, &s.book);
  return s;
}

std::unique_ptr<tapforge::Backend> backend_of_node(int node, std::ostream& err) {
  auto it = Settings::LINK_dict.find(node);
  if (it == Settings::LINK_dict.end()) {
    err << fmt::format("node {} has no device in the configuration (LINK_dict has {} node(s))\n", node,
                       Settings::LINK_dict.size());
    return nullptr;
  }
  const std::string& link = it->second;
  std::string error;
  auto backend = tapforge::make_backend(link, &error);
  if (!backend) {
    err << fmt::format("node {}: cannot use device {}: {}\n", node, link, error);
    return nullptr;
  }
  if (!backend->connect()) {
    err << fmt::format("node {}: cannot reach device {}; is it running, with ADB enabled?\n", node, link);
    return nullptr;
  }
  return backend;
}

std::optional<cv::Mat> screenshot_of(tapforge::Backend& backend, int node, std::ostream& err) {
  auto shot = backend.screenshot();
  if (!shot || shot->empty()) {
    err << fmt::format("node {}: device {} gave no screenshot\n", node, Settings::LINK_dict[node]);
    return std::nullopt;
  }
  return shot;
}

std::optional<cv::Mat> screenshot_of_node(int node, std::ostream& err) {
  auto backend = backend_of_node(node, err);
  if (!backend) return std::nullopt;
  return screenshot_of(*backend, node, err);
}

std::string guide_hint(const std::string& config, const std::string& args) {
  std::string line = "kelvane-assets guide";
  if (!config.empty()) line += " " + config;
  if (!args.empty()) line += " " + args;
  return line;
}

bool save_png(const cv::Mat& image, const std::string& path, std::ostream& err) {
  std::vector<unsigned char> bytes;
  if (!cv::imencode(".png", image, bytes)) {
    err << "cannot encode the image for " << path << "\n";
    return false;
  }
  if (!tapforge::write_file_atomic(path, std::string(bytes.begin(), bytes.end()))) {
    err << "cannot write " << path << "\n";
    return false;
  }
  return true;
}

bool screenshot_shape_ok(cv::Size size, bool upright, std::string* note, std::string* error) {
  // Within a percent of 16:9 (or 9:16), as 1366x768 is.
  const long across = upright ? size.height : size.width, down = upright ? size.width : size.height;
  const long wide = 9L * across, high = 16L * down;
  if (size.width <= 0 || size.height <= 0 || std::labs(wide - high) * 100 > wide) {
    *error = upright ? fmt::format("the screenshot is {}x{}, not a 9:16 upright screen; open the app upright on a "
                                   "540x960 (or 720x1280, 1080x1920) screen and take it again",
                                   size.width, size.height)
                     : fmt::format("the screenshot is {}x{}, not a 16:9 landscape screen; set the device to 960x540 "
                                   "(or 1280x720, 1920x1080) in landscape and take it again",
                                   size.width, size.height);
    return false;
  }
  if (size != (upright ? cv::Size(540, 960) : cv::Size(960, 540)))
    *note = fmt::format("the screenshot is {}x{}: each image is scaled to the screen size it is cut for",
                        size.width, size.height);
  return true;
}

bool upright_screen(const ImageBook& book, const std::string& screen) {
  for (const ImageRecord* r : book.of_screen(screen))
    if (r->resolution.second > r->resolution.first) return true;
  return false;
}

cv::Rect box_on_shot(const ImageRecord& r, cv::Size shot) {
  const double scale = static_cast<double>(shot.width) / r.resolution.first;
  const auto [cx, cy] = tapforge::record_pos_to_pixel(r.at, shot.width, shot.height);
  const double w = r.box.first * scale, h = r.box.second * scale;
  return cv::Rect(static_cast<int>(std::lround(cx - w / 2)), static_cast<int>(std::lround(cy - h / 2)),
                  static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)));
}

void set_box_from_shot(ImageRecord* r, const cv::Rect& rect, cv::Size shot) {
  const double W = shot.width, H = shot.height;
  const double scale = W / r->resolution.first;
  r->at = {(rect.x + rect.width / 2.0 - W / 2) / W, (rect.y + rect.height / 2.0 - H / 2) / W};
  r->box = {std::max(1, static_cast<int>(std::lround(rect.width / scale))),
            std::max(1, static_cast<int>(std::lround(rect.height / scale)))};
  r->box_known = true;
}

std::optional<MovedBoxes> read_moved_boxes(const std::string& dir, const ImageBook& book, std::string* error) {
  const std::string path = tapforge::path_join(dir, kMovedBoxesFile);
  MovedBoxes boxes;
  if (!tapforge::file_exists(path)) return boxes;
  auto doc = tapforge::read_yaml_file(path, error);
  if (!doc) return std::nullopt;
  auto refuse = [&](const std::string& key, const std::string& why) {
    *error = fmt::format("{}: {}{}", path, key.empty() ? "" : key + ": ", why);
    return std::nullopt;
  };
  if (!doc->is_map()) return refuse("", "not a mapping of FILE: {at: [x, y], box: [w, h]}");
  // The same bounds as the image book's: a centre on the screen, a box of
  // whole pixels no larger than a recording resolution.
  const auto number_within = [](const Value& v, double lo, double hi) {
    return v.is_number() && v.as_real() >= lo && v.as_real() <= hi;  // false for NaN
  };
  const auto whole_within = [](const Value& v, int64_t lo, int64_t hi) {
    return v.is_int() && v.as_int() >= lo && v.as_int() <= hi;
  };
  for (const auto& [key, v] : doc->as_map()) {
    if (!key.is_text()) return refuse(key.repr(), "not a file name");
    const std::string file = key.as_text();
    const Value* at = v.find(Value("at"));
    const Value* box = v.find(Value("box"));
    if (!v.is_map() || !at || !box) return refuse(file, "not {at: [x, y], box: [w, h]}");
    const auto& xy = at->as_list();
    const ImageRecord* r = book.find(file);
    const double down = r ? half_height_of(*r) : 0.5;
    if (xy.size() != 2 || !number_within(xy[0], -0.5, 0.5) || !number_within(xy[1], -down, down))
      return refuse(file + ".at", down == 0.5 ? "not [x, y] with both from -0.5 to 0.5"
                                              : fmt::format("not [x, y] with x from -0.5 to 0.5 and y from {0:.3f} "
                                                            "to {1:.3f} (an upright screen)",
                                                            -down, down));
    const auto& wh = box->as_list();
    if (wh.size() != 2 || !whole_within(wh[0], 1, 4096) || !whole_within(wh[1], 1, 4096))
      return refuse(file + ".box", "not [w, h] whole numbers from 1 to 4096");
    boxes[file] = {{xy[0].as_real(), xy[1].as_real()}, {static_cast<int>(wh[0].as_int()), static_cast<int>(wh[1].as_int())}};
  }
  return boxes;
}

bool write_moved_boxes(const std::string& dir, const MovedBoxes& boxes, std::ostream& err) {
  Value doc = Value::map();
  for (const auto& [file, b] : boxes) {
    Value entry = Value::map();
    entry["at"] = Value::pair(b.first.first, b.first.second);
    entry["box"] = Value(Value::List{Value(b.second.first), Value(b.second.second)});
    doc[Value(file)] = entry;
  }
  const std::string path = tapforge::path_join(dir, kMovedBoxesFile);
  if (!tapforge::save_yaml(doc, path)) {
    err << "cannot write " << path << "\n";
    return false;
  }
  return true;
}

void apply_moved_boxes(const MovedBoxes& boxes, ImageBook* book) {
  for (auto& r : book->images) {
    auto it = boxes.find(r.name);
    if (it == boxes.end()) continue;
    r.at = it->second.first;
    r.box = it->second.second;
    r.box_known = true;
  }
}

}  // namespace kelvane
