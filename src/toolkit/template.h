// Template: an image cut from a screen, and where it was recorded.
//
// Lists of templates hold shared references, so a list member and a catalogue
// entry are one object: a field set through one is seen through the other.
// Images are looked up in Settings::figdirs in order and loaded once per
// process; a missing file is reported once and never matches.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cv {
class Mat;
}

namespace tapforge {

// The largest screen side a template may be recorded at (4K screens are 3840
// wide): matching scales the screenshot to the recording resolution, so a
// larger one would only cost memory, gigabytes of it.
constexpr int kMaxScreenSide = 4096;

struct Template {
  std::string filename;
  // Fractions of the layout width (see layout_width) from the screen centre,
  // x right, y down.
  std::optional<std::pair<double, double>> record_pos;
  std::pair<int, int> resolution{960, 540};
  double threshold = 0.7;
  int target_pos = 5;  // 1..9 on a 3x3 grid over the match, row by row; 5 the centre
  bool rgb = false;

  Template() = default;
  explicit Template(std::string file) : filename(std::move(file)) {}
  Template(std::string file, std::pair<double, double> pos, std::pair<int, int> res = {960, 540})
      : filename(std::move(file)), record_pos(pos), resolution(res) {}

  // The text form used as a key (the file name).
  const std::string& key() const { return filename; }
  // A readable form: Template(tplX.png, pos=(0.1, 0.2), res=960x540).
  std::string repr() const;
};

using TemplateRef = std::shared_ptr<Template>;
using TemplateList = std::vector<TemplateRef>;

TemplateRef make_template(const std::string& file, std::pair<double, double> pos,
                          std::pair<int, int> res = {960, 540}, double threshold = 0.7,
                          int target_pos = 5, bool rgb = false);

// The width the game lays itself out on, on a W x H screen: the whole width
// up to 16:9, and on wider screens the 16:9 area of the full height, centred
// (what a game does with the extra width is edge decoration). Upright screens
// are never wider than 16:9, so they keep their width.
double layout_width(int width, int height);
// The pixel of a recorded position on a W x H screen: (W/2 + x*L, H/2 + y*L)
// with L the layout width.
std::pair<double, double> record_pos_to_pixel(std::pair<double, double> pos, int width, int height);

// The full path of an image file in Settings::figdirs, or empty when no
// folder holds it (reported once per file). Only plain file names are looked
// up: a name with a folder part could reach outside figdirs.
std::string find_image_file(const std::string& filename);
// The image of a template, BGR, loaded once per process; nullptr when missing.
// The pointer stays valid until clear_template_images().
const cv::Mat* template_image(const std::string& filename);
// The same image in grey, made once from the BGR one; nullptr when missing.
const cv::Mat* template_grey(const std::string& filename);
// Names whose absence a summary has already told: the loader does not report
// them again one by one.
void mark_absence_reported(const std::vector<std::string>& filenames);
// Forgets the loaded images (after figdirs changed, or in tests).
void clear_template_images();

}  // namespace tapforge
