// The image files the program refers to: the catalogue's templates and the
// templates that operations build for themselves, each with the screen
// resolution it was cut at. The image book (assets/images.yaml) lists them
// all; the catalogue adds what the image-update file points at. The asset
// tool lists and cuts them; a node checks at start that figdirs hold them and
// says once, in one line, what is missing.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kelvane {

class vexa_figure;
struct ImageBook;

struct ImageFile {
  std::string name;                          // a plain file name, "tpl....png"
  std::pair<int, int> resolution{960, 540};  // the screen it was cut at
  std::string used_by;                       // the first entry or operation naming it
  std::string screen;                        // the book's screen for it, or empty
};

// Every image file of the catalogue, then of the book (when given), once per
// name in first-seen order; the first mention gives the resolution, the book
// the screen.
std::vector<ImageFile> program_image_files(const vexa_figure& figure, const ImageBook* book);

// The same, less the book's images of screens that another program looks for
// (the book's `program`): the images a game node uses.
std::vector<ImageFile> node_image_files(const vexa_figure& figure, const ImageBook* book);

// The book's images of the screens that `program` looks for, in the book's order.
std::vector<ImageFile> book_image_files(const ImageBook& book, const std::string& program);

// The first folder of `dirs` that holds `name` as a regular file, or empty.
// Looks without logging, unlike the template loader.
std::string image_folder(const std::string& name, const std::vector<std::string>& dirs);

// The files that no folder of `dirs` holds.
std::vector<ImageFile> missing_image_files(const std::vector<ImageFile>& files,
                                           const std::vector<std::string>& dirs);

// The start-up notice: when Settings::figdirs lack some of the node's
// images, logs one line with the count and the way to supply them. Answers
// the count, and in *total (when given) the number of the node's images.
// The files come from the catalogue and the book in the assets folder; a
// book that is there but cannot be read is named in one more line.
int report_missing_image_files(const vexa_figure& figure, int* total = nullptr);

// The same notice for another program (the book's `program`, e.g.
// "kelvane-wzyd") over the book's images of its screens, given once in a
// process however many runners it starts. Answers the count.
int report_missing_program_images(const std::string& program, int* total = nullptr);

// The images without which a node cannot tell the login screen (its start
// icon) or the lobby (every one of the lobby's elements) that `dirs` lack:
// with them missing a run could only loop. Empty when it can start.
std::vector<std::string> missing_start_images(const vexa_figure& figure, const std::vector<std::string>& dirs);

}  // namespace kelvane
