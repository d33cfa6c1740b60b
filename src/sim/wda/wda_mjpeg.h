// The MJPEG stream of the simulated WebDriverAgent server: on its own port,
// each connection gets multipart/x-mixed-replace JPEG frames of the display
// at the server's frame rate, quality and scaling (its settings), in real
// time, until the client leaves. A restart of the server, the `mjpeg_off`
// switch or an unreachable device ends every stream, and connections made
// meanwhile are closed unanswered.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "simulator.h"

namespace kelvane::sim {

class WdaMjpeg {
 public:
  struct Settings {
    int framerate = 10;  // frames a second
    int quality = 25;    // JPEG quality, 1 to 100
    int scaling = 100;   // percent of the display's size
  };
  static std::unique_ptr<WdaMjpeg> Start(std::shared_ptr<Simulator> sim, int port, std::function<Settings()> settings,
                                         std::string* error);
  ~WdaMjpeg();
  WdaMjpeg(const WdaMjpeg&) = delete;
  WdaMjpeg& operator=(const WdaMjpeg&) = delete;
  int port() const;

  struct Impl;

 private:
  explicit WdaMjpeg(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane::sim
