#include "template_set.h"

#include <filesystem>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "files.h"

namespace kelvane::sim {

const cv::Mat& TemplateSet::image(const std::string& name) {
  auto it = images_.find(name);
  if (it == images_.end()) {
    it = images_.emplace(name, generate_template(scenario_.template_spec(name))).first;
  }
  return it->second;
}

bool write_png(const cv::Mat& image, const std::string& path, std::string* error) {
  std::vector<unsigned char> png;
  if (image.empty() || !cv::imencode(".png", image, png)) {
    if (error) *error = "cannot encode " + path + " as PNG";
    return false;
  }
  if (!tapforge::write_file_atomic(path, std::string(png.begin(), png.end()))) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

bool write_templates(const Scenario& scenario, const std::string& dir, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    if (error) *error = "cannot create " + dir + ": " + ec.message();
    return false;
  }
  TemplateSet set(scenario);
  for (const std::string& name : scenario.template_names()) {
    // A scenario names files; keep them inside the folder.
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
      if (error) *error = "the template name " + name + " is not a plain file name";
      return false;
    }
    if (!write_png(set.image(name), tapforge::path_join(dir, name), error)) return false;
  }
  return true;
}

}  // namespace kelvane::sim
