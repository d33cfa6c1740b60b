// Reading what an Android device prints: screencap frames, dumpsys window,
// wm size, pm path, monkey and uiautomator answers.
//
// Device text is outside input: every reader checks what it gets and answers
// nothing (with the reason in *error) rather than guess or crash. Package
// names are validated before they go into a command or come out of one.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <opencv2/core/mat.hpp>

#include "image_decode.h"

namespace tapforge {

// Java-style package names: dot-separated words of letters, digits and '_',
// each beginning with a letter, at least two words.
bool valid_package_name(const std::string& name);

// screencap without -p: u32 LE width, height, format (and, on newer devices,
// a colour space), then RGBA rows. Gives a BGR frame; one larger than `limit`
// is refused.
std::optional<cv::Mat> decode_raw_screencap(const std::string& data, std::string* error,
                                            const SizeLimit& limit = {});
// screencap -p: a PNG. Gives a BGR frame; one whose header says it is larger
// than `limit` is refused before it is decoded.
std::optional<cv::Mat> decode_png_screencap(const std::string& data, std::string* error,
                                            const SizeLimit& limit = {});

// The package in front from `dumpsys window`: mCurrentFocus, else
// mFocusedApp. Empty when the focus is null or a system window without a
// package; nothing (an error) when neither line is there.
std::optional<std::string> focused_package(const std::string& dumpsys, std::string* error);

// The display size from `wm size`: the override when set, else the
// physical size.
std::optional<std::pair<int, int>> parse_wm_size(const std::string& text, std::string* error);
// The frames a screen of that `wm size` answer may give: the larger of its
// physical and override sizes with a margin; nothing when it gives no size.
std::optional<SizeLimit> wm_size_frame_limit(const std::string& text);

// `pm path PKG` names an installed package ("package:/...apk").
bool pm_path_found(const std::string& text);
// `monkey -p PKG ... 1` injected its event.
bool monkey_started(const std::string& text);
// The file `uiautomator dump` wrote, or nothing with its message in *error.
std::optional<std::string> uiautomator_dump_path(const std::string& text, std::string* error);

}  // namespace tapforge
