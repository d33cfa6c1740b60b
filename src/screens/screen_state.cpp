// Which screen of the game is showing: the task's memory of the last screen
// recognised (当前界面 and its timers), the cheap checks that answer from it,
// and the lobby and room checks, which fall back to judging a changed lobby
// by what a touch does when its templates no longer match.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "clock.h"
#include "figure.h"
#include "log.h"
#include "opstack.h"
#include "text.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::is_one_of;
using tapforge::fun_name;
using tapforge::TimeECHO;

namespace {

constexpr const char* k正确识别时间 = "大厅判断.正确识别时间";
constexpr const char* k活动更新时间 = "大厅判断.活动更新时间";
constexpr double kTwoDays = 172800;

bool in_game(const std::string& 界面) {
  return is_one_of(界面, {"大厅中", "房间中", "对战中", "对战中_模拟战", "战绩页面"});
}

// Seconds since the moment a persisted key holds. A moment never recorded (0,
// missing, or not a number) is infinitely old.
double age_of(const tapforge::OxWheel& tool, const char* key) {
  const tapforge::Value* v = tool.var_dict.find(key);
  const double t = v && v->is_number() ? v->as_real() : 0;
  return t > 0 ? tapforge::now() - t : std::numeric_limits<double>::infinity();
}

}  // namespace

void vexa_task::更新界面记录(const std::string& 界面) {
  OP_SCOPE();
  当前界面 = 界面;
  Tool->timelimit("当前界面", 0, true);
  if (in_game(界面)) Tool->timelimit("账号在线", 0, true);
  report_status();
}

std::string vexa_task::quick判断界面() {
  OP_SCOPE();
  // 1. One probe per screen; the battle probe and value follow the mode.
  const bool is5v5 = 对战模式.find("5v5") != std::string::npos;
  const std::string battle = is5v5 ? "对战中" : "对战中_模拟战";
  auto first = [](const TemplateList& list) { return list.empty() ? TemplateRef() : list.front(); };
  struct Probe {
    TemplateRef tpl;
    std::string value;
  };
  const Probe lobby{first(图片->大厅元素), "大厅中"};
  const Probe room{first(图片->房间元素), "房间中"};
  const Probe fight{first(is5v5 ? 图片->对战图片元素 : 图片->对战图片元素_模拟战), battle};
  const Probe results{first(图片->战绩页面元素), "战绩页面"};

  // 2. The likeliest screen first.
  std::array<const Probe*, 4> order{&lobby, &room, &fight, &results};
  if (当前界面 == "房间中")
    order = {&room, &fight, &lobby, &results};
  else if (当前界面 == battle)
    order = {&fight, &results, &lobby, &room};
  else if (当前界面 == "战绩页面")
    order = {&results, &room, &lobby, &fight};

  // 3. At most one look in 10 s, counted from the last look or the last record.
  auto& timers = Tool->timedict;
  if (!timers.count("quick判断界面")) {
    timers["quick判断界面"] = 0;
  } else if (timers.count("当前界面")) {
    timers["quick判断界面"] = std::max(timers["quick判断界面"], timers["当前界面"]);
  }
  if (!Tool->timelimit("quick判断界面", 10)) return 当前界面;

  // 4.
  TemplateList probes;
  for (const Probe* p : order) probes.push_back(p->tpl);
  const std::string caller = fun_name(2);
  auto [found, searched] = Tool->存在任一张图(probes, caller + ".quick判断界面");
  if (!found) return "未知";

  // 5. The same template may stand for two screens; the earlier one wins.
  for (const Probe* p : order) {
    if (p->tpl && p->tpl == searched.front()) {
      当前界面 = p->value;
      break;
    }
  }
  Tool->timelimit("quick判断界面", 0, true);
  TimeECHO(caller + ".quick判断界面:" + 当前界面);
  return 当前界面;
}

bool vexa_task::判断大厅中(bool acce, bool 检测更新, bool 强制判断更新) {
  OP_SCOPE();
  const std::string op = fun_name(1);
  // The memory's age, without restarting its timer.
  auto has_run = [this](double seconds) { return Tool->timelimit("当前界面", seconds, false, false); };
  auto from_memory = [&] { TimeECHO(op + ".采用历史的判断结果判定当前处在:" + 当前界面); };

  // 1. Fast path.
  if (acce) {
    const std::string quick = quick判断界面();
    if (is_one_of(quick, {"登录界面", "房间中", "对战中", "对战中_模拟战", "战绩页面"})) return false;
    if (当前界面 == "大厅中") {
      if (has_run(60)) {
        当前界面 = "未知";
      } else {
        from_memory();
        return true;
      }
    } else if ((当前界面 == "房间中" && !has_run(30)) || (当前界面 == "登录界面" && !has_run(20))) {
      from_memory();
      return false;
    }
  }

  // 2.
  if (!APPOB->前台APP(0)) {
    更新界面记录("未知");
    return false;
  }

  // 3. The lobby templates.
  auto [found, searched] = Tool->存在任一张图(图片->大厅元素, "大厅元素");
  图片->大厅元素 = searched;
  bool lobby = found;
  auto& dict = Tool->var_dict;
  if (found) {
    dict[k正确识别时间] = tapforge::now();
    dict[k活动更新时间] = 0;
  }

  // 4. A changed lobby: no match for two days, or a change confirmed lately.
  bool dynamic = false;
  if (!found) {
    if (检测更新) {
      dynamic = age_of(*Tool, k正确识别时间) > kTwoDays || age_of(*Tool, k活动更新时间) < kTwoDays;
    }
    dynamic = dynamic || 强制判断更新;
  }

  // 5. The avatar opens the personal centre from the lobby, whatever it looks like.
  if (dynamic) {
    TimeECHO(op + "." + fun_name(2) + ". 活动更新,大厅界面改变,将采用动态判断措施");
    Tool->touch_record_pos(图片->位置大厅个人, "位置大厅个人");
    tapforge::sleep(5);
    if (Tool->exists(图片->个人中心界面)) {
      TimeECHO("校验完成,游戏界面已更新,将采用兼容模式");
      Tool->touch_record_pos(图片->位置左上返回, op + ".强制返回");
      dict[k正确识别时间] = 0;
      dict[k活动更新时间] = tapforge::now();
      lobby = true;
    }
  }

  // 6, 7.
  Tool->save_dict();
  更新界面记录(lobby ? "大厅中" : "未知");
  return lobby;
}

