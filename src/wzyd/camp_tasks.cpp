// The common starts of the companion's tasks, and the three tasks of the
// app's own pages: browsing news, watching a stream, the circle check-in.
#include <fmt/format.h>

#include "clock.h"
#include "log.h"
#include "meetings.h"
#include "opstack.h"
#include "wzyd_libao.h"

namespace kelvane {

using tapforge::TimeECHO;

namespace {

constexpr std::pair<int, int> kPortrait{540, 960};
constexpr double kTaskLimit = 300;

const wzyd_libao::TaskStart kNews{"营地任务_浏览资讯", 10, "营地任务_浏览资讯", "营地任务_浏览资讯"};
const wzyd_libao::TaskStart kStream{"营地任务_观看赛事", 10, "营地任务_观看赛事", "营地任务_观看赛事"};
const wzyd_libao::TaskStart kCircle{"营地任务_圈子签到", 10, "营地任务_圈子签到", "营地任务_圈子签到"};

TemplateRef tpl(const char* file, std::pair<double, double> pos) { return tapforge::make_template(file, pos, kPortrait); }

}  // namespace

bool wzyd_libao::timer_due(const TaskStart& s, int times, std::optional<bool>* result) {
  if (times == 1) {
    Tool->timelimit(s.timer, kTaskLimit, true);
    return false;
  }
  if (!Tool->timelimit(s.timer, kTaskLimit)) return false;
  TimeECHO(fmt::format("{}{}超时退出", s.timeout, times));
  *result = false;
  return true;
}

bool wzyd_libao::raised_limits(const TaskStart& s, int& times, std::optional<bool>* result) {
  ++times;
  // The second and the sixth attempt first make sure the device is there.
  if (times % 4 == 3 && !移动端->connect_status()) {
    Tool->touch同步文件(Tool->独立同步文件());
    *result = false;
    return false;
  }
  if (times > s.cap) {
    *result = false;
    return false;
  }
  return true;
}

bool wzyd_libao::start_a(const TaskStart& s, int& times, Retry retry, std::optional<bool>* result) {
  if (Tool->存在同步文件()) {
    *result = true;
    return false;
  }
  if (timer_due(s, times, result)) return false;
  TimeECHO(fmt::format("{}{}", s.attempt, times));
  APPOB->重启APP(10);
  tapforge::sleep(10);
  if (!raised_limits(s, times, result)) return false;
  if (!APPOB->前台APP(2)) {
    *result = (this->*retry)(times);
    return false;
  }
  return true;
}

bool wzyd_libao::start_b(const TaskStart& s, int& times, Retry retry, std::optional<bool>* result) {
  TimeECHO(fmt::format("{}{}", s.attempt, times));
  if (s.also) TimeECHO(s.also);
  if (Tool->存在同步文件()) {
    *result = true;
    return false;
  }
  if (timer_due(s, times, result)) return false;
  if (!raised_limits(s, times, result)) return false;
  if (!APPOB->前台APP(2)) {
    *result = (this->*retry)(times);
    return false;
  }
  APPOB->重启APP(10);
  return true;
}

std::optional<bool> wzyd_libao::营地任务_浏览资讯(int times) {
  OP_SCOPE();
  std::optional<bool> result;
  if (!start_a(kNews, times, &wzyd_libao::营地任务_浏览资讯, &result)) return result;
  const bool ui = ui_mode();
  // 1. The recommended news.
  if (ui) {
    if (!ui_exit_text_then_touch({"首页"}) || !ui_exit_text_then_touch({"推荐"})) return 营地任务_浏览资讯(times);
  } else {
    Tool->press(推荐入口, "资讯入口.推荐");
  }
  // 2, 3. An article: where one was found last, else the middle of the list.
  auto [found, list] = Tool->存在任一张图(资讯入口图标, "资讯入口图标", true);
  资讯入口图标 = list;
  if (!found) Tool->cal_record_pos({0.0, -0.34}, kPortrait, "资讯入口图标", true);
  Tool->existsTHENtouch(资讯入口图标.front(), "资讯入口图标", true);
  tapforge::sleep(10);
  // 4.
  if (ui) {
    ui_exit_id_then_touch({"com.tencent.gamehelper.smoba:id/img_like"});
    if (ui_exit_id_then_touch({"com.tencent.gamehelper.smoba:id/img_share"})) {
      ui_exit_text_then_touch({"转发到动态"});
      ui_exit_id_then_touch({"com.tencent.gamehelper.smoba:id/publish"});
    }
  }
  // 5. The article page; a place that never opens one is looked for afresh.
  TemplateList page{评论区};
  page.insert(page.end(), 点赞图标.begin(), 点赞图标.end());
  if (!Tool->存在任一张图(page, "营地.资讯页面元素").first) {
    if (times % 4 == 3) Tool->forget_positions({"资讯入口图标"});
    return 营地任务_浏览资讯(times);
  }
  // 6, 7. Read, like and scroll until the time is up.
  const tapforge::Pixel origin =
      Tool->stored_pos("资讯入口图标").value_or(Tool->cal_record_pos({0.0, -0.34}, kPortrait));
  for (int i = 0; i < 180; ++i) {
    tapforge::sleep(1);
    auto [liked, likes] = Tool->存在任一张图(点赞图标, "营地.点赞图标", true);
    点赞图标 = likes;
    if (liked) {
      Tool->existsTHENtouch(点赞图标.front(), "营地.点赞图标", true);
      tapforge::sleep(0.5);
      if (i % 15 == 0) {
        Tool->swipe(origin, {0, 0.5});
        Tool->existsTHENtouch(评论区, "评论区图标");
      }
    } else {
      tapforge::sleep(1);
      if (i % 15 == 0) Tool->existsTHENtouch(评论区, "评论区图标");
    }
    TimeECHO(fmt::format("浏览资讯中{}", i));
    Tool->swipe(origin, {0, -0.5});
    if (Tool->timelimit(kNews.timer, kTaskLimit)) {
      TimeECHO("浏览资讯时间到");
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<bool> wzyd_libao::营地任务_观看赛事(int times) {
  OP_SCOPE();
  const int begun = times;
  std::optional<bool> result;
  if (!start_a(kStream, times, &wzyd_libao::营地任务_观看赛事, &result)) return result;
  Tool->press(放映入口, "放映入口", false, "资讯入口.推荐");
  const TemplateRef 去直播间 = tpl("tpl1717046024359.png", {0.033, 0.119});
  for (int pass = 0; pass < 5; ++pass) {
    if (Tool->existsTHENtouch(去直播间, "去直播间图标")) {
      tapforge::sleep(120);
      return true;
    }
    if (Tool->timelimit(kStream.timer, kTaskLimit)) {
      TimeECHO(fmt::format("{}{}超时退出", kStream.timeout, begun));
      return false;
    }
  }
  TimeECHO("没进入直播间");
  return 营地任务_观看赛事(times);
}

std::optional<bool> wzyd_libao::营地任务_圈子签到(int times) {
  OP_SCOPE();
  std::optional<bool> result;
  if (!start_a(kCircle, times, &wzyd_libao::营地任务_圈子签到, &result)) return result;
  // 1.
  Tool->touch_record_pos(圈子入口, "圈子入口");
  tapforge::sleep(10);
  if (!Tool->exists(圈子界面)) TimeECHO("找不到圈子界面,先忽略");
  // 2, 3. One of the joined circles.
  bool entered = false;
  for (int pass = 0; pass < 5 && !entered; ++pass) {
    entered = Tool->existsTHENtouch(营地圈子.front(), "营地.营地圈子");
    if (!entered) {
      auto [found, list] = Tool->存在任一张图(营地圈子, "营地.营地圈子", true);
      营地圈子 = list;
      if (found) entered = Tool->existsTHENtouch(营地圈子.front(), "营地.营地圈子", true);
    }
    tapforge::sleep(6);
  }
  // 4, 5.
  const TemplateRef 圈子签到图标 = tpl("tpl1717046286604.png", {0.394, -0.531});
  if (!entered) {
    Tool->touch_record_pos({-0.202, -0.506}, kPortrait, "圈子入口");
    if (!Tool->exists(圈子签到图标)) {
      auto [found, list] = Tool->存在任一张图(营地圈子, "营地.营地圈子", true);
      营地圈子 = list;
      if (!found) {
        TimeECHO("请加入以下圈子之一: 王者问答圈|皮肤交流圈|峡谷互助小组");
        TimeECHO("如果仍无法找到圈子，可能是营地版本不同，需要修改: 营地圈子.append()");
        return 营地任务_圈子签到(times);
      }
    }
  }
  // 6, 7.
  Tool->press(圈子签到图标, "圈子签到图标", false, "圈子入口");
  return true;
}

}  // namespace kelvane
