// TouchStream: the one stream per device through which touches reach its
// touchscreen, an exec: service running `tee /dev/input/eventN` that stays
// open between touches, so that a touch costs one write and its echo instead
// of a service and a program started on the device.
//
// tee writes each block it reads into the node and back to the stream, so a
// write has been taken by the device once its bytes came back: a touch has
// landed before the program looks at the screen again, without another
// command. Anything else from the device (the shell's or tee's complaint) or
// the stream's end means the stream is gone, and says why. Nothing here logs.
#pragma once

#include <string>

#include "adb_client.h"

namespace tapforge {

class TouchStream {
 public:
  // Opens `tee node` on the device; false with the reason. `timeout` also
  // bounds the wait for each write's echo (real seconds).
  bool open(AdbClient& client, const std::string& serial, const std::string& node, double timeout, AdbError* error);
  bool is_open() const { return conn_.is_open(); }
  // The stream still stands, looking for up to `wait` real seconds for word
  // from the device. A stream found gone is closed, the reason in *why.
  bool alive(std::string* why, double wait = 0);
  // Open, and nothing came back on it unasked; looks without taking anything.
  bool quiet() const;
  // Writes the bytes whole and waits for the device to give them back; a
  // failed write, another answer or none in time closes the stream.
  bool write(const std::string& bytes, std::string* why);
  void close() { conn_.close(); }

 private:
  AdbConnection conn_;
};

}  // namespace tapforge
