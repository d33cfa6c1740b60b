// The companion-app runner (wzyd/) and the test-server updater (tiyanfu/):
// parts of their own that the reward scheduler runs inside the node process
// when they are linked in. A part registers the maker of its runner once at
// start-up; with none registered (a build without the part) the scheduler
// says it cannot load the part and goes on without it.
#pragma once

#include <functional>
#include <memory>

namespace kelvane {

class ExternalRun {
 public:
  virtual ~ExternalRun() = default;
  // The part's work, on the device and account of the process settings
  // (node, node count, link); it builds its own device and app objects.
  virtual void run() = 0;
  // Closes the part's own app on the device.
  virtual void close_app() = 0;
};

using ExternalRunMaker = std::function<std::unique_ptr<ExternalRun>()>;

enum class ExternalPart { kCompanion, kTestServer };

// An empty maker takes the part out again (tests).
void register_external_run(ExternalPart part, ExternalRunMaker maker);
// The registered maker, or nullptr when the part is not linked in.
const ExternalRunMaker* external_run(ExternalPart part);

}  // namespace kelvane
