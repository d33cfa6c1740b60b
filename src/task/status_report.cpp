// What the node tells kelvane-status: its state as the task knows it, with
// no look at the screen of its own, and the debug frame of each sync request.
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>

#include "clock.h"
#include "debug_frames.h"
#include "files.h"
#include "node_status.h"
#include "notify.h"
#include "settings.h"
#include "vexa_task.h"

namespace kelvane {

namespace {

// The log file as an absolute path, against the working folder.
std::string absolute_log(const std::string& file) {
  if (file.empty()) return "";
  std::error_code ec;
  auto p = std::filesystem::absolute(file, ec);
  return ec ? file : p.lexically_normal().string();
}

// What a person reads for the screen: in a battle end the pages after the
// battle leave the screen state unknown.
std::string shown_screen(const vexa_task& t) {
  if (!t.cycle_step.empty()) return t.cycle_step;
  if (t.in_battle_end && t.当前界面 == "未知") return "结算中";
  return t.当前界面;
}

}  // namespace

CycleStep::CycleStep(vexa_task& t, const char* step) : t_(t), was_(t.cycle_step) { set(step); }

CycleStep::~CycleStep() {
  t_.cycle_step = was_;
  t_.report_status();
}

void CycleStep::set(const char* step) {
  t_.cycle_step = step;
  t_.report_status();
}

void vexa_task::report_status() {
  const std::string config = tapforge::absolute_config_path(tapforge::Settings::config_file);
  // An earlier run of this node left its days: they go on in this run's file.
  if (!history_resumed) {
    history_resumed = true;
    const std::string file = status_file(mynode);
    if (auto earlier = tapforge::file_exists(file) ? read_status(file, nullptr) : std::nullopt;
        earlier && earlier->node == mynode && earlier->config == config)
      day_history.resume(earlier->history);
  }
  NodeStatus s;
  s.node = mynode;
  s.config = config;
  s.link = LINK;
  s.pid = static_cast<int>(getpid());
  s.screen = 当前界面;
  s.shown = shown_screen(*this);
  s.run_status = 当前状态;
  s.team = 组队模式;
  s.runstep = runstep;
  s.jinristep = jinristep;
  s.cycles_today = cycles_today;
  s.battles_today = battles_today;
  s.gifts_today = gifts_today;
  s.mode = 对战模式;
  // Only the 5v5 bot match has a tier and a speed.
  if (对战模式.find("5v5匹配") != std::string::npos)
    s.difficulty = std::string(青铜段位 ? "青铜" : "星耀") + (标准模式 ? " 标准" : " 快速");
  s.started = started_at;
  s.missing_images = missing_images;
  s.images_total = images_total;
  s.log_file = absolute_log(tapforge::Settings::logfile);
  if (!counts_day.empty()) s.history = day_history.update(counts_day, battles_today, gifts_today);
  s.last_sync = last_sync;
  s.last_sync_at = last_sync_at;
  s.last_screenshot = 移动端 ? 移动端->last_screenshot : 0;
  s.manual_login = !重新登录FILE.empty() && tapforge::file_exists(重新登录FILE);
  s.ended = ended;
  s.last_debug_frame = last_debug_frame;
  s.debug_dir = tapforge::node_debug_folder(mynode).dir;
  s.updated = tapforge::now();
  write_status(s);
}

void vexa_task::note_request(const std::string& request) {
  last_sync = request;
  last_sync_at = tapforge::now();
  save_debug_frame(request);
  report_status();
}

void vexa_task::save_debug_frame(const std::string& request) {
  if (!Tool) return;
  const tapforge::LookRecord& looks = Tool->looks;
  // A request repeated with nothing looked at since shows nothing new.
  if (looks.frame().empty() || (looks.version() == debug_frame_version_ && request == debug_frame_request_)) return;
  auto path = tapforge::save_debug_frame(tapforge::node_debug_folder(mynode), looks, request, tapforge::now());
  if (!path) return;
  debug_frame_version_ = looks.version();
  debug_frame_request_ = request;
  last_debug_frame = *path;
}

void vexa_task::tell_if_stuck(bool in_window) {
  const double stuck = tapforge::Settings::notify_stuck;
  if (stuck <= 0 || stuck_told || !in_window || tapforge::now() - last_cycle_at < stuck) return;
  stuck_told = true;
  tapforge::notify(fmt::format("节点{}已{:.1f}小时没有开始对战, 当前状态: {}, 界面: {}", mynode,
                               (tapforge::now() - last_cycle_at) / 3600, 当前状态, 当前界面));
}

}  // namespace kelvane
