// AdbBackend's touches: the method chosen at connect, the event stream with
// its one reopening, and the fallbacks to sendevent and input.
#include <algorithm>
#include <cmath>

#include "adb_backend.h"
#include "clock.h"
#include "log.h"

namespace tapforge {

namespace {

// A sendevent line stays short enough for any adbd (4 KiB services on old
// ones): a swipe through it moves at most this many times.
constexpr int kSendeventMoves = 16;

}  // namespace

std::optional<TouchMethod> parse_touch_method(const std::string& text) {
  for (TouchMethod m : {TouchMethod::kAuto, TouchMethod::kStream, TouchMethod::kSendevent, TouchMethod::kInput})
    if (text == touch_method_name(m)) return m;
  return std::nullopt;
}

const char* touch_method_name(TouchMethod method) {
  switch (method) {
    case TouchMethod::kStream: return "stream";
    case TouchMethod::kSendevent: return "sendevent";
    case TouchMethod::kInput: return "input";
    default: return "auto";
  }
}

bool AdbBackend::touch_stream_open() const { return stream_.quiet(); }

std::optional<int> AdbBackend::learn_rotation() {
  std::string why_input, why_window;
  AdbError err;
  if (auto text = run("dumpsys input", 10, &err)) {
    if (auto r = parse_rotation(*text, &why_input)) return r;
  } else {
    why_input = err.text;
  }
  if (auto text = run("dumpsys window displays", 10, &err)) {
    if (auto r = parse_rotation(*text, &why_window)) return r;
  } else {
    why_window = err.text;
  }
  report("cannot tell the display rotation: dumpsys input: " + why_input + "; dumpsys window: " + why_window);
  return std::nullopt;
}

void AdbBackend::follow_rotation(const cv::Mat& frame) {
  if (!panel_ || touch_ == TouchMethod::kInput || display_.natural_width <= 0) return;
  auto [w, h] = display_.shown();
  if ((frame.cols > frame.rows) == (w > h) || frame.cols == frame.rows) return;
  // The display turned since the rotation was read: read it again, and if
  // the device does not say, take the quarter turn the frame shows.
  int was = display_.rotation;
  auto r = learn_rotation();
  display_.rotation = r && (*r % 2) != (was % 2) ? *r : was % 2 ? 0 : 1;
  TimeECHO("adb " + link_.serial + ": the display turned: touches now map with rotation " +
           std::to_string(display_.rotation) + (r && (*r % 2) != (was % 2) ? "" : " (taken from the frame)"));
}

void AdbBackend::follow_dump_rotation(const std::string& xml) {
  if (!panel_ || touch_ == TouchMethod::kInput || display_.natural_width <= 0) return;
  const std::string key = "<hierarchy rotation=\"";
  size_t at = xml.find(key);
  if (at == std::string::npos || at + key.size() + 1 >= xml.size() || xml[at + key.size() + 1] != '"') return;
  const char c = xml[at + key.size()];
  if (c < '0' || c > '3' || c - '0' == display_.rotation) return;
  display_.rotation = c - '0';
  TimeECHO("adb " + link_.serial + ": the UI dump shows the display turned: touches now map with rotation " +
           std::to_string(display_.rotation));
}

bool AdbBackend::open_touch_stream(std::string* why) {
  AdbError err;
  bool open = stream_.open(client_, link_.serial, panel_->node, options_.read_timeout, &err);
  // A TCP device the server lost is connected again, as for any command.
  if (!open && link_.tcp && err.transport_gone() && recover_for_command())
    open = stream_.open(client_, link_.serial, panel_->node, options_.read_timeout, &err);
  if (!open) {
    *why = err.text;
    return false;
  }
  // An empty report changes nothing on the panel; a node that cannot be
  // opened or written makes the device answer with its complaint instead of
  // the echo.
  return stream_.write(encode_events({{ev::kSyn, ev::kSynReport, 0}}, event_size_, now()), why);
}

void AdbBackend::choose_touch() {
  const TouchMethod wanted = options_.touch_method;
  stream_.close();
  panel_.reset();
  sendevent_works_ = false;
  event_size_ = 0;
  const std::string head = "adb " + link_.serial + ": touch method ";
  const std::string forced = wanted == TouchMethod::kAuto ? "" : ", set by touch_method";
  if (wanted == TouchMethod::kInput) {
    touch_ = TouchMethod::kInput;
    TimeECHO(head + "input (set by touch_method)");
    return;
  }
  auto settle = [&](TouchMethod method, const std::string& why) {
    touch_ = method;
    if (method == TouchMethod::kInput) stream_.close();
    TimeECHO(head + touch_method_name(method) + " (" + outside_text(why) + forced + ")");
  };
  // With a forced method that cannot work, touches fail and say so.
  auto refused = [&](const std::string& why) {
    settle(wanted == TouchMethod::kAuto ? TouchMethod::kInput : wanted, why);
  };

  AdbError err;
  std::string why;
  auto listing = run("getevent -pl", 0, &err);
  if (!listing) {
    // The device does not answer: nothing is chosen until it does.
    touch_ = TouchMethod::kAuto;
    report("cannot look for the touchscreen: getevent -pl: " + err.text);
    return;
  }
  panel_ = find_touch_panel(*listing, &why);
  if (!panel_) return refused(why);
  if (!screen_size_) learn_screen_size();
  if (!screen_size_) return refused("no screen size from wm size");
  display_.natural_width = screen_size_->first;
  display_.natural_height = screen_size_->second;
  display_.rotation = learn_rotation().value_or(0);

  std::string stream_why = "not tried";
  bool stream_up = false;
  if (wanted == TouchMethod::kAuto || wanted == TouchMethod::kStream) {
    auto abi = run("getprop ro.product.cpu.abi", 0, &err);
    auto size = abi ? event_size_for_abi(*abi, &stream_why) : std::nullopt;
    if (!abi) stream_why = "getprop: " + err.text;
    if (size) {
      event_size_ = *size;
      stream_up = open_touch_stream(&stream_why);
    }
  }
  std::string sendevent_why = "not tried";
  if (wanted == TouchMethod::kAuto || wanted == TouchMethod::kSendevent) {
    // An empty report again; its answer also comes after the stream's complaint.
    auto said = run("sendevent " + panel_->node + " 0 0 0 2>&1; echo __rc=$?", 0, &err);
    sendevent_works_ = said && said->find("__rc=0") != std::string::npos;
    sendevent_why = !said ? err.text : said->substr(0, said->find("__rc=")).substr(0, 120);
    while (!sendevent_why.empty() && (sendevent_why.back() == '\n' || sendevent_why.back() == '\r'))
      sendevent_why.pop_back();
    if (!sendevent_works_ && sendevent_why.empty()) sendevent_why = "it failed";
  }

  auto [w, h] = display_.shown();
  const TouchPanel& p = *panel_;
  std::string where = p.node + " \"" + p.name + "\", x " + std::to_string(p.axes.x.min) + "-" +
                      std::to_string(p.axes.x.max) + ", y " + std::to_string(p.axes.y.min) + "-" +
                      std::to_string(p.axes.y.max) + ", rotation " + std::to_string(display_.rotation) + " of " +
                      std::to_string(w) + "x" + std::to_string(h) +
                      (p.candidates > 1 ? ", the first of " + std::to_string(p.candidates) + " touchscreens" : "");
  if (stream_up) return settle(TouchMethod::kStream, where + ", " + std::to_string(event_size_) + "-byte events");
  if (wanted == TouchMethod::kStream) return refused("the event stream was refused: " + stream_why);
  if (sendevent_works_)
    return settle(TouchMethod::kSendevent,
                  where + (wanted == TouchMethod::kAuto ? "; the event stream was refused: " + stream_why : ""));
  if (wanted == TouchMethod::kSendevent) return refused("sendevent was refused: " + sendevent_why);
  refused("the event stream was refused: " + stream_why + "; sendevent was refused: " + sendevent_why);
}

TouchMethod AdbBackend::after(TouchMethod failed) const {
  if (options_.touch_method != TouchMethod::kAuto) return failed;
  if (failed == TouchMethod::kStream && sendevent_works_) return TouchMethod::kSendevent;
  return TouchMethod::kInput;
}

TouchFrame AdbBackend::on_panel(TouchFrame f) const {
  std::tie(f.x, f.y) = frame_to_panel(panel_->axes, display_, f.x, f.y);
  return f;
}

bool AdbBackend::touch(int x1, int y1, int x2, int y2, double duration) {
  spend(kTouchSeconds);
  if (touch_ == TouchMethod::kAuto) choose_touch();
  if (touch_ == TouchMethod::kAuto) return false;  // the device did not answer
  if (touch_ == TouchMethod::kInput) return input_touch(x1, y1, x2, y2, duration);
  if (!panel_) {
    report("no touchscreen to touch (touch_method " + std::string(touch_method_name(touch_)) + ")");
    return false;
  }
  const bool by_stream = touch_ == TouchMethod::kStream;
  auto frames = plan_touch(x1, y1, x2, y2, duration, by_stream ? 100000 : kSendeventMoves);
  tracking_id_ = next_tracking_id(panel_->axes, tracking_id_);
  size_t done = 0;
  if (by_stream && stream_touch(frames, &done)) return true;
  if (!by_stream && sendevent_touch(frames, 0)) return true;
  // A device that is gone has not refused the method: the next touch opens
  // the stream again once it is back.
  if (!connected()) return false;
  const TouchMethod next = after(touch_);
  if (next == touch_) return false;
  TimeECHO("adb " + link_.serial + ": touch method " + touch_method_name(next) + " from now on (" +
           touch_method_name(touch_) + " failed)");
  const bool was_stream = by_stream;
  touch_ = next;
  stream_.close();
  if (next == TouchMethod::kSendevent) {
    // The rest of the touch, from where the stream left it.
    std::vector<TouchFrame> rest(frames.begin() + static_cast<long>(std::min(done, frames.size() - 1)), frames.end());
    if (sendevent_touch(rest, 0)) return true;
    touch_ = TouchMethod::kInput;
    TimeECHO("adb " + link_.serial + ": touch method input from now on (sendevent failed)");
  }
  // input starts a touch of its own: what is left of this one. A contact
  // that only lacks its release gets no new touch in its place.
  if (was_stream && done + 1 == frames.size() && done > 0) return false;
  const TouchFrame& from = was_stream && done > 0 && done < frames.size() ? frames[done - 1] : frames.front();
  const double left = std::max(0.0, frames.back().at - from.at);
  return input_touch(from.x, from.y, x2, y2, left);
}

bool AdbBackend::stream_touch(const std::vector<TouchFrame>& frames, size_t* done) {
  bool reopened = false, full = false;
  std::string why;
  const double start = now();
  for (size_t i = 0; i < frames.size();) {
    // The frames of one moment go in one write: a tap is a single write.
    size_t j = i;
    std::vector<InputEvent> events;
    while (j < frames.size() && frames[j].at == frames[i].at) {
      auto e = frame_events(panel_->axes, on_panel(frames[j]), tracking_id_, full);
      events.insert(events.end(), e.begin(), e.end());
      full = false;
      ++j;
    }
    // On the touch's own timeline, whatever the writes before took.
    if (const double wait = start + frames[i].at - tapforge::now(); wait > 0) tapforge::sleep(wait);
    // Each write has landed when it returns (its echo came back), so the
    // program never looks at a screen the touch has not reached yet.
    if (stream_.alive(&why) && stream_.write(encode_events(events, event_size_, now()), &why)) {
      i = j;
      *done = i;
      continue;
    }
    // Opened again once; the contact goes on where it was, its whole state
    // written again (the panel drops what it already has).
    if (reopened) {
      report("the touch stream failed again: " + why);
      return false;
    }
    reopened = true;
    TimeECHO("adb " + link_.serial + ": " + outside_text(why) + "; opening the touch stream again");
    if (!open_touch_stream(&why)) {
      report("the touch stream cannot be opened again: " + why);
      return false;
    }
    full = frames[i].kind != TouchFrame::kDown;
  }
  return true;
}

bool AdbBackend::sendevent_touch(const std::vector<TouchFrame>& frames, size_t from) {
  std::vector<std::vector<InputEvent>> events;
  std::vector<double> waits;
  // The device sleeps in milliseconds: the waits add up to the duration.
  auto ms = [](double s) { return std::round(s * 1000) / 1000; };
  double last_at = from < frames.size() ? ms(frames[from].at) : 0;
  for (size_t i = from; i < frames.size(); ++i) {
    events.push_back(frame_events(panel_->axes, on_panel(frames[i]), tracking_id_, i == from));
    waits.push_back(ms(frames[i].at) - last_at);
    last_at = ms(frames[i].at);
  }
  std::string line = sendevent_line(panel_->node, events, waits);
  if (line.empty()) return false;
  const double duration = frames.empty() ? 0 : frames.back().at - frames[from].at;
  // stderr comes on the same stream as stdout over exec:.
  auto out = run_logged(line, duration);
  if (!out) return false;
  // sendevent says nothing when it wrote its event.
  if (out->find_first_not_of(" \r\n\t") != std::string::npos) {
    std::string said = *out;
    said.erase(std::min(said.size(), said.find('\n')));
    report("sendevent: " + said);
    return false;
  }
  return true;
}

}  // namespace tapforge
