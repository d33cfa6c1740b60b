// The image book: assets/images.yaml, the record of every image file the
// program uses, with the screen it is cut from, the centre and size of its box
// at its recording resolution, and the screens in the order a node meets them.
// The asset tool and the start-up notice read it; nothing writes it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvane {

struct ImageRecord {
  std::string name;                          // a plain file name, "tpl....png"
  std::string screen;                        // empty: not cut from a screen (the placeholder)
  std::pair<double, double> at{0, 0};        // centre of the box, as a recorded position
  std::pair<int, int> resolution{960, 540};  // the screen it is cut for
  std::pair<int, int> box{60, 30};           // pixels at that resolution
  bool box_known = false;                    // false: the book's default box
  double threshold = 0.7;
  std::vector<std::string> also;             // other screens that show it too
  std::string entry;                         // the entry or operation that first uses it
};

struct ScreenInfo {
  std::string name;
  std::string open;     // what the user brings up on the device
  std::string program;  // the program that looks for it; empty: the game's node
};

struct ImageBook {
  std::vector<ScreenInfo> screens;    // in the order a node meets them
  std::vector<ImageRecord> images;    // in the file's order

  const ImageRecord* find(const std::string& name) const;
  const ScreenInfo* screen(const std::string& name) const;
  std::vector<const ImageRecord*> of_screen(const std::string& screen) const;
};

// How far from the centre a box's centre may lie up or down, as a recorded
// position: positions count in widths, so an upright screen reaches further
// down than across (half its height over its width); a landscape one 0.5.
double half_height_of(const ImageRecord& r);

// The book shipped in the assets folder.
std::string image_book_path();

// Reads and checks a book: known keys only, each file once and a bare
// template name, each screen named in `screens`, boxes and resolutions
// positive. Nothing, with the file and the reason in *error, when it fails.
std::optional<ImageBook> read_image_book(const std::string& path, std::string* error);
std::optional<ImageBook> parse_image_book(const std::string& text, const std::string& name,
                                          std::string* error);

}  // namespace kelvane
