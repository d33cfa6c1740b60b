// vexa_figure: the task's template catalogue, the shared images and fixed
// screen positions by which the game's screens are recognised and touched.
//
// Building one fixes every entry and every list order, then applies the
// image-update file; a fresh build undoes whatever a run changed. Entries are
// plain attributes that callers read, reorder and write back; nothing is
// guarded. Entries named 位置... are positions only: their image is a
// placeholder and they are touched at record_pos, never matched.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "command.h"
#include "oxwheel.h"
#include "template.h"

namespace kelvane {

class vexa_figure {
 public:
  using TemplateRef = tapforge::TemplateRef;
  using TemplateList = tapforge::TemplateList;

  // Without a tool the catalogue keeps one of its own (no dictionary file).
  explicit vexa_figure(tapforge::OxWheel* tool = nullptr);
  vexa_figure(const vexa_figure&) = delete;
  vexa_figure& operator=(const vexa_figure&) = delete;

  // The image every position-only entry names; it is never matched.
  static constexpr const char* kPlaceholderImage = "tplkelvanelog.png";

  // Binds every entry and list by name, and takes new template or list names
  // into 新增条目. Holds pointers into this catalogue: build it where used.
  void fill_attributes(tapforge::AttributeTable* table);
  // Every template of the catalogue with its label: entries by name, list
  // members as "name[i]", dictionary values as "name{key}", new entries too.
  std::vector<std::pair<std::string, TemplateRef>> templates() const;

  tapforge::OxWheel* Tool;
  std::string 图片更新FILE = "VEXA.图片更新.txt";
  // Templates and lists the image-update file added under new names.
  tapforge::NewEntries 新增条目;

  // Login screen and account.
  TemplateRef 网络不可用;
  TemplateRef 登录界面开始游戏图标;
  TemplateRef 登录界面年龄提示;
  TemplateList 账号重新登录元素;

  // Lobby, and the positions that tell the lobby from nearby screens.
  TemplateRef 大厅对战图标;
  TemplateRef 大厅排位赛;
  TemplateRef 大厅娱乐模式;
  TemplateRef 位置大厅个人;
  TemplateRef 个人中心界面;
  TemplateRef 位置房间大厅;
  TemplateRef 位置大厅房间;
  TemplateRef 位置左上返回;
  TemplateList 大厅元素;

  // Entry into the battle modes.
  TemplateRef 火焰山图标;
  TemplateRef 火焰山开始匹配;
  TemplateRef 梦境大乱斗图标;
  TemplateRef 王者模拟战图标;
  TemplateRef 进入排位赛;
  TemplateRef 进入3v3匹配;
  TemplateRef 进入5v5匹配;
  TemplateRef 进入人机匹配;
  TemplateRef 进入1v1模式;
  TemplateRef 进入1v1匹配;
  TemplateRef 进入1v1墨家;
  TemplateRef 进入1v1预选;
  TemplateRef 进入1v1确定;
  TemplateRef 开始1v1游戏;
  TemplateRef 人机模式界面;
  TemplateRef 人机标准模式;
  TemplateRef 人机快速模式;
  TemplateRef 人机青铜段位;
  TemplateRef 人机星耀段位;
  TemplateRef 位置人机开始练习;
  TemplateRef 人机闯关入口;
  TemplateRef 人机闯关界面;
  TemplateRef 人机闯关列表;
  TemplateRef 人机闯关第一关;

  // Battle room.
  TemplateRef 房间一个空位;
  TemplateRef 房间三个空位;
  TemplateRef 房主头像;
  TemplateRef 位置进房按钮;
  TemplateRef 进房间;
  TemplateRef 房间我知道了;
  TemplateRef 位置房间开始匹配;
  TemplateRef 位置房间取消匹配;
  TemplateList 房间元素;
  TemplateList 房间翻页活动元素;
  TemplateList 房间中的开始按钮图标;
  TemplateList 房间中的取消按钮图标;

  // Matchmaking and hero selection.
  TemplateRef 位置确定匹配按钮;
  TemplateRef 确定匹配按钮;
  TemplateRef 选择英雄选项;
  TemplateRef 展开英雄列表;
  TemplateRef 加载游戏界面;
  TemplateRef 位置加油按钮;
  TemplateRef 排位设置分路;
  TemplateRef 排位分路图标;
  TemplateRef 排位分路确定;
  TemplateRef 排位英雄;
  TemplateRef 红方对手;
  // Lane tab and hero portrait by lane index.
  std::map<int, TemplateRef> 参战英雄线路_dict;
  std::map<int, TemplateRef> 参战英雄头像_dict;
  TemplateList 排位选英雄界面;

  // Battle.
  TemplateRef 普攻;
  TemplateRef 移动;
  TemplateRef 钱袋;
  TemplateRef 对战恢复按钮;
  TemplateRef 对战火球按钮;
  TemplateRef 对战31技能;
  TemplateRef 对战32技能;
  TemplateRef 对战33技能;
  TemplateRef 对战点赞按钮;
  TemplateRef 对战主动装备;
  TemplateRef 对战主动技能;
  TemplateRef 对战买装备左;
  TemplateRef 对战买装备右;
  TemplateRef 钱袋子_模拟战;
  TemplateRef 刷新金币_模拟战;
  TemplateRef 关闭钱袋子_模拟战;
  TemplateList 普攻S;
  TemplateList 移动S;
  TemplateList 对战图片元素;
  TemplateList 友方血条;
  TemplateList 敌方血条;
  TemplateList 对战图片元素_模拟战;

  // Battle end and results pages.
  TemplateRef 返回房间按钮;
  TemplateList 对战水晶爆炸页面元素;
  TemplateList MVP结算画面;
  TemplateList 战绩页面元素;

  // Pop-ups and common buttons.
  TemplateList 王者登录关闭按钮;
  TemplateList 返回按钮;
  TemplateList 蓝色确定按钮;
  TemplateList 金色确定按钮;

  // Reward screens.
  TemplateRef 大厅回忆礼册;
  TemplateRef 礼册刷新奖励;
  TemplateRef 礼册已领奖励;
  TemplateRef 礼册领取礼包;
  TemplateRef 位置大厅祈愿;
  TemplateRef 位置大厅活动;
  TemplateRef 位置大厅灵宝;
  TemplateRef 位置灵宝礼包;
  TemplateRef 位置灵宝领取;
  TemplateRef 位置灵宝收下;
  TemplateRef 位置大厅战令;
  TemplateRef 位置战令任务;
  TemplateRef 位置战令签到;
  TemplateRef 位置战令领取;
  TemplateRef 位置大厅邮件;
  TemplateRef 领取邮件界面;
  TemplateList 礼册界面元素;

  // Other.
  TemplateRef 位置示例图片;

 private:
  // Every named template entry, list and dictionary, in catalogue order,
  // for the attribute table and the enumeration alike.
  template <class Field>
  using Members = std::vector<std::pair<const char*, Field vexa_figure::*>>;
  static const Members<TemplateRef>& entry_members();
  static const Members<TemplateList>& list_members();
  static const Members<std::map<int, TemplateRef>>& dict_members();
  void make_entries();
  void apply_update_file();

  std::unique_ptr<tapforge::OxWheel> own_tool_;
};

}  // namespace kelvane
