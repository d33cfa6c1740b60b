// wzyd_libao: the companion app's runner on one node's device. It has its own
// device, app and dictionary objects on the toolkit (a second OxWheel of the
// same node, so the sync files it tests and writes are this node's), checks
// the app, the login and the account at its initialisation, and runs the six
// daily tasks in a fixed order, each restarting the app per attempt.
//
// A runner that the reward scheduler builds lives for one pass; the
// standalone program's lives for the process and loops over days. Operations
// answer booleans (the tasks: true when a sync request stopped them, false on
// their limits, nothing when they ran to their last step) and never throw.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "command.h"
#include "device.h"
#include "oxwheel.h"
#include "template.h"
#include "ui_driver.h"

namespace kelvane {

using tapforge::TemplateList;
using tapforge::TemplateRef;

class wzyd_libao {
 public:
  // ---- Construction, checks and the pass (wzyd_libao.cpp) ---------------------------
  // The node of Settings on its own device.
  wzyd_libao();
  // Tests: the node of Settings over a device given here.
  explicit wzyd_libao(std::unique_ptr<tapforge::deviceOB> device);
  ~wzyd_libao();
  wzyd_libao(const wzyd_libao&) = delete;
  wzyd_libao& operator=(const wzyd_libao&) = delete;

  int mynode = 0;
  int totalnode = 1;
  std::string LINK;
  std::unique_ptr<tapforge::deviceOB> 移动端;
  std::string dictfile;  // "{设备类型}.var_dict_{mynode}.wzyd.yaml" in the working folder
  std::unique_ptr<tapforge::OxWheel> Tool;
  std::string prefix;    // "WZYD.{mynode}"
  std::string 设备类型;
  bool IOS = false;
  std::string APPID;
  std::unique_ptr<tapforge::appOB> APPOB;
  std::string 营地初始化FILE;    // "{prefix}.初始化.txt": statements applied at every initialisation
  std::string 营地需要登录FILE;  // "{prefix}.需要登录.txt": while it exists no task runs
  bool 内置循环 = false;
  std::vector<double> 对战时间 = {0.1, 23.9};
  bool uisupport = false;
  bool 初始化成功 = false;
  bool 礼包功能_营地币换碎片 = true;
  bool 礼包功能_体验币换碎片 = true;
  // The UI-hierarchy driver; nullptr on iOS and on devices that cannot dump.
  std::unique_ptr<tapforge::UiDriver> UI;

  TemplateRef 每日福利图标, 一键领取按钮, 圈子入口, 推荐入口, 放映入口, 游戏入口, 个人入口, 圈子界面;
  TemplateList 营地大厅元素, 营地登录元素;

  bool run();
  bool RUN();
  bool 营地初始化(bool 初始化检查 = false);
  bool 判断账号在线();
  bool 判断营地登录中();
  // UI queries: the first of the strings that a node shows, in one dump.
  bool ui_exit_text(const std::vector<std::string>& texts);
  bool ui_exit_id(const std::vector<std::string>& ids);
  bool ui_exit_text_then_touch(const std::vector<std::string>& texts);
  bool ui_exit_id_then_touch(const std::vector<std::string>& ids);
  void end();
  void STOP();
  // The standalone day loop; never returns.
  [[noreturn]] void looprun(int times = 0);
  // One turn of the day loop: the wait for the daily window when it is
  // closed, else one pass (and a pause after a pass that did nothing or
  // ended at once, so that the loop never spins).
  void day_loop_turn();
  // What a pass under this many seconds counts as: ended at once.
  static constexpr double kQuickPass = 60;
  static constexpr double kIdlePause = 300;

  // Binds the attributes the initialisation file may set; nothing else is taken.
  void attributes(tapforge::AttributeTable* table);

  // ---- The daily tasks (camp_tasks.cpp: the starts, news, stream, circle; welfare_tasks.cpp) --
  std::optional<bool> 营地任务_浏览资讯(int times = 1);
  std::optional<bool> 营地任务_观看赛事(int times = 1);
  std::optional<bool> 营地任务_圈子签到(int times = 1);
  std::optional<bool> 每日签到任务(int times = 1);
  std::optional<bool> 营地币兑换碎片(int times = 1);
  std::optional<bool> 体验服礼物(int times = 1);

  TemplateList 资讯入口图标, 点赞图标, 营地圈子;
  TemplateRef 评论区;

  // What tells the tasks' common starts apart.
  struct TaskStart {
    const char* timer;
    int cap;
    const char* attempt;  // the attempt line before the number
    const char* timeout;  // the time-out line before the number
    const char* also = nullptr;  // a second line printed with the attempt line
  };

 private:
  void construct();
  void make_templates();
  void make_ui_driver();
  // UI mode: uisupport set and a driver there (said once when it is not).
  bool ui_mode();
  bool ui_query(const std::vector<std::string>& keys, bool by_id, bool touch);

  // The two common starts of the tasks: true to go on with the task's own
  // steps (times raised); false to return *result.
  using Retry = std::optional<bool> (wzyd_libao::*)(int);
  bool start_a(const TaskStart& s, int& times, Retry retry, std::optional<bool>* result);
  bool start_b(const TaskStart& s, int& times, Retry retry, std::optional<bool>* result);
  // Steps shared by the two starts: the timer, and the raised number's tests.
  bool raised_limits(const TaskStart& s, int& times, std::optional<bool>* result);
  bool timer_due(const TaskStart& s, int times, std::optional<bool>* result);
  // The personal page and the welfare page (daily check-in, coin exchange).
  bool open_welfare(const char* personal_fallback_key);

  bool told_no_driver_ = false;
  bool first_pass_ = true;
};

}  // namespace kelvane
