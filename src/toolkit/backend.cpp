#include "backend.h"

#include <map>

namespace tapforge {

namespace {
std::map<std::string, BackendFactory>& registry() {
  static std::map<std::string, BackendFactory> r;
  return r;
}
}  // namespace

void register_backend(const std::string& scheme, BackendFactory factory) {
  registry()[scheme] = std::move(factory);
}

void unregister_backend(const std::string& scheme) { registry().erase(scheme); }

std::vector<std::string> backend_schemes() {
  std::vector<std::string> schemes;
  for (const auto& [scheme, factory] : registry()) schemes.push_back(scheme);
  return schemes;
}

std::string link_scheme(const std::string& link) {
  size_t colon = link.find(':');
  return colon == std::string::npos ? std::string() : link.substr(0, colon);
}

std::unique_ptr<Backend> make_backend(const std::string& link, std::string* error) {
  std::string scheme = link_scheme(link);
  auto it = registry().find(scheme);
  if (it == registry().end()) {
    if (error) *error = "no device backend for the link " + link;
    return nullptr;
  }
  std::string why;
  auto backend = it->second(link, &why);
  if (!backend && error) *error = why.empty() ? "cannot use the link " + link : why;
  return backend;
}

}  // namespace tapforge
