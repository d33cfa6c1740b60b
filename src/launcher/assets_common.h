// What the kelvane-assets commands share: the configuration, catalogue and
// image book as a node sees them, a node's device screenshot, the box of an
// image on a screenshot, and the boxes a user moved (kept beside the images in
// guide-boxes.yaml). Functions print one line saying why they failed.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "backend.h"
#include "figure.h"
#include "image_book.h"
#include "image_files.h"

namespace kelvane {

struct AssetsSession {
  std::unique_ptr<vexa_figure> figure;  // puts the assets folder after figdirs
  ImageBook book;
  std::vector<ImageFile> files;         // the book's and the catalogue's
};

// Reads the configuration (empty: the default one) and the book.
std::optional<AssetsSession> load_assets_session(const std::string& config, std::ostream& err);

// A node's device, connected, and its screenshots.
std::unique_ptr<tapforge::Backend> backend_of_node(int node, std::ostream& err);
std::optional<cv::Mat> screenshot_of(tapforge::Backend& backend, int node, std::ostream& err);
std::optional<cv::Mat> screenshot_of_node(int node, std::ostream& err);

// The guide command a hint tells the user to run: "kelvane-assets guide
// CONFIG ARGS", the configuration left out when it is the default one.
std::string guide_hint(const std::string& config, const std::string& args);

bool save_png(const cv::Mat& image, const std::string& path, std::ostream& err);

// Templates are cut from and matched on 16:9 landscape screens, or, for the
// screens of an upright app (the companion app), 9:16 upright ones. False,
// with a message, for any other shape; a screen of the right shape and
// another size is fine (each image is scaled to its own resolution) and gets
// a note in *note.
bool screenshot_shape_ok(cv::Size size, bool upright, std::string* note, std::string* error);
// A screen whose images are cut upright (taller than wide).
bool upright_screen(const ImageBook& book, const std::string& screen);

// The box of `r` on a screenshot of `shot` pixels, and back: the centre and
// size at its resolution of a rectangle drawn on such a screenshot.
cv::Rect box_on_shot(const ImageRecord& r, cv::Size shot);
void set_box_from_shot(ImageRecord* r, const cv::Rect& rect, cv::Size shot);

// The boxes the user moved, by file: {FILE: {at: [x, y], box: [w, h]}}.
constexpr const char* kMovedBoxesFile = "guide-boxes.yaml";
using MovedBoxes = std::map<std::string, std::pair<std::pair<double, double>, std::pair<int, int>>>;
// Nothing, with the file, the key and the reason, when the file is there but
// unusable (not that mapping, a centre off the screen of its image in `book`:
// x from -0.5 to 0.5, y from -0.5 to 0.5 or, upright, within half the height
// over the width; a box not whole pixels from 1 to 4096); empty when absent.
std::optional<MovedBoxes> read_moved_boxes(const std::string& dir, const ImageBook& book, std::string* error);
bool write_moved_boxes(const std::string& dir, const MovedBoxes& boxes, std::ostream& err);
void apply_moved_boxes(const MovedBoxes& boxes, ImageBook* book);

}  // namespace kelvane
