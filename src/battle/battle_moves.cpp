#include "battle_moves.h"

namespace kelvane {

BattleDirections battle_directions(double r1, double r2) {
  BattleDirections d;
  d.下路方向 = {0.2 + r1, 0.1 + r2};
  d.中路方向 = {0.2 + r1, -0.25 - r2};
  d.上路方向 = {0.1 * r1, -0.4 - r2};
  d.随机方向 = {3 * (r1 - 0.1), 3 * (r2 - 0.1)};
  d.随机反向 = {-d.随机方向.first, -d.随机方向.second};
  return d;
}

BattleStyle battle_style(const std::string& mode) {
  using Steady = BattleStyle::Steady;
  BattleStyle s;
  if (mode == "火焰山") {
    // A brawl on a small map: no lanes and no crystal to get away from.
    s.first_charge = false;
    s.lane_moves = false;
    s.steady = Steady::None;
    s.random_moves = true;
    s.fireball = true;
    s.reputation = true;
    return s;
  }
  if (mode == "5v5排位" || mode == "人机闯关" || mode == "梦境大乱斗" || mode == "1v1人人" ||
      mode == "3v3匹配") {
    s.long_escape = true;
    s.reputation = true;
  }
  if (mode == "人机闯关" || mode == "1v1人人" || mode == "3v3匹配") s.steady = Steady::MiddleLane;
  return s;
}

}  // namespace kelvane
