// The "Sim" device backend: a simulated device in this process.
//
// A link Sim:///ABS/PATH/scenario.yaml?device=NAME&trace=ABS/PATH/trace.jsonl
// names a scenario file, a device name and an optional trace file. Backends
// made on the same link in one process share one simulator, which lives until
// forget_sim_devices(). A failed call logs one line naming the device.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "simulator.h"

namespace kelvane::sim {

struct SimLink {
  std::string scenario;  // absolute path
  std::string device;    // "device" when the link names none
  std::string trace;     // absolute path, or empty for no trace
  std::string board;     // the signal board's folder (absolute); empty: none
};

// Parses a Sim: link; nothing with the reason in *error.
std::optional<SimLink> parse_sim_link(const std::string& link, std::string* error);

// The simulator behind a link, made (scenario read, trace truncated) on the
// first call; nullptr with the reason in *error.
std::shared_ptr<Simulator> sim_device(const std::string& link, std::string* error);
// Drops every simulator of this process (tests).
void forget_sim_devices();

// Registers the "Sim" scheme with tapforge::register_backend.
void register_sim_backend();

}  // namespace kelvane::sim
