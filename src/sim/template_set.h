// The template images of a scenario, generated on first use and kept.
//
// Images come from generate_template with the scenario's sizes and relations,
// so a file written here is the same image the simulated screen draws.
// Not thread-safe; the simulator guards its own set.
#pragma once

#include <map>
#include <string>

#include <opencv2/core/mat.hpp>

#include "scenario.h"

namespace kelvane::sim {

class TemplateSet {
 public:
  explicit TemplateSet(const Scenario& scenario) : scenario_(scenario) {}

  // BGR image of a template file name; the reference stays valid.
  const cv::Mat& image(const std::string& name);

 private:
  const Scenario& scenario_;
  std::map<std::string, cv::Mat> images_;
};

// Writes every template of the scenario as DIR/NAME (PNG), creating DIR.
// Returns false with the reason in *error.
bool write_templates(const Scenario& scenario, const std::string& dir, std::string* error);

// Encodes an image as PNG and writes it atomically.
bool write_png(const cv::Mat& image, const std::string& path, std::string* error);

}  // namespace kelvane::sim
