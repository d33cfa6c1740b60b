// Backend: what a device can do, behind one interface.
//
// The game logic sees devices only through deviceOB and appOB, which sit on a
// Backend chosen by the link's scheme from a registry ("Android", "iOS",
// "Sim"). Every call returns false or nothing when the device does not
// answer and logs one line why; none throws.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace tapforge {

class Backend {
 public:
  virtual ~Backend() = default;

  virtual bool connect() = 0;                       // reach the device (again)
  virtual bool connected() = 0;                     // the device answers now
  virtual void disconnect() {}
  virtual std::optional<cv::Mat> screenshot() = 0;  // BGR, as the screen shows it
  virtual bool tap(int x, int y, double duration) = 0;
  virtual bool swipe(int x1, int y1, int x2, int y2, double duration) = 0;

  virtual bool app_installed(const std::string& package) = 0;
  virtual bool start_app(const std::string& package) = 0;
  virtual bool stop_app(const std::string& package) = 0;
  virtual std::string front_app() = 0;              // empty when unknown or unreachable

  virtual bool reboot() = 0;                        // false when this device cannot be rebooted
  virtual std::optional<std::string> ui_hierarchy() { return std::nullopt; }  // XML dump
  virtual bool dumps_ui() const { return false; }   // ui_hierarchy() can answer at all

  virtual std::string device_type() const = 0;      // "android" or "ios", never device text
  virtual bool physical() const = 0;                // a phone rather than an emulator
};

// Makes a backend for a link; nullptr with the reason in *error.
using BackendFactory =
    std::function<std::unique_ptr<Backend>(const std::string& link, std::string* error)>;

// Registers the factory of a link scheme ("Sim" for "Sim:///...").
void register_backend(const std::string& scheme, BackendFactory factory);
std::unique_ptr<Backend> make_backend(const std::string& link, std::string* error);
// Takes a scheme's backend away again (tests).
void unregister_backend(const std::string& scheme);
// The schemes that have a backend, in order; empty in a program that registered none.
std::vector<std::string> backend_schemes();
// The scheme of a link: the text before ':'.
std::string link_scheme(const std::string& link);

}  // namespace tapforge
