#include "image_files.h"

#include <fmt/format.h>

#include <filesystem>
#include <set>

#include "figure.h"
#include "files.h"
#include "log.h"
#include "settings.h"

namespace kelvane {

const std::vector<ImageFile>& inline_image_files() {
  // One row per file; keep rows grouped by the operation that makes them.
  static const std::vector<ImageFile> files = {
      {"tpl1689666921933.png", {960, 540}, "健康系统"},
      {"tpl1693660628972.png", {960, 540}, "健康系统"},
      {"tpl1707787154169.png", {960, 540}, "判断房间中"},
      {"tpl1692949580380.png", {960, 540}, "进入大厅"},
      {"tpl1697785803856.png", {960, 540}, "大厅的异常画面处理"},
      {"tpl1701523669097.png", {1136, 640}, "大厅的异常画面处理"},
      {"tpl1701523677678.png", {1136, 640}, "大厅的异常画面处理"},
      {"tpl1693886922690.png", {960, 540}, "大厅的异常画面处理"},
      {"tpl1693886962076.png", {960, 540}, "大厅的异常画面处理"},
      {"tpl1692951507865.png", {960, 540}, "大厅的异常画面处理"},
      {"tpl1694357134235.png", {960, 540}, "大厅的异常画面处理"},
      {"tpl1694357142735.png", {960, 540}, "大厅的异常画面处理"},
      {"tpl1697785792245.png", {960, 540}, "大厅的异常画面处理"},
      {"tpl1694359268612.png", {960, 540}, "大厅的异常画面处理"},
      {"tpl1694359275922.png", {960, 540}, "大厅的异常画面处理"},
      {"tpl1692951548745.png", {960, 540}, "大厅的异常画面处理"},
      {"tpl1692951558377.png", {960, 540}, "大厅的异常画面处理"},
      {"tpl1707377651759.png", {960, 540}, "大厅的异常画面处理"},
      {"tpl1707377671958.png", {960, 540}, "大厅的异常画面处理"},
      {"tpl1699607355777.png", {1136, 640}, "大厅的异常画面处理"},
      {"tpl1699607371836.png", {1136, 640}, "大厅的异常画面处理"},
      {"tpl1699680234401.png", {1136, 640}, "大厅的异常画面处理"},
      {"tpl1693669091002.png", {960, 540}, "网络优化"},
      {"tpl1693669117249.png", {960, 540}, "网络优化"},
      {"tpl1692946575591.png", {960, 540}, "登录游戏"},
      {"tpl1693446444598.png", {960, 540}, "登录游戏"},
      {"tpl1723551024328.png", {960, 540}, "登录游戏"},
      {"tpl1692946738054.png", {960, 540}, "登录游戏"},
      {"tpl1692946702006.png", {960, 540}, "登录游戏"},
      {"tpl1692952266315.png", {960, 540}, "登录游戏"},
      {"tpl1735018819008.png", {960, 540}, "登录游戏"},
      {"tpl1735018827666.png", {960, 540}, "登录游戏"},
      {"tpl1735019011072.png", {960, 540}, "登录游戏"},
      {"tpl1735019018575.png", {960, 540}, "登录游戏"},
      {"tpl1692946837840.png", {960, 540}, "登录游戏"},
      {"tpl1692946883784.png", {960, 540}, "登录游戏"},
      {"tpl1692951324205.png", {960, 540}, "登录游戏"},
      {"tpl1692951358456.png", {960, 540}, "登录游戏"},
      {"tpl1693272038809.png", {960, 540}, "登录游戏"},
      {"tpl1697785803856.png", {960, 540}, "登录游戏"},
      {"tpl1694442171115.png", {960, 540}, "单人进入对战房间"},
      {"tpl1700128026288.png", {960, 540}, "单人进入对战房间"},
      {"tpl1689667950453.png", {960, 540}, "单人进入对战房间"},
      {"tpl1699181922986.png", {960, 540}, "进入对战房间"},
      {"tpl1699712554213.png", {960, 540}, "进入对战房间"},
      {"tpl1699712559021.png", {960, 540}, "进入对战房间"},
      {"tpl1689668119154.png", {960, 540}, "进行人机匹配"},
      {"tpl1689668138416.png", {960, 540}, "进行人机匹配"},
      {"tpl1689666339749.png", {960, 540}, "进行人机匹配"},
      {"tpl1692951432616.png", {960, 540}, "进行人机匹配"},
      {"tpl1700918628072.png", {960, 540}, "进行人机匹配"},
      {"tpl1727232003870.png", {960, 540}, "结束人机匹配"},
      {"tpl1756862825677.png", {960, 540}, "结束人机匹配"},
      {"tpl1690545762580.png", {960, 540}, "结束人机匹配"},
      {"tpl1703772723321.png", {960, 540}, "结束人机匹配"},
      {"tpl1689667950453.png", {960, 540}, "结束人机匹配"},
      {"tpl1694360310806.png", {960, 540}, "结束人机匹配"},
      {"tpl1689667243845.png", {960, 540}, "结束人机匹配"},
      {"tpl1689667256973.png", {960, 540}, "结束人机匹配"},
      {"tpl1689667050980.png", {960, 540}, "结束人机匹配"},
      {"tpl1701229138066.png", {960, 540}, "结束人机匹配_模拟战"},
      {"tpl1690545494867.png", {960, 540}, "结束人机匹配_模拟战"},
      {"tpl1690545545580.png", {960, 540}, "结束人机匹配_模拟战"},
      {"tpl1690545762580.png", {960, 540}, "结束人机匹配_模拟战"},
      {"tpl1690545802859.png", {960, 540}, "结束人机匹配_模拟战"},
      {"tpl1690545854354.png", {960, 540}, "结束人机匹配_模拟战"},
      {"tpl1690545925867.png", {960, 540}, "结束人机匹配_模拟战"},
      {"tpl1700403158264.png", {960, 540}, "战队礼包"},
      {"tpl1731496049726.png", {960, 540}, "战队礼包"},
      {"tpl1700403166845.png", {960, 540}, "战队礼包"},
      {"tpl1700403174640.png", {960, 540}, "战队礼包"},
      {"tpl1700403186636.png", {960, 540}, "战队礼包"},
      {"tpl1700403207652.png", {960, 540}, "战队礼包"},
      {"tpl1700403218837.png", {960, 540}, "战队礼包"},
      {"tpl1705069544018.png", {960, 540}, "商城免费礼包"},
      {"tpl1719455432184.png", {960, 540}, "商城免费礼包"},
      {"tpl1719455279197.png", {960, 540}, "商城免费礼包"},
      {"tpl1719455299372.png", {960, 540}, "商城免费礼包"},
      {"tpl1694441190629.png", {960, 540}, "商城免费礼包"},
      {"tpl1719455683640.png", {960, 540}, "商城免费礼包"},
      {"tpl1719455836014.png", {960, 540}, "商城免费礼包"},
      {"tpl1694441042380.png", {960, 540}, "每日礼包_邮件礼包"},
      {"tpl1694441057562.png", {960, 540}, "每日礼包_邮件礼包"},
      {"tpl1694441070767.png", {960, 540}, "每日礼包_邮件礼包"},
      {"tpl1694443587766.png", {960, 540}, "每日礼包_邮件礼包"},
      {"tpl1694443607846.png", {960, 540}, "每日礼包_邮件礼包"},
      {"tpl1694487484286.png", {960, 540}, "每日礼包_邮件礼包"},
      {"tpl1694487498294.png", {960, 540}, "每日礼包_邮件礼包"},
      {"tpl1694441115819.png", {960, 540}, "每日礼包_邮件礼包"},
      {"tpl1694451260084.png", {960, 540}, "每日礼包_邮件礼包"},
      {"tpl1694441160296.png", {960, 540}, "每日礼包_邮件礼包"},
      {"tpl1694441175302.png", {960, 540}, "每日礼包_邮件礼包"},
      {"tpl1694441373245.png", {960, 540}, "每日礼包_邮件礼包"},
      {"tpl1699626801240.png", {960, 540}, "每日礼包_邮件礼包"},
      {"tpl1704542576626.png", {960, 540}, "每日礼包_邮件礼包"},
      {"tpl1707301267168.png", {960, 540}, "友情礼包"},
      {"tpl1700454863912.png", {960, 540}, "友情礼包"},
      {"tpl1700454872767.png", {960, 540}, "友情礼包"},
      {"tpl1700454908937.png", {960, 540}, "友情礼包"},
      {"tpl1700454916324.png", {960, 540}, "友情礼包"},
      {"tpl1700454935340.png", {960, 540}, "友情礼包"},
      {"tpl1700454947514.png", {960, 540}, "友情礼包"},
      {"tpl1700455034567.png", {960, 540}, "友情礼包"},
      {"tpl1700455039770.png", {960, 540}, "友情礼包"},
      {"tpl1731661786008.png", {960, 540}, "友情礼包"},
      {"tpl1731661803315.png", {960, 540}, "友情礼包"},
      {"tpl1700454970340.png", {960, 540}, "友情礼包"},
      {"tpl1707301299599.png", {960, 540}, "友情礼包"},
      {"tpl1707301309821.png", {960, 540}, "友情礼包"},
      {"tpl1700454802287.png", {960, 540}, "友情礼包"},
      {"tpl1700454817255.png", {960, 540}, "友情礼包"},
      {"tpl1700454833319.png", {960, 540}, "友情礼包"},
      {"tpl1700454842665.png", {960, 540}, "友情礼包"},
      {"tpl1700454852769.png", {960, 540}, "友情礼包"},
      {"tpl1700454883635.png", {960, 540}, "友情礼包"},
      {"tpl1700454987098.png", {960, 540}, "友情礼包"},
      {"tpl1700454996867.png", {960, 540}, "友情礼包"},
  };
  return files;
}

std::vector<ImageFile> program_image_files(const vexa_figure& figure) {
  std::vector<ImageFile> out;
  std::set<std::string> seen;
  auto add = [&](ImageFile f) {
    if (seen.insert(f.name).second) out.push_back(std::move(f));
  };
  for (const auto& [label, t] : figure.templates())
    if (t) add({t->filename, t->resolution, label});
  for (const auto& f : inline_image_files()) add(f);
  return out;
}

std::string image_folder(const std::string& name, const std::vector<std::string>& dirs) {
  // A name with a folder part could point outside the folders: never found.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos)
    return "";
  std::error_code ec;
  for (const auto& dir : dirs)
    if (std::filesystem::is_regular_file(tapforge::path_join(dir, name), ec)) return dir;
  return "";
}

std::vector<ImageFile> missing_image_files(const std::vector<ImageFile>& files,
                                           const std::vector<std::string>& dirs) {
  std::vector<ImageFile> out;
  for (const auto& f : files)
    if (image_folder(f.name, dirs).empty()) out.push_back(f);
  return out;
}

int report_missing_image_files(const vexa_figure& figure) {
  const auto files = program_image_files(figure);
  const auto absent = missing_image_files(files, tapforge::Settings::figdirs);
  const int missing = static_cast<int>(absent.size());
  // One line for all of them, and no line per file later when an operation
  // first needs one: `kelvane-assets list` names them.
  std::vector<std::string> names;
  for (const auto& f : absent) names.push_back(f.name);
  tapforge::mark_absence_reported(names);
  if (missing > 0)
    tapforge::TimeErr(fmt::format(
        "缺少{}个模板图片(共{}个), 相关界面将无法识别. 用 kelvane-assets list 查看缺少的文件, "
        "用 kelvane-assets cut 从设备截图中截取, 详见 assets/README.md",
        missing, files.size()));
  return missing;
}

}  // namespace kelvane
