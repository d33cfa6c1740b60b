// The screen's shape as the game's images need it: positions are recorded on
// a 960x540 landscape screen, so a device that reports itself upright is
// taken in landscape order, another size gets the advice to change it, and
// one that is not 16:9 a warning that matching will not work.
#pragma once

#include <utility>

namespace kelvane {

// Puts *resolution in landscape order, logs the advice and the warning as
// they apply, and answers whether the screen is 16:9 (within 0.1 of 1.77).
bool check_screen_shape(std::pair<int, int>* resolution);

}  // namespace kelvane
