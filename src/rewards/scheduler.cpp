// The daily reward scheduler: which gifts a node collects and when. The
// in-game sequence runs at most once in three hours unless a call is forced;
// the companion runner and the test-server updater run before it, outside
// team mode or when forced. The gift guard between groups of routines stops
// the sequence on another node's trouble and mends this node's own.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "clock.h"
#include "external_runs.h"
#include "figure.h"
#include "files.h"
#include "log.h"
#include "opstack.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::TimeECHO;
using tapforge::Value;

namespace {

constexpr double kSpacing = 10800;  // three hours between collections of one kind
constexpr const char* kGameTimer = "领游戏礼包";
constexpr const char* kCompanionTimer = "领营地礼包";
constexpr const char* kTestServerTimer = "体验服更新";
constexpr const char* kCompanionApp = "com.tencent.gamehelper.smoba";
constexpr const char* kTestServerApp = "com.tencent.tmgp.sgamece";
constexpr const char* kShopCounter = "运行参数.免费商城礼包";
constexpr const char* kTeamShopCounter = "运行参数.战队礼包";
constexpr const char* kLeagueCounter = "运行参数.KPL观赛时长";
constexpr int kTeamShopRuns = 2;
constexpr double kLeagueSeconds = 900;

// The day's counters; a value of another type (a dictionary edited by hand)
// reads as the day's initial value.
bool shop_due(const Value& dict) {
  const Value* v = dict.find(kShopCounter);
  return v && v->is_bool() ? v->as_bool() : true;
}
int team_shop_runs(const Value& dict) {
  const Value* v = dict.find(kTeamShopCounter);
  return v && v->is_int() ? static_cast<int>(v->as_int()) : 0;
}
double league_seconds(const Value& dict) {
  const Value* v = dict.find(kLeagueCounter);
  return v && v->is_number() ? v->as_real() : kLeagueSeconds;
}

}  // namespace

void vexa_task::每日礼包(bool 强制领取, bool 初始化) {
  OP_SCOPE();
  if (初始化) {
    for (bool* s : {&启动礼包功能, &礼包功能_商城礼包, &礼包功能_活动, &礼包功能_祈愿, &礼包功能_战令,
                    &礼包功能_回忆礼册, &礼包功能_邮件礼包, &礼包功能_友情礼包, &礼包功能_战队礼包,
                    &礼包功能_KPL礼包, &礼包功能_灵宝礼包, &外置礼包_体验服, &外置礼包_WZYD,
                    &友情礼包_积分夺宝, &友情礼包_皮肤碎片, &友情礼包_英雄碎片, &友情礼包_铭文碎片,
                    &友情礼包_排位保护, &友情礼包_皮肤宝箱, &友情礼包_回城宝箱, &友情礼包_击败宝箱})
      *s = false;
    强制领取礼包 = true;
    for (const char* key : {kGameTimer, kCompanionTimer, kTestServerTimer}) Tool->timelimit(key, kSpacing, true);
    Tool->var_dict[kShopCounter] = true;
    Tool->var_dict[kTeamShopCounter] = 0;
    Tool->var_dict[kLeagueCounter] = static_cast<int>(kLeagueSeconds);
    return;
  }
  if (!启动礼包功能) {
    TimeECHO("默认关闭礼包功能，如需启动");
    TimeECHO(fmt::format("请添加 self.启动礼包功能=True 到 {} ", 运行模式FILE));
    return;
  }
  if (强制领取)
    for (const char* key : {kGameTimer, kCompanionTimer, kTestServerTimer}) Tool->timedict[key] = 0;
  if (强制领取 || !组队模式) {
    if (外置礼包_体验服) 体验服更新();
    if (外置礼包_WZYD) 每日礼包_WZYD();
  }
  init_timelimit();
  王者礼包();
  // The routines leave the game where the last one ended (friendship on its
  // exchange page): what was recorded on the way is no longer true, and the
  // next room entry must go by the lobby.
  更新界面记录("未知");
}

