#include "assets_tool.h"

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>
#include <regex>

#include <CLI/CLI.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "assets_commands.h"
#include "assets_common.h"
#include "backend.h"
#include "figure.h"
#include "files.h"
#include "image_book.h"
#include "image_files.h"
#include "log.h"
#include "matcher.h"
#include "settings.h"

namespace kelvane {

using tapforge::Settings;

namespace {

bool config_word(const std::string& w) {
  auto ends = [&](const char* e) {
    const size_t n = std::strlen(e);
    return w.size() >= n && w.compare(w.size() - n, n, e) == 0;
  };
  return ends(".yaml") || ends(".yml");
}

// Splits positional words into the configuration (the last word ending in
// .yaml or .yml, as kelvane takes it) and the rest.
std::vector<std::string> take_config(const std::vector<std::string>& words, std::string* config) {
  std::vector<std::string> rest;
  for (const auto& w : words) {
    if (config_word(w)) {
      *config = w;
    } else {
      rest.push_back(w);
    }
  }
  return rest;
}

std::optional<int> integer(const std::string& w) {
  try {
    size_t used = 0;
    int v = std::stoi(w, &used);
    if (used == w.size()) return v;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

int list_command(const std::string& config, std::ostream& out, std::ostream& err) {
  auto l = load_assets_session(config, err);
  if (!l) return 1;
  int present = 0;
  for (const auto& f : l->files) {
    std::string dir = image_folder(f.name, Settings::figdirs);
    if (!dir.empty()) {
      ++present;
      out << fmt::format("present  {}  {}\n", f.name, dir);
    } else {
      out << fmt::format("missing  {}  {}x{}  {}  {}\n", f.name, f.resolution.first, f.resolution.second,
                         f.screen.empty() ? "-" : f.screen, f.used_by);
    }
  }
  out << fmt::format("{} image files: {} present, {} missing\n", l->files.size(), present,
                     l->files.size() - present);
  return 0;
}

struct CutOptions {
  std::string file;
  std::vector<std::string> words;  // X Y W H or none, and the configuration
  int node = 0;
  std::string out_dir;
};

int cut_command(const CutOptions& o, std::ostream& out, std::ostream& err) {
  if (!template_file_name(o.file)) {
    err << "\"" << o.file
        << "\" is not a template file name: give a bare name such as tpl1692947242096.png "
           "(\"tpl\", letters or digits, \".png\"; no folder)\n";
    return 1;
  }
  std::string config;
  const auto numbers = take_config(o.words, &config);
  std::optional<cv::Rect> rect;
  if (!numbers.empty()) {
    std::vector<int> v;
    for (const auto& w : numbers)
      if (auto n = integer(w)) v.push_back(*n);
    if (v.size() != 4 || numbers.size() != 4) {
      err << "give the box as four whole numbers X Y W H (screenshot pixels), or none to take it from the list\n";
      return 1;
    }
    rect = cv::Rect(v[0], v[1], v[2], v[3]);
  }
  auto l = load_assets_session(config, err);
  if (!l) return 1;
  std::pair<int, int> resolution{960, 540};
  bool known = false;
  for (const auto& f : l->files) {
    if (f.name == o.file) {
      resolution = f.resolution;
      known = true;
      break;
    }
  }
  if (!known)
    out << o.file << " is not an image the program names; cutting it for a 960x540 screen\n";
  // Without a box: the list's, moved where the user moved it.
  std::optional<ImageRecord> record;
  if (!rect) {
    const ImageRecord* r = l->book.find(o.file);
    if (!r || r->screen.empty()) {
      err << o.file << " has no box in the list: give X Y W H\n";
      return 1;
    }
    record = *r;
  }

  std::string dir = o.out_dir.empty() ? (Settings::figdirs.empty() ? "" : Settings::figdirs.front()) : o.out_dir;
  if (dir.empty()) {
    err << "no folder to save in: give --out DIR\n";
    return 1;
  }
  auto shot = screenshot_of_node(o.node, err);
  if (!shot) return 1;
  std::string error;
  if (record) {
    auto moved = read_moved_boxes(dir, l->book, &error);
    if (!moved) {
      err << error << "\n";
      return 1;
    }
    ImageBook one;
    one.images.push_back(*record);
    apply_moved_boxes(*moved, &one);
    rect = box_on_shot(one.images[0], shot->size());
  }
  auto crop = cut_template(*shot, *rect, resolution, &error);
  if (!crop) {
    err << error << "\n";
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    err << "cannot make the folder " << dir << ": " << ec.message() << "\n";
    return 1;
  }
  const std::string path = tapforge::path_join(dir, o.file);
  if (!save_png(*crop, path, err)) return 1;
  out << fmt::format("{}: {}x{} for a {}x{} screen, cut from a {}x{} screenshot\n", path, crop->cols,
                     crop->rows, resolution.first, resolution.second, shot->cols, shot->rows);
  return 0;
}

int shot_command(const std::string& file, int node, const std::string& config, std::ostream& out,
                 std::ostream& err) {
  if (file.size() < 4 || file.compare(file.size() - 4, 4, ".png") != 0) {
    err << "the screenshot is saved as PNG: give a file name ending in .png\n";
    return 1;
  }
  auto l = load_assets_session(config, err);
  if (!l) return 1;
  auto shot = screenshot_of_node(node, err);
  if (!shot) return 1;
  if (!save_png(*shot, file, err)) return 1;
  out << fmt::format("{}: {}x{} screenshot of node {}\n", file, shot->cols, shot->rows, node);
  return 0;
}

}  // namespace

bool template_file_name(const std::string& name) {
  static const std::regex pattern("tpl[A-Za-z0-9_-]+\\.png");
  return std::regex_match(name, pattern);
}

std::optional<cv::Mat> cut_template(const cv::Mat& shot, const cv::Rect& rect,
                                    std::pair<int, int> resolution, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<cv::Mat> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (shot.empty()) return fail("the screenshot is empty");
  if (rect.width <= 0 || rect.height <= 0) return fail("the rectangle needs a width and a height above 0");
  const cv::Rect whole(0, 0, shot.cols, shot.rows);
  if ((rect & whole) != rect)
    return fail(fmt::format("the rectangle {},{} {}x{} leaves the {}x{} screenshot", rect.x, rect.y, rect.width,
                            rect.height, shot.cols, shot.rows));
  // Scale the whole frame as the matcher does, then cut, so the template is
  // what matching compares it with.
  tapforge::Screen screen(shot);
  const cv::Size size = screen.size_at_recording(resolution.first, resolution.second);
  if (size == shot.size()) return shot(rect).clone();
  const double f = static_cast<double>(size.width) / shot.cols;
  cv::Mat scaled;
  cv::resize(screen.bgr(), scaled, size, 0, 0, size.width < shot.cols ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::Rect r(static_cast<int>(std::lround(rect.x * f)), static_cast<int>(std::lround(rect.y * f)),
             static_cast<int>(std::lround(rect.width * f)), static_cast<int>(std::lround(rect.height * f)));
  r &= cv::Rect(0, 0, scaled.cols, scaled.rows);
  if (r.width <= 0 || r.height <= 0)
    return fail(fmt::format("the rectangle is too small to keep at {} pixels wide", resolution.first));
  return scaled(r).clone();
}

int assets_tool(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  return assets_tool(words, std::cin, out, err);
}

int assets_tool(const std::vector<std::string>& words, std::istream& in, std::ostream& out, std::ostream& err) {
  CLI::App app{"kelvane-assets: the template images the program needs", "kelvane-assets"};
  app.require_subcommand(1);
  int status = 0;

  std::string list_config;
  auto* list = app.add_subcommand("list", "Every image file the program refers to, and where it is found");
  list->add_option("config", list_config, "Configuration file (YAML); its figdirs come before the assets folder");
  list->callback([&] { status = list_command(list_config, out, err); });

  CutOptions cut_o;
  auto* cut = app.add_subcommand("cut", "Cut a template out of the device's screenshot");
  cut->add_option("file", cut_o.file, "Template file name, e.g. tpl1692947242096.png")->required();
  cut->add_option("box_and_config", cut_o.words,
                  "X Y W H in screenshot pixels (default: the image's box in the list), and the configuration file");
  cut->add_option("--node", cut_o.node, "Node whose device to use (default 0)");
  cut->add_option("--out", cut_o.out_dir, "Folder to save in (default: the first figdirs folder)");
  cut->callback([&] { status = cut_command(cut_o, out, err); });

  std::string shot_file, shot_config;
  int shot_node = 0;
  auto* shot = app.add_subcommand("shot", "Save a full screenshot of the device, to find positions in");
  shot->add_option("out", shot_file, "PNG file to write")->required();
  shot->add_option("config", shot_config, "Configuration file (YAML)");
  shot->add_option("--node", shot_node, "Node whose device to use (default 0)");
  shot->callback([&] { status = shot_command(shot_file, shot_node, shot_config, out, err); });

  GuideOptions guide_o;
  std::vector<std::string> guide_words, nudge, box;
  auto* guide = app.add_subcommand("guide", "Screen by screen: open it on the device, press Enter, its images are cut");
  guide->add_option("words", guide_words, "Configuration file (YAML), and a screen name to cut that screen again");
  guide->add_option("--node", guide_o.node, "Node whose device to use (default 0)");
  guide->add_option("--out", guide_o.out_dir, "Folder to save in (default: the first figdirs folder)");
  guide->add_flag("--redo", guide_o.redo, "Cut the images that are present too");
  guide->add_option("--wait", guide_o.wait,
                    "SECONDS: press Enter before the screen comes; it is shot once it shows (for screens that "
                    "last only seconds, as after a battle)")
      ->check(CLI::Range(0.0, 3600.0));
  guide->add_option("--nudge", nudge, "FILE DX DY: move an image's box by DX, DY screenshot pixels and cut it again")
      ->expected(3);
  guide->add_option("--box", box, "FILE X Y W H: put an image's box there and cut it again")->expected(5);
  guide->callback([&] {
    auto rest = take_config(guide_words, &guide_o.config);
    if (rest.size() > 1) {
      err << "give at most one screen name\n";
      status = 1;
      return;
    }
    if (!rest.empty()) guide_o.screen = rest[0];
    if (!nudge.empty()) {
      auto dx = integer(nudge[1]), dy = integer(nudge[2]);
      if (!dx || !dy) {
        err << "--nudge takes FILE DX DY, DX and DY whole numbers\n";
        status = 1;
        return;
      }
      guide_o.nudge = std::make_pair(nudge[0], cv::Point(*dx, *dy));
    }
    if (!box.empty()) {
      std::vector<int> v;
      for (size_t i = 1; i < box.size(); ++i)
        if (auto n = integer(box[i])) v.push_back(*n);
      if (v.size() != 4) {
        err << "--box takes FILE X Y W H, whole numbers\n";
        status = 1;
        return;
      }
      guide_o.box = std::make_pair(box[0], cv::Rect(v[0], v[1], v[2], v[3]));
    }
    status = guide_command(guide_o, in, out, err);
  });

  CheckOptions check_o;
  std::vector<std::string> check_words;
  auto* check = app.add_subcommand("check", "Match your images on your screenshots, screen by screen");
  check->add_option("words", check_words, "Screenshots (PNG, named after their screen), and the configuration file")
      ->required();
  check->add_option("--screen", check_o.screen, "The screen every screenshot shows");
  check->callback([&] {
    check_o.shots = take_config(check_words, &check_o.config);
    if (check_o.shots.empty()) {
      err << "give at least one screenshot\n";
      status = 1;
      return;
    }
    status = check_command(check_o, out, err);
  });

  std::vector<std::string> args(words.rbegin(), words.rend());
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    return app.exit(e, out, err);
  }
  return status;
}

}  // namespace kelvane
