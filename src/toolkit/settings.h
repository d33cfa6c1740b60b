// Settings: what a node process knows about its run, from the configuration.
//
// Config(file) reads the YAML configuration (an empty name gives the
// defaults: one node on "Android:///127.0.0.1:5555"). The node index comes
// from the configuration's mynode, or from TAPFORGE_NODE when the task
// manager started this process for one node. A bad configuration is refused
// with a message naming the key; an unknown key gets one warning.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tapforge {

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

  // Loads the configuration, prepares tmpdir and the log. On failure returns
  // false with the reason in *error (also logged) and leaves the defaults.
  static bool Config(const std::string& file, std::string* error = nullptr);
  // Back to the built-in defaults (tests).
  static void Reset();
  // This node's device link.
  static std::string link();
};

// The default private temporary folder: <system temp>/kelvane-<uid>.
std::string default_tmpdir();
// Creates dir with mode 0700 when missing; refuses a symlink or a folder of
// another user, or one that others can write to. Returns false with a reason.
bool prepare_private_dir(const std::string& dir, std::string* error);

}  // namespace tapforge
