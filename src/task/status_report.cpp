// What the node tells kelvane-status: its state as the task knows it, with
// no look at the screen of its own, and the debug frame of each sync request.
#include <unistd.h>

#include <fmt/format.h>

#include "clock.h"
#include "debug_frames.h"
#include "files.h"
#include "node_status.h"
#include "notify.h"
#include "settings.h"
#include "vexa_task.h"

namespace kelvane {

void vexa_task::report_status() {
  NodeStatus s;
  s.node = mynode;
  s.config = tapforge::absolute_config_path(tapforge::Settings::config_file);
  s.link = LINK;
  s.pid = static_cast<int>(getpid());
  s.screen = 当前界面;
  s.run_status = 当前状态;
  s.team = 组队模式;
  s.runstep = runstep;
  s.jinristep = jinristep;
  s.cycles_today = cycles_today;
  s.battles_today = battles_today;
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
