#include "template_gen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "name_hash.h"

namespace kelvane::sim {
namespace {

// Own hash and generator rather than std:: distributions, whose output
// differs between standard libraries: an image must be the same everywhere.
// The images were first drawn from this starting value (not FNV's usual
// 64-bit one); another would redraw every template.
constexpr uint64_t kTemplateHashBasis = 1469598103934665603ull;

uint64_t hash_name(const std::string& s) { return fnv1a<uint64_t>(s, kTemplateHashBasis); }

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  double uniform() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
  double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  int pick(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }

 private:
  uint64_t state_;
};

// Colours are chosen as luma and chroma, so that a recolour can swap the
// chroma and keep the grey image: that is what makes a colour-only twin.
struct Colour {
  double y = 128, cr = 0, cb = 0;
  cv::Scalar bgr() const {
    return {y + 1.773 * cb, y - 0.714 * cr - 0.344 * cb, y + 1.403 * cr};
  }
  Colour swapped() const { return {y, -cr, -cb}; }
};

// Saturated but inside the BGR cube for both this chroma and its opposite.
// The chroma keeps at least 60 % of the room there is, so that a colour twin
// differs from its original everywhere.
Colour colour_with_luma(Rng& rng, double y) {
  Colour c;
  c.y = std::clamp(y, 45.0, 210.0);
  double room = std::min(c.y, 255.0 - c.y) * 0.95;
  double angle = rng.between(0, 2 * CV_PI), size = rng.between(0.6, 1.0);
  c.cb = size * std::cos(angle) * room / 1.773;
  c.cr = size * std::sin(angle) * room / 1.403;
  double g = std::abs(0.714 * c.cr + 0.344 * c.cb);
  if (g > room) {
    c.cb *= room / g;
    c.cr *= room / g;
  }
  return c;
}

enum class Kind { Box, Disc, Triangle, Stripes, Glyphs, Ring };
constexpr int kKinds = 6;

struct Shape {
  Kind kind = Kind::Box;
  cv::Rect2d area;  // fractions of the template's width and height
  Colour colour;
  int count = 3;           // stripes or glyphs
  bool flag = false;       // stripes: vertical; triangle: pointing up
  uint64_t detail = 0;     // seeds the glyph widths
  double inset = 0;        // filled shapes: a smaller copy inside, this fraction of the size
  Colour inner;
};

struct Pattern {
  Colour from, to;       // background gradient
  bool vertical = false;
  std::vector<Shape> shapes;
};

double contrasting_luma(Rng& rng, double background) {
  double step = rng.between(60, 100);
  bool up = rng.uniform() < 0.5;
  if (background + step > 210) up = false;
  if (background - step < 45) up = true;
  return std::clamp(up ? background + step : background - step, 45.0, 210.0);
}

// A shape's luma on the side of the background it is told: the pattern
// chooses the sides so that light and dark balance over the image.
double luma_on_side(Rng& rng, double background, bool up) {
  double step = rng.between(60, 100);
  return std::clamp(up ? background + step : background - step, 45.0, 210.0);
}

// A shape inside `cell` (fractions of the template), about its size.
Shape make_shape(Rng& rng, double background_luma, bool lighter, cv::Rect2d cell) {
  Shape s;
  s.kind = static_cast<Kind>(rng.pick(kKinds));
  double w = std::min(0.96, cell.width * rng.between(0.7, 1.2));
  double h = std::min(0.92, cell.height * rng.between(0.7, 1.2));
  double cx = cell.x + cell.width * rng.between(0.35, 0.65), cy = cell.y + cell.height * rng.between(0.35, 0.65);
  s.area = cv::Rect2d(std::clamp(cx - w / 2, 0.02, 0.98 - w), std::clamp(cy - h / 2, 0.04, 0.96 - h), w, h);
  s.colour = colour_with_luma(rng, luma_on_side(rng, background_luma, lighter));
  s.count = 2 + rng.pick(3);
  s.flag = rng.uniform() < 0.5;
  s.detail = rng.next();
  if (rng.uniform() < 0.5) {
    s.inset = rng.between(0.35, 0.55);
    s.inner = colour_with_luma(rng, contrasting_luma(rng, s.colour.y));
  }
  return s;
}

// One shape in each cell of a 4 by 3 grid, so that structure covers the
// whole image (a template with a plain half matches any edge), then a few
// more anywhere over them. The cells' shapes are lighter and darker than the
// background by turns, like a chequerboard, and so are the extra ones: an
// image whose light shapes gather on one side is mostly one broad step of
// brightness, and scores high on any edge or corner of a screen that runs the
// same way. The board's fine, even beat is found on no background.
Pattern make_pattern(uint64_t seed) {
  Rng rng(seed);
  Pattern p;
  // Mid greys only, so that the shapes have room on both sides.
  double luma = rng.between(100, 155);
  p.from = colour_with_luma(rng, luma - 12);
  p.to = colour_with_luma(rng, luma + 12);
  p.vertical = rng.uniform() < 0.5;
  const int phase = rng.pick(2);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 4; ++col) {
      bool lighter = (row + col + phase) % 2 == 0;
      p.shapes.push_back(make_shape(rng, luma, lighter, cv::Rect2d(col / 4.0, row / 3.0, 0.25, 1 / 3.0)));
    }
  }
  int extra = 1 + rng.pick(3);
  for (int i = 0; i < extra; ++i) {
    double w = rng.between(0.25, 0.5), h = rng.between(0.3, 0.6);
    bool lighter = (i + phase) % 2 == 0;
    p.shapes.push_back(
        make_shape(rng, luma, lighter, cv::Rect2d(rng.between(0, 1 - w), rng.between(0, 1 - h), w, h)));
  }
  return p;
}

