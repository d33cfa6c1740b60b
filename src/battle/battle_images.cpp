#include "battle_images.h"

namespace kelvane {

namespace {

tapforge::TemplateRef image(const char* file, double x, double y, double threshold = 0.7, bool rgb = false) {
  return tapforge::make_template(file, {x, y}, {960, 540}, threshold, 5, rgb);
}

}  // namespace

const BattleImages& battle_images() {
  static const BattleImages made{
      image("tpl1694442171115.png", -0.441, -0.252),
      image("tpl1700128026288.png", -0.002, 0.115),
      image("tpl1689667950453.png", -0.001, 0.111),
      image("tpl1699181922986.png", 0.46, -0.15, 0.9, true),
      image("tpl1699712554213.png", 0.003, 0.113),
      image("tpl1699712559021.png", -0.096, 0.115),
      image("tpl1689668119154.png", 0.0, -0.156),
      image("tpl1689668138416.png", -0.095, 0.191),
      image("tpl1689666339749.png", 0.421, 0.237),
      image("tpl1692951432616.png", 0.346, -0.207),
      image("tpl1700918628072.png", -0.059, 0.211),
  };
  return made;
}

}  // namespace kelvane
