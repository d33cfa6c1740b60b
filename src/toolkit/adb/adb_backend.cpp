#include "adb_backend.h"

#include <algorithm>
#include <cmath>

#include "clock.h"
#include "device_answers.h"
#include "log.h"
#include "settings.h"

namespace tapforge {

namespace {

std::string last_line(const std::string& text) {
  size_t end = text.find_last_not_of(" \r\n\t");
  if (end == std::string::npos) return "";
  size_t start = text.find_last_of('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, end - start + 1);
}

// `input`, `am` and `pm` print nothing on success; a complaint means the
// command did not do its work.
bool complaint(const std::string& text) {
  for (const char* word : {"Error", "Exception", "not found", "Unknown"})
    if (text.find(word) != std::string::npos) return true;
  return false;
}

int millis(double seconds) {
  double ms = std::round(std::max(0.0, seconds) * 1000);
  return static_cast<int>(std::clamp(ms, 1.0, 600000.0));
}

}  // namespace

AdbBackend::AdbBackend(AdbLink link, AdbOptions options)
    : link_(std::move(link)), options_(std::move(options)), client_(link_.server_host, link_.server_port) {
  client_.set_adb_program(options_.adb_program);
  client_.set_read_timeout(options_.read_timeout);
  physical_ = options_.physical ? *options_.physical : !link_.local_emulator();
}

void AdbBackend::report(const std::string& text) {
  // A device that is gone fails every call: say so once a minute, not each time.
  double t = now();
  if (text == last_report_ && t - last_report_time_ < 60) return;
  last_report_ = text;
  last_report_time_ = t;
  // The text carries what the device or the server said: a line of any
  // length and any bytes.
  TimeErr("adb " + link_.serial + ": " + outside_text(text));
}

bool AdbBackend::reach() {
  AdbError err;
  auto state = client_.state(link_.serial, &err);
  if (state && *state == "device") return true;
  if (err.kind == AdbError::kServer) {
    report(err.text);
    return false;
  }
  if (!link_.tcp) {
    if (state && *state == "unauthorized")
      report("unauthorized: accept the USB debugging prompt on the device");
    else
      report(state ? "state " + *state : err.text);
    return false;
  }
  return recover();
}

bool AdbBackend::recover() {
  AdbError err;
  std::string address = link_.tcp_host + ":" + std::to_string(link_.tcp_port);
  // An offline TCP device comes back at once after disconnect + connect;
  // the server's own retries take up to a minute. A device that is still
  // booting may miss the first handshake, so there is a second one.
  bool online = false;
  for (int attempt = 0; attempt < 2 && !online; ++attempt) {
    client_.disconnect_device(address, nullptr);
    online = client_.connect_device(address, &err) && client_.wait_for_device(link_.serial, 5, &err);
  }
  if (!online) {
    report(err.text);
    reconnect_failed_at_ = now();
    return false;
  }
  auto state = client_.state(link_.serial, &err);
  if (!state || *state != "device") {
    report(state ? "state " + *state + " after connecting" : err.text);
    reconnect_failed_at_ = now();
    return false;
  }
  reconnect_failed_at_ = -1e18;
  return true;
}

bool AdbBackend::recover_for_command() {
  if (now() - reconnect_failed_at_ < kReconnectPause) return false;
  return recover();
}

bool AdbBackend::connect() {
  if (!reach()) return false;
  // A device that comes back may have another screen size.
  if (capture_ == Capture::kUnknown) choose_capture();
  else learn_screen_size();
  // A device that comes back has a new touch stream to open, and may have
  // another panel or rotation.
  choose_touch();
  return true;
}

bool AdbBackend::connected() {
  AdbError err;
  auto state = client_.state(link_.serial, &err);
  return state && *state == "device";
}

void AdbBackend::disconnect() {
  if (!link_.tcp) return;
  client_.disconnect_device(link_.tcp_host + ":" + std::to_string(link_.tcp_port), nullptr);
}

std::optional<std::string> AdbBackend::run(const std::string& command, double extra_timeout, AdbError* error,
                                           size_t expected_bytes) {
  ExecLimits limits;
  limits.read_timeout = options_.read_timeout + extra_timeout;
  limits.expected_bytes = expected_bytes;
  auto out = client_.exec(link_.serial, command, limits, error);
  // Retried only when the server said the device was not there, so the
  // command cannot have run twice.
  if (!out && link_.tcp && error->transport_gone() && recover_for_command())
    out = client_.exec(link_.serial, command, limits, error);
  return out;
}

std::optional<std::string> AdbBackend::run_logged(const std::string& command, double extra_timeout) {
  AdbError err;
  auto out = run(command, extra_timeout, &err);
  if (!out) report(err.text);
  return out;
}

std::optional<cv::Mat> AdbBackend::capture_frame(Capture how, AdbError* error) {
  bool png = how == Capture::kPng;
  // stderr shares the stream with the frame: keep it out.
  auto data = run(png ? "screencap -p 2>/dev/null" : "screencap 2>/dev/null", 0, error,
                  png ? 0 : last_raw_bytes_);
  if (!data) return std::nullopt;
  if (!png) last_raw_bytes_ = data->size();
  std::string why;
  auto frame = png ? decode_png_screencap(*data, &why, frame_limit_) : decode_raw_screencap(*data, &why, frame_limit_);
  if (!frame) *error = {AdbError::kStream, why};
  return frame;
}

std::optional<cv::Mat> AdbBackend::capture(Capture how) {
  AdbError err;
  auto frame = capture_frame(how, &err);
  if (!frame) report(err.text);
  return frame;
}

void AdbBackend::choose_capture() {
  // The screen's size first, so that no frame larger than it is decoded.
  auto size = learn_screen_size();
  // On a step clock a device served beside the run answers in the run's
  // time, which stands still while we wait: its times there, so that a run
  // replays; the real ones elsewhere.
  auto stamp = [] { return time_steps() ? now() : real_now(); };
  double t0 = stamp();
  AdbError raw_err, png_err;
  auto raw = capture_frame(Capture::kRaw, &raw_err);
  double t1 = stamp();
  auto png = capture_frame(Capture::kPng, &png_err);
  double t2 = stamp();
  auto ms = [](double s) { return std::to_string(static_cast<int>(s * 1000 + 0.5)) + " ms"; };
  std::string raw_text = raw ? ms(t1 - t0) : "failed (" + raw_err.text + ")";
  std::string png_text = png ? ms(t2 - t1) : "failed (" + png_err.text + ")";
  if (raw && (!png || t1 - t0 <= t2 - t1)) capture_ = Capture::kRaw;
  else if (png) capture_ = Capture::kPng;
  if (capture_ == Capture::kUnknown) {
    report("no screenshot method works: raw " + raw_text + ", PNG " + png_text);
    return;
  }
  TimeECHO("adb " + link_.serial + ": screencap raw " + outside_text(raw_text) + ", PNG " + outside_text(png_text) +
           "; using " + (capture_ == Capture::kRaw ? "raw" : "PNG"));
  if (size) check_frame_size(raw ? *raw : *png, *size);
}

std::optional<std::pair<int, int>> AdbBackend::learn_screen_size() {
  AdbError err;
  auto text = run("wm size", 0, &err);
  std::string why;
  auto size = text ? parse_wm_size(*text, &why) : std::nullopt;
  if (!size) {
    report("cannot check the screen size: " + (text ? why : err.text));
    return std::nullopt;
  }
  frame_limit_ = *wm_size_frame_limit(*text);
  screen_size_ = size;
  return size;
}

void AdbBackend::check_frame_size(const cv::Mat& frame, std::pair<int, int> size) {
  // wm size gives the natural (portrait) size; the frame is rotated as the
  // screen shows it, so only the pair of sides must agree.
  auto [a, b] = std::minmax(size.first, size.second);
  auto [c, d] = std::minmax(frame.cols, frame.rows);
  if (a != c || b != d)
    report("the screenshot is " + std::to_string(frame.cols) + "x" + std::to_string(frame.rows) + " but wm size says " +
           std::to_string(size.first) + "x" + std::to_string(size.second));
}

std::optional<cv::Mat> AdbBackend::screenshot() {
  spend(kFrameSeconds);
  if (capture_ == Capture::kUnknown) choose_capture();
  if (capture_ == Capture::kUnknown) return std::nullopt;
  AdbError err;
  auto frame = capture_frame(capture_, &err);
  if (frame) {
    follow_rotation(*frame);
    return frame;
  }
  // The device answered but not with a frame: the other method may still work.
  if (err.kind == AdbError::kStream) {
    Capture other = capture_ == Capture::kRaw ? Capture::kPng : Capture::kRaw;
    AdbError other_err;
    if (auto second = capture_frame(other, &other_err)) {
      follow_rotation(*second);
      return second;
    }
  }
  report(err.text);
  return std::nullopt;
}

bool AdbBackend::touch_command(const std::string& command, double extra_timeout) {
  auto out = run_logged(command, extra_timeout);
  if (!out) return false;
  if (complaint(*out)) {
    report(command + ": " + last_line(*out));
    return false;
  }
  return true;
}

bool AdbBackend::tap(int x, int y, double duration) { return touch(x, y, x, y, duration); }

bool AdbBackend::swipe(int x1, int y1, int x2, int y2, double duration) { return touch(x1, y1, x2, y2, duration); }

bool AdbBackend::input_touch(int x1, int y1, int x2, int y2, double duration) {
  std::string a = std::to_string(x1) + " " + std::to_string(y1);
  if (x1 == x2 && y1 == y2 && duration <= 0) return touch_command("input tap " + a, 0);
  // A held touch is a swipe that does not move.
  return touch_command("input swipe " + a + " " + std::to_string(x2) + " " + std::to_string(y2) + " " +
                           std::to_string(millis(duration)),
                       duration);
}

bool AdbBackend::package_ok(const std::string& package) {
  if (valid_package_name(package)) return true;
  report("refusing the package name \"" + package.substr(0, 80) + "\"");
  return false;
}

bool AdbBackend::app_installed(const std::string& package) {
  if (!package_ok(package)) return false;
  auto out = run_logged("pm path " + package);
  return out && pm_path_found(*out);
}

bool AdbBackend::start_app(const std::string& package) {
  if (!package_ok(package)) return false;
  auto out = run_logged("monkey -p " + package + " -c android.intent.category.LAUNCHER 1", 20);
  if (!out) return false;
  if (monkey_started(*out)) return true;
  report("monkey did not start " + package + ": " + last_line(*out));
  return false;
}

bool AdbBackend::stop_app(const std::string& package) {
  if (!package_ok(package)) return false;
  return touch_command("am force-stop " + package, 0);
}

std::string AdbBackend::front_app() {
  auto out = run_logged("dumpsys window", 10);
  if (!out) return "";
  std::string why;
  auto pkg = focused_package(*out, &why);
  if (!pkg) {
    report(why);
    return "";
  }
  return *pkg;
}

bool AdbBackend::reboot() {
  if (!physical_) {
    report("not a phone: an emulator is restarted through its manager, not adb reboot");
    return false;
  }
  // Touches wait for the device to come back and be looked at again.
  stream_.close();
  touch_ = TouchMethod::kAuto;
  AdbError err;
  // The device drops the connection as it goes down; only the refusal to
  // run the command is a failure.
  auto conn = client_.open_service(link_.serial, "exec:reboot", options_.read_timeout, &err);
  if (!conn) {
    report("reboot: " + err.text);
    return false;
  }
  std::string out, why;
  conn->read_to_end(&out, 1 << 16, &why);
  return true;
}

std::optional<std::string> AdbBackend::ui_hierarchy() {
  spend(kFrameSeconds);
  auto said = run_logged("uiautomator dump /sdcard/window_dump.xml", 30);
  if (!said) return std::nullopt;
  std::string why;
  auto path = uiautomator_dump_path(*said, &why);
  if (!path) {
    report(why);
    return std::nullopt;
  }
  auto xml = run_logged("cat " + *path);
  if (!xml) return std::nullopt;
  if (xml->find("<hierarchy") == std::string::npos) {
    report("the UI dump " + *path + " holds no hierarchy");
    return std::nullopt;
  }
  follow_dump_rotation(*xml);
  return xml;
}

void register_adb_backend() {
  register_backend("Android", [](const std::string& link, std::string* error) -> std::unique_ptr<Backend> {
    auto parsed = parse_adb_link(link, error);
    if (!parsed) return nullptr;
    AdbOptions options;
    if (auto method = parse_touch_method(Settings::touch_method)) options.touch_method = *method;
    return std::make_unique<AdbBackend>(*parsed, options);
  });
}

bool check_requirements(const std::string& LINK) {
  std::string error;
  auto link = parse_adb_link(LINK, &error);
  if (!link) {
    TimeErr(error);
    return false;
  }
  AdbBackend backend(*link);
  return backend.reach();
}

}  // namespace tapforge
