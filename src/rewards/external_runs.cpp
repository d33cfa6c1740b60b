#include "external_runs.h"

#include <map>

namespace kelvane {

namespace {

std::map<ExternalPart, ExternalRunMaker>& makers() {
  static std::map<ExternalPart, ExternalRunMaker> m;
  return m;
}

}  // namespace

void register_external_run(ExternalPart part, ExternalRunMaker maker) {
  if (maker)
    makers()[part] = std::move(maker);
  else
    makers().erase(part);
}

const ExternalRunMaker* external_run(ExternalPart part) {
  auto it = makers().find(part);
  return it == makers().end() ? nullptr : &it->second;
}

}  // namespace kelvane
