#include "assets_tool.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <regex>

#include <CLI/CLI.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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

// What every command needs: the configuration as a node reads it, and the
// catalogue, which puts the assets folder after the configured figdirs.
struct Loaded {
  std::unique_ptr<vexa_figure> figure;
  ImageBook book;
  std::vector<ImageFile> files;
};

std::optional<Loaded> load(const std::string& config, std::ostream& err) {
  if (!config.empty() && !tapforge::file_exists(config)) {
    err << "no configuration file " << config << "\n";
    return std::nullopt;
  }
  std::string error;
  if (!Settings::Config(config, &error)) {
    err << (config.empty() ? std::string("default configuration") : config) << ": " << error << "\n";
    return std::nullopt;
  }
  // The tool's messages are not part of any node's log.
  tapforge::set_log_file("");
  Loaded l;
  auto book = read_image_book(image_book_path(), &error);
  if (!book) {
    err << error << "\n";
    return std::nullopt;
  }
  l.book = std::move(*book);
  l.figure = std::make_unique<vexa_figure>();
  l.files = program_image_files(*l.figure, &l.book);
  return l;
}

std::optional<cv::Mat> screenshot_of_node(int node, std::ostream& err) {
  auto it = Settings::LINK_dict.find(node);
  if (it == Settings::LINK_dict.end()) {
    err << fmt::format("node {} has no device in the configuration (LINK_dict has {} node(s))\n", node,
                       Settings::LINK_dict.size());
    return std::nullopt;
  }
  const std::string& link = it->second;
  std::string error;
  auto backend = tapforge::make_backend(link, &error);
  if (!backend) {
    err << fmt::format("node {}: cannot use device {}: {}\n", node, link, error);
    return std::nullopt;
  }
  if (!backend->connect()) {
    err << fmt::format("node {}: cannot reach device {}; is it running, with ADB enabled?\n", node, link);
    return std::nullopt;
  }
  auto shot = backend->screenshot();
  if (!shot || shot->empty()) {
    err << fmt::format("node {}: device {} gave no screenshot\n", node, link);
    return std::nullopt;
  }
  return shot;
}

bool save_png(const cv::Mat& image, const std::string& path, std::ostream& err) {
  std::vector<unsigned char> bytes;
  if (!cv::imencode(".png", image, bytes)) {
    err << "cannot encode the image for " << path << "\n";
    return false;
  }
  if (!tapforge::write_file_atomic(path, std::string(bytes.begin(), bytes.end()))) {
    err << "cannot write " << path << "\n";
    return false;
  }
  return true;
}

int list_command(const std::string& config, std::ostream& out, std::ostream& err) {
  auto l = load(config, err);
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
  int x = 0, y = 0, w = 0, h = 0;
  int node = 0;
  std::string out_dir;
  std::string config;
};

int cut_command(const CutOptions& o, std::ostream& out, std::ostream& err) {
  if (!template_file_name(o.file)) {
    err << "\"" << o.file
        << "\" is not a template file name: give a bare name such as tpl1692947242096.png "
           "(\"tpl\", letters or digits, \".png\"; no folder)\n";
    return 1;
  }
  auto l = load(o.config, err);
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

  std::string dir = o.out_dir.empty() ? (Settings::figdirs.empty() ? "" : Settings::figdirs.front()) : o.out_dir;
  if (dir.empty()) {
    err << "no folder to save in: give --out DIR\n";
    return 1;
  }
  auto shot = screenshot_of_node(o.node, err);
  if (!shot) return 1;
  std::string error;
  auto crop = cut_template(*shot, cv::Rect(o.x, o.y, o.w, o.h), resolution, &error);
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
  auto l = load(config, err);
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
  const cv::Size size = screen.size_at_width(resolution.first);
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
  CLI::App app{"kelvane-assets: the template images the program needs"};
  app.require_subcommand(1);
  int status = 0;

  std::string list_config;
  auto* list = app.add_subcommand("list", "Every image file the program refers to, and where it is found");
  list->add_option("config", list_config, "Configuration file (YAML); its figdirs come before the assets folder");
  list->callback([&] { status = list_command(list_config, out, err); });

  CutOptions cut_o;
  auto* cut = app.add_subcommand("cut", "Cut a template out of the device's screenshot");
  cut->add_option("file", cut_o.file, "Template file name, e.g. tpl1692947242096.png")->required();
  cut->add_option("x", cut_o.x, "Left edge, in screenshot pixels")->required();
  cut->add_option("y", cut_o.y, "Top edge, in screenshot pixels")->required();
  cut->add_option("w", cut_o.w, "Width, in screenshot pixels")->required();
  cut->add_option("h", cut_o.h, "Height, in screenshot pixels")->required();
  cut->add_option("config", cut_o.config, "Configuration file (YAML)");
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

  std::vector<std::string> args(words.rbegin(), words.rend());
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    return app.exit(e, out, err);
  }
  return status;
}

}  // namespace kelvane
