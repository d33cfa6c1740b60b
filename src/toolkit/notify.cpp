#include "notify.h"

#include "adb/run_program.h"
#include "log.h"
#include "settings.h"

namespace tapforge {

namespace {

// One argument may be at most 128 KiB on Linux; a longer text would lose the
// whole notification, and a person reads only the start of one anyway.
constexpr size_t kNotifyTextBytes = 2000;

}  // namespace

bool notify(const std::string& text) {
  if (Settings::notify.empty()) return true;
  const std::string said = cut_text(text, kNotifyTextBytes);
  TimeECHO("通知: " + said);
  std::vector<std::string> argv = Settings::notify;
  argv.push_back(said);
  const ProgramResult r = run_program(argv, Settings::notify_timeout, 4096);
  if (r.ok()) return true;
  std::string why = !r.started ? r.error : r.timed_out ? "ran past its time limit and was stopped"
                                                       : "exited with status " + std::to_string(r.exit_code);
  if (!r.output.empty()) why += ": " + outside_text(r.output, 200);
  TimeErr("通知命令 " + printable(argv.front()) + " 失败: " + printable(why));
  return false;
}

}  // namespace tapforge
