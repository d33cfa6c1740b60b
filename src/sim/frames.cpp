#include "frames.h"

#include "name_hash.h"

namespace kelvane::sim {

DrawnElement drawn_element(const Element& e, TemplateSet& templates) {
  DrawnElement d;
  d.image = templates.image(e.image);
  d.x = e.x;
  d.y = e.y;
  d.res_width = e.res_width;
  d.res_height = e.res_height;
  return d;
}

std::vector<DrawnElement> layer_elements(const Layer& layer, TemplateSet& templates, const ShowsNow& shows) {
  std::vector<DrawnElement> drawn;
  drawn.reserve(layer.show.size());
  for (const Element& e : layer.show) {
    if (shows && !shows(e)) continue;
    drawn.push_back(drawn_element(e, templates));
  }
  return drawn;
}

cv::Mat screen_frame(const Scenario& scenario, TemplateSet& templates, const Screen& screen,
                     const std::vector<std::string>& popups, cv::Size device, const ShowsNow& shows) {
  std::vector<DrawnElement> drawn = layer_elements(screen, templates, shows);
  for (const std::string& name : popups) {
    if (const Popup* p = scenario.popup(name)) {
      std::vector<DrawnElement> more = layer_elements(*p, templates, shows);
      drawn.insert(drawn.end(), more.begin(), more.end());
    }
  }
  return render_screen(drawn, device, name_seed(screen.name));
}

cv::Mat plain_frame(PlainFrame which, cv::Size device) {
  // Loading is near black, as a game shows while it starts; the launcher is
  // a flat blue, so that the two are told apart at a glance.
  cv::Scalar colour = which == PlainFrame::Loading ? cv::Scalar(12, 12, 12) : cv::Scalar(140, 90, 40);
  return cv::Mat(device, CV_8UC3, colour);
}

unsigned name_seed(const std::string& name) { return fnv1a<uint32_t>(name, kFnvBasis32); }

}  // namespace kelvane::sim
