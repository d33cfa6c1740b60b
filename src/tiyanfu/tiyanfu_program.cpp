#include "tiyanfu_program.h"

#include <memory>

#include "external_runs.h"
#include "standalone.h"
#include "tiyanfu.h"

namespace kelvane {

namespace {

class TestServerRun : public ExternalRun {
 public:
  void run() override { updater_.run(); }
  // Only the client: end() would close the device the game plays on.
  void close_app() override { updater_.APPOB->关闭APP(); }

 private:
  tiyanfu updater_;
};

class TestServerNode : public tapforge::Runnable {
 public:
  std::map<std::string, std::function<int()>> methods() override { return {{"main", tiyanfu_main}}; }
};

}  // namespace

void register_test_server_run() {
  register_external_run(ExternalPart::kTestServer, [] { return std::make_unique<TestServerRun>(); });
}

int tiyanfu_main() {
  tiyanfu updater;
  updater.run();
  if (updater.内置循环) updater.looprun();
  updater.end();
  return 0;
}

tapforge::TaskFactory tiyanfu_factory() {
  return [] { return std::make_unique<TestServerNode>(); };
}

int tiyanfu_program(const std::vector<std::string>& args) {
  return tapforge::standalone_main(args, tiyanfu_factory(), "main");
}

}  // namespace kelvane
