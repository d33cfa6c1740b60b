#include "image_book.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <regex>
#include <set>

#include "files.h"
#include "program_files.h"
#include "value.h"

namespace kelvane {

using tapforge::Value;

const ImageRecord* ImageBook::find(const std::string& name) const {
  for (const auto& r : images)
    if (r.name == name) return &r;
  return nullptr;
}

const ScreenInfo* ImageBook::screen(const std::string& name) const {
  for (const auto& s : screens)
    if (s.name == name) return &s;
  return nullptr;
}

std::vector<const ImageRecord*> ImageBook::of_screen(const std::string& screen) const {
  std::vector<const ImageRecord*> out;
  for (const auto& r : images)
    if (r.screen == screen) out.push_back(&r);
  return out;
}

double half_height_of(const ImageRecord& r) {
  return std::max(0.5, r.resolution.second / (2.0 * r.resolution.first));
}

std::string image_book_path() { return tapforge::path_join(assets_dir(), "images.yaml"); }

namespace {

const Value& get(const Value& map, const char* key) {
  static const Value none;
  const Value* v = map.find(Value(key));
  return v ? *v : none;
}

// Reads a book's mapping; each failure names the key path.
class BookReader {
 public:
  explicit BookReader(std::string name) : name_(std::move(name)) {}

  std::optional<ImageBook> read(const Value& doc, std::string* error) {
    if (!doc.is_map()) return fail("the document is not a mapping", error);
    for (const auto& [key, v] : doc.as_map()) {
      const std::string k = key.as_text();
      if (k != "default_box" && k != "screens" && k != "images") return fail(k + ": unknown key", error);
    }
    std::pair<int, int> default_box{60, 30};
    if (doc.contains(Value("default_box")) && !pair_of_int(get(doc, "default_box"), &default_box))
      return fail("default_box: not [width, height] above 0", error);

    ImageBook book;
    for (const auto& s : get(doc, "screens").as_list()) {
      ScreenInfo info{get(s, "name").as_text(), get(s, "open").as_text(), get(s, "program").as_text()};
      if (!s.is_map() || info.name.empty()) return fail("screens: an entry without a name", error);
      // Tools name files after screens: a name must stay one plain word.
      if (info.name.find_first_of("/\\") != std::string::npos || info.name[0] == '.')
        return fail("screens." + info.name + ": a screen name holds no / or \\ and starts with no dot", error);
      for (const auto& [key, v] : s.as_map())
        if (key.as_text() != "name" && key.as_text() != "open" && key.as_text() != "program")
          return fail("screens." + info.name + "." + key.as_text() + ": unknown key", error);
      if (book.screen(info.name)) return fail("screens: " + info.name + " given twice", error);
      book.screens.push_back(std::move(info));
    }
    static const std::regex file_name("tpl[A-Za-z0-9_-]+\\.png");
    for (const auto& [key, v] : get(doc, "images").as_map()) {
      ImageRecord r;
      r.name = key.as_text();
      const std::string at = "images." + r.name;
      if (!std::regex_match(r.name, file_name)) return fail(at + ": not a bare template file name", error);
      if (!v.is_map()) return fail(at + ": not a mapping", error);
      r.box = default_box;
      for (const auto& [field, value] : v.as_map()) {
        const std::string f = field.as_text();
        bool ok = true;
        if (f == "screen") {
          r.screen = value.as_text();
          ok = book.screen(r.screen) != nullptr;
        } else if (f == "at") {
          ok = value.as_list().size() == 2 && value.as_list()[0].is_number() && value.as_list()[1].is_number();
          if (ok) r.at = {value.as_list()[0].as_real(), value.as_list()[1].as_real()};
          // The height is checked once the resolution is known.
          ok = ok && r.at.first >= -0.5 && r.at.first <= 0.5 && std::isfinite(r.at.second);
        } else if (f == "resolution") {
          ok = pair_of_int(value, &r.resolution);
        } else if (f == "box") {
          ok = pair_of_int(value, &r.box);
          r.box_known = true;
        } else if (f == "threshold") {
          ok = value.is_number() && value.as_real() > 0 && value.as_real() <= 1;
          r.threshold = value.as_real();
        } else if (f == "also") {
          for (const auto& s : value.as_list()) {
            ok = ok && book.screen(s.as_text()) != nullptr;
            r.also.push_back(s.as_text());
          }
          ok = ok && value.is_list();
        } else if (f == "entry") {
          r.entry = value.as_text();
        } else {
          return fail(at + "." + f + ": unknown key", error);
        }
        if (!ok) return fail(at + "." + f + ": " + why(f), error);
      }
      if (std::abs(r.at.second) > half_height_of(r)) return fail(at + ".at: " + why("at"), error);
      if (book.find(r.name)) return fail(at + ": given twice", error);
      book.images.push_back(std::move(r));
    }
    if (book.images.empty()) return fail("images: none", error);
    return book;
  }

 private:
  static bool pair_of_int(const Value& v, std::pair<int, int>* out) {
    const auto& l = v.as_list();
    if (l.size() != 2 || !l[0].is_int() || !l[1].is_int()) return false;
    if (l[0].as_int() <= 0 || l[1].as_int() <= 0 || l[0].as_int() > 4096 || l[1].as_int() > 4096) return false;
    *out = {static_cast<int>(l[0].as_int()), static_cast<int>(l[1].as_int())};
    return true;
  }
  static std::string why(const std::string& field) {
    if (field == "screen" || field == "also") return "not a screen of the screens list";
    if (field == "at")
      return "not [x, y] with x from -0.5 to 0.5 and y within half the screen's height over its width (at least 0.5)";
    if (field == "threshold") return "not a number above 0, at most 1";
    return "not [width, height] from 1 to 4096";
  }
  std::optional<ImageBook> fail(const std::string& what, std::string* error) {
    if (error) *error = name_ + ": " + what;
    return std::nullopt;
  }

  std::string name_;
};

}  // namespace

std::optional<ImageBook> parse_image_book(const std::string& text, const std::string& name,
                                          std::string* error) {
  std::string why;
  auto doc = tapforge::parse_yaml(text, &why);
  if (!doc) {
    if (error) *error = name + ": " + why;
    return std::nullopt;
  }
  return BookReader(name).read(*doc, error);
}

std::optional<ImageBook> read_image_book(const std::string& path, std::string* error) {
  std::string text, why;
  if (!tapforge::read_whole_file(path, &text, &why)) {
    if (error) *error = fmt::format("cannot read {}: {}", path, why);
    return std::nullopt;
  }
  return parse_image_book(text, path, error);
}

}  // namespace kelvane
