// vexa_figure: the task's template catalogue (the shared templates and fixed
// positions by which the game is recognised and touched).
//
// For now it holds only the two hero dictionaries that the daily
// initialisation picks from; the full catalogue replaces this header. Entries
// are plain shared templates that callers may read, reorder and change.
#pragma once

#include <map>

#include "oxwheel.h"
#include "template.h"

namespace kelvane {

class vexa_figure {
 public:
  explicit vexa_figure(tapforge::OxWheel* tool = nullptr) : Tool(tool) {
    using tapforge::make_template;
    参战英雄线路_dict = {
        {0, make_template("tpl1689665490071.png", {-0.315, -0.257})},
        {1, make_template("tpl1689665577871.png", {0.183, -0.26})},
    };
    参战英雄头像_dict = {
        {0, make_template("tpl1701573854122.png", {0.297, 0.135}, {1136, 640})},
        {1, make_template("tpl1701759712161.png", {0.203, 0.026}, {1136, 640})},
    };
  }

  tapforge::OxWheel* Tool;
  // Lane tab and hero portrait by lane index.
  std::map<int, tapforge::TemplateRef> 参战英雄线路_dict;
  std::map<int, tapforge::TemplateRef> 参战英雄头像_dict;
};

}  // namespace kelvane
