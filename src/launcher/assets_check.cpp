// kelvane-assets check: the user's images matched on the user's screenshots.
// Each screenshot shows one screen (its file name, or --screen, says which);
// every image of that screen must be found there, and any image of another
// screen found there is reported as a false find, with the file to delete or
// cut tighter. The exit status is 1 when some screen's images are not all
// found, an image is found where it is not shown, or a screenshot cannot be
// used.
#include <fmt/format.h>

#include <filesystem>
#include <ostream>


#include "assets_commands.h"
#include "assets_common.h"
#include "files.h"
#include "image_decode.h"
#include "matcher.h"
#include "settings.h"
#include "template.h"

namespace kelvane {

using tapforge::Settings;

namespace {

tapforge::Template probe_of(const ImageRecord& r) {
  tapforge::Template t(r.name, r.at, r.resolution);
  t.threshold = r.threshold;
  return t;
}

bool shows_on(const ImageRecord& r, const std::string& screen) {
  return r.screen == screen || std::find(r.also.begin(), r.also.end(), screen) != r.also.end();
}

// One screenshot; false when a probe of its screen is missing or not found.
bool check_shot(const AssetsSession& s, const std::string& config, const std::string& file, const std::string& screen,
                const cv::Mat& shot, std::ostream& out) {
  tapforge::Screen frame(shot);
  int found = 0, total = 0, false_finds = 0;
  out << fmt::format("{} ({}, {}x{}):\n", screen, file, shot.cols, shot.rows);
  for (const ImageRecord* r : s.book.of_screen(screen)) {
    ++total;
    if (image_folder(r->name, Settings::figdirs).empty()) {
      out << fmt::format("  MISSING    {}  not cut yet  {}\n", r->name, r->entry);
      continue;
    }
    tapforge::Template t = probe_of(*r);
    if (auto m = tapforge::find_template(frame, t)) {
      ++found;
      out << fmt::format("  found      {}  {:.2f}  {}\n", r->name, m->score, r->entry);
      continue;
    }
    // The best score near its place, to tell a slightly wrong box from a wrong image.
    t.threshold = -1;
    auto best = tapforge::find_template(frame, t);
    out << fmt::format("  NOT FOUND  {}  {:.2f} (needs {:.2f})  {}\n", r->name, best ? best->score : 0.0,
                       r->threshold, r->entry);
  }
  // An upright app's screen never shows a landscape app's images, nor the
  // other way round: the program looks for each only in its own app.
  const bool upright = upright_screen(s.book, screen);
  for (const auto& r : s.book.images) {
    if (r.screen.empty() || shows_on(r, screen) || image_folder(r.name, Settings::figdirs).empty()) continue;
    if ((r.resolution.second > r.resolution.first) != upright) continue;
    if (auto m = tapforge::find_template(frame, probe_of(r))) {
      ++false_finds;
      out << fmt::format("  FALSELY FOUND  {}  {:.2f} at {},{}  (an image of {}: {})\n", r.name, m->score,
                         m->box.x, m->box.y, r.screen, r.entry);
      // A crop of background shows on every screen: the user deletes it, or
      // cuts it again around what only its own screen shows.
      out << fmt::format("      delete {} or cut it tighter: {}\n",
                         tapforge::path_join(image_folder(r.name, Settings::figdirs), r.name),
                         guide_hint(config, "--box " + r.name + " X Y W H"));
    }
  }
  out << fmt::format("{}: {} of {} found, {} falsely found\n", screen, found, total, false_finds);
  return found == total && false_finds == 0;
}

}  // namespace

int check_command(const CheckOptions& o, std::ostream& out, std::ostream& err) {
  auto s = load_assets_session(o.config, err);
  if (!s) return 1;
  if (!o.screen.empty() && !s->book.screen(o.screen)) {
    err << fmt::format("{} is not a screen of the list (kelvane-assets list shows each image's screen)\n", o.screen);
    return 1;
  }
  // A fresh look in the folders: images may have been cut since they were last loaded.
  tapforge::clear_template_images();
  int passed = 0, failed = 0;
  std::vector<std::string> failing;
  for (const auto& file : o.shots) {
    if (!tapforge::file_exists(file)) {
      err << file << ": no such file\n";
      ++failed;
      failing.push_back(file);
      continue;
    }
    const std::string screen = !o.screen.empty() ? o.screen : std::filesystem::path(file).stem().string();
    if (!s->book.screen(screen)) {
      err << fmt::format("{}: cannot tell which screen it shows: name the file after its screen (大厅.png) "
                         "or give --screen NAME\n", file);
      ++failed;
      failing.push_back(file);
      continue;
    }
    std::string note, error;
    auto image = tapforge::read_image_file(file, &error);
    if (!image) {
      err << "not a readable image: " << error << "\n";
      ++failed;
      failing.push_back(file);
      continue;
    }
    const cv::Mat& shot = *image;
    if (!screenshot_shape_ok(shot.size(), upright_screen(s->book, screen), &note, &error)) {
      err << file << ": " << error << "\n";
      ++failed;
      failing.push_back(file);
      continue;
    }
    if (!note.empty()) out << file << ": note: " << note << "\n";
    if (check_shot(*s, o.config, file, screen, shot, out)) {
      ++passed;
    } else {
      ++failed;
      failing.push_back(screen);
    }
  }
  out << fmt::format("check: {} screenshot(s), {} pass, {} fail", o.shots.size(), passed, failed);
  for (size_t i = 0; i < failing.size(); ++i) out << (i ? ", " : " (") << failing[i] << (i + 1 == failing.size() ? ")" : "");
  out << "\n";
  return failed == 0 ? 0 : 1;
}

}  // namespace kelvane
