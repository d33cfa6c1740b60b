// kelvane-assets: lists, shoots and cuts the template images the program needs.
#include <iostream>
#include <string>
#include <vector>

#include "adb/adb_backend.h"
#include "assets_tool.h"
#include "sim_backend.h"
#include "wda/wda_backend.h"

int main(int argc, char** argv) {
  tapforge::register_adb_backend();
  tapforge::register_wda_backend();
  kelvane::sim::register_sim_backend();
  return kelvane::assets_tool(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
