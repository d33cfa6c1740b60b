// OxWheel: the node's bookkeeping and screen operations in one object.
//
// It holds the persisted dictionary var_dict (position records, counters,
// state; loaded from its file when present, saved whole and atomically), the
// named timers, and the screen operations over the node's device. A position
// record is a var_dict entry [x, y] in device pixels under a key string:
// with savepos an operation touches a stored record instead of searching and
// stores what it found; deleting the record forces a new search.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "device.h"
#include "live_frame.h"
#include "looks.h"
#include "matcher.h"
#include "meetings.h"
#include "template.h"
#include "timers.h"
#include "value.h"

namespace tapforge {

using Pixel = std::pair<double, double>;

class OxWheel {
 public:
  // What a template's search on a frame takes on a typical machine, charged
  // to the clock (tapforge::spend): a find near its recorded place is quick,
  // a miss searches the whole frame.
  static constexpr double kFoundSeconds = 0.005;
  static constexpr double kMissedSeconds = 0.02;

  OxWheel(std::string var_dict_file, int mynode, int totalnode, deviceOB* device = nullptr);

  std::string var_dict_file;
  Value var_dict;
  int mynode;
  int totalnode;
  TimeDict timedict;
  // The last looks at the screen and their frame (what a debug frame draws).
  LookRecord looks;
  // The device's live picture, offered every frame looked at (off until set).
  LiveFrame live;

  void set_device(deviceOB* device) { device_ = device; }
  deviceOB* device() { return device_; }

  // Writes var_dict to its file; false (logged) when that fails. A dictionary
  // unchanged since this object last wrote or read the file is not written
  // again (screen checks save after every look). A file that existed but
  // could not be read is never written over (logged once).
  bool save_dict();
  // A first run: the preset dictionary shipped for the screen's resolution
  // (shown in the notice) becomes var_dict, changed by `adjust` when given,
  // and is written as this object's file. False, logged, when the preset
  // does not read as a mapping (var_dict is left as it was and the preset
  // where it ships) or cannot be written.
  bool load_preset(const std::string& preset, std::pair<int, int> resolution,
                   const std::function<void(Value&)>& adjust = nullptr);
  bool timelimit(const std::string& timekey, double limit, bool init = false, bool reset = true) {
    return tapforge::timelimit(timedict, timekey, limit, init, reset);
  }

  // Screen operations. A false or empty answer means not found or the device
  // did not answer.
  std::optional<Pixel> exists(const Template& t);
  std::optional<Pixel> exists(const TemplateRef& t) { return t ? exists(*t) : std::nullopt; }
  bool touch(Pixel p, int times = 1, double duration = 0);
  // Drags from p by vector (fractions of the screen width and height).
  bool swipe(Pixel p, std::pair<double, double> vector, double duration = 0.5);
  bool existsTHENtouch(const TemplateRef& t, const std::string& keystr = "", bool savepos = false);
  // Touches t where it shows, else at its recorded position (under
  // `fallback_key`, or keystr when that is empty); a position only guessed
  // is never learned. False when neither could be touched.
  bool press(const TemplateRef& t, const std::string& keystr = "", bool savepos = false,
             const std::string& fallback_key = "");
  // Forgets the learned positions among `keys` (those present) and writes the
  // dictionary when any went; true when one did.
  bool forget_positions(std::initializer_list<const char*> keys);
  // Touches t while it shows, at most `loop` times; true when it touched.
  bool LoopTouch(const TemplateRef& t, const std::string& keystr = "", int loop = 10,
                 bool savepos = false);
  // One screenshot for the whole list: (found, the list with the found
  // template moved to the front).
  std::pair<bool, TemplateList> 存在任一张图(const TemplateList& list, const std::string& keystr = "",
                                        bool savepos = false);
  TemplateList uniq_Template_array(const TemplateList& list);
  bool touch_record_pos(std::pair<double, double> record_pos,
                        std::pair<int, int> resolution = {960, 540}, const std::string& keystr = "",
                        bool savepos = false);
  // A template's recorded position, touched without looking for its image
  // (the position-only entries); false when it records no position.
  bool touch_record_pos(const TemplateRef& t, const std::string& keystr = "", bool savepos = false) {
    return t && t->record_pos && touch_record_pos(*t->record_pos, t->resolution, keystr, savepos);
  }
  Pixel cal_record_pos(std::pair<double, double> record_pos,
                       std::pair<int, int> resolution = {960, 540}, const std::string& keystr = "",
                       bool savepos = false);

  // Meetings of this node with the others, `totalnode` of them (see meetings.h).
  std::string 辅助同步文件() const { return tapforge::辅助同步文件(); }
  std::string 独立同步文件() const { return tapforge::独立同步文件(mynode); }
  std::string stopfile() const { return tapforge::stopfile(); }
  bool touch同步文件(const std::string& file = "", const std::string& content = "") {
    return tapforge::touch同步文件(file, content);
  }
  bool 存在同步文件(const std::string& file = "") { return tapforge::存在同步文件(file, mynode); }
  bool 必须同步等待成功(const std::string& 同步文件 = "", const std::string& 不再同步 = "",
                       double sleeptime = 1) {
    return tapforge::必须同步等待成功(mynode, totalnode, 同步文件, 不再同步, sleeptime);
  }
  bool barriernode(const std::string& name, const std::vector<std::string>& giveup_files = {}) {
    return tapforge::barriernode(mynode, totalnode, name, giveup_files);
  }
  Value bcastvar(const Value& var, const std::string& name,
                 const std::vector<std::string>& giveup_files = {}) {
    return tapforge::bcastvar(mynode, totalnode, var, name, giveup_files);
  }
  Value::List gathervar(const Value& var, const std::string& name,
                        const std::vector<std::string>& giveup_files = {}) {
    return tapforge::gathervar(mynode, totalnode, var, name, giveup_files);
  }
  bool touchstopfile(const std::string& content = "") { return tapforge::touchstopfile(content); }
  bool stopnow() { return tapforge::stopnow(); }
  void init_clean() { tapforge::init_clean(); }
  void clean文件() { tapforge::clean文件(); }

  // Position records.
  std::optional<Pixel> stored_pos(const std::string& keystr) const;
  void store_pos(const std::string& keystr, Pixel p);

 private:
  Value on_disk_;  // var_dict as last written to or read from its file
  bool file_unreadable_ = false;
  bool told_unreadable_ = false;
  // Searches the screen for the members of `list` (none empty) and notes the look.
  std::optional<std::pair<size_t, Match>> look(Screen& screen, const TemplateList& list);

  deviceOB* device_;
};

}  // namespace tapforge
