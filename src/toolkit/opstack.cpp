#include "opstack.h"

#include <vector>

namespace tapforge {

namespace {
std::vector<const char*>& stack() {
  static std::vector<const char*> s;
  return s;
}
OpChainListener g_listener = nullptr;

void tell_listener() {
  if (g_listener) g_listener(stack().data(), stack().size());
}
}  // namespace

OpFrame::OpFrame(const char* name) {
  stack().push_back(name);
  tell_listener();
}
OpFrame::~OpFrame() {
  stack().pop_back();
  tell_listener();
}

void set_op_chain_listener(OpChainListener listener) {
  g_listener = listener;
  tell_listener();
}

std::string fun_name(int level) {
  auto& s = stack();
  if (level < 1 || static_cast<size_t>(level) > s.size()) return "";
  return s[s.size() - static_cast<size_t>(level)];
}

std::string funs_name(int level) {
  auto& s = stack();
  if (level < 1) level = 1;
  std::string out;
  for (size_t i = 0; i + static_cast<size_t>(level) <= s.size(); ++i) {
    if (!out.empty()) out += '.';
    out += s[i];
  }
  return out;
}

}  // namespace tapforge
