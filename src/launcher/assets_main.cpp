// kelvane-assets: lists, shoots and cuts the template images the program needs.
#include <iostream>
#include <string>
#include <vector>

#include "assets_tool.h"
#include "program_start.h"
#include "sim_backend.h"

int main(int argc, char** argv) {
  tapforge::register_device_backends();
  kelvane::sim::register_sim_backend();
  return kelvane::assets_tool(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
