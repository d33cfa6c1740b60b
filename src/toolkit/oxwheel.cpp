#include "oxwheel.h"

#include <fmt/format.h>

#include <set>

#include "clock.h"
#include "dictfile.h"
#include "files.h"
#include "log.h"

namespace tapforge {

OxWheel::OxWheel(std::string file, int node, int total, deviceOB* device)
    : var_dict_file(std::move(file)), mynode(node), totalnode(total), device_(device) {
  var_dict = var_dict_file.empty() ? Value::map() : read_dict(var_dict_file, &file_unreadable_);
  if (!var_dict_file.empty() && file_exists(var_dict_file)) on_disk_ = var_dict;
}

bool OxWheel::load_preset(const std::string& preset, std::pair<int, int> resolution,
                          const std::function<void(Value&)>& adjust) {
  TimeECHO(fmt::format("检测到本程序第一次运行，且分辨率为({}, {}), 加载预设字典中....", resolution.first,
                       resolution.second));
  // Read without read_dict: a preset that does not parse must stay where it
  // ships, not be renamed aside.
  std::string error;
  auto dict = read_yaml_file(preset, &error);
  if (!dict) {
    TimeErr("加载预设字典失败: " + error);
    return false;
  }
  if (!dict->is_map()) {
    TimeErr("加载预设字典失败: " + preset + " 不是字典");
    return false;
  }
  var_dict = std::move(*dict);
  if (adjust) adjust(var_dict);
  if (save_dict()) return true;
  TimeErr("保存字典失败: " + var_dict_file);
  return false;
}

bool OxWheel::save_dict() {
  if (var_dict_file.empty()) return false;
  if (var_dict == on_disk_ && file_exists(var_dict_file)) return true;
  if (file_unreadable_ && file_exists(var_dict_file)) {
    if (!told_unreadable_) TimeErr("字典文件 " + var_dict_file + " 无法读取, 不会覆盖它; 本次运行的记录不保存");
    told_unreadable_ = true;
    return false;
  }
  if (!tapforge::save_dict(var_dict, var_dict_file)) return false;
  on_disk_ = var_dict;
  return true;
}

std::optional<Pixel> OxWheel::stored_pos(const std::string& keystr) const {
  if (keystr.empty()) return std::nullopt;
  const Value* v = var_dict.find(keystr);
  if (!v || !v->is_list() || v->as_list().size() != 2) return std::nullopt;
  const auto& l = v->as_list();
  if (!l[0].is_number() || !l[1].is_number()) return std::nullopt;
  return Pixel{l[0].as_real(), l[1].as_real()};
}

void OxWheel::store_pos(const std::string& keystr, Pixel p) {
  if (keystr.empty()) return;
  var_dict[keystr] = Value::pair(p.first, p.second);
}

std::optional<std::pair<size_t, Match>> OxWheel::look(Screen& screen, const TemplateList& list) {
  // Every look at the screen passes here, so the record of looks (what a
  // debug frame draws) misses none.
  std::vector<std::optional<Match>> best;
  auto hit = find_any(screen, list, &best);
  tapforge::spend(hit ? kFoundSeconds * static_cast<double>(hit->first + 1)
                      : kMissedSeconds * static_cast<double>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) {
    Look l;
    l.name = list[i]->filename;
    l.threshold = list[i]->threshold;
    l.found = hit && hit->first == i;
    if (best[i]) {
      l.box = best[i]->box;
      l.score = best[i]->score;
    }
    looks.note(screen.bgr(), std::move(l));
  }
  live.offer(screen.bgr());
  return hit;
}

std::optional<Pixel> OxWheel::exists(const Template& t) {
  if (!device_) return std::nullopt;
  auto screen = device_->frame();
  if (!screen) return std::nullopt;
  // A list of one: find_any searches it as find_template would (images are
  // looked up by file name, so the copy matches as t does).
  auto hit = look(*screen, {std::make_shared<Template>(t)});
  if (!hit) return std::nullopt;
  return Pixel{hit->second.x, hit->second.y};
}

bool OxWheel::touch(Pixel p, int times, double duration) {
  if (!device_) return false;
  bool ok = true;
  for (int i = 0; i < std::max(1, times); ++i) ok = device_->tap(p.first, p.second, duration) && ok;
  return ok;
}

bool OxWheel::swipe(Pixel p, std::pair<double, double> vector, double duration) {
  if (!device_) return false;
  auto [w, h] = device_->resolution;
  return device_->swipe(p.first, p.second, p.first + vector.first * w, p.second + vector.second * h,
                        duration);
}

bool OxWheel::existsTHENtouch(const TemplateRef& t, const std::string& keystr, bool savepos) {
  if (savepos) {
    if (auto p = stored_pos(keystr)) return touch(*p);
  }
  if (!t) return false;
  auto p = exists(*t);
  if (!p) return false;
  if (savepos) store_pos(keystr, *p);
  return touch(*p);
}

bool OxWheel::press(const TemplateRef& t, const std::string& keystr, bool savepos,
                    const std::string& fallback_key) {
  if (existsTHENtouch(t, keystr, savepos)) return true;
  return touch_record_pos(t, fallback_key.empty() ? keystr : fallback_key);
}

bool OxWheel::forget_positions(std::initializer_list<const char*> keys) {
  bool changed = false;
  for (const char* key : keys) changed = var_dict.erase(key) > 0 || changed;
  if (changed) save_dict();
  return changed;
}

bool OxWheel::LoopTouch(const TemplateRef& t, const std::string& keystr, int loop, bool savepos) {
  if (!t) return false;
  bool touched = false;
  for (int i = 0; i < loop; ++i) {
    auto p = exists(*t);
    if (!p) break;
    if (savepos) store_pos(keystr, *p);
    if (!touch(*p)) break;
    touched = true;
    tapforge::sleep(0.5);
  }
  return touched;
}

std::pair<bool, TemplateList> OxWheel::存在任一张图(const TemplateList& list, const std::string& keystr,
                                                  bool savepos) {
  if (!device_ || list.empty()) return {false, list};
  auto screen = device_->frame();
  if (!screen) return {false, list};
  // Every member's recorded window is tried before any whole-frame search.
  TemplateList present;
  for (const auto& t : list)
    if (t) present.push_back(t);
  auto hit = look(*screen, present);
  if (!hit) return {false, list};
  const TemplateRef& found = present[hit->first];
  if (savepos) store_pos(keystr, {hit->second.x, hit->second.y});
  TemplateList reordered{found};
  for (const auto& t : list)
    if (t != found) reordered.push_back(t);
  return {true, reordered};
}

TemplateList OxWheel::uniq_Template_array(const TemplateList& list) {
  // The same object, or another object for the same image and place, counts once.
  TemplateList out;
  std::set<std::string> seen;
  for (const auto& t : list) {
    if (!t) continue;
    std::string key = t->repr();
    if (seen.insert(key).second) out.push_back(t);
  }
  return out;
}

Pixel OxWheel::cal_record_pos(std::pair<double, double> record_pos, std::pair<int, int> resolution,
                              const std::string& keystr, bool savepos) {
  (void)resolution;  // positions are fractions of the width, whatever the recording size
  auto [w, h] = device_ ? device_->resolution : std::pair<int, int>{960, 540};
  Pixel p = record_pos_to_pixel(record_pos, w, h);
  if (savepos) store_pos(keystr, p);
  return p;
}

bool OxWheel::touch_record_pos(std::pair<double, double> record_pos, std::pair<int, int> resolution,
                               const std::string& keystr, bool savepos) {
  if (savepos) {
    if (auto p = stored_pos(keystr)) return touch(*p);
  }
  return touch(cal_record_pos(record_pos, resolution, keystr, savepos));
}

}  // namespace tapforge
