// kelvane-assets guide: the screens in the order a node meets them; for each,
// the user opens it on the device and presses Enter, and every missing image
// of it is cut at its box. The screenshot and a preview with the boxes drawn
// stay in guide/ beside the images, so a box can be moved and cut again later.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <istream>
#include <ostream>

#include <opencv2/imgproc.hpp>

#include "assets_commands.h"
#include "assets_common.h"
#include "assets_tool.h"
#include "files.h"
#include "image_decode.h"
#include "settings.h"

namespace kelvane {

using tapforge::Settings;

namespace {

enum class Outcome { Cut, Kept, Refused };

struct Item {
  const ImageRecord* record;
  Outcome outcome;
};

// Where the guide keeps its work: the images in `dir`, the screenshots and
// previews below it.
struct Folders {
  std::string dir;
  std::string config;                // for the commands a hint names
  std::vector<std::string> look_in;  // dir, then figdirs: where an image counts as present

  std::string shot(const std::string& screen) const { return dir + "/guide/shots/" + screen + ".png"; }
  std::string preview(const std::string& screen) const { return dir + "/guide/preview/" + screen + ".png"; }
  bool present(const std::string& file) const { return !image_folder(file, look_in).empty(); }
};

// The screenshot with each box drawn and numbered as in the legend: green
// for an image cut now, grey for one left as it was, red for one refused.
cv::Mat draw_preview(const cv::Mat& shot, const std::vector<Item>& items) {
  cv::Mat image = shot.clone();
  for (size_t i = 0; i < items.size(); ++i) {
    const cv::Scalar colour = items[i].outcome == Outcome::Cut    ? cv::Scalar(0, 220, 0)
                              : items[i].outcome == Outcome::Kept ? cv::Scalar(180, 180, 180)
                                                                  : cv::Scalar(0, 0, 255);
    const cv::Rect box = box_on_shot(*items[i].record, shot.size());
    cv::rectangle(image, box, colour, 2);
    const std::string label = std::to_string(i + 1);
    cv::Point at(std::max(0, box.x), box.y > 16 ? box.y - 4 : box.y + box.height + 14);
    cv::putText(image, label, at, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0, 0, 0), 3);
    cv::putText(image, label, at, cv::FONT_HERSHEY_SIMPLEX, 0.5, colour, 1);
  }
  return image;
}

bool make_parent(const std::string& path, std::ostream& err) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) err << "cannot make the folder for " << path << ": " << ec.message() << "\n";
  return !ec;
}

// Cuts the images of one screen from its screenshot: those in `todo`, the
// others drawn as left alone. Saves the screenshot (unless it came from there)
// and the preview, prints the legend; false when an image could not be cut.
bool cut_screen(const Folders& f, const std::string& screen, const cv::Mat& shot,
                const std::vector<const ImageRecord*>& records, const std::vector<std::string>& todo,
                bool save_shot, int* cut, std::ostream& out, std::ostream& err) {
  std::vector<Item> items;
  bool ok = true;
  for (const ImageRecord* r : records) {
    if (std::find(todo.begin(), todo.end(), r->name) == todo.end()) {
      items.push_back({r, Outcome::Kept});
      continue;
    }
    std::string error;
    const cv::Rect box = box_on_shot(*r, shot.size());
    auto crop = cut_template(shot, box, r->resolution, &error);
    if (!crop) {
      err << fmt::format("{}: {}; move its box: {}\n", r->name, error,
                         guide_hint(f.config, "--box " + r->name + " X Y W H"));
      items.push_back({r, Outcome::Refused});
      ok = false;
      continue;
    }
    if (!save_png(*crop, tapforge::path_join(f.dir, r->name), err)) return false;
    items.push_back({r, Outcome::Cut});
    if (cut) ++*cut;
  }
  if (save_shot && (!make_parent(f.shot(screen), err) || !save_png(shot, f.shot(screen), err))) return false;
  const std::string preview = f.preview(screen);
  if (!make_parent(preview, err) || !save_png(draw_preview(shot, items), preview, err)) return false;
  for (size_t i = 0; i < items.size(); ++i) {
    const ImageRecord& r = *items[i].record;
    const cv::Rect b = box_on_shot(r, shot.size());
    static const char* word[] = {"cut", "kept", "REFUSED"};
    out << fmt::format("  {:>2}  {:<7}  {}  {},{} {}x{}{}  {}\n", i + 1, word[static_cast<int>(items[i].outcome)],
                       r.name, b.x, b.y, b.width, b.height, r.box_known ? "" : " (default box)", r.entry);
  }
  out << fmt::format("  preview: {}\n", preview);
  out << fmt::format("  a box off its mark: {}, or {}\n", guide_hint(f.config, "--nudge FILE DX DY"),
                     guide_hint(f.config, "--box FILE X Y W H"));
  return ok;
}

