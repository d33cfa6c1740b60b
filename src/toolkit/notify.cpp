#include "notify.h"

#include "adb/run_program.h"
#include "log.h"
#include "settings.h"

namespace tapforge {

bool notify(const std::string& text) {
  if (Settings::notify.empty()) return true;
  TimeECHO("通知: " + text);
  std::vector<std::string> argv = Settings::notify;
  argv.push_back(text);
  const ProgramResult r = run_program(argv, Settings::notify_timeout, 4096);
  if (r.ok()) return true;
  std::string why = !r.started ? r.error : r.timed_out ? "ran past its time limit and was stopped"
                                                       : "exited with status " + std::to_string(r.exit_code);
  if (!r.output.empty()) why += ": " + r.output.substr(0, 200);
  TimeErr("通知命令 " + printable(argv.front()) + " 失败: " + printable(why));
  return false;
}

}  // namespace tapforge
