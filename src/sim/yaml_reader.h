// Checked reading of YAML nodes for the scenario reader.
//
// Every read names the key path and the file line it failed at by throwing
// BadScenario, which parse_scenario catches; nothing else throws it.
#pragma once

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include <opencv2/core/types.hpp>
#include <yaml-cpp/yaml.h>

namespace kelvane::sim {

// Carries "FILE:LINE: key.path: reason".
struct BadScenario {
  std::string message;
};

class YamlReader {
 public:
  explicit YamlReader(std::string file) : file_(std::move(file)) {}

  [[noreturn]] void fail(const YAML::Node& at, const std::string& path,
                         const std::string& why) const {
    std::string where = file_;
    int line = at.IsDefined() ? at.Mark().line : -1;
    if (line >= 0) where += ":" + std::to_string(line + 1);
    throw BadScenario{where + ": " + path + ": " + why};
  }

  void map(const YAML::Node& n, const std::string& path) const {
    if (!n.IsMap()) fail(n, path, "should be a mapping");
  }

  // A mapping whose keys all come from `allowed`.
  void keys(const YAML::Node& n, const std::string& path,
            std::initializer_list<const char*> allowed) const {
    map(n, path);
    for (const auto& kv : n) {
      std::string k = kv.first.Scalar();
      bool known = std::any_of(allowed.begin(), allowed.end(),
                               [&](const char* a) { return k == a; });
      if (!known) fail(kv.first, join(path, k), "unknown key");
    }
  }

  std::string text(const YAML::Node& n, const std::string& path) const {
    if (!n.IsScalar() || n.Scalar().empty()) fail(n, path, "should be a non-empty text");
    return n.Scalar();
  }

  // Template names become file names in a template folder.
  std::string file_name(const YAML::Node& n, const std::string& path) const {
    std::string name = text(n, path);
    if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
      fail(n, path, "should be a plain file name");
    }
    return name;
  }

  double number(const YAML::Node& n, const std::string& path) const {
    double v = 0;
    if (!n.IsScalar() || !YAML::convert<double>::decode(n, v) || !std::isfinite(v)) {
      fail(n, path, "should be a number");
    }
    return v;
  }

  double seconds(const YAML::Node& n, const std::string& path, bool zero_ok) const {
    double v = number(n, path);
    if (v < 0 || (!zero_ok && v == 0)) {
      fail(n, path, zero_ok ? "should be 0 or more seconds" : "should be more than 0 seconds");
    }
    return v;
  }

  int positive_int(const YAML::Node& n, const std::string& path) const {
    int v = 0;
    if (!n.IsScalar() || !YAML::convert<int>::decode(n, v) || v < 1) {
      fail(n, path, "should be a whole number of 1 or more");
    }
    return v;
  }

  bool boolean(const YAML::Node& n, const std::string& path) const {
    bool v = false;
    if (!n.IsScalar() || !YAML::convert<bool>::decode(n, v)) fail(n, path, "should be true or false");
    return v;
  }

  std::pair<double, double> position(const YAML::Node& n, const std::string& path) const {
    if (!n.IsSequence() || n.size() != 2) fail(n, path, "should be [x, y]");
    return {number(n[0], path + "[0]"), number(n[1], path + "[1]")};
  }

  cv::Size size(const YAML::Node& n, const std::string& path) const {
    if (!n.IsSequence() || n.size() != 2) fail(n, path, "should be [width, height]");
    return {positive_int(n[0], path + "[0]"), positive_int(n[1], path + "[1]")};
  }

  static std::string join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
  }
  static std::string item(const std::string& path, size_t i) {
    return path + "[" + std::to_string(i) + "]";
  }

 private:
  std::string file_;
};

}  // namespace kelvane::sim
