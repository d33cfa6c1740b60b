// Getting the game back to the lobby from whatever it shows, and closing the
// pop-ups that can cover the lobby: close buttons (whose positions are kept
// in var_dict and replayed when no template knows a new one), confirm
// dialogs, prompts and invitations. Entering the lobby answers true on every
// path; callers learn the outcome from the run-status guard and 当前界面.
#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "clock.h"
#include "figure.h"
#include "log.h"
#include "opstack.h"
#include "text.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::contains;
using tapforge::fun_name;
using tapforge::TimeECHO;

namespace {

// Every close-button position record starts so; the stubborn handler replays
// whatever it finds under it.
constexpr const char* kCloseRecordPrefix = "王者登陆关闭按钮";

TemplateRef image(const char* file, double x, double y, double threshold = 0.7,
                  std::pair<int, int> res = {960, 540}) {
  return tapforge::make_template(file, {x, y}, res, threshold);
}

// A template with no recorded position: searched over the whole frame.
TemplateRef unplaced(const char* file, std::pair<int, int> res) {
  auto t = std::make_shared<tapforge::Template>(file);
  t->resolution = res;
  return t;
}

constexpr std::pair<int, int> k1136{1136, 640};

// The templates these operations make for themselves; each file is listed in
// assets/images.yaml.
struct LobbyImages {
  TemplateRef 返回图标 = image("tpl1692949580380.png", -0.458, -0.25, 0.9);
  TemplateRef 取消 = image("tpl1697785803856.png", -0.099, 0.115);
  TemplateRef 配件不支持 = image("tpl1701523669097.png", -0.001, 0.002, 0.7, k1136);
  TemplateRef 关闭配件不支持 = image("tpl1701523677678.png", -0.004, 0.051, 0.7, k1136);
  TemplateRef 确定对话框 = image("tpl1693886922690.png", -0.005, 0.114);
  TemplateRef 对话框确定 = image("tpl1693886962076.png", 0.097, 0.115);
  TemplateRef 关闭画面设置 = image("tpl1692951507865.png", -0.106, 0.12, 0.9);
  TemplateRef WIFI更新资源 = image("tpl1694357134235.png", -0.004, -0.019);
  TemplateRef WIFI更新按钮 = image("tpl1694357142735.png", -0.097, 0.116);
  TemplateRef 动态下载资源 = image("tpl1697785792245.png", -0.004, -0.009);
  TemplateRef 显示设置 = image("tpl1694359268612.png", -0.002, 0.12);
  TemplateRef 显示设置按钮 = image("tpl1694359275922.png", -0.113, 0.124);
  TemplateRef 邀请 = image("tpl1692951548745.png", 0.005, 0.084);
  TemplateRef 关闭邀请 = image("tpl1692951558377.png", 0.253, -0.147, 0.9);
  TemplateRef 友情对战推荐 = image("tpl1707377651759.png", -0.282, -0.032);
  TemplateRef 关闭友情对战推荐 = image("tpl1707377671958.png", 0.453, -0.205);
  TemplateRef 回归礼物 = unplaced("tpl1699607355777.png", k1136);
  TemplateRef 回归礼物按钮 = unplaced("tpl1699607371836.png", k1136);
  TemplateRef 回归挑战 = image("tpl1699680234401.png", 0.314, 0.12, 0.7, k1136);
  TemplateRef 网络优化提示 = image("tpl1693669091002.png", -0.003, -0.015);
  TemplateRef 下次吧 = image("tpl1693669117249.png", -0.102, 0.116);
};

const LobbyImages& images() {
  static const LobbyImages i;
  return i;
}

// The record key of a close button: the prefix and the member's file name
// without folders, or its index when it has none.
std::string close_record_key(const TemplateRef& t, size_t index) {
  const std::string name = std::filesystem::path(t->filename).filename().string();
  return kCloseRecordPrefix + (name.empty() ? std::to_string(index) : name);
}

// Searches the list with position saving under `key` and writes it back; when
// one shows, touches it at the stored position, then while it still shows.
void close_first_shown(tapforge::OxWheel& tool, TemplateList& list, const std::string& key,
                       const std::string& loop_key) {
  auto [found, reordered] = tool.存在任一张图(list, key, true);
  list = reordered;
  if (!found) return;
  tool.existsTHENtouch(list.front(), key, true);
  tool.LoopTouch(list.front(), loop_key, 3);
}

// One pass of the pop-up handler. With keep_room the room's back icon is left
// out of the back buttons, so that a pass made while the game restarts never
// leaves a battle room.
void clear_popups(vexa_task& t, bool keep_room) {
  const LobbyImages& img = images();
  tapforge::OxWheel& tool = *t.Tool;
  if (!t.check_run_status()) return;
  if (t.健康系统_常用命令()) return;
  if (t.设备类型 == "ios" && tool.exists(img.配件不支持)) tool.existsTHENtouch(img.关闭配件不支持, "关闭配件不支持");

  const std::string key = fun_name(1) + "." + fun_name(2);
  close_first_shown(tool, t.图片->王者登录关闭按钮, key + "关闭按钮", "关闭按钮");
  if (keep_room) {
    TemplateList backs;
    for (const auto& b : t.图片->返回按钮)
      if (b && b->filename != img.返回图标->filename) backs.push_back(b);
    // Searched as a copy: the catalogue's list keeps all its members.
    close_first_shown(tool, backs, key + "返回按钮", "返回按钮");
  } else {
    close_first_shown(tool, t.图片->返回按钮, key + "返回按钮", "返回按钮");
  }
  t.点击确定按钮();
  if (tool.exists(img.确定对话框)) tool.existsTHENtouch(img.对话框确定, "确定按钮");
  if (!t.check_run_status()) return;

  t.点击关闭按钮();
  t.网络优化();
  tool.existsTHENtouch(img.关闭画面设置, "关闭画面设置");
  if (tool.exists(img.WIFI更新资源)) tool.existsTHENtouch(img.WIFI更新按钮);
  if (tool.exists(img.动态下载资源)) tool.existsTHENtouch(img.取消, "取消按钮");
  tool.existsTHENtouch(img.取消, "取消按钮");
  if (tool.exists(img.显示设置)) tool.existsTHENtouch(img.显示设置按钮);
  if (!t.check_run_status()) return;

  if (tool.exists(img.邀请)) tool.LoopTouch(img.关闭邀请, "关闭邀请", 5);
  if (tool.exists(img.友情对战推荐)) tool.LoopTouch(img.关闭友情对战推荐, "关闭友情对战推荐", 5);
  if (tool.exists(img.回归礼物)) tool.existsTHENtouch(img.回归礼物按钮);
  tool.existsTHENtouch(img.回归挑战, "不进行回归挑战");
}

// A battle or its results left over from before: waits it out (playing it
// when asked to) and leaves the results for the lobby, not the room.
void finish_leftover_battle(vexa_task& t) {
  auto [found, reordered] = t.Tool->存在任一张图(t.图片->战绩页面元素, "对战.战绩页面元素");
  t.图片->战绩页面元素 = reordered;
  if (!found) {
    const std::string screen = t.quick判断界面();
    if (screen != "对战中" && screen != "对战中_模拟战" && screen != "战绩页面") return;
  }
  t.判断对战中(contains(t.对战模式, "模拟战") || t.触摸对战);
  const bool back_to_room = t.对战结束返回房间;
  t.对战结束返回房间 = false;
  t.结束人机匹配();
  t.对战结束返回房间 = back_to_room;
}

}  // namespace

