#include "vexa_task.h"

#include <fmt/format.h>

#include <algorithm>

#include "clock.h"
#include "draw_seed.h"
#include "figure.h"
#include "files.h"
#include "image_files.h"
#include "log.h"
#include "meetings.h"
#include "program_files.h"
#include "screen_shape.h"
#include "settings.h"
#include "timers.h"

namespace kelvane {

using tapforge::Settings;
using tapforge::TimeECHO;
using tapforge::TimeErr;
using tapforge::Value;

std::function<void()> vexa_task::项目介绍;
std::vector<std::string> vexa_task::命令行;

vexa_task::vexa_task() { construct(); }

vexa_task::vexa_task(std::unique_ptr<tapforge::deviceOB> device) : 移动端(std::move(device)) { construct(); }

vexa_task::~vexa_task() = default;

int vexa_task::floored_mod(int a, int n) {
  const int r = a % n;
  return r < 0 ? r + n : r;
}

int vexa_task::hero_index(int node, int shift, int n) {
  if (n <= 0) return -1;
  return floored_mod(node + shift, n);
}

std::string vexa_task::run_identifier(int nodes, int hour, int minute, int second) {
  return fmt::format("{}.{:02}{:02}{:02}", nodes, hour, minute, second);
}

void vexa_task::construct() {
  // 1. The shipped templates come after the user's folders.
  add_assets_to_figdirs();

  last_cycle_at = tapforge::now();

  // 2. Node, device and game.
  mynode = Settings::mynode;
  // Every random draw of this node comes from one generator; the seed is
  // logged so that a battle can be played again the same way.
  const DrawSeed seed = choose_draw_seed();
  if (!seed.refused.empty()) TimeErr("TAPFORGE_SEED 不是非负整数, 改用系统种子: " + seed.refused);
  seed_draws(rng, seed.value, mynode);
  TimeECHO(fmt::format("随机数种子: {} ({})", seed.value,
                       seed.from_environment ? "来自TAPFORGE_SEED"
                                             : fmt::format("来自系统, 重放请设 TAPFORGE_SEED={}", seed.value)));
  totalnode = Settings::totalnode;
  totalnode_bak = Settings::totalnode;
  LINK = Settings::link();
  if (!移动端) 移动端 = std::make_unique<tapforge::deviceOB>(mynode, totalnode, LINK);
  设备类型 = 移动端->设备类型;
  APPID = 设备类型.find("ios") != std::string::npos ? "com.tencent.smoba" : "com.tencent.tmgp.sgame";
  APPOB = std::make_unique<tapforge::appOB>(APPID, true, 移动端.get());
  TimeECHO("设备类型: " + 设备类型 + ", 游戏: " + APPID);

  // 3. The dictionary names do not depend on the screen's orientation.
  auto [w, h] = 移动端->resolution;
  const int W = std::max(w, h), H = std::min(w, h);
  dictfile = fmt::format("{}.{}.{}.dict.{}.yaml", 设备类型, W, H, mynode);
  const std::string preset =
      tapforge::path_join(assets_dir(), fmt::format("{}.{}.{}.dict.yaml", 设备类型, W, H));
  // A dictionary that does not parse is moved aside while the Tool loads it,
  // so the first-run test comes after.
  started_at = tapforge::now();
  Tool = std::make_unique<tapforge::OxWheel>(dictfile, mynode, totalnode, 移动端.get());
  Tool->live = tapforge::LiveFrame(tapforge::live_frame_file(mynode), Settings::live_frame_seconds);
  const bool first_run = !tapforge::file_exists(dictfile) && tapforge::file_exists(preset);

  // 4. A first run starts from the shipped positions instead of learning them.
  if (first_run)
    Tool->load_preset(preset, 移动端->reported_resolution, [](Value& d) { d["运行参数.runstep"] = 0; });

  // 5. The room owner.
  if (mynode == 0 || totalnode_bak == 1) {
    if (项目介绍) 项目介绍();
    tapforge::init_clean();
  }

  // 6. Staggered start: every node announces itself, then all meet.
  if (totalnode_bak > 1) {
    tapforge::sleep(mynode * 5);
    tapforge::touch同步文件("", "初始化强制同步");
    tapforge::必须同步等待成功(mynode, totalnode_bak, "", "", 1);
  }

  // 7. Every node takes node 0's run identifier.
  auto [hour, minute, second] = tapforge::time_getHMS();
  Value pid = tapforge::bcastvar(mynode, totalnode_bak, Value(run_identifier(totalnode_bak, hour, minute, second)),
                                 "self.myPID");
  myPID = pid.is_text() ? pid.as_text() : pid.repr();
  VEXAPIDFILE = tapforge::path_join(Settings::tmpdir, fmt::format(".tmp.VEXA.{}.PID.txt", mynode));
  // The PID file names the configuration too, so that a run it stops can say who took over.
  const std::string config = tapforge::absolute_config_path(Settings::config_file);
  if (tapforge::file_exists(VEXAPIDFILE))
    TimeECHO(fmt::format("接管节点{} (它的上一次运行若还在进行, 将退出), 本次运行的配置文件: {}", mynode,
                         config.empty() ? "(无)" : config));
  tapforge::touchfile(VEXAPIDFILE, myPID + "\n" + config);
  TimeECHO(fmt::format("本次运行PID:[{}]", myPID));

  // 8. Control files.
  调试文件FILE = fmt::format("VEXA.{}.调试文件.txt", mynode);
  运行模式FILE = fmt::format("VEXA.{}.运行模式.txt", mynode);
  无法进行组队FILE = "VEXA.无法进行组队FILE.txt";
  重新登录FILE = fmt::format("VEXA.{}.重新登录FILE.txt", mynode);
  TimeECHO("  self.调试文件FILE      =     " + 调试文件FILE);
  TimeECHO("  self.运行模式FILE      =     " + 运行模式FILE);
  TimeECHO("  self.无法进行组队FILE  =     " + 无法进行组队FILE);
  TimeECHO("  self.重新登录FILE      =     " + 重新登录FILE);
  TimeECHO("  self.Tool.辅助同步文件 =     " + tapforge::辅助同步文件());
  TimeECHO("  self.Tool.独立同步文件 =     " + tapforge::独立同步文件(mynode));
  TimeECHO("  self.Tool.stopfile    =     " + tapforge::stopfile());
  TimeECHO("  self.重新登录FILE      =     " + 重新登录FILE);

  // 9, 10. A node that never came to the first meeting (or has ended since)
  // must not hold the others in team play.
  初始化(true);
  const int missing = report_missing_image_files(*图片, &images_total);
  missing_images = missing;
  missing_start_images_ = missing_start_images(*图片, Settings::figdirs);
  if (!missing_start_images_.empty()) {
    std::string names;
    for (const auto& n : missing_start_images_) names += (names.empty() ? "" : ", ") + n;
    const std::string config = Settings::config_file.empty() ? "CONFIG.yaml" : Settings::config_file;
    cannot_start = fmt::format(
        "无法识别登录界面或大厅, 不能开始: 缺少{}个模板图片, 包括识别登录界面或大厅所需的{}个 ({}). "
        "请先运行 kelvane-assets guide {} 从设备截图中截取",
        missing, missing_start_images_.size(), names, config);
  }
  设置参数();
  drop_ended_teammate();
  tapforge::barriernode(mynode, totalnode, "VEXAinit");
}

void vexa_task::choose_heroes(bool init) {
  if (init) shiftnode = 0;
  const auto& lanes = 图片->参战英雄线路_dict;
  const auto& portraits = 图片->参战英雄头像_dict;
  const int n = static_cast<int>(lanes.size());
  // The two dictionaries are read by position, so a gap in the keys or a
  // portrait list of another length never picks a missing entry.
  auto nth = [](const std::map<int, TemplateRef>& d, int i) -> TemplateRef {
    if (i < 0 || i >= static_cast<int>(d.size())) return nullptr;
    return std::next(d.begin(), i)->second;
  };
  const int main = hero_index(mynode, shiftnode, n);
  const int reserve = hero_index(mynode + 1, shiftnode, n);
  if (main < 0) {
    TimeErr("参战英雄线路_dict 为空, 无法分配英雄");
    return;
  }
  参战英雄线路 = nth(lanes, main);
  参战英雄头像 = nth(portraits, main);
  备战英雄线路 = nth(lanes, reserve);
  备战英雄头像 = nth(portraits, reserve);
}

void vexa_task::初始化(bool init) {
  // 1. Yesterday's notes between nodes and to the user.
  tapforge::removefile(无法进行组队FILE);
  Tool->var_dict["运行参数.没有星耀次数"] = false;
  tapforge::removefile(重新登录FILE);

  // 2, 3, 4.
  图片 = std::make_unique<vexa_figure>(Tool.get());
  choose_heroes(init);
  每日礼包(false, true);

  // 5, 6.
  totalnode = totalnode_bak;
  选择人机模式 = true;
  选择英雄 = true;
  自动选择英雄 = false;
  对战结束返回房间 = true;
  无法进行组队 = false;
  内置循环 = false;
  组队模式 = totalnode > 1;
  房主 = mynode == 0 || totalnode == 1;

  // 7. The user's mode, window and team cut-off last across days.
  if (init) {
    对战模式 = "5v5匹配";
    对战时间 = {0.02, 23.98};
    限时组队时间 = 23;
  }

  // 8, 9.
  if (const Value* v = Tool->var_dict.find("运行参数.runstep"); v && v->is_number()) {
    runstep = static_cast<int>(v->as_int());
  } else {
    runstep = 0;
    Tool->var_dict["运行参数.runstep"] = 0;
  }
  jinristep = 0;
  cycles_today = 0;
  battles_today = 0;
  gifts_today = 0;
  counts_day = local_day(tapforge::now());
  relogin_told = false;  // the file was removed above
  join_giveups_today = 0;
  青铜段位 = false;
  标准模式 = false;
  触摸对战 = false;

  // 10, 11.
  本循环参数 = vexa_runinfo();
  上循环参数 = vexa_runinfo();
  构建循环参数(本循环参数);
  构建循环参数(上循环参数);
  init_timelimit();

  // 12-14. The screen.
  分辨率16v9 = check_screen_shape(&移动端->resolution);
}

void vexa_task::init_timelimit() {
  当前界面 = "未知";
  当前状态 = "未知";
  Tool->timelimit("当前界面", 0, true);
  Tool->timelimit("账号在线", 0, true);
  for (const char* key : {"大厅判断.正确识别时间", "大厅判断.活动更新时间"})
    if (!Tool->var_dict.contains(key)) Tool->var_dict[key] = 0;
  Tool->save_dict();
}

bool vexa_task::设置参数(const std::vector<tapforge::Statement>& 参数) {
  if (参数.empty()) return true;
  tapforge::AttributeTable table;
  attributes(&table);
  bool ok = true;
  for (const auto& s : 参数) {
    std::string why;
    if (!table.set(s.name, s.value, &why)) {
      TimeErr(fmt::format("设置参数 {}: {}", s.name, why));
      ok = false;
    }
  }
  构建循环参数(本循环参数);
  return ok;
}

void vexa_task::构建循环参数(vexa_runinfo& r) const {
  r.组队模式 = 组队模式;
  r.房主 = 房主;
  r.对战模式 = 对战模式;
  r.对战时间 = 对战时间;
  r.限时组队时间 = 限时组队时间;
  r.runstep = runstep;
  r.jinristep = jinristep;
  r.青铜段位 = 青铜段位;
  r.标准模式 = 标准模式;
  r.触摸对战 = 触摸对战;
}

std::vector<std::string> vexa_task::team_giveup_files() const {
  return {无法进行组队FILE, tapforge::辅助同步文件()};
}

void vexa_task::广播参数() {
  if (totalnode_bak <= 1 || tapforge::存在同步文件()) return;
  const std::vector<std::string> giveup = team_giveup_files();

  Value mine(Value::List{Value(runstep), Value(jinristep), Value(限时组队时间), Value(对战模式)});
  Value got = tapforge::bcastvar(mynode, totalnode, mine, "runstep", giveup);
  const auto& l = got.as_list();
  if (l.size() == 4 && l[0].is_int() && l[1].is_int() && l[2].is_number() && l[3].is_text()) {
    runstep = static_cast<int>(l[0].as_int());
    jinristep = static_cast<int>(l[1].as_int());
    限时组队时间 = l[2].as_real();
    对战模式 = l[3].as_text();
  } else {
    TimeErr("广播参数: 收到的参数不完整, 保留本节点参数 " + got.repr());
  }

  // The team plays the easiest setting any node asked for.
  Value::List all = tapforge::gathervar(mynode, totalnode, Value(Value::List{Value(标准模式), Value(青铜段位)}),
                                        "广播对战参数", giveup);
  bool all_standard = true, any_bronze = false;
  for (const auto& v : all) {
    const auto& pair = v.as_list();
    all_standard = all_standard && pair.size() == 2 && pair[0].as_bool();
    any_bronze = any_bronze || (pair.size() == 2 && pair[1].as_bool());
  }
  标准模式 = all_standard;
  青铜段位 = any_bronze;
}

}  // namespace kelvane
