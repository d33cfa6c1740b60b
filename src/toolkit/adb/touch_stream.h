// TouchStream: the one stream per device through which touches reach its
// touchscreen, an exec: service running `cat > /dev/input/eventN` that stays
// open between touches, so that a touch costs one write instead of a service
// and a program started on the device.
//
// Nothing comes back on a healthy stream: any word from the device (the
// shell's or cat's complaint) or its end means the stream is gone, and says
// why. A write only hands the bytes to the adb server; the backend makes sure
// the device took them (adb_touch.cpp). Nothing here logs.
#pragma once

#include <string>

#include "adb_client.h"

namespace tapforge {

class TouchStream {
 public:
  // Opens `cat > node` on the device; false with the reason.
  bool open(AdbClient& client, const std::string& serial, const std::string& node, double timeout, AdbError* error);
  bool is_open() const { return conn_.is_open(); }
  // The stream still stands, looking for up to `wait` real seconds for word
  // from the device. A stream found gone is closed, the reason in *why.
  bool alive(std::string* why, double wait = 0);
  // Open, and nothing came back on it yet; looks without taking anything.
  bool quiet() const;
  // Writes the bytes whole; a failed write closes the stream.
  bool write(const std::string& bytes, std::string* why);
  void close() { conn_.close(); }

 private:
  AdbConnection conn_;
};

}  // namespace tapforge
