#include "wda_mjpeg.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "clock.h"
#include "wda_http.h"

namespace kelvane::sim {

namespace {

constexpr const char* kBoundary = "BoundaryString";

bool stream_down(Simulator& sim, int restarts_at_start) {
  const Simulator::WdaSwitches sw = sim.wda_switches();
  return sw.restarts != restarts_at_start || sw.on.count("restart") || sw.on.count("mjpeg_off") || !sim.reachable();
}

}  // namespace

struct WdaMjpeg::Impl {
  std::shared_ptr<Simulator> sim;
  std::function<Settings()> settings;
  WdaHttp http;
  int port = -1;
  std::atomic<bool> stopping{false};

  void serve(const httplib::Request&, httplib::Response& res);
};

void WdaMjpeg::Impl::serve(const httplib::Request&, httplib::Response& res) {
  const int restarts = sim->wda_switches().restarts;
  if (stream_down(*sim, restarts)) {
    WdaHttp::cut();
    return;
  }
  res.set_header("Cache-Control", "no-cache, private");
  res.set_header("Pragma", "no-cache");
  res.set_content_provider(
      std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
      [this, restarts](size_t, httplib::DataSink& sink) {
        if (stopping || stream_down(*sim, restarts)) return false;
        const Settings s = settings();
        auto frame = sim->screenshot();
        if (!frame) return false;
        cv::Mat shown = *frame;
        if (s.scaling < 100)
          cv::resize(*frame, shown, cv::Size(), s.scaling / 100.0, s.scaling / 100.0, cv::INTER_AREA);
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", shown, jpeg, {cv::IMWRITE_JPEG_QUALITY, std::clamp(s.quality, 1, 100)});
        const std::string head = std::string("--") + kBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                 std::to_string(jpeg.size()) + "\r\n\r\n";
        if (!sink.write(head.data(), head.size()) ||
            !sink.write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()) || !sink.write("\r\n", 2))
          return false;
        // The next frame after the frame interval, in real time: the stream
        // is a peer of the real world.
        const double until = tapforge::real_now() + 1.0 / std::clamp(s.framerate, 1, 60);
        while (!stopping && tapforge::real_now() < until) {
          if (WdaHttp::peer_gone()) return false;
          tapforge::real_sleep(0.005);
        }
        return !stopping.load();
      });
}

WdaMjpeg::WdaMjpeg(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WdaMjpeg::~WdaMjpeg() {
  impl_->stopping = true;
  impl_->http.halt();
}

std::unique_ptr<WdaMjpeg> WdaMjpeg::Start(std::shared_ptr<Simulator> sim, int port,
                                          std::function<Settings()> settings, std::string* error) {
  auto impl = std::make_unique<Impl>();
  Impl* p = impl.get();
  p->sim = std::move(sim);
  p->settings = std::move(settings);
  p->http.Get(".*", [p](const httplib::Request& req, httplib::Response& res) { p->serve(req, res); });
  p->port = p->http.start(port, error);
  if (p->port < 0) return nullptr;
  return std::unique_ptr<WdaMjpeg>(new WdaMjpeg(std::move(impl)));
}

int WdaMjpeg::port() const { return impl_->port; }

}  // namespace kelvane::sim
