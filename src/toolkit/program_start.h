// What a program of the system does before anything else: the allocator set
// for days of large, short-lived frames, its place on a run's shared clock,
// and the device backends it reaches devices through.
#pragma once

namespace tapforge {

// The ADB and WebDriverAgent backends, by their link schemes.
void register_device_backends();

// The allocator, the clock and the device backends, for a program that runs
// nodes (a process of a shared clock takes part from here).
void start_program();

}  // namespace tapforge
