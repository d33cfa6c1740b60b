// Deterministic template images for simulated scenarios.
//
// The same file name and size always give the same image, and different names
// give images that the matcher tells apart. A spec may ask for a hard case:
// a near duplicate of another template (same pattern, a small difference), or
// a copy that differs only in colour (for colour-checked templates).
//
// Unrelated templates score below about 0.7 on each other and on rendered
// backgrounds, so the default threshold 0.7 keeps them apart. A near
// duplicate (one shape of its original changed) scores up to about 0.85 on
// its original, so it takes a threshold of 0.9 to tell the two apart; 0.7 may
// take one for the other. A colour twin has the original's grey image: only
// the colour check (rgb) tells them apart.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

namespace kelvane::sim {

struct TemplateSpec {
  enum class Relation { None, NearDuplicate, ColourOnly };
  std::string name;          // the file name, e.g. "tpl1692947242096.png"
  cv::Size size{60, 30};     // pixels at the template's own resolution
  Relation relation = Relation::None;
  std::string like;          // the template this one is a near duplicate or recolour of
};

// The image of a spec, BGR 8-bit.
cv::Mat generate_template(const TemplateSpec& spec);

}  // namespace kelvane::sim
