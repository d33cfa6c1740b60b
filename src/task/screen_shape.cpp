#include "screen_shape.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "log.h"

namespace kelvane {

namespace {

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace

bool check_screen_shape(std::pair<int, int>* resolution) {
  auto& res = *resolution;
  if (res.first < res.second) std::swap(res.first, res.second);
  const bool wide = res.second > 0 && std::abs(static_cast<double>(res.first) / res.second - 1.77) < 0.1;
  if (res == std::pair<int, int>{960, 540}) return wide;
  const std::string text = fmt::format("({}, {})", res.first, res.second);
  tapforge::TimeECHO(fmt::format("分辨率 {} 不是推荐的 (960, 540), 建议修改模拟器设置", text));
  if (!wide) {
    tapforge::TimeECHO(repeat("=>", 20));
    tapforge::TimeECHO(fmt::format("⚠  警告: 分辨率 {} 不是 16:9, 程序无法正常工作", text));
    tapforge::TimeECHO(repeat("<=", 20));
  }
  return wide;
}

}  // namespace kelvane
