// kelvane-sim render SCENARIO --screen NAME [--resolution WxH] --out FILE.png:
// one screen with its pop-ups, for a person to look at.
#include <cstdio>
#include <regex>
#include <string>

#include <CLI/CLI.hpp>

#include "frames.h"
#include "scenario.h"
#include "template_set.h"

namespace kelvane::sim {

void add_render_command(CLI::App& app, int* exit_code) {
  auto* cmd = app.add_subcommand("render", "Draw one screen of a scenario, with its pop-ups, to PNG");
  struct Options {
    std::string scenario, screen, resolution, out;
  };
  auto o = std::make_shared<Options>();
  cmd->add_option("scenario", o->scenario, "Scenario file (YAML)")->required();
  cmd->add_option("--screen", o->screen, "Screen name")->required();
  cmd->add_option("--resolution", o->resolution, "WxH; the scenario's device resolution by default");
  cmd->add_option("--out", o->out, "PNG file to write")->required();
  cmd->callback([=] {
    auto fail = [&](const std::string& why) {
      std::fprintf(stderr, "%s\n", why.c_str());
      *exit_code = 1;
    };
    std::string error;
    auto s = load_scenario(o->scenario, &error);
    if (!s) return fail(error);
    const Screen* screen = s->screen(o->screen);
    if (!screen) return fail(o->scenario + ": no screen named " + o->screen);
    cv::Size size = s->device.resolution;
    if (!o->resolution.empty()) {
      std::smatch m;
      if (!std::regex_match(o->resolution, m, std::regex("([1-9][0-9]{0,4})x([1-9][0-9]{0,4})"))) {
        return fail("--resolution should be WxH, for example 1280x720");
      }
      size = {std::stoi(m[1]), std::stoi(m[2])};
    }
    TemplateSet templates(*s);
    cv::Mat frame = screen_frame(*s, templates, *screen, screen->popups, size);
    if (!write_png(frame, o->out, &error)) return fail(error);
    std::printf("%s (%dx%d) in %s\n", o->screen.c_str(), size.width, size.height, o->out.c_str());
  });
}

}  // namespace kelvane::sim
