// The two ways into a program part that plays beside the game on the same
// device (the companion runner, the test-server updater): the reward
// scheduler's external run, a fresh part per call whose own app is closed
// afterwards (never its device, which the game plays on), and a node of the
// part's standalone program, one pass and then its day loop or its end.
//
// A part offers run(), looprun(), end(), its app object APPOB and the flag
// 内置循环 set by its initialisation file.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "external_runs.h"
#include "process.h"

namespace kelvane {

template <class Part>
class PartRun : public ExternalRun {
 public:
  void run() override { part_.run(); }
  void close_app() override { part_.APPOB->关闭APP(); }

 private:
  Part part_;
};

// One node of the standalone program: a part, one pass, then the day loop
// when 内置循环 is set, then its end. Exit status 0.
template <class Part>
int part_main() {
  Part part;
  part.run();
  if (part.内置循环) part.looprun();
  part.end();
  return 0;
}

template <class Part>
tapforge::TaskFactory part_factory() {
  class Node : public tapforge::Runnable {
   public:
    std::map<std::string, std::function<int()>> methods() override { return {{"main", part_main<Part>}}; }
  };
  return [] { return std::make_unique<Node>(); };
}

template <class Part>
void register_part_run(ExternalPart which) {
  register_external_run(which, [] { return std::make_unique<PartRun<Part>>(); });
}

}  // namespace kelvane
