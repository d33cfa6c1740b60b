// DeviceShell: the commands a simulated Android device answers, interpreted
// here word by word (split as sh splits them), never handed to a host shell.
//
// It knows screencap, input, pm, monkey, am force-stop, dumpsys window,
// dumpsys input, wm size, reboot, uiautomator dump, getevent -p, sendevent,
// sleep, cat, echo, rm, getprop and ; && || with redirections to /dev/null,
// to files and 2>&1. Files live in an in-memory store shared with sync
// (push, pull); /dev/input/event2 is the touchscreen (touch_screen.h), which
// a stream's `tee /dev/input/event2` (or `cat >` it) writes events into. Anything else
// answers as sh does for an unknown command. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simulator.h"
#include "touch_screen.h"

namespace kelvane::sim {

// A command line split as sh would split it: commands joined by ; && ||,
// each with its words and redirections.
inline constexpr char kLastStatus = '\x01';  // where "$?" stood, filled in when it runs
struct ShellRedirect {
  int fd = 1;               // 1 or 2
  std::string target;       // a path, or "&1" / "&2"
  bool append = false;
};
struct ShellCommand {
  std::string join;         // how it joins the one before: "", ";", "&&", "||"
  std::vector<std::string> words;
  std::vector<ShellRedirect> redirects;
};
// Nothing, with the reason, for what this shell does not take (pipes,
// background jobs, input redirection, an open quote).
std::optional<std::vector<ShellCommand>> split_command_line(const std::string& line, std::string* error);

struct ShellResult {
  std::string output;        // stdout and stderr as the stream carries them
  int rc = 0;
  bool unreachable = false;  // the device went away: drop the link
  bool rebooting = false;    // `reboot` ran: drop the link after answering
};

struct StoredFile {
  std::string data;
  uint32_t mode = 0100644;
  uint32_t mtime = 0;
};

class DeviceShell {
 public:
  explicit DeviceShell(std::shared_ptr<Simulator> sim);

  ShellResult run(const std::string& command_line);
  Simulator& simulator() { return *sim_; }
  SimTouchscreen& touchscreen() { return touchscreen_; }
  // The writer of a stream whose command is `tee NODE` (which gives back
  // what it wrote) or `cat > NODE` into a touchscreen that takes it; nullptr
  // for any other command, and for a node that refuses (run() then answers
  // as the device does).
  std::shared_ptr<TouchWriter> touch_writer(const std::string& command_line);

  // The file store. Paths are absolute; "//" and a trailing "/" are folded.
  std::optional<StoredFile> read_file(const std::string& path);
  // False when the store would pass its size limit or the path is a folder.
  bool write_file(const std::string& path, StoredFile file, std::string* error);
  bool remove_file(const std::string& path);
  bool is_dir(const std::string& path);
  // Names directly inside a folder: files with their content, folders nullopt.
  std::map<std::string, std::optional<StoredFile>> list_dir(const std::string& path);
  static std::string normal_path(const std::string& path);

  static constexpr size_t kStoreLimit = 512u << 20;

 private:
  using Words = std::vector<std::string>;
  int run_command(const ShellCommand& cmd, ShellResult* r);
  int dispatch(const Words& w, std::string* out, std::string* err, ShellResult* r);
  int screencap(const Words& w, std::string* out, std::string* err, ShellResult* r);
  int input(const Words& w, std::string* err, ShellResult* r);
  int pm(const Words& w, std::string* out, std::string* err, ShellResult* r);
  int monkey(const Words& w, std::string* out, ShellResult* r);
  int am(const Words& w, std::string* err, ShellResult* r);
  int dumpsys(const Words& w, std::string* out, ShellResult* r);
  int uiautomator(const Words& w, std::string* out, std::string* err, ShellResult* r);
  int sendevent(const Words& w, std::string* err, ShellResult* r);
  // A redirection into /dev/input: the touchscreen's node takes what the
  // command writes as events, or refuses as the device would.
  bool input_redirect(const ShellCommand& cmd, int* rc, ShellResult* r);
  int tee(const Words& w, std::string* err);

  std::shared_ptr<Simulator> sim_;
  SimTouchscreen touchscreen_;
  std::mutex store_mu_;
  std::map<std::string, StoredFile> files_;
  size_t stored_bytes_ = 0;
};

}  // namespace kelvane::sim
