// The life of one node: RUN. This build runs the start of it: the parameter
// broadcast and the command-line shortcuts; the passes of the battle loop come
// with the subsystems they drive.
#include <algorithm>
#include <cctype>

#include "log.h"
#include "vexa_task.h"

namespace kelvane {

namespace {

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

void vexa_task::RUN() {
  新的一天 = false;
  广播参数();

  // The first word that names a shortcut decides; "tiyanfu" wins within a word.
  for (const auto& word : 命令行) {
    const std::string w = lower_ascii(word);
    if (w.find("tiyanfu") != std::string::npos) {
      Tool->timedict["体验服更新"] = 0;
      体验服更新();
      END("只进行体验服,本进程结束");
      return;
    }
    if (w.find("wzyd") != std::string::npos) {
      Tool->timedict["领营地礼包"] = 0;
      每日礼包_WZYD();
      END("只进行营地,本进程结束");
      return;
    }
  }
  tapforge::TimeECHO("RUN: 本版本暂不提供对战循环, 本进程结束");
}

}  // namespace kelvane