cv::Point to_px(double fx, double fy, cv::Size size) {
  return {static_cast<int>(std::lround(fx * size.width)), static_cast<int>(std::lround(fy * size.height))};
}

void draw_shape(cv::Mat& img, const Shape& s, bool swap_colour, int stroke) {
  const cv::Size size = img.size();
  const cv::Scalar colour = (swap_colour ? s.colour.swapped() : s.colour).bgr();
  cv::Point tl = to_px(s.area.x, s.area.y, size);
  cv::Point br = to_px(s.area.x + s.area.width, s.area.y + s.area.height, size);
  int w = std::max(stroke, br.x - tl.x), h = std::max(stroke, br.y - tl.y);
  switch (s.kind) {
    case Kind::Box:
      cv::rectangle(img, cv::Rect(tl.x, tl.y, w, h), colour, cv::FILLED, cv::LINE_AA);
      break;
    case Kind::Disc:
      cv::ellipse(img, tl + cv::Point(w / 2, h / 2), cv::Size(w / 2, h / 2), 0, 0, 360, colour, cv::FILLED,
                  cv::LINE_AA);
      break;
    case Kind::Ring:
      cv::ellipse(img, tl + cv::Point(w / 2, h / 2), cv::Size(std::max(1, w / 2 - stroke / 2), std::max(1, h / 2 - stroke / 2)),
                  0, 0, 360, colour, stroke, cv::LINE_AA);
      break;
    case Kind::Triangle: {
      std::vector<cv::Point> pts = s.flag
          ? std::vector<cv::Point>{{tl.x, tl.y + h}, {tl.x + w, tl.y + h}, {tl.x + w / 2, tl.y}}
          : std::vector<cv::Point>{{tl.x, tl.y}, {tl.x + w, tl.y}, {tl.x + w / 2, tl.y + h}};
      cv::fillPoly(img, std::vector<std::vector<cv::Point>>{pts}, colour, cv::LINE_AA);
      break;
    }
    case Kind::Stripes: {
      // Bands at least `stroke` wide, so they survive scaling and JPEG.
      int span = s.flag ? w : h;
      int bands = std::max(1, std::min(s.count, span / (2 * stroke)));
      double pitch = static_cast<double>(span) / bands;
      for (int i = 0; i < bands; ++i) {
        int a = static_cast<int>(i * pitch), b = static_cast<int>(i * pitch + pitch / 2);
        cv::Rect band = s.flag ? cv::Rect(tl.x + a, tl.y, std::max(1, b - a), h)
                               : cv::Rect(tl.x, tl.y + a, w, std::max(1, b - a));
        cv::rectangle(img, band, colour, cv::FILLED);
      }
      break;
    }
    case Kind::Glyphs: {
      // A word: blocks of varied width and height on one baseline.
      Rng rng(s.detail);
      int glyphs = s.count + 1;
      double pitch = static_cast<double>(w) / glyphs;
      for (int i = 0; i < glyphs; ++i) {
        int gw = std::max(stroke, static_cast<int>(pitch * rng.between(0.45, 0.75)));
        int gh = std::max(stroke, static_cast<int>(h * rng.between(0.55, 1.0)));
        int x = tl.x + static_cast<int>(i * pitch);
        cv::rectangle(img, cv::Rect(x, tl.y + h - gh, gw, gh), colour, cv::FILLED);
        if (rng.uniform() < 0.4 && gw > 3 * stroke && gh > 3 * stroke) {
          cv::rectangle(img, cv::Rect(x + stroke, tl.y + h - gh + stroke, gw - 2 * stroke, gh / 3),
                        cv::Scalar::all(0), cv::FILLED);
        }
      }
      break;
    }
  }
}

