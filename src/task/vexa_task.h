// vexa_task: the game task of one node, and the table of contents of the game
// logic. Every attribute and operation is declared here, grouped by subsystem
// under a heading naming the .cpp file that defines it.
//
// One object per node process, built with no arguments from Settings by the
// task manager, which then calls RUN. Operations report with booleans (true
// mostly: the caller should go no further) and never throw.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app.h"
#include "command.h"
#include "device.h"
#include "node_status.h"
#include "oxwheel.h"
#include "runinfo.h"
#include "template.h"

namespace kelvane {

class vexa_figure;
enum class ExternalPart;
using tapforge::TemplateList;
using tapforge::TemplateRef;

class vexa_task {
 public:
  // ---- Construction and daily initialisation (vexa_task.cpp) -------------------------
  vexa_task();
  // Tests and tools: the node of Settings over a device given here.
  explicit vexa_task(std::unique_ptr<tapforge::deviceOB> device);
  ~vexa_task();
  vexa_task(const vexa_task&) = delete;
  vexa_task& operator=(const vexa_task&) = delete;

  int mynode = 0;
  int totalnode = 1;      // current team size; 1 while this node plays alone
  int totalnode_bak = 1;  // the node count at start; never changes
  std::string LINK;
  std::unique_ptr<tapforge::deviceOB> 移动端;
  std::string 设备类型;
  std::string APPID;
  std::unique_ptr<tapforge::appOB> APPOB;
  std::string dictfile;  // "{设备类型}.{W}.{H}.dict.{mynode}.yaml" in the working folder
  std::unique_ptr<tapforge::OxWheel> Tool;
  std::string VEXAPIDFILE;  // ".tmp.VEXA.{mynode}.PID.txt" in Settings::tmpdir
  std::string myPID;        // the run identifier, the same on every node
  std::string 调试文件FILE;
  std::string 运行模式FILE;
  std::string 无法进行组队FILE;
  std::string 重新登录FILE;
  std::unique_ptr<vexa_figure> 图片;

  int shiftnode = 0;  // lane shift added to the node index when heroes are assigned
  TemplateRef 参战英雄线路, 参战英雄头像;
  TemplateRef 备战英雄线路, 备战英雄头像;
  bool 选择人机模式 = true;
  bool 选择英雄 = true;
  bool 自动选择英雄 = false;
  bool 对战结束返回房间 = true;
  bool 无法进行组队 = false;
  bool 内置循环 = false;
  bool 分辨率16v9 = true;
  std::string 当前界面 = "未知";  // screen state (screen_state.cpp)
  std::string 当前状态 = "未知";  // run status (run_loop.cpp)

  // Resets the day's state; init is true at construction, false at a new day.
  void 初始化(bool init);
  // The screen state and run status back to "未知", the screen timers afresh.
  void init_timelimit();
  // Sets each named attribute through the attribute table and refills
  // 本循环参数; false when a statement was refused. Nothing given: nothing done.
  bool 设置参数(const std::vector<tapforge::Statement>& 参数 = {});

  // The start banner that the room owner shows (the launcher sets it).
  static std::function<void()> 项目介绍;
  // The program's command-line words, without the program name.
  static std::vector<std::string> 命令行;

  // The lane index of the hero of node + shift among n entries (floored, so a
  // negative shift still picks an entry); -1 when there are none.
  static int hero_index(int node, int shift, int n);
  // a mod n in 0..n-1 for n > 0, also for a negative a.
  static int floored_mod(int a, int n);
  // The run identifier: node count, a dot, hour, minute and second ("3.095007").
  static std::string run_identifier(int nodes, int hour, int minute, int second);

  // ---- Run parameters (runinfo.cpp for the record; the two below in vexa_task.cpp) ----
  bool 组队模式 = false;
  bool 房主 = true;
  std::string 对战模式 = "5v5匹配";
  std::vector<double> 对战时间 = {0.02, 23.98};  // [start, end], hours of the day
  double 限时组队时间 = 23;
  int runstep = 0;
  int jinristep = 0;
  bool 青铜段位 = false;
  bool 标准模式 = false;
  bool 触摸对战 = false;
  vexa_runinfo 本循环参数;
  vexa_runinfo 上循环参数;

  // Copies the ten run parameters into a record.
  void 构建循环参数(vexa_runinfo& runinfo) const;
  // In a run of several nodes, aligns the run parameters with node 0's.
  void 广播参数();
  // The files whose presence ends a team meeting: a partner that went to
  // sync handling or left the team never comes to it.
  std::vector<std::string> team_giveup_files() const;

  // ---- Command files (task_attributes.cpp) ---------------------------------------------
  // Binds every attribute a user may set from a command file.
  void attributes(tapforge::AttributeTable* table);
  // Applies a command file (a missing file applies nothing).
  bool apply_command_file(const std::string& path, bool quiet = false);

