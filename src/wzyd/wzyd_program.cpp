#include "wzyd_program.h"

#include <memory>

#include "external_runs.h"
#include "standalone.h"
#include "wzyd_libao.h"

namespace kelvane {

namespace {

class CompanionRun : public ExternalRun {
 public:
  void run() override { runner_.run(); }
  void close_app() override { runner_.APPOB->关闭APP(); }

 private:
  wzyd_libao runner_;
};

class CompanionNode : public tapforge::Runnable {
 public:
  std::map<std::string, std::function<int()>> methods() override { return {{"main", wzyd_main}}; }
};

}  // namespace

void register_companion_run() {
  register_external_run(ExternalPart::kCompanion, [] { return std::make_unique<CompanionRun>(); });
}

int wzyd_main() {
  wzyd_libao runner;
  runner.run();
  if (runner.内置循环) runner.looprun();
  runner.end();
  return 0;
}

tapforge::TaskFactory wzyd_factory() {
  return [] { return std::make_unique<CompanionNode>(); };
}

int wzyd_program(const std::vector<std::string>& args) {
  return tapforge::standalone_main(args, wzyd_factory(), "main");
}

}  // namespace kelvane
