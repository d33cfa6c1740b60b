// kelvane-status: one line per node of a configuration, or a page.
#include <iostream>
#include <string>
#include <vector>

#include "status_tool.h"

int main(int argc, char** argv) {
  return kelvane::status_tool(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
