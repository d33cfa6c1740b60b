// Names of the running operations, for log lines and sync reasons.
//
// OP_SCOPE() at the top of an operation pushes its name (from __func__) on a
// per-process stack for the operation's lifetime. fun_name(1) is the running
// operation, fun_name(2) its caller; funs_name() joins the chain, outermost
// first, with dots.
#pragma once

#include <cstddef>
#include <string>

namespace tapforge {

class OpFrame {
 public:
  explicit OpFrame(const char* name);
  ~OpFrame();
  OpFrame(const OpFrame&) = delete;
  OpFrame& operator=(const OpFrame&) = delete;
};

// The name `level` frames up (1: the innermost); empty when there is none.
std::string fun_name(int level = 1);
// The chain from the outermost frame down to `level` frames up, joined by dots.
std::string funs_name(int level = 1);

// Told the frames, outermost first, after every push and pop: for a clock that
// shows each process's chain to the others of its run. nullptr: nobody.
using OpChainListener = void (*)(const char* const* frames, size_t depth);
void set_op_chain_listener(OpChainListener listener);

}  // namespace tapforge

#define TAPFORGE_CONCAT_(a, b) a##b
#define TAPFORGE_CONCAT(a, b) TAPFORGE_CONCAT_(a, b)
#define OP_SCOPE() ::tapforge::OpFrame TAPFORGE_CONCAT(op_frame_, __LINE__)(__func__)
