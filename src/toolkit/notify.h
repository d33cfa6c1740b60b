// Word to a person when a node needs one: the configuration's `notify`
// command (an argument vector, never a shell line) runs with the text as its
// last argument, cut to a couple of thousand bytes. A command that fails or
// runs past its time limit (real seconds) is reported in the log; at the
// limit it is killed with whatever it started. The node goes on either way.
#pragma once

#include <string>

namespace tapforge {

// Sends the text; logs "通知: {text}". True when the command ran and exited
// 0, or when no command is configured (then nothing runs).
bool notify(const std::string& text);

}  // namespace tapforge
