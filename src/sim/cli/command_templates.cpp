// kelvane-sim templates SCENARIO --out DIR: the scenario's template images.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "scenario.h"
#include "template_set.h"

namespace kelvane::sim {

void add_templates_command(CLI::App& app, int* exit_code) {
  auto* cmd = app.add_subcommand("templates", "Write a scenario's template images (PNG) into a folder");
  auto scenario = std::make_shared<std::string>();
  auto out = std::make_shared<std::string>();
  cmd->add_option("scenario", *scenario, "Scenario file (YAML)")->required();
  cmd->add_option("--out", *out, "Folder for the images (made when missing)")->required();
  cmd->callback([=] {
    std::string error;
    auto s = load_scenario(*scenario, &error);
    if (!s || !write_templates(*s, *out, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      *exit_code = 1;
      return;
    }
    std::printf("%zu template images in %s\n", s->template_names().size(), out->c_str());
  });
}

}  // namespace kelvane::sim
