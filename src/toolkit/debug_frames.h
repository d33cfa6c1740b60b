// Debug frames: the frame a node last looked at, with the boxes of the
// templates it last looked for and their best scores drawn over it (found in
// green, missed in red), saved as a JPEG when the node writes a sync request.
//
// A node's folder holds the frames it wrote, named
// "YYYYMMDD-HHMMSS-OPERATION.jpg" by the virtual local time and the request's
// operation, each written whole or not at all and readable by its owner only
// (the folders made for them too). The folder is kept within a
// count and a size, the oldest frames removed first; only files of that name
// form are counted, listed or removed, so nothing else a user keeps there is
// touched. A frame holds the device's screen and the drawn boxes, nothing
// else. Failures are logged and answered with nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "files.h"
#include "looks.h"
#include "settings.h"

namespace tapforge {

struct DebugFolder {
  std::string dir;
  int keep = kDefaultDebugKeep;                  // frames kept at most; 0: none saved
  long long max_bytes = kDefaultDebugMaxBytes;  // bytes of frames kept at most
};

// The folder of `node` by Settings: debug_dir/node<i>, made absolute against
// the working folder, with Settings' caps.
DebugFolder node_debug_folder(int node);

// The record's frame with its looks drawn over it; empty when it holds no frame.
cv::Mat draw_looks(const LookRecord& record);

// What a request is about, as a file name part: the operation that wrote it
// (the text before its first ':'; "[a.b]失败:..." gives "a.b") and the first
// words of the rest, up to a '.', ',', ':', ';', '[', '(' or blank, joined by
// '-' ("set_timelimit:登录游戏.运行.3.次" gives "set_timelimit-登录游戏");
// characters unfit for a file name, bytes that are not well-formed UTF-8,
// control and bidirectional-override characters made '_', at most 48
// bytes; "request" when nothing is left.
std::string request_operation(const std::string& request);

// Names of the frame form: digits "YYYYMMDD-HHMMSS-", a part without '/',
// ".jpg". Other files in a frame folder are not frames.
bool is_debug_frame_name(const std::string& name);

struct FrameFile {
  std::string name;
  long long bytes = 0;
};
// The frames in dir (regular files of the frame form; symlinks are not
// frames), oldest first.
std::vector<FrameFile> list_debug_frames(const std::string& dir);

// Draws the record and saves it in the folder for `request`, then trims the
// folder; the frame's path, or nothing when there was no frame, frames are
// off (keep 0), the frame alone is larger than max_bytes, or writing failed.
std::optional<std::string> save_debug_frame(const DebugFolder& folder, const LookRecord& record,
                                            const std::string& request, double now);

// Removes the oldest frames until the folder is within its count and size. A
// frame that cannot be removed is passed over (it still counts) and the next
// one tried; `spare`, the frame just saved, is never removed.
void trim_debug_folder(const DebugFolder& folder, const std::string& spare = "",
                       const std::function<bool(const std::string& path)>& remove = removefile);

}  // namespace tapforge