cv::Mat draw(const Pattern& p, cv::Size size, bool swap_colour) {
  cv::Mat img(size, CV_8UC3);
  cv::Scalar a = (swap_colour ? p.from.swapped() : p.from).bgr();
  cv::Scalar b = (swap_colour ? p.to.swapped() : p.to).bgr();
  int span = p.vertical ? size.height : size.width;
  for (int y = 0; y < size.height; ++y) {
    auto* row = img.ptr<cv::Vec3b>(y);
    for (int x = 0; x < size.width; ++x) {
      double t = span > 1 ? static_cast<double>(p.vertical ? y : x) / (span - 1) : 0;
      for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uchar>(a[c] + (b[c] - a[c]) * t);
    }
  }
  int stroke = std::max(4, std::min(size.width, size.height) / 8);
  for (const Shape& s : p.shapes) {
    draw_shape(img, s, swap_colour, stroke);
    bool filled = s.kind == Kind::Box || s.kind == Kind::Disc || s.kind == Kind::Triangle;
    if (filled && s.inset > 0 && std::min(s.area.width * size.width, s.area.height * size.height) * s.inset >= stroke) {
      Shape inside = s;
      inside.area = cv::Rect2d(s.area.x + s.area.width * (1 - s.inset) / 2, s.area.y + s.area.height * (1 - s.inset) / 2,
                               s.area.width * s.inset, s.area.height * s.inset);
      inside.colour = s.inner;
      draw_shape(img, inside, swap_colour, stroke);
    }
  }
  return img;
}

// The near duplicate changes the largest shape into another kind with the
// opposite contrast, which leaves most of the image alone. The new kind is a
// plain filled one, so that the whole area turns over: an outline or stripes
// would change too little of it to tell the two apart.
void change_one_shape(Pattern& p, uint64_t seed) {
  if (p.shapes.empty()) return;
  Rng rng(seed);
  size_t largest = 0;
  for (size_t i = 1; i < p.shapes.size(); ++i) {
    if (p.shapes[i].area.area() > p.shapes[largest].area.area()) largest = i;
  }
  Shape& s = p.shapes[largest];
  const Kind filled[] = {Kind::Box, Kind::Disc, Kind::Triangle};
  Kind kind = filled[rng.pick(3)];
  if (kind == s.kind) kind = filled[(static_cast<int>(kind) + 1) % 3];
  s.kind = kind;
  s.inset = 0;
  double background = (p.from.y + p.to.y) / 2;
  s.colour = colour_with_luma(rng, 2 * background - s.colour.y);
  s.flag = !s.flag;
}

}  // namespace

cv::Mat generate_template(const TemplateSpec& spec) {
  cv::Size size(std::max(4, spec.size.width), std::max(4, spec.size.height));
  bool related = spec.relation != TemplateSpec::Relation::None && !spec.like.empty();
  Pattern p = make_pattern(hash_name(related ? spec.like : spec.name));
  if (related && spec.relation == TemplateSpec::Relation::NearDuplicate) {
    change_one_shape(p, hash_name(spec.name));
  }
  bool swap = related && spec.relation == TemplateSpec::Relation::ColourOnly;
  return draw(p, size, swap);
}

}  // namespace kelvane::sim
