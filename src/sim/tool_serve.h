// The `serve` subcommand of kelvane-sim: argv holds the words after "serve"
// (argv[0] is the subcommand's name). Returns the exit status.
#pragma once

namespace kelvane::sim {

int serve_tool(int argc, char** argv);

}  // namespace kelvane::sim
