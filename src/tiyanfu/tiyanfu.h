// tiyanfu: the updater of the game's test-server client on one node's device.
// It has its own device, app and dictionary objects on the toolkit and no
// template of the game's catalogue: it opens the client, takes its update
// and the system installer's prompt, closes what pops up and drives the
// client to its lobby, attempt after attempt, within one deadline.
//
// An updater that the reward scheduler builds lives for one run; the
// standalone program's lives for the process and may loop over days. The hook
// file "WZTY.{mynode}.初始化.txt" is read at every attempt; it is the only way
// to change 内置循环, timelimit and 对战时间. Operations never throw.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "command.h"
#include "device.h"
#include "oxwheel.h"
#include "template.h"

namespace kelvane {

class tiyanfu {
 public:
  // ---- Construction, the hook file, the day loop and the end (tiyanfu.cpp) ----
  // The node of Settings on its own device.
  tiyanfu();
  // Tests: the node of Settings over a device given here.
  explicit tiyanfu(std::unique_ptr<tapforge::deviceOB> device);
  ~tiyanfu();
  tiyanfu(const tiyanfu&) = delete;
  tiyanfu& operator=(const tiyanfu&) = delete;

  int mynode = 0;
  int totalnode = 1;
  std::string LINK;
  std::unique_ptr<tapforge::deviceOB> 移动端;
  std::string 设备类型;
  std::string dictfile;  // "{设备类型}.var_dict_{mynode}.ce.yaml" in the working folder
  std::unique_ptr<tapforge::OxWheel> Tool;
  std::string APPID;
  std::unique_ptr<tapforge::appOB> APPOB;
  std::string 体验服初始化FILE;  // the hook file
  std::string 重新登录FILE;      // "VEXA.ce.{mynode}.重新登录.txt": the client asked for an account login
  bool 内置循环 = false;
  double timelimit = 1800;
  std::vector<double> 对战时间 = {0.1, 23.9};
  bool 分辨率16v9 = true;
  tapforge::TemplateList 登录元素;

  // Binds what the hook file may set; anything else is refused by name.
  void attributes(tapforge::AttributeTable* table);
  // Applies the hook file when it changed since it was last applied (its
  // lines set these attributes only, so an unchanged file changes nothing).
  void 执行初始化文件();

  // The standalone day loop; never returns.
  [[noreturn]] void looprun();
  // One turn of it: the wait for the daily window when it is closed, else one
  // run, and a pause after a run that failed (a client that is not
  // installed fails at once, and the loop would spin).
  void day_loop_turn();
  static constexpr double kFailedPause = 300;

  // Closes the client and the device.
  void end();

  // ---- The update run (update_run.cpp) -----------------------------------------
  // True when the client's lobby was reached; false when the run ran out of
  // time or the client is not installed. Attempts follow one another in a
  // loop under one deadline, the timer "登录体验服".
  bool run(int times = 0);

 private:
  void construct();
  // One attempt (times raised on the way); empty: the next attempt follows.
  std::optional<bool> attempt(int& times);
  void restart_when_stuck(int times);
  void update_icon(int times);
  void installer_prompt();
  void login_prompts();
  bool start_button();
  void close_pop_ups();
  bool lobby();

  std::string applied_hook_;  // the hook file's text as last applied
  bool hook_applied_ = false;
};

}  // namespace kelvane