bool vexa_task::判断房间中(bool 处理, bool acce, bool 检测更新) {
  OP_SCOPE();
  const std::string op = fun_name(1);
  // 1. Gift collection and restarts leave the screen alone.
  if (当前状态 == "领取礼包" || 当前状态 == "重新启动") {
    TimeECHO(op + ": 当前状态 =  " + 当前状态 + ", return False");
    return false;
  }
  auto has_run = [this](double seconds) { return Tool->timelimit("当前界面", seconds, false, false); };
  auto from_memory = [&] { TimeECHO(op + ".采用历史的判断结果判定当前处在:" + 当前界面); };

  // 2. Fast path.
  if (acce) {
    const std::string quick = quick判断界面();
    if (is_one_of(quick, {"大厅中", "对战中", "战绩页面", "对战中_模拟战"})) return false;
    if (当前界面 == "房间中") {
      if (has_run(60)) {
        当前界面 = "未知";
      } else {
        from_memory();
        return true;
      }
    } else if ((当前界面 == "对战中" && !has_run(30)) || (当前界面 == "登录界面" && !has_run(60))) {
      from_memory();
      return false;
    }
  }

  // 3. Only a room shows three empty seats.
  if (Tool->exists(图片->房间三个空位)) {
    TimeECHO("找到三个空位,必定在房间,无需继续判断");
    更新界面记录("房间中");
    return true;
  }

  // 4. An event pop-up over the room: page through it and close it. Once dealt
  // with, it is not searched for again.
  auto& events = 图片->房间翻页活动元素;
  if (处理) {
    auto [shown, searched] = Tool->存在任一张图(events, "房间翻页活动元素");
    events = searched;
    if (shown) {
      events.erase(events.begin());
      const TemplateRef arrow = tapforge::make_template("tpl1707787154169.png", {0.393, -0.01});
      Tool->LoopTouch(arrow, "房间中活动翻页");
      Tool->existsTHENtouch(图片->房间我知道了, "我知道了:翻页活动");
    }
  }

  // 5.
  auto [found, searched] = Tool->存在任一张图(图片->房间元素, "房间元素");
  图片->房间元素 = searched;
  bool room = found;

  // 6. A changed room: it leads to the lobby, and the lobby leads back to it.
  if (!room && 检测更新) {
    TimeECHO(op + "." + fun_name(2) + "活动更新,房间界面改变,将采用动态判断措施");
    Tool->touch_record_pos(图片->位置房间大厅, "位置房间大厅");
    if (判断大厅中(false, true)) {
      Tool->touch_record_pos(图片->位置大厅房间, "位置大厅房间");
      TimeECHO("动态判断结果:已处在房间中");
      room = true;
    }
  }

  // 7. Pop-ups that no longer show fall away, one per recognised room.
  if (!room) {
    更新界面记录("未知");
    return false;
  }
  更新界面记录("房间中");
  if (!events.empty() && !Tool->exists(events.back())) events.pop_back();
  if (处理 && events.size() > 1) events.resize(1);
  return true;
}

bool vexa_task::活动导致界面改动() {
  OP_SCOPE();
  if (age_of(*Tool, k活动更新时间) >= 3600) return false;
  TimeECHO("活动已经导致游戏界面改动较大,将尝试备用方案识别.");
  return true;
}

bool vexa_task::大厅严格判断() {
  OP_SCOPE();
  if (!判断大厅中(false, false, true)) return false;
  // A pop-up over the lobby may take a moment to come.
  tapforge::sleep(5);
  if (存在确定按钮()) return false;
  auto [found, searched] = Tool->存在任一张图(图片->王者登录关闭按钮, "王者登录关闭按钮");
  图片->王者登录关闭按钮 = searched;
  return !found;
}

std::optional<TemplateList> vexa_task::存在确定按钮() {
  OP_SCOPE();
  // A new list, so the catalogue's two keep their order.
  TemplateList buttons = 图片->蓝色确定按钮;
  buttons.insert(buttons.end(), 图片->金色确定按钮.begin(), 图片->金色确定按钮.end());
  buttons = Tool->uniq_Template_array(buttons);
  auto [found, searched] = Tool->存在任一张图(buttons, "确定按钮");
  if (!found) return std::nullopt;
  return searched;
}

}  // namespace kelvane
