#include "template.h"

#include <algorithm>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include <opencv2/imgproc.hpp>

#include "files.h"
#include "image_decode.h"
#include "log.h"
#include "settings.h"

namespace tapforge {

std::string Template::repr() const {
  std::string s = "Template(" + filename;
  if (record_pos) s += fmt::format(", pos=({}, {})", record_pos->first, record_pos->second);
  s += fmt::format(", res={}x{}", resolution.first, resolution.second);
  if (threshold != 0.7) s += fmt::format(", threshold={}", threshold);
  if (target_pos != 5) s += fmt::format(", target_pos={}", target_pos);
  if (rgb) s += ", rgb=True";
  return s + ")";
}

TemplateRef make_template(const std::string& file, std::pair<double, double> pos,
                          std::pair<int, int> res, double threshold, int target_pos, bool rgb) {
  auto t = std::make_shared<Template>(file, pos, res);
  t->threshold = threshold;
  t->target_pos = target_pos;
  t->rgb = rgb;
  return t;
}

double layout_width(int width, int height) {
  return std::min(static_cast<double>(width), height * 16.0 / 9.0);
}

std::pair<double, double> record_pos_to_pixel(std::pair<double, double> pos, int width, int height) {
  const double l = layout_width(width, height);
  return {width / 2.0 + pos.first * l, height / 2.0 + pos.second * l};
}

namespace {

struct LoadedImage {
  bool present = false;
  cv::Mat bgr;
  cv::Mat grey;
};

// One process-wide cache. Node processes are single-threaded, but tests and
// tools may match from several threads, so the maps are guarded.
struct ImageCache {
  std::mutex mu;
  std::map<std::string, LoadedImage> images;
  std::set<std::string> reported;  // names whose absence was already logged
};

ImageCache& cache() {
  static ImageCache c;
  return c;
}

bool plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

// Logs `why` the first time `name` fails; the caller holds the lock.
void report_once(ImageCache& c, const std::string& name, const std::string& why) {
  if (c.reported.insert(name).second) TimeErr(why);
}

std::string find_locked(ImageCache& c, const std::string& filename) {
  if (!plain_file_name(filename)) {
    report_once(c, filename, "template image name is not a plain file name: \"" + filename + "\"");
    return "";
  }
  std::error_code ec;
  for (const auto& dir : Settings::figdirs) {
    std::string path = path_join(dir, filename);
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  std::string dirs;
  for (const auto& dir : Settings::figdirs) dirs += (dirs.empty() ? "" : ", ") + dir;
  report_once(c, filename, "template image " + filename + " not found in figdirs [" + dirs + "]");
  return "";
}

const LoadedImage& load_locked(ImageCache& c, const std::string& filename) {
  auto it = c.images.find(filename);
  if (it != c.images.end()) return it->second;
  LoadedImage& img = c.images[filename];
  std::string path = find_locked(c, filename);
  if (path.empty()) return img;
  std::string why;
  auto image = read_image_file(path, &why);
  if (!image) {
    report_once(c, filename, "template image cannot be used: " + why);
    return img;
  }
  img.bgr = std::move(*image);
  cv::cvtColor(img.bgr, img.grey, cv::COLOR_BGR2GRAY);
  img.present = true;
  return img;
}

}  // namespace

void mark_absence_reported(const std::vector<std::string>& filenames) {
  ImageCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  c.reported.insert(filenames.begin(), filenames.end());
}

std::string find_image_file(const std::string& filename) {
  ImageCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  return find_locked(c, filename);
}

const cv::Mat* template_image(const std::string& filename) {
  ImageCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  const LoadedImage& img = load_locked(c, filename);
  return img.present ? &img.bgr : nullptr;
}

const cv::Mat* template_grey(const std::string& filename) {
  ImageCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  const LoadedImage& img = load_locked(c, filename);
  return img.present ? &img.grey : nullptr;
}

void clear_template_images() {
  ImageCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  c.images.clear();
  c.reported.clear();
}

}  // namespace tapforge
