#include "figure.h"

#include <algorithm>

#include "files.h"
#include "program_files.h"
#include "settings.h"

namespace kelvane {

using tapforge::make_template;
using tapforge::Settings;

namespace {

constexpr std::pair<int, int> k960{960, 540};
constexpr std::pair<int, int> k1920{1920, 1080};
constexpr std::pair<int, int> k2560{2560, 1440};
constexpr std::pair<int, int> k1136{1136, 640};

tapforge::TemplateRef image(const char* file, double x, double y, double threshold = 0.7,
                            std::pair<int, int> res = k960, int target_pos = 5) {
  return make_template(file, {x, y}, res, threshold, target_pos);
}

tapforge::TemplateRef position(double x, double y, double threshold = 0.7) {
  return make_template(vexa_figure::kPlaceholderImage, {x, y}, k960, threshold);
}

// Keeps the first occurrence of each folder, so a user's folder stays ahead.
void add_assets_to_search_path() {
  auto& dirs = Settings::figdirs;
  dirs.push_back(assets_dir());
  std::vector<std::string> kept;
  for (const auto& d : dirs)
    if (std::find(kept.begin(), kept.end(), d) == kept.end()) kept.push_back(d);
  dirs = std::move(kept);
}

// Like the table's own list binding, but an empty list is refused: the
// screen checks take a list's first member, and a list with no member would
// leave them nothing to look at.
void add_list(tapforge::AttributeTable* table, const std::string& name,
              tapforge::TemplateList* field) {
  using tapforge::Literal;
  auto set = [name, field](const Literal& v, std::string* why) {
    bool ok = v.is_sequence();
    for (const auto& item : v.items) ok = ok && item.kind == Literal::Kind::Template && item.tpl;
    if (!ok || v.items.empty()) {
      if (why) {
        *why = ok ? "self." + name + " 不能是空列表"
                  : "类型不符: self." + name + " 须是 Template 的列表, 给的是 " + v.kind_name();
      }
      return false;
    }
    field->clear();
    for (const auto& item : v.items) field->push_back(item.tpl);
    return true;
  };
  auto get = [field] {
    std::vector<Literal> items;
    for (const auto& t : *field) items.push_back(t ? Literal::of(t) : Literal::none());
    return std::optional<Literal>(Literal::list(std::move(items)));
  };
  table->add_custom(name, set, get);
}

}  // namespace

vexa_figure::vexa_figure(tapforge::OxWheel* tool) : Tool(tool) {
  add_assets_to_search_path();
  if (!Tool) {
    own_tool_ = std::make_unique<tapforge::OxWheel>("", Settings::mynode, Settings::totalnode);
    Tool = own_tool_.get();
  }
  make_entries();
  apply_update_file();
}

void vexa_figure::make_entries() {
  // Login screen and account.
  网络不可用 = image("tpl1720067196954.png", 0.003, 0.045);
  登录界面开始游戏图标 = image("tpl1692947242096.png", -0.004, 0.158, 0.9);
  登录界面年龄提示 = image("tpl1729676388436.png", 0.382, 0.198);
  账号重新登录元素 = {
      image("tpl1692946938717.png", -0.108, 0.159, 0.9),
      image("tpl1760667139147.png", -0.107, 0.159),
  };

  // Lobby.
  大厅对战图标 = image("tpl1723219359665.png", -0.1, 0.14);
  大厅排位赛 = image("tpl1739510088247.png", 0.103, 0.131);
  大厅娱乐模式 = image("tpl1723219381063.png", 0.24, 0.14);
  位置大厅个人 = position(-0.48, -0.249);
  个人中心界面 = image("tpl1760076470377.png", -0.452, 0.059);
  位置房间大厅 = position(-0.282, -0.251);
  位置大厅房间 = position(0.0, -0.254);
  位置左上返回 = position(-0.47, -0.248);
  大厅元素 = {大厅对战图标, 大厅排位赛, 大厅娱乐模式};

  // Entry into the battle modes.
  火焰山图标 = image("tpl1739510136533.png", -0.351, 0.208);
  火焰山开始匹配 = image("tpl1758766044098.png", 0.276, 0.182);
  梦境大乱斗图标 = image("tpl1744266266709.png", -0.258, -0.144);
  王者模拟战图标 = image("tpl1693660105012.png", -0.255, -0.004);
  进入排位赛 = image("tpl1739510101543.png", 0.292, 0.176);
  进入3v3匹配 = image("tpl1740191017832.png", 0.368, 0.051);
  进入5v5匹配 = image("tpl1689666019941.png", 0.331, 0.049);
  进入人机匹配 = image("tpl1689666034409.png", 0.06, 0.186);
  进入1v1模式 = image("tpl1739612926204.png", 0.374, -0.152);
  进入1v1匹配 = image("tpl1739612949187.png", -0.196, 0.053);
  进入1v1墨家 = image("tpl1739612955707.png", -0.146, -0.076);
  进入1v1预选 = image("tpl1739612974365.png", -0.098, 0.116);
  进入1v1确定 = image("tpl1739612967697.png", 0.095, 0.115);
  开始1v1游戏 = image("tpl1739614855139.png", 0.427, 0.245);
  人机模式界面 = image("tpl1758765666177.png", 0.311, -0.072);
  人机标准模式 = image("tpl1702268393125.png", -0.354, -0.083);
  人机快速模式 = image("tpl1689666057241.png", -0.35, 0.035);
  人机青铜段位 = image("tpl1689666083204.png", -0.005, -0.148);
  人机星耀段位 = image("tpl1689666092009.png", -0.007, 0.113);
  位置人机开始练习 = position(0.32, 0.16);
  人机闯关入口 = image("tpl1739240549273.png", -0.353, 0.21);
  人机闯关界面 = image("tpl1739240558200.png", 0.257, -0.017);
  人机闯关列表 = image("tpl1739240638786.png", -0.278, -0.022);
  人机闯关第一关 = image("tpl1739240712588.png", -0.438, -0.18);

  // Battle room.
  房间一个空位 = image("tpl1690442701046.png", -0.01, -0.027, 0.7, k1920);
  房间三个空位 = image("tpl1759974144570.png", -0.01, -0.027, 0.7, k1920);
  房主头像 = image("tpl1716782981770.png", 0.354, -0.164, 0.9, k960, 9);
  位置进房按钮 = position(0.459, -0.148);
  进房间 = image("tpl1699181937521.png", 0.348, -0.194, 0.9);
  房间我知道了 = image("tpl1707519287850.png", -0.006, 0.191);
  位置房间开始匹配 = position(0.1, 0.239);
  位置房间取消匹配 = position(0.121, -0.263);
  房间元素 = {
      房间一个空位,
      房间三个空位,
      image("tpl1700304317380.png", -0.38, -0.252),
      image("tpl1691463676972.png", 0.356, -0.258),
      image("tpl1700304304172.png", 0.39, -0.259),
  };
  房间翻页活动元素 = {
      image("tpl1707519278270.png", 0.014, -0.191),
      image("tpl1707784321085.png", -0.004, -0.219),
      image("tpl1707787106337.png", -0.001, -0.22),
      image("tpl1708654174076.png", -0.001, -0.22),
      image("tpl1708826597289.png", 0.002, -0.219),
      image("tpl1708829601719.png", 0.001, -0.22),
  };
  房间中的开始按钮图标 = {image("tpl1689666117573.png", 0.096, 0.232, 0.9)};
  房间中的取消按钮图标 = {image("tpl1699179402893.png", 0.098, 0.233, 0.9)};

  // Matchmaking and hero selection.
  位置确定匹配按钮 = position(0.0, 0.16, 0.8);
  确定匹配按钮 = image("tpl1689666290543.png", -0.011, 0.165, 0.8);
  选择英雄选项 = image("tpl1759287379845.png", -0.452, -0.26, 0.7, k2560);
  展开英雄列表 = image("tpl1689666324375.png", -0.297, -0.022);
  加载游戏界面 = image("tpl1693143323624.png", 0.003, -0.004);
  位置加油按钮 = position(0.42, -0.001);
  排位设置分路 = image("tpl1737811881694.png", -0.427, -0.09);
  排位分路图标 = image("tpl1737811979105.png", 0.23, -0.056);
  排位分路确定 = image("tpl1737811985267.png", -0.005, 0.223);
  排位英雄 = image("tpl1761892536042.png", 0.085, -0.148);
  红方对手 = image("tpl1737812036326.png", 0.43, -0.189);
  参战英雄线路_dict = {
      {0, image("tpl1689665490071.png", -0.315, -0.257)},
      {1, image("tpl1689665577871.png", 0.183, -0.26)},
  };
  参战英雄头像_dict = {
      {0, image("tpl1701573854122.png", 0.297, 0.135, 0.7, k1136)},
      {1, image("tpl1701759712161.png", 0.203, 0.026, 0.7, k1136)},
  };
  排位选英雄界面 = {红方对手, 排位英雄};

  // Battle.
  普攻 = image("tpl1689666416575.png", 0.362, 0.2, 0.9);
  移动 = image("tpl1702267006237.png", -0.327, 0.16);
  钱袋 = image("tpl1719485696322.png", -0.469, -0.059, 0.9);
  对战恢复按钮 = image("tpl1740116206086.png", 0.034, 0.224);
  对战火球按钮 = image("tpl1740116233645.png", 0.05, 0.108);
  对战31技能 = image("tpl1740116215897.png", 0.198, 0.211);
  对战32技能 = image("tpl1740122028690.png", 0.263, 0.111);
  对战33技能 = image("tpl1740122054375.png", 0.368, 0.047);
  对战点赞按钮 = image("tpl1740121974421.png", 0.332, -0.132);
  对战主动装备 = image("tpl1740122125475.png", 0.362, -0.066);
  对战主动技能 = image("tpl1740124404016.png", 0.1, 0.22);
  // One image, two buttons: they differ only by where they are touched.
  对战买装备左 = image("tpl1740134591195.png", -0.399, -0.056);
  对战买装备右 = image("tpl1740134591195.png", 0.399, -0.201);
  钱袋子_模拟战 = image("tpl1690546610171.png", 0.391, 0.216);
  刷新金币_模拟战 = image("tpl1690547053276.png", 0.458, -0.045);
  关闭钱袋子_模拟战 = image("tpl1690547457483.png", 0.392, 0.216);
  普攻S = {普攻};
  移动S = {移动};
  // Taken from the lists as they stand now; later reorders of those lists
  // leave this one alone.
  对战图片元素 = {普攻S.front()};
  对战图片元素.insert(对战图片元素.end(), 移动S.begin(), 移动S.end());
  对战图片元素.push_back(image("tpl1719546803645.png", -0.005, 0.223));
  对战图片元素.push_back(钱袋);
  友方血条 = {
      image("tpl1720004138271.png", 0.151, -0.121),
      image("tpl1720004235372.png", -0.342, -0.051),
      image("tpl1720004340139.png", 0.007, -0.224),
  };
  敌方血条 = {
      image("tpl1720003668795.png", 0.082, -0.195),
      image("tpl1720003679285.png", 0.083, -0.193),
      image("tpl1720003823052.png", -0.128, -0.191),
  };
  对战图片元素_模拟战 = {
      钱袋子_模拟战,
      刷新金币_模拟战,
      image("tpl1690546926096.png", -0.416, -0.076),
      image("tpl1690547491681.png", 0.471, 0.165),
      image("tpl1690552290188.png", 0.158, 0.089),
  };

  // Battle end and results pages.
  返回房间按钮 = image("tpl1689667226045.png", 0.079, 0.226, 0.9);
  对战水晶爆炸页面元素 = {
      image("tpl1727237953837.png", -0.008, -0.009),
      image("tpl1727234712515.png", -0.007, 0.018),
  };
  MVP结算画面 = {
      image("tpl1727231951999.png", 0.433, -0.235),
      image("tpl1735099219943.png", 0.189, -0.017),
      image("tpl1735099226736.png", 0.383, -0.016),
      image("tpl1735104765902.png", 0.19, -0.021),
      image("tpl1735104770577.png", 0.385, -0.017),
      image("tpl1735105627113.png", 0.188, -0.014),
  };
  战绩页面元素 = {
      image("tpl1699766285319.png", -0.009, -0.257),
      image("tpl1699677826933.png", -0.011, -0.257),
  };
  战绩页面元素.insert(战绩页面元素.end(), 对战水晶爆炸页面元素.begin(), 对战水晶爆炸页面元素.end());
  战绩页面元素.insert(战绩页面元素.end(), MVP结算画面.begin(), MVP结算画面.end());

  // Pop-ups and common buttons.
  王者登录关闭按钮 = {
      image("tpl1692947351223.png", 0.428, -0.205, 0.9),
      image("tpl1692951432616.png", 0.346, -0.207),
      image("tpl1719742718808.png", 0.394, -0.241),
  };
  返回按钮 = {
      image("tpl1694442171115.png", -0.441, -0.252),
      image("tpl1707399262936.png", -0.478, -0.267),
      image("tpl1694442136196.png", -0.445, -0.251),
      image("tpl1692949580380.png", -0.458, -0.25, 0.9),
      image("tpl1707301421376.png", -0.445, -0.253),
  };
  蓝色确定按钮 = {
      image("tpl1693660628972.png", -0.003, 0.118),
      image("tpl1694441190629.png", 0.0, 0.165),
      image("tpl1694487498294.png", -0.097, 0.24),
  };
  金色确定按钮 = {
      image("tpl1689666339749.png", 0.421, 0.237),
      image("tpl1700454987098.png", 0.1, 0.117),
      image("tpl1694441373245.png", -0.002, 0.116),
  };

  // Reward screens.
  大厅回忆礼册 = image("tpl1744184457731.png", 0.467, 0.066);
  礼册刷新奖励 = image("tpl1756865636111.png", 0.041, 0.218);
  礼册已领奖励 = image("tpl1761129167880.png", -0.197, 0.218);
  礼册领取礼包 = image("tpl1744184478234.png", -0.211, 0.218);
  位置大厅祈愿 = position(0.45, -0.115);
  位置大厅活动 = position(0.464, 0.014);
  位置大厅灵宝 = position(0.439, 0.223);
  位置灵宝礼包 = position(-0.426, 0.197);
  位置灵宝领取 = position(-0.274, 0.13);
  位置灵宝收下 = position(-0.003, 0.181);
  位置大厅战令 = position(0.465, -0.052);
  位置战令任务 = position(-0.447, -0.113);
  位置战令签到 = position(0.242, 0.231);
  位置战令领取 = position(0.382, 0.227);
  位置大厅邮件 = position(0.361, -0.251);
  领取邮件界面 = image("tpl1760065554972.png", -0.445, -0.03);
  礼册界面元素 = {礼册刷新奖励, 礼册已领奖励};

  // Other.
  位置示例图片 = position(0.003, 0.045);
}

#define KV_ENTRY(name) {#name, &vexa_figure::name}

const vexa_figure::Members<vexa_figure::TemplateRef>& vexa_figure::entry_members() {
  static const Members<TemplateRef> members = {
      KV_ENTRY(网络不可用), KV_ENTRY(登录界面开始游戏图标), KV_ENTRY(登录界面年龄提示),
      KV_ENTRY(大厅对战图标), KV_ENTRY(大厅排位赛), KV_ENTRY(大厅娱乐模式),
      KV_ENTRY(位置大厅个人), KV_ENTRY(个人中心界面), KV_ENTRY(位置房间大厅),
      KV_ENTRY(位置大厅房间), KV_ENTRY(位置左上返回),
      KV_ENTRY(火焰山图标), KV_ENTRY(火焰山开始匹配), KV_ENTRY(梦境大乱斗图标),
      KV_ENTRY(王者模拟战图标), KV_ENTRY(进入排位赛), KV_ENTRY(进入3v3匹配),
      KV_ENTRY(进入5v5匹配), KV_ENTRY(进入人机匹配), KV_ENTRY(进入1v1模式),
      KV_ENTRY(进入1v1匹配), KV_ENTRY(进入1v1墨家), KV_ENTRY(进入1v1预选),
      KV_ENTRY(进入1v1确定), KV_ENTRY(开始1v1游戏), KV_ENTRY(人机模式界面),
      KV_ENTRY(人机标准模式), KV_ENTRY(人机快速模式), KV_ENTRY(人机青铜段位),
      KV_ENTRY(人机星耀段位), KV_ENTRY(位置人机开始练习), KV_ENTRY(人机闯关入口),
      KV_ENTRY(人机闯关界面), KV_ENTRY(人机闯关列表), KV_ENTRY(人机闯关第一关),
      KV_ENTRY(房间一个空位), KV_ENTRY(房间三个空位), KV_ENTRY(房主头像),
      KV_ENTRY(位置进房按钮), KV_ENTRY(进房间), KV_ENTRY(房间我知道了),
      KV_ENTRY(位置房间开始匹配), KV_ENTRY(位置房间取消匹配),
      KV_ENTRY(位置确定匹配按钮), KV_ENTRY(确定匹配按钮), KV_ENTRY(选择英雄选项),
      KV_ENTRY(展开英雄列表), KV_ENTRY(加载游戏界面), KV_ENTRY(位置加油按钮),
      KV_ENTRY(排位设置分路), KV_ENTRY(排位分路图标), KV_ENTRY(排位分路确定),
      KV_ENTRY(排位英雄), KV_ENTRY(红方对手),
      KV_ENTRY(普攻), KV_ENTRY(移动), KV_ENTRY(钱袋), KV_ENTRY(对战恢复按钮),
      KV_ENTRY(对战火球按钮), KV_ENTRY(对战31技能), KV_ENTRY(对战32技能),
      KV_ENTRY(对战33技能), KV_ENTRY(对战点赞按钮), KV_ENTRY(对战主动装备),
      KV_ENTRY(对战主动技能), KV_ENTRY(对战买装备左), KV_ENTRY(对战买装备右),
      KV_ENTRY(钱袋子_模拟战), KV_ENTRY(刷新金币_模拟战), KV_ENTRY(关闭钱袋子_模拟战),
      KV_ENTRY(返回房间按钮),
      KV_ENTRY(大厅回忆礼册), KV_ENTRY(礼册刷新奖励), KV_ENTRY(礼册已领奖励),
      KV_ENTRY(礼册领取礼包), KV_ENTRY(位置大厅祈愿), KV_ENTRY(位置大厅活动),
      KV_ENTRY(位置大厅灵宝), KV_ENTRY(位置灵宝礼包), KV_ENTRY(位置灵宝领取),
      KV_ENTRY(位置灵宝收下), KV_ENTRY(位置大厅战令), KV_ENTRY(位置战令任务),
      KV_ENTRY(位置战令签到), KV_ENTRY(位置战令领取), KV_ENTRY(位置大厅邮件),
      KV_ENTRY(领取邮件界面),
      KV_ENTRY(位置示例图片),
  };
  return members;
}

const vexa_figure::Members<vexa_figure::TemplateList>& vexa_figure::list_members() {
  static const Members<TemplateList> members = {
      KV_ENTRY(账号重新登录元素), KV_ENTRY(大厅元素), KV_ENTRY(房间元素),
      KV_ENTRY(房间翻页活动元素), KV_ENTRY(房间中的开始按钮图标), KV_ENTRY(房间中的取消按钮图标),
      KV_ENTRY(排位选英雄界面), KV_ENTRY(普攻S), KV_ENTRY(移动S), KV_ENTRY(对战图片元素),
      KV_ENTRY(友方血条), KV_ENTRY(敌方血条), KV_ENTRY(对战图片元素_模拟战),
      KV_ENTRY(对战水晶爆炸页面元素), KV_ENTRY(MVP结算画面), KV_ENTRY(战绩页面元素),
      KV_ENTRY(王者登录关闭按钮), KV_ENTRY(返回按钮), KV_ENTRY(蓝色确定按钮),
      KV_ENTRY(金色确定按钮), KV_ENTRY(礼册界面元素),
  };
  return members;
}

const vexa_figure::Members<std::map<int, vexa_figure::TemplateRef>>& vexa_figure::dict_members() {
  static const Members<std::map<int, TemplateRef>> members = {
      KV_ENTRY(参战英雄线路_dict), KV_ENTRY(参战英雄头像_dict),
  };
  return members;
}

#undef KV_ENTRY

void vexa_figure::fill_attributes(tapforge::AttributeTable* table) {
  for (const auto& [name, field] : entry_members()) table->add(name, &(this->*field));
  for (const auto& [name, field] : list_members()) add_list(table, name, &(this->*field));
  table->add("图片更新FILE", &图片更新FILE);
  table->accept_new_templates(&新增条目);
}

void vexa_figure::apply_update_file() {
  // A missing file reads as no lines; bad lines are reported by the runner
  // with the file and line number, and the good ones still apply.
  // The file may set 图片更新FILE itself: its messages keep the name it was read by.
  const std::string file = 图片更新FILE;
  tapforge::AttributeTable table;
  fill_attributes(&table);
  tapforge::run_class_command(table, tapforge::readfile(file), false, false, file);
}

std::vector<std::pair<std::string, vexa_figure::TemplateRef>> vexa_figure::templates() const {
  std::vector<std::pair<std::string, TemplateRef>> out;
  auto add_list = [&out](const std::string& name, const TemplateList& list) {
    for (size_t i = 0; i < list.size(); ++i)
      out.emplace_back(name + "[" + std::to_string(i) + "]", list[i]);
  };
  for (const auto& [name, field] : entry_members()) out.emplace_back(name, this->*field);
  for (const auto& [name, field] : list_members()) add_list(name, this->*field);
  for (const auto& [name, field] : dict_members())
    for (const auto& [key, t] : this->*field)
      out.emplace_back(std::string(name) + "{" + std::to_string(key) + "}", t);
  for (const auto& [name, t] : 新增条目.templates) out.emplace_back(name, t);
  for (const auto& [name, list] : 新增条目.lists) add_list(name, list);
  return out;
}

}  // namespace kelvane