// --nudge and --box: the image's box moves on the screenshot guide kept of
// its screen, the image is cut again and the box remembered.
int move_box(const Folders& f, ImageBook& book, MovedBoxes moved, const std::string& file,
             const std::function<cv::Rect(const cv::Rect&)>& move, std::ostream& out, std::ostream& err) {
  const ImageRecord* r = book.find(file);
  if (!r || r->screen.empty()) {
    err << fmt::format("{} is not an image of the list cut from a screen; kelvane-assets list names them\n", file);
    return 1;
  }
  std::string why;
  auto image = tapforge::read_image_file(f.shot(r->screen), &why);
  if (!image) {
    if (tapforge::file_exists(f.shot(r->screen)))
      err << fmt::format("{}: run {} again\n", why, guide_hint(f.config, r->screen));
    else
      err << fmt::format("no screenshot of {} yet ({}): run {} first\n", r->screen, f.shot(r->screen),
                         guide_hint(f.config, r->screen));
    return 1;
  }
  const cv::Mat& shot = *image;
  const cv::Rect rect = move(box_on_shot(*r, shot.size()));
  std::string error;
  if (!cut_template(shot, rect, r->resolution, &error)) {
    err << fmt::format("{}: {}; nothing was written\n", file, error);
    return 1;
  }
  ImageRecord changed = *r;
  set_box_from_shot(&changed, rect, shot.size());
  moved[file] = {changed.at, changed.box};
  if (!write_moved_boxes(f.dir, moved, err)) return 1;
  apply_moved_boxes(moved, &book);
  out << fmt::format("{}: box moved to {},{} {}x{} on {}\n", file, rect.x, rect.y, rect.width, rect.height,
                     f.shot(r->screen));
  return cut_screen(f, r->screen, shot, book.of_screen(r->screen), {file}, false, nullptr, out, err) ? 0 : 1;
}

}  // namespace

int guide_command(const GuideOptions& o, std::istream& in, std::ostream& out, std::ostream& err) {
  auto s = load_assets_session(o.config, err);
  if (!s) return 1;
  Folders f;
  f.config = o.config;
  f.dir = !o.out_dir.empty() ? o.out_dir : (Settings::figdirs.empty() ? "" : Settings::figdirs.front());
  if (f.dir.empty()) {
    err << "no folder to save in: give --out DIR\n";
    return 1;
  }
  f.look_in.push_back(f.dir);
  for (const auto& d : Settings::figdirs) f.look_in.push_back(d);
  std::string error;
  auto moved = read_moved_boxes(f.dir, &error);
  if (!moved) {
    err << error << "\n";
    return 1;
  }
  apply_moved_boxes(*moved, &s->book);
  std::error_code ec;
  std::filesystem::create_directories(f.dir, ec);
  if (ec) {
    err << "cannot make the folder " << f.dir << ": " << ec.message() << "\n";
    return 1;
  }

  if (o.nudge)
    return move_box(f, s->book, *moved, o.nudge->first,
                    [&](const cv::Rect& r) { return r + o.nudge->second; }, out, err);
  if (o.box) return move_box(f, s->book, *moved, o.box->first, [&](const cv::Rect&) { return o.box->second; }, out, err);

  std::vector<const ScreenInfo*> screens;
  if (!o.screen.empty()) {
    const ScreenInfo* one = s->book.screen(o.screen);
    if (!one) {
      err << fmt::format("{} is not a screen of the list; the screens are:", o.screen);
      for (const auto& sc : s->book.screens) err << " " << sc.name;
      err << "\n";
      return 1;
    }
    screens.push_back(one);
  } else {
    for (const auto& sc : s->book.screens) screens.push_back(&sc);
  }

  int status = 0, cut = 0, visited = 0;
  for (size_t i = 0; i < screens.size(); ++i) {
    const ScreenInfo& sc = *screens[i];
    const auto records = s->book.of_screen(sc.name);
    std::vector<std::string> todo;
    for (const ImageRecord* r : records)
      if (!o.screen.empty() || o.redo || !f.present(r->name)) todo.push_back(r->name);
    if (todo.empty()) {
      out << fmt::format("== {}: all {} image(s) present\n", sc.name, records.size());
      continue;
    }
    out << fmt::format(
        "== {} ({} of {}): open {} on node {}'s device, then press Enter (s: skip this screen, q: stop)\n",
        sc.name, i + 1, screens.size(), sc.open, o.node);
    out.flush();
    std::string line;
    if (!std::getline(in, line) || line == "q") {
      out << "stopped; run " << guide_hint(o.config, "") << " again to go on where you left off\n";
      break;
    }
    if (line == "s") continue;
    auto shot = screenshot_of_node(o.node, err);
    if (!shot) return 1;
    std::string note;
    if (!screenshot_shape_ok(shot->size(), &note, &error)) {
      err << sc.name << ": " << error << "; nothing was written\n";
      return 1;
    }
    if (!note.empty()) out << "  note: " << note << "\n";
    ++visited;
    if (!cut_screen(f, sc.name, *shot, records, todo, true, &cut, out, err)) status = 1;
  }
  int missing = 0;
  for (const auto& r : s->book.images)
    if (!r.screen.empty() && !f.present(r.name)) ++missing;
  out << fmt::format("guide: {} image(s) cut on {} screen(s) into {}; {} still missing\n", cut, visited, f.dir,
                     missing);
  return status;
}

}  // namespace kelvane
