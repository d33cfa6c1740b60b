// AdbdServer: a simulated device speaking the adbd wire protocol, so that the
// real adb server reaches it with `adb connect 127.0.0.1:PORT`.
//
// It listens on 127.0.0.1 only, answers shell:, exec:, reboot: and sync:
// from a DeviceShell over the simulator, and never runs a host program.
// While the simulator says the device is unreachable (a disconnect fault, a
// reboot) every link is dropped and new ones are closed at once, so the adb
// server sees the device go offline. A drop of the link alone (the
// simulator's `adbd:` switches), the device running on, ends every link at the
// first request a host sends after it began, and while it lasts new links are
// refused or taken and never answered. Each host link and each stream has its
// own thread, but a stream into the touchscreen (`tee /dev/input/event2` or
// `cat >` it), whose bytes are taken as events on its link's thread (a tee's
// given back as the host acks them); the shell and the
// simulator are thread-safe. Links, streams per
// link and unread input are capped, and a link that does not begin with
// CNXN within seconds is dropped, so a tool flooding the port cannot grow the
// server without bound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "adbd_shell.h"

namespace kelvane::sim {

struct AdbdStreamState;
struct AdbdLink;

// One open stream as its service sees it.
class AdbdStream {
 public:
  AdbdStream(std::shared_ptr<AdbdStreamState> state, AdbdLink* link) : state_(std::move(state)), link_(link) {}
  // Bytes from the host, waiting for them; false once the stream is closed.
  bool read_exact(size_t n, std::string* out);
  // Sends in frames no longer than both sides take, each acknowledged
  // before the next; false once the stream is closed.
  bool write(const std::string& data);

 private:
  std::shared_ptr<AdbdStreamState> state_;
  AdbdLink* link_;
};

class AdbdServer {
 public:
  // Serves the simulator on 127.0.0.1:port (0: a free port, never one of the
  // odd ports 5555-5585 the adb server scans for emulators). nullptr with the
  // reason when the port cannot be had.
  static std::unique_ptr<AdbdServer> Start(std::shared_ptr<Simulator> sim, int port, std::string* error);
  ~AdbdServer();
  AdbdServer(const AdbdServer&) = delete;
  AdbdServer& operator=(const AdbdServer&) = delete;

  int port() const;
  DeviceShell& shell();
  // Ends every host link (the device dropped off).
  void drop_links();
  // Looks at the simulator now: closes the port and the links of a device
  // that became unreachable, opens the port of one that came back. The
  // server also looks by itself every 50 ms.
  void refresh();
  // Host links open now (not counting one being dropped to make room).
  int links();
  // Ends every stream into the touchscreen from the device's side, as a
  // device whose cat died would (tests); how many there were.
  int end_touch_streams();

  struct Impl;

 private:
  explicit AdbdServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane::sim
