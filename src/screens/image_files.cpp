#include "image_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "figure.h"
#include "image_book.h"
#include "files.h"
#include "log.h"
#include "settings.h"

namespace kelvane {

std::vector<ImageFile> program_image_files(const vexa_figure& figure, const ImageBook* book) {
  std::vector<ImageFile> out;
  std::set<std::string> seen;
  auto add = [&](ImageFile f) {
    if (seen.insert(f.name).second) out.push_back(std::move(f));
  };
  for (const auto& [label, t] : figure.templates())
    if (t) add({t->filename, t->resolution, label, ""});
  if (!book) return out;
  for (const auto& r : book->images) add({r.name, r.resolution, r.entry, r.screen});
  for (auto& f : out)
    if (const ImageRecord* r = book->find(f.name)) f.screen = r->screen;
  return out;
}

std::vector<ImageFile> node_image_files(const vexa_figure& figure, const ImageBook* book) {
  std::vector<ImageFile> out = program_image_files(figure, nullptr);
  if (!book) return out;
  std::set<std::string> seen;
  for (const auto& f : out) seen.insert(f.name);
  for (auto& f : out)
    if (const ImageRecord* r = book->find(f.name)) f.screen = r->screen;
  for (const auto& r : book->images) {
    const ScreenInfo* s = book->screen(r.screen);
    if (s && !s->program.empty()) continue;
    if (seen.insert(r.name).second) out.push_back({r.name, r.resolution, r.entry, r.screen});
  }
  return out;
}

std::vector<ImageFile> book_image_files(const ImageBook& book, const std::string& program) {
  std::vector<ImageFile> out;
  for (const auto& r : book.images) {
    const ScreenInfo* s = book.screen(r.screen);
    if (s && s->program == program && !program.empty()) out.push_back({r.name, r.resolution, r.entry, r.screen});
  }
  return out;
}

std::string image_folder(const std::string& name, const std::vector<std::string>& dirs) {
  // A name with a folder part could point outside the folders: never found.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos)
    return "";
  std::error_code ec;
  for (const auto& dir : dirs)
    if (std::filesystem::is_regular_file(tapforge::path_join(dir, name), ec)) return dir;
  return "";
}

std::vector<ImageFile> missing_image_files(const std::vector<ImageFile>& files,
                                           const std::vector<std::string>& dirs) {
  std::vector<ImageFile> out;
  for (const auto& f : files)
    if (image_folder(f.name, dirs).empty()) out.push_back(f);
  return out;
}

std::vector<std::string> missing_start_images(const vexa_figure& figure, const std::vector<std::string>& dirs) {
  std::vector<std::string> missing;
  auto absent = [&](const tapforge::TemplateRef& t) { return t && image_folder(t->filename, dirs).empty(); };
  if (absent(figure.登录界面开始游戏图标)) missing.push_back(figure.登录界面开始游戏图标->filename);
  // The lobby shows as any one of its elements.
  const bool lobby_seen = std::any_of(figure.大厅元素.begin(), figure.大厅元素.end(),
                                      [&](const tapforge::TemplateRef& t) { return t && !absent(t); });
  if (!lobby_seen)
    for (const auto& t : figure.大厅元素)
      if (t) missing.push_back(t->filename);
  return missing;
}

namespace {

// The shipped book; a broken one is worth a line, since the user's fix is to
// restore the file.
std::optional<ImageBook> shipped_book() {
  std::optional<ImageBook> book;
  const std::string path = image_book_path();
  if (tapforge::file_exists(path)) {
    std::string error;
    book = read_image_book(path, &error);
    if (!book) tapforge::TimeErr("模板图片清单无法读取: " + error);
  }
  return book;
}

// One line for all of them, and no line per file later when an operation
// first needs one: `kelvane-assets list` names them.
int report_missing(const std::vector<ImageFile>& files, int* total) {
  const auto absent = missing_image_files(files, tapforge::Settings::figdirs);
  const int missing = static_cast<int>(absent.size());
  if (total) *total = static_cast<int>(files.size());
  std::vector<std::string> names;
  for (const auto& f : absent) names.push_back(f.name);
  tapforge::mark_absence_reported(names);
  if (missing > 0)
    tapforge::TimeErr(fmt::format(
        "缺少{}个模板图片(共{}个), 相关界面将无法识别. 用 kelvane-assets list 查看缺少的文件, "
        "用 kelvane-assets guide 逐个界面从设备截图中截取, 详见 assets/README.md",
        missing, files.size()));
  return missing;
}

}  // namespace

int report_missing_image_files(const vexa_figure& figure, int* total) {
  // Without the book only the catalogue's files are counted.
  const std::optional<ImageBook> book = shipped_book();
  return report_missing(node_image_files(figure, book ? &*book : nullptr), total);
}

int report_missing_program_images(const std::string& program, int* total) {
  static std::mutex mu;
  static std::set<std::string> told;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!told.insert(program).second) return 0;
  }
  const std::optional<ImageBook> book = shipped_book();
  if (!book) {
    if (total) *total = 0;
    return 0;
  }
  return report_missing(book_image_files(*book, program), total);
}

}  // namespace kelvane
