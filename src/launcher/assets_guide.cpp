// kelvane-assets guide: the screens in the order a node meets them; for each,
// the user opens it on the device and presses Enter, sees the boxes of its
// missing images drawn on the screenshot, and says which to cut: a box the
// list does not know is cut only on the user's yes, and any image can be left
// missing. The screenshot and a preview with the boxes drawn stay in guide/
// beside the images, so a box can be moved and cut again later.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "assets_commands.h"
#include "assets_common.h"
#include "assets_tool.h"
#include "clock.h"
#include "files.h"
#include "image_decode.h"
#include "settings.h"

namespace kelvane {

using tapforge::Settings;

namespace {

// What becomes of each image of a screen. Before the user answers: ToCut
// (its box is known), DefaultBox (cut only on the user's yes) or Kept; after:
// Cut, Refused (the box leaves the screenshot) or Skipped (left missing).
enum class Outcome { ToCut, DefaultBox, Kept, Cut, Refused, Skipped };

struct Item {
  const ImageRecord* record;
  Outcome outcome;
};

const char* word_of(Outcome o) {
  switch (o) {
    case Outcome::ToCut: return "to cut";
    case Outcome::DefaultBox: return "cut? y";
    case Outcome::Kept: return "kept";
    case Outcome::Cut: return "cut";
    case Outcome::Refused: return "REFUSED";
    case Outcome::Skipped: return "skipped";
  }
  return "";
}

cv::Scalar colour_of(Outcome o) {  // BGR
  switch (o) {
    case Outcome::ToCut: return cv::Scalar(0, 220, 255);        // yellow
    case Outcome::DefaultBox: return cv::Scalar(0, 140, 255);   // orange
    case Outcome::Kept: return cv::Scalar(180, 180, 180);       // grey
    case Outcome::Cut: return cv::Scalar(0, 220, 0);            // green
    case Outcome::Refused: return cv::Scalar(0, 0, 255);        // red
    case Outcome::Skipped: return cv::Scalar(255, 120, 0);      // blue
  }
  return {};
}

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

// The screenshot with each box drawn and numbered as in the legend, in the
// colour of what becomes of it.
cv::Mat draw_preview(const cv::Mat& shot, const std::vector<Item>& items) {
  cv::Mat image = shot.clone();
  for (size_t i = 0; i < items.size(); ++i) {
    const cv::Scalar colour = colour_of(items[i].outcome);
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

// Writes the preview of a screen and prints its legend, one line per box.
bool show_items(const Folders& f, const std::string& screen, const cv::Mat& shot, const std::vector<Item>& items,
                std::ostream& out, std::ostream& err) {
  const std::string preview = f.preview(screen);
  if (!make_parent(preview, err) || !save_png(draw_preview(shot, items), preview, err)) return false;
  for (size_t i = 0; i < items.size(); ++i) {
    const ImageRecord& r = *items[i].record;
    const cv::Rect b = box_on_shot(r, shot.size());
    out << fmt::format("  {:>2}  {:<7}  {}  {},{} {}x{}{}  {}\n", i + 1, word_of(items[i].outcome), r.name, b.x, b.y,
                       b.width, b.height, r.box_known ? "" : " (default box)", r.entry);
  }
  out << fmt::format("  preview: {}\n", preview);
  out << fmt::format("  a box off its mark: {}, or {}\n", guide_hint(f.config, "--nudge FILE DX DY"),
                     guide_hint(f.config, "--box FILE X Y W H"));
  return true;
}

// The items of one screen: those in `todo` to cut (at a default box only
// when the user says so), the others left alone.
std::vector<Item> plan_screen(const std::vector<const ImageRecord*>& records, const std::vector<std::string>& todo) {
  std::vector<Item> items;
  for (const ImageRecord* r : records) {
    const bool wanted = std::find(todo.begin(), todo.end(), r->name) != todo.end();
    items.push_back({r, !wanted ? Outcome::Kept : r->box_known ? Outcome::ToCut : Outcome::DefaultBox});
  }
  return items;
}

// Cuts every ToCut item from the screenshot; false when one could not be cut.
bool cut_items(const Folders& f, const cv::Mat& shot, std::vector<Item>* items, int* cut, std::ostream& err) {
  bool ok = true;
  for (Item& item : *items) {
    if (item.outcome != Outcome::ToCut) continue;
    const ImageRecord& r = *item.record;
    std::string error;
    auto crop = cut_template(shot, box_on_shot(r, shot.size()), r.resolution, &error);
    if (!crop) {
      err << fmt::format("{}: {}; move its box: {}\n", r.name, error, guide_hint(f.config, "--box " + r.name + " X Y W H"));
      item.outcome = Outcome::Refused;
      ok = false;
      continue;
    }
    if (!save_png(*crop, tapforge::path_join(f.dir, r.name), err)) return false;
    item.outcome = Outcome::Cut;
    if (cut) ++*cut;
  }
  return ok;
}

// The user's answer to "cut?": empty cuts the images whose box is known;
// numbers leave those images missing; y cuts the default boxes too; s leaves
// the whole screen; q stops. Nothing, with the reason, for anything else.
enum class Answer { Cut, SkipScreen, Stop };
std::optional<Answer> apply_answer(const std::string& line, std::vector<Item>* items, std::string* error) {
  std::istringstream words(line);
  std::string w;
  bool yes = false;
  std::vector<size_t> skip;
  while (words >> w) {
    if (w == "q") return Answer::Stop;
    if (w == "s") return Answer::SkipScreen;
    if (w == "y") {
      yes = true;
      continue;
    }
    size_t used = 0;
    int n = 0;
    try {
      n = std::stoi(w, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != w.size() || n < 1 || static_cast<size_t>(n) > items->size()) {
      *error = fmt::format("\"{}\" is not y, s, q or a number of the list (1 to {})", w, items->size());
      return std::nullopt;
    }
    skip.push_back(static_cast<size_t>(n - 1));
  }
  for (size_t i = 0; i < items->size(); ++i) {
    Outcome& o = (*items)[i].outcome;
    if (o == Outcome::Kept) continue;
    if (std::find(skip.begin(), skip.end(), i) != skip.end() || (o == Outcome::DefaultBox && !yes)) {
      o = Outcome::Skipped;
    } else {
      o = Outcome::ToCut;
    }
  }
  return Answer::Cut;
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
  std::vector<Item> items = plan_screen(book.of_screen(r->screen), {file});
  for (Item& item : items)
    if (item.outcome == Outcome::DefaultBox) item.outcome = Outcome::ToCut;  // the user gave the box
  const bool ok = cut_items(f, shot, &items, nullptr, err);
  return show_items(f, r->screen, shot, items, out, err) && ok ? 0 : 1;
}

// --wait: the screen the device shows when the user presses Enter is the one
// before; the next is shot once the device shows another picture and holds
// it for one more look. Nothing, with the reason, past `seconds`.
std::optional<cv::Mat> wait_for_next_screen(int node, double seconds, std::ostream& err) {
  constexpr double kLook = 0.5;     // seconds between screenshots
  constexpr double kChanged = 3.0;  // mean difference per channel value that is another screen
  constexpr double kStill = 1.0;    // and that is the same picture
  auto backend = backend_of_node(node, err);
  if (!backend) return std::nullopt;
  auto before = screenshot_of(*backend, node, err);
  if (!before) return std::nullopt;
  const auto differ = [](const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return 255.0;
    return cv::norm(a, b, cv::NORM_L1) / static_cast<double>(a.total() * a.channels());
  };
  std::optional<cv::Mat> candidate;
  const double until = tapforge::now() + seconds;
  while (tapforge::now() < until) {
    tapforge::sleep(kLook);
    auto shot = screenshot_of(*backend, node, err);
    if (!shot) return std::nullopt;
    if (candidate && differ(*candidate, *shot) < kStill) return shot;
    candidate.reset();
    if (differ(*before, *shot) >= kChanged) candidate = shot;
  }
  err << fmt::format("no new screen showed on node {}'s device within {} s\n", node, seconds);
  return std::nullopt;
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
  auto moved = read_moved_boxes(f.dir, s->book, &error);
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

  int status = 0, cut = 0, visited = 0, skipped = 0;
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
    if (o.wait > 0)
      out << fmt::format(
          "== {} ({} of {}): press Enter, then bring up {} on node {}'s device: it is shot once it shows "
          "(s: skip this screen, q: stop)\n",
          sc.name, i + 1, screens.size(), sc.open, o.node);
    else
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
    auto shot = o.wait > 0 ? wait_for_next_screen(o.node, o.wait, err) : screenshot_of_node(o.node, err);
    if (!shot && o.wait > 0) {
      out << fmt::format("  {}: not shot; run {} again when it is easier to bring up\n", sc.name,
                         guide_hint(o.config, "--wait " + fmt::format("{}", o.wait) + " " + sc.name));
      status = 1;
      continue;
    }
    if (!shot) return 1;
    std::string note;
    if (!screenshot_shape_ok(shot->size(), upright_screen(s->book, sc.name), &note, &error)) {
      err << sc.name << ": " << error << "; nothing was written\n";
      return 1;
    }
    if (!note.empty()) out << "  note: " << note << "\n";
    if (!make_parent(f.shot(sc.name), err) || !save_png(*shot, f.shot(sc.name), err)) return 1;
    // The boxes on the shot first: the user sees what would be cut and says
    // which to leave; a default box is cut only on a yes.
    std::vector<Item> items = plan_screen(records, todo);
    if (!show_items(f, sc.name, *shot, items, out, err)) return 1;
    std::optional<Answer> answer;
    for (;;) {
      out << "  cut? Enter: cut the boxes marked \"to cut\"; y: the default boxes too; numbers: leave those "
             "missing (e.g. 2 5 y); s: skip this screen; q: stop\n";
      out.flush();
      if (!std::getline(in, line)) {
        answer = Answer::Stop;
        break;
      }
      answer = apply_answer(line, &items, &error);
      if (answer) break;
      err << "  " << error << "\n";
    }
    if (*answer == Answer::Stop) {
      out << "stopped; run " << guide_hint(o.config, "") << " again to go on where you left off\n";
      break;
    }
    if (*answer == Answer::SkipScreen) continue;
    ++visited;
    if (!cut_items(f, *shot, &items, &cut, err)) status = 1;
    if (!show_items(f, sc.name, *shot, items, out, err)) return 1;
    for (const Item& item : items)
      if (item.outcome == Outcome::Skipped) ++skipped;
  }
  int missing = 0;
  for (const auto& r : s->book.images)
    if (!r.screen.empty() && !f.present(r.name)) ++missing;
  out << fmt::format("guide: {} image(s) cut on {} screen(s) into {}; {} still missing ({} left by you)\n", cut,
                     visited, f.dir, missing, skipped);
  return status;
}

}  // namespace kelvane