bool vexa_task::进入大厅(int times) {
  OP_SCOPE();
  当前界面 = "未知";
  if (!check_run_status()) return true;
  if (set_timelimit(times, times == 0, 300, 10)) {
    // A run may have reordered or edited the catalogue into something that
    // no longer finds the lobby; start again from the built one.
    图片 = std::make_unique<vexa_figure>(Tool.get());
    return 重启并登录(10);
  }
  const bool first = times == 0;
  ++times;
  TimeECHO(fmt::format("{}.尝试进入大厅{}", fun_name(2), times));
  if (!check_run_status()) return true;

  if (!APPOB->前台APP(0)) 重启并登录();
  if (大厅严格判断()) return true;
  if (first && !Tool->touch({1, 1})) {
    创建同步文件("进入大厅: 无法触摸屏幕");
    return true;
  }
  if (Tool->exists(图片->登录界面开始游戏图标) || Tool->exists(图片->登录界面年龄提示)) {
    重启并登录();
    if (大厅严格判断()) return true;
  }
  // Called from a battle end, whatever shows is that battle end's business.
  if (first && 当前状态 != "领取礼包" && !in_battle_end) finish_leftover_battle(*this);
  // A restart may bring the team back into its room: stay there.
  const bool keep_room = 当前状态 == "重新启动";
  if (first && !keep_room && 判断房间中()) {
    const TemplateRef& back = images().返回图标;
    Tool->LoopTouch(back, "返回图标", 3);
    点击确定按钮();
    Tool->LoopTouch(back, "返回图标", 3);
  }
  if (大厅严格判断()) return true;

  if (keep_room) {
    tapforge::OpFrame frame("大厅的异常画面处理");
    clear_popups(*this, true);
  } else {
    大厅的异常画面处理();
  }
  if (大厅严格判断()) return true;
  return 进入大厅(times);
}

