#include "tiyanfu.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "clock.h"
#include "files.h"
#include "image_files.h"
#include "log.h"
#include "program_files.h"
#include "settings.h"
#include "timers.h"

namespace kelvane {

using tapforge::Settings;
using tapforge::TimeECHO;
using tapforge::TimeErr;

tiyanfu::tiyanfu() { construct(); }

tiyanfu::tiyanfu(std::unique_ptr<tapforge::deviceOB> device) : 移动端(std::move(device)) { construct(); }

tiyanfu::~tiyanfu() = default;

void tiyanfu::construct() {
  add_assets_to_figdirs();
  report_missing_program_images("kelvane-tiyanfu");

  mynode = Settings::mynode;
  totalnode = Settings::totalnode;
  LINK = Settings::link();
  if (!移动端) 移动端 = std::make_unique<tapforge::deviceOB>(mynode, totalnode, LINK);
  设备类型 = 移动端->设备类型;

  // A first run may start from positions shipped for the screen's size; the
  // assets hold none for the client today, so its dictionary starts empty.
  dictfile = fmt::format("{}.var_dict_{}.ce.yaml", 设备类型, mynode);
  const auto [w, h] = 移动端->resolution;
  const std::string preset =
      tapforge::path_join(assets_dir(), fmt::format("{}.{}.dict.yaml", std::max(w, h), std::min(w, h)));
  const bool first_run = !tapforge::file_exists(dictfile) && tapforge::file_exists(preset);
  Tool = std::make_unique<tapforge::OxWheel>(dictfile, mynode, totalnode, 移动端.get());
  if (first_run) Tool->load_preset(preset, 移动端->reported_resolution);
  Tool->save_dict();

  APPID = "com.tencent.tmgp.sgamece";
  APPOB = std::make_unique<tapforge::appOB>(APPID, true, 移动端.get());
  体验服初始化FILE = fmt::format("WZTY.{}.初始化.txt", mynode);
  重新登录FILE = fmt::format("VEXA.ce.{}.重新登录.txt", mynode);
  内置循环 = false;
  timelimit = 1800;
  对战时间 = {0.1, 23.9};
}

void tiyanfu::attributes(tapforge::AttributeTable* t) {
  t->add("内置循环", &内置循环);
  t->add_custom(
      "timelimit",
      [this](const tapforge::Literal& v, std::string* why) {
        if (!v.is_number() || !(v.number() > 0)) {
          *why = v.is_number() ? "self.timelimit 须是大于0的秒数" : std::string("类型不符: self.timelimit 须是 数字, 给的是 ") + v.kind_name();
          return false;
        }
        timelimit = v.number();
        return true;
      },
      [this] { return std::optional<tapforge::Literal>(tapforge::Literal::of(timelimit)); });
  t->add_hour_window("对战时间", &对战时间);
}

void tiyanfu::执行初始化文件() {
  std::string text;
  if (tapforge::file_exists(体验服初始化FILE) && !tapforge::read_whole_file(体验服初始化FILE, &text)) text.clear();
  if (hook_applied_ && text == applied_hook_) return;
  hook_applied_ = true;
  applied_hook_ = text;
  tapforge::AttributeTable table;
  attributes(&table);
  tapforge::run_command_file(table, 体验服初始化FILE);
}

void tiyanfu::day_loop_turn() {
  const double minutes = tapforge::hour_in_span(对战时间[0], 对战时间[1]) * 60;
  if (minutes > 0) {
    TimeECHO(fmt::format("剩余{}分钟进入新的一天", static_cast<int>(minutes)));
    APPOB->关闭APP();
    // The whole wait, rounded up: one cut to whole minutes would come back
    // short of the window and restart the device again for the rest.
    移动端->重启重连设备(std::ceil(minutes * 60));
    return;
  }
  TimeECHO("==========");
  if (run(0)) return;
  TimeECHO(fmt::format("本次体验服更新没有成功, {:.0f}秒后再试", kFailedPause));
  tapforge::sleep(kFailedPause);
}

void tiyanfu::looprun() {
  for (;;) day_loop_turn();
}

void tiyanfu::end() {
  APPOB->关闭APP();
  移动端->关闭设备();
}

}  // namespace kelvane
