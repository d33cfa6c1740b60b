// Settings: what a node process knows about its run, from the configuration.
//
// Config(file) reads the YAML configuration (an empty name gives the
// defaults: one node on "Android:///127.0.0.1:5555"). The node index comes
// from the configuration's mynode, or from TAPFORGE_NODE when the task
// manager started this process for one node. A bad configuration is refused
// with a message naming the file and the key: an empty file, a key given
// twice, a node number out of range, a malformed link, two links to one
// device, a prefix that is not a plain name. An unknown key gets one warning
// per run: the node processes of a task manager leave it to the manager.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tapforge {

// A screenshot serves the looks of the next second (a pass of checks with no
// touch between takes one), at most a minute.
constexpr double kDefaultFrameMaxAge = 1;
constexpr double kMaxFrameMaxAge = 60;
// Debug frames kept per node by default: a few days of requests, some tens of megabytes.
constexpr int kDefaultDebugKeep = 200;
constexpr long long kDefaultDebugMaxBytes = 50LL << 20;
// The live picture of a device (live_frame.h) is written every so many
// seconds, a few at least.
constexpr double kDefaultLiveFrameSeconds = 10;
constexpr double kMinLiveFrameSeconds = 3;

struct Settings {
  static int mynode;
  static int totalnode;
  static std::map<int, std::string> LINK_dict;
  static std::map<int, std::string> logfile_dict;
  static std::string logfile;     // this node's log file, or empty
  static std::string prefix;
  static std::string MuMudir;
  static std::map<int, std::string> MuMu_Instance;
  static std::string tmpdir;
  static std::vector<std::string> figdirs;
  static std::string config_file;
  static long long log_max_bytes;  // the log file rotates past this size (0: never)
  static int log_keep;             // old log files kept
  static std::vector<std::string> notify;  // the command that tells a person, empty: none
  static double notify_timeout;    // real seconds the command may take
  static double notify_stuck;      // seconds without a battle cycle that call for word (0: never)
  static double frame_max_age;     // seconds a screenshot serves the looks after it (0: every look takes one)
  static std::string debug_dir;    // debug frames go to debug_dir/node<i> (relative: the working folder)
  static int debug_keep;           // debug frames kept per node (0: none saved)
  static long long debug_max_bytes;  // bytes of debug frames kept per node
  static std::string touch_method;   // auto, stream, sendevent or input: how an Android device is touched
  static double live_frame_seconds;  // seconds between two writes of the live picture (0: none)
  static double wda_timeout;       // seconds an iOS device's request may take
  static int wda_mjpeg_port;       // the device's MJPEG port (0: screenshots by PNG only)

  // Loads the configuration, prepares tmpdir and the log. On failure returns
  // false with the reason in *error (also logged) and leaves the defaults.
  static bool Config(const std::string& file, std::string* error = nullptr);
  // Back to the built-in defaults (tests).
  static void Reset();
  // This node's device link.
  static std::string link();
};

// The default private temporary folder: <system temp>/kelvane-<uid>, with a
// short hash of the configuration file's absolute path when there is one, so
// that runs of two configurations never share their coordination files.
std::string default_tmpdir(const std::string& config_file = "");
// A Windows path ("C:\\Program Files\\MuMu", "d:/x") in the form WSL reaches it
// ("/mnt/c/Program Files/MuMu"); nothing for a path that names no drive.
std::optional<std::string> wsl_path(const std::string& path);
// True inside the Windows Subsystem for Linux.
bool running_under_wsl();
// The configuration file as an absolute path, symlinks resolved where they exist.
std::string absolute_config_path(const std::string& file);
// Creates dir with mode 0700 when missing; refuses a symlink, a folder of
// another user, or one that others can open (its mode is left alone: only a
// folder made here is set). Returns false with a reason.
bool prepare_private_dir(const std::string& dir, std::string* error);

// What tells two links apart as devices: for Android links the parsed server
// (host and port, with their defaults) and serial, for iOS links the agent's
// host and port, so that two spellings of one device compare equal; other
// schemes by their text. Nothing, with the
// reason, for a link that is not SCHEME://... or a malformed Android or iOS link.
std::optional<std::string> device_identity(const std::string& link, std::string* why);

}  // namespace tapforge