void vexa_task::大厅的异常画面处理() {
  OP_SCOPE();
  clear_popups(*this, false);
}

void vexa_task::点击关闭按钮() {
  OP_SCOPE();
  TemplateList& list = 图片->王者登录关闭按钮;
  list = Tool->uniq_Template_array(list);
  auto [found, reordered] = Tool->存在任一张图(list, "王者登录关闭按钮");
  list = reordered;
  if (!found) return;
  const TemplateList members = list;
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string key = close_record_key(members[i], i);
    if (auto p = Tool->exists(members[i])) {
      // Remembered for the day a pop-up shows a close button no template knows.
      Tool->store_pos(key, *p);
      Tool->existsTHENtouch(members[i], key, true);
    } else {
      TimeECHO("未识别到" + key);
    }
  }
  auto [again, reordered_again] = Tool->存在任一张图(list, "王者登录关闭按钮");
  list = reordered_again;
  if (!again) return;
  for (const auto& t : TemplateList(list)) Tool->LoopTouch(t, "王者登录关闭按钮" + t->key(), 3);
}

bool vexa_task::进入大厅时遇到的复杂的关闭按钮() {
  OP_SCOPE();
  点击关闭按钮();
  tapforge::sleep(2);
  if (判断大厅中()) return true;
  TimeECHO("未能进入大厅,有可能有新的关闭按钮,继续尝试关闭中");
  // Taken first: the lobby check below saves and changes var_dict.
  std::vector<std::pair<std::string, tapforge::Pixel>> records;
  for (const auto& [k, v] : Tool->var_dict.as_map()) {
    if (!k.is_text() || !contains(k.as_text(), kCloseRecordPrefix)) continue;
    // A record edited into something else is no position to touch.
    if (auto p = Tool->stored_pos(k.as_text())) records.emplace_back(k.as_text(), *p);
  }
  for (const auto& [key, pos] : records) {
    TimeECHO("尝试touch:" + key);
    Tool->touch(pos);
    if (判断大厅中()) return true;
  }
  Tool->LoopTouch(images().返回图标, "返回图标", 3);
  return false;
}

void vexa_task::点击确定按钮() {
  OP_SCOPE();
  auto buttons = 存在确定按钮();
  if (!buttons) return;
  for (const auto& t : *buttons) Tool->existsTHENtouch(t, "确定" + t->key());
}

void vexa_task::网络优化() {
  OP_SCOPE();
  const LobbyImages& img = images();
  if (!Tool->exists(img.网络优化提示)) return;
  TimeECHO("网络优化提示");
  Tool->existsTHENtouch(img.下次吧, "下次吧");
}

}  // namespace kelvane
