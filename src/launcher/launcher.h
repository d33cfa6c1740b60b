// The program's start and end: the build-age check, the configuration word on
// the command line, the example configuration, the hand-off of the run to the
// task manager (one process per node, each running vexa_task::RUN), and the
// orderly end with its exit status. The start banner lives here too.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "value.h"

namespace kelvane {

// Addresses the banner shows, kept in one place.
struct ProjectLinks {
  static constexpr const char* discussion = "https://example.invalid/kelvane/discussions";
  static constexpr const char* game_user_agreement = "https://example.invalid/game/user-agreement";
  static constexpr const char* home_page = "https://example.invalid/kelvane";
  static constexpr const char* tutorial = "https://example.invalid/kelvane/docs/tutorial";
};

// Exit statuses of the program.
enum ExitStatus {
  kExitOk = 0,
  kExitRunFailed = 1,     // an error ended the run
  kExitNoConfig = 2,      // the named configuration file is missing
  kExitTooOld = 3,        // the build is older than the age limit
  kExitNoDevice = 4,      // no device could be reached: every node's, or the default one without a configuration
  kExitInterrupted = 130  // the user interrupted the run
};

// The build timestamp, or "Unknow" when the build could not tell.
std::string 版本号();
// The build-age check: false when the build is more than delta_days days old,
// true otherwise (also when the timestamp is unknown). With 判断版本 false
// nothing is judged and the answer is true.
bool 版本号(bool 判断版本, int delta_days = 30);
// The same judgement for a given timestamp text and real date (epoch seconds).
bool build_is_recent(const std::string& last_modified, int delta_days, double today);

// The start banner: one log entry, then a pause of one second.
void 项目介绍();
std::string banner_text(const std::string& last_modified, const std::string& executable);

// The last word ending in ".yaml" or ".yml"; nothing when there is none.
std::optional<std::string> config_word(const std::vector<std::string>& words);

// The folders where a MuMu emulator's manager usually lives, D: first.
const std::vector<std::string>& default_mumu_dirs();
// The example configuration; MuMudir is the first of mumu_dirs that exists as
// a folder, else a hint naming the last one.
tapforge::Value example_config(const std::vector<std::string>& mumu_dirs);

// What the start sequence needs from the world, so that tests can stand in.
struct StartEnvironment {
  std::function<bool(const std::string& link)> check_requirements;
  // Runs every node on the configuration; an empty name runs on the defaults.
  std::function<tapforge::RunEnd(const std::string& config_file)> run;
  std::vector<std::string> mumu_dirs = default_mumu_dirs();
  std::string last_modified = 版本号();
  double today = 0;  // the real date; 0: now
  std::ostream* console = nullptr;  // where --help and --version print; nullptr: standard output
};

// What `kelvane --help` prints.
std::string usage_text();

// The start sequence over the command-line words (without the program name);
// answers the exit status after the final wait (none after a run error).
// "--help", "-h" and "--version" print and answer 0 at once, touching
// neither files nor devices.
int start(const std::vector<std::string>& words, const StartEnvironment& env);

// main: runs a node process when the task manager started this one, else the
// start sequence on the real world.
int launcher_main(int argc, char** argv);

}  // namespace kelvane