  // ---- Main run loop (run_loop.cpp) ----------------------------------------------------
  bool 新的一天 = false;
  void RUN();
  // False, with the reason logged and written as the node's end, when the
  // node cannot tell the login screen or the lobby (their images missing).
  bool can_start();
  // The new day's initialisation, then the run-mode file applied again: its
  // statements hold for the whole run, so the switches it sets (内置循环, the
  // rewards) survive the day's reset.
  void begin_new_day();
  // Sync handling outside team mode after a health-system notice: the
  // companion run when its switch is on, else, or when it did not run (timer
  // not due, part or app missing), a 300 s pause.
  void pause_after_health_notice();

  // ---- Run-status guard, time limits and recovery (guard.cpp) --------------------------
  bool check_run_status();
  bool 创建同步文件(const std::string& text = "");
  bool set_timelimit(int istep, bool init, double timelimit, int nstep, bool touch同步 = false,
                     const std::string& timekey = "");
  bool 重启APP_acce(double sleeptime = 0);
  bool 重启并登录(double sleeptime = 0);
  void END(const std::string& text = "");
  void STOP(const std::string& text = "");
  bool 健康系统();
  bool 健康系统_常用命令();
  // The file's lines, trimmed and joined by " | ", for quoting in one log line.
  static std::string file_lines(const std::string& path);
  // A teammate of this run that has ended (by END, a takeover, a crash) can
  // no longer meet: the node drops the shared sync request, writes the
  // cannot-team file naming that node and why, and plays alone. True when it
  // found one; nothing happens while the node already plays alone.
  bool drop_ended_teammate();

  // ---- Status file and word to the user (status_report.cpp) ---------------------------
  int cycles_today = 0;      // battle cycles started since the day began
  int battles_today = 0;     // battle ends that reached the room or the lobby since the day began
  int gifts_today = 0;       // gift routines gone through since the day began
  std::string counts_day;    // the local date the day's counters began on
  double started_at = 0;     // when this node's task was made
  int missing_images = 0;    // template images found in no folder, of images_total
  int images_total = 0;
  // The step of a battle cycle under way while the screen state stays the
  // room (matching, hero choice, loading), for the status only; empty
  // otherwise. Set through CycleStep.
  std::string cycle_step;
  std::string last_sync;     // the last sync request this node wrote, and when
  double last_sync_at = 0;
  std::string ended;         // why the node ended, once it has
  bool device_unreachable = false;  // the node ended because its device could not be reached
  std::string cannot_start;  // why the node cannot play at all (images missing), empty: it can
  std::vector<std::string> missing_start_images_;  // images of the login screen or lobby not found
  double last_cycle_at = 0;  // when the last battle cycle began (construction at first)
  bool stuck_told = false;   // the user was told of no cycle for Settings::notify_stuck
  bool relogin_told = false; // the user was told of the re-login file since it came
  std::string last_debug_frame;  // the path of the last debug frame saved, empty: none yet
  DayHistory day_history;    // battles and gifts per day, an earlier run's days carried on
  bool history_resumed = false;
  // Rewrites the node's status file when something in it changed.
  void report_status();
  // A sync request was written: it becomes the last request, the last frame
  // looked at is saved as a debug frame for it, and the status is rewritten.
  void note_request(const std::string& request);
  // Saves the record of the last looks as a debug frame named for `request`
  // (Settings' folder and caps); nothing when there is no frame yet, or it
  // was saved for this request already.
  void save_debug_frame(const std::string& request);
  // Tells the user once when no battle cycle began for Settings::notify_stuck
  // seconds inside the daily window (again after the next cycle).
  void tell_if_stuck(bool in_window);

  // ---- Screen-state recognition (screens/screen_state.cpp) -----------------------------
  void 更新界面记录(const std::string& 界面 = "未知");
  std::string quick判断界面();
  bool 判断大厅中(bool acce = false, bool 检测更新 = false, bool 强制判断更新 = false);
  bool 判断房间中(bool 处理 = false, bool acce = false, bool 检测更新 = false);
  bool 活动导致界面改动();
  bool 大厅严格判断();

  // ---- Lobby entry and pop-up handling (screens/lobby.cpp) -----------------------------
  bool 进入大厅(int times = 0);
  void 大厅的异常画面处理();
  void 点击关闭按钮();
  bool 进入大厅时遇到的复杂的关闭按钮();
  std::optional<TemplateList> 存在确定按钮();
  void 点击确定按钮();
  void 网络优化();

  // ---- Game login (screens/login.cpp) --------------------------------------------------
  bool 登录游戏(int times = 0, bool 检测到登录界面 = false);

  // ---- Room entry by mode (battle/room_entry.cpp; the team join in battle/team_join.cpp) -
  bool 进入对战房间();
  bool 单人进入对战房间(int times = 0);
  bool 单人进入排位房间(int times = 0);
  bool 单人进入人机闯关房间(int times = 0);
  // A joiner that gave up joining the owner's room: the team's sync request
  // the first time in a day; from the second the cannot-team file naming
  // this node, and the cycle goes on alone.
  void give_up_team_join(const std::string& why);
  int join_giveups_today = 0;  // reset by each initialisation