bool vexa_task::王者礼包() {
  OP_SCOPE();
  if (!王者礼包异常处理()) return true;
  if (Tool->timelimit(kGameTimer, kSpacing)) {
    if (!check_run_status()) {
      TimeECHO("领礼包时.检测状态失败, 停止领取");
      return true;
    }
    APPOB->打开APP();
    const std::string key = "王者礼包.每日礼包返回按钮";
    auto [found, reordered] = Tool->存在任一张图(图片->返回按钮, key, true);
    图片->返回按钮 = reordered;
    if (found) {
      Tool->existsTHENtouch(图片->返回按钮.front(), key, true);
      Tool->LoopTouch(图片->返回按钮.front(), "返回按钮", 3);
    }
    if (!判断大厅中(false, true)) 进入大厅();
    if (!check_run_status()) {
      TimeECHO("领礼包时.检测状态失败, 停止领取");
      return true;
    }
    // The day's count of routines gone through, for the status.
    auto gone_through = [this] {
      ++gifts_today;
      report_status();
    };
    auto gift = [&](bool on, auto routine) {
      if (!on) return;
      (this->*routine)(0);
      gone_through();
    };
    if (礼包功能_商城礼包) {
      if (shop_due(Tool->var_dict)) {
        TimeECHO("费商城礼包不再第一时间随着游戏更新，如果遇到问题，请自行调试。");
        Tool->var_dict[kShopCounter] = !商城免费礼包();
        Tool->save_dict();
        gone_through();
      } else {
        TimeECHO("今日已领取过免费商城礼包, 不再领取");
      }
    }
    if (!王者礼包异常处理()) return true;
    gift(礼包功能_活动, &vexa_task::活动入口);
    gift(礼包功能_祈愿, &vexa_task::祈愿入口);
    gift(礼包功能_战令, &vexa_task::战令入口);
    if (!王者礼包异常处理()) return true;
    gift(礼包功能_回忆礼册, &vexa_task::回忆礼册S41);
    if (!王者礼包异常处理()) return true;
    gift(礼包功能_邮件礼包, &vexa_task::每日礼包_邮件礼包);
    gift(礼包功能_友情礼包, &vexa_task::友情礼包);
    if (礼包功能_战队礼包) {
      const int runs = team_shop_runs(Tool->var_dict);
      if (runs < kTeamShopRuns) {
        TimeECHO("战队礼包不再第一时间随着游戏更新，如果遇到问题，请自行调试。");
        战队礼包();
        Tool->var_dict[kTeamShopCounter] = runs + 1;
        Tool->save_dict();
        gone_through();
      } else {
        TimeECHO("战队礼包领取次数达到2, 不再继续领取。");
      }
    }
    if (!王者礼包异常处理()) return true;
    if (礼包功能_KPL礼包) {
      const double seconds = league_seconds(Tool->var_dict);
      if (seconds > 0) {
        TimeECHO("KPL礼包不再第一时间随着游戏更新，如果遇到问题，请自行调试。");
        KPL每日观赛(0, seconds);
        Tool->var_dict[kLeagueCounter] = 0;
        Tool->save_dict();
      } else {
        TimeECHO("今日已完成KPL观赛礼包, 不再领取");
      }
    }
    gift(礼包功能_灵宝礼包, &vexa_task::灵宝礼包);
  } else {
    TimeECHO("时间太短,暂时不领取游戏礼包");
  }
  Tool->timelimit(kGameTimer, kSpacing);
  return false;
}

bool vexa_task::王者礼包异常处理() {
  OP_SCOPE();
  if (tapforge::file_exists(重新登录FILE)) {
    TimeECHO(fmt::format("存在[{}], 停止领取礼包", 重新登录FILE));
    return false;
  }
  if (totalnode_bak > 1 && Tool->存在同步文件(Tool->辅助同步文件())) {
    if (!tapforge::file_exists(无法进行组队FILE)) {
      TimeECHO(fmt::format("存在[{}], 停止领取礼包", Tool->辅助同步文件()));
      return false;
    }
    // The team is gone: the request a lost teammate left has nobody to meet
    // on, and every run-status check would stop the collection on it.
    TimeECHO(fmt::format("存在[{}]且无法组队, 删除后继续领取礼包", Tool->辅助同步文件()));
    tapforge::removefile(Tool->辅助同步文件());
  }
  if (Tool->存在同步文件(Tool->独立同步文件())) {
    TimeECHO(fmt::format("存在[{}], 重启设备并登录后继续领取礼包", Tool->独立同步文件()));
    tapforge::removefile(Tool->独立同步文件());
    移动端->重启重连设备(10);
    登录游戏();
    // Login answers true on every path; a login that gave up left its own
    // request, which the main loop handles better than every later guard
    // restarting the device again.
    if (!check_run_status()) {
      TimeECHO("重新登录失败, 停止领取礼包");
      return false;
    }
  }
  return true;
}

void vexa_task::王者礼包_点击继续() {
  OP_SCOPE();
  tapforge::sleep(5);
  Tool->touch_record_pos({0.321, 0.226}, 移动端->resolution, "王者礼包_点击继续.屏幕中心");
  tapforge::sleep(5);
}

bool vexa_task::每日礼包_WZYD() {
  OP_SCOPE();
  if (!run_part(ExternalPart::kCompanion, kCompanionApp, kCompanionTimer, "时间太短,暂时不每日礼包_WZYD",
                "无法导入营地模块"))
    return false;
  // The companion app may have left the device in portrait.
  auto& res = 移动端->resolution;
  res = {std::max(res.first, res.second), std::min(res.first, res.second)};
  return true;
}

bool vexa_task::体验服更新() {
  OP_SCOPE();
  return run_part(ExternalPart::kTestServer, kTestServerApp, kTestServerTimer, "时间太短,暂时不体验服更新",
                  "无法导入体验服模块");
}

bool vexa_task::run_part(ExternalPart part, const char* app, const char* timer, const char* too_soon,
                         const char* missing) {
  if (!Tool->timelimit(timer, kSpacing)) {
    TimeECHO(too_soon);
    return false;
  }
  TimeECHO(tapforge::fun_name(1));
  // Both looked at before the game is closed: closing it for a part that
  // cannot run would only cost a login.
  const ExternalRunMaker* make = external_run(part);
  if (!make) {
    TimeECHO(missing);
    return false;
  }
  if (!tapforge::appOB(app, false, 移动端.get()).HaveAPP) {
    TimeECHO(fmt::format("设备上没有安装[{}], 不运行{}", app, tapforge::fun_name(1)));
    return false;
  }
  APPOB->关闭APP();
  std::unique_ptr<ExternalRun> runner = (*make)();
  runner->run();
  runner->close_app();
  return true;
}

}  // namespace kelvane