  // ---- Matchmaking (battle/matchmaking.cpp) and hero selection (battle/hero_choice.cpp) -
  bool 进行人机匹配(int times = 0);
  void 遍历确定匹配按钮();
  bool 设置英雄字典();
  void 排位选择英雄();

  // ---- In-battle monitoring (battle/in_battle.cpp) -------------------------------------
  bool 判断对战中(bool 处理 = false);
  bool 判断对战中_模拟战(bool 处理 = false);
  void 无脑移动保护信誉分();
  // The node's random draws (battle moves); seeded at construction, and by
  // tests that need the same draws again.
  std::mt19937 rng;
  int randint(int a, int b);  // uniform over a..b, both ends included
  double random_fraction();   // uniform in [0, 1)

  // ---- Battle end and cycle driver (battle/battle_end.cpp) -----------------------------
  void 进行对战循环();
  bool 结束人机匹配();
  bool 结束人机匹配_模拟战();
  // True while a battle end runs (either kind); entering the lobby then skips
  // its look for battle leftovers, which would start another battle end.
  bool in_battle_end = false;
  // Seconds a battle end may take in a mode, standard bot matches or not.
  static double battle_end_budget(const std::string& mode, bool standard);

  // ---- Entertainment-mode and 1v1 room entry (battle/entertainment.cpp, battle/match_1v1.cpp)
  bool 单人进入对战房间_火焰山(int times = 0);
  bool 单人进入对战房间_梦境大乱斗(int times = 0);
  bool 单人进入对战房间_模拟战(int times = 0);
  bool 开始1v1对局(int times = 0);

  // ---- Daily reward scheduler (rewards/scheduler.cpp) ----------------------------------
  // Switches, all back to these defaults at each initialisation.
  bool 启动礼包功能 = false;
  bool 强制领取礼包 = true;
  bool 礼包功能_商城礼包 = false;
  bool 礼包功能_活动 = false;
  bool 礼包功能_祈愿 = false;
  bool 礼包功能_战令 = false;
  bool 礼包功能_回忆礼册 = false;
  bool 礼包功能_邮件礼包 = false;
  bool 礼包功能_友情礼包 = false;
  bool 礼包功能_战队礼包 = false;
  bool 礼包功能_KPL礼包 = false;
  bool 礼包功能_灵宝礼包 = false;
  bool 外置礼包_体验服 = false;
  bool 外置礼包_WZYD = false;
  void 每日礼包(bool 强制领取 = false, bool 初始化 = false);
  bool 王者礼包();
  bool 王者礼包异常处理();
  void 王者礼包_点击继续();
  // The companion-app runner and the test-server updater (wzyd/, tiyanfu/) run
  // through these two.
  bool 每日礼包_WZYD();
  bool 体验服更新();

  // ---- Lobby reward routines (rewards/lobby_rewards.cpp) -------------------------------
  static constexpr const char* updata_time1 = "2025年10月01日";
  bool 商城免费礼包(int times = 0);
  bool 战队礼包(int times = 0);
  bool 活动入口(int times = 0);
  bool 祈愿入口(int times = 0);
  bool 灵宝礼包(int times = 0);
  bool 战令入口(int times = 0);
  bool 回忆礼册S41(int times = 0);

  // ---- Friendship, spectating and mail rewards (rewards/mail_friendship.cpp) -----------
  bool 友情礼包_积分夺宝 = false;
  bool 友情礼包_皮肤碎片 = false;
  bool 友情礼包_英雄碎片 = false;
  bool 友情礼包_铭文碎片 = false;
  bool 友情礼包_排位保护 = false;
  bool 友情礼包_皮肤宝箱 = false;
  bool 友情礼包_回城宝箱 = false;
  bool 友情礼包_击败宝箱 = false;
  bool 每日礼包_邮件礼包(int times = 0);
  void 友情礼包(int times = 0);
  void KPL每日观赛(int times = 0, double 观赛时长 = 1200);

 private:
  uint64_t debug_frame_version_ = 0;  // the look record as of the last frame saved, and its request
  std::string debug_frame_request_;  // last saved as a debug frame
  // One run of a part that links in (external_runs.h), spaced by its timer;
  // false when the timer is not due, the part is not linked or its app is not
  // installed (the game is then left running).
  // `app` is the part's package, looked for on the device first.
  bool run_part(ExternalPart part, const char* app, const char* timer, const char* too_soon, const char* missing);
  void construct();
  void choose_heroes(bool init);
  // The two branches of hero selection in matchmaking (battle/hero_choice.cpp).
  void choose_hero();
  void skip_hero_choice();
};

// Names a step of a battle cycle in the node's status for the scope's life
// (vexa_task::cycle_step); each change rewrites the status.
class CycleStep {
 public:
  CycleStep(vexa_task& t, const char* step);
  ~CycleStep();
  CycleStep(const CycleStep&) = delete;
  CycleStep& operator=(const CycleStep&) = delete;
  void set(const char* step);

 private:
  vexa_task& t_;
  std::string was_;
};

}  // namespace kelvane
