#include "settings.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "adb/adb_link.h"
#include "backend.h"
#include "log.h"
#include "value.h"
#include "wda/wda_link.h"

namespace tapforge {

namespace fs = std::filesystem;

int Settings::mynode = 0;
int Settings::totalnode = 1;
std::map<int, std::string> Settings::LINK_dict = {{0, "Android:///127.0.0.1:5555"}};
std::map<int, std::string> Settings::logfile_dict;
std::string Settings::logfile;
std::string Settings::prefix = "kelvane";
std::string Settings::MuMudir;
std::map<int, std::string> Settings::MuMu_Instance;
std::string Settings::tmpdir;
std::vector<std::string> Settings::figdirs;
std::string Settings::config_file;
long long Settings::log_max_bytes = kDefaultLogMaxBytes;
int Settings::log_keep = kDefaultLogKeep;
std::vector<std::string> Settings::notify;
double Settings::notify_timeout = 10;
double Settings::notify_stuck = 7200;
double Settings::frame_max_age = kDefaultFrameMaxAge;
std::string Settings::touch_method = "auto";
double Settings::live_frame_seconds = kDefaultLiveFrameSeconds;
std::string Settings::debug_dir = "debug";
int Settings::debug_keep = kDefaultDebugKeep;
long long Settings::debug_max_bytes = kDefaultDebugMaxBytes;
double Settings::wda_timeout = kDefaultWdaTimeout;
int Settings::wda_mjpeg_port = kWdaDefaultMjpegPort;

namespace {

const char* kDefaultLink = "Android:///127.0.0.1:5555";
constexpr int64_t kMaxNode = 1000;
// Set by a process that read the configuration to its own pid: the node
// processes it starts have warned already through it.
const char* kWarnedVar = "TAPFORGE_CONFIG_WARNED";

// A node number as a key gives it: an integer, or a text of digits.
std::optional<int64_t> node_number(const Value& k) {
  if (k.is_int()) return k.as_int() >= 0 && k.as_int() <= kMaxNode ? std::optional<int64_t>(k.as_int())
                                                                     : std::nullopt;
  if (!k.is_text()) return std::nullopt;
  const std::string& t = k.as_text();
  if (t.empty() || t.size() > 4 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  int64_t n = std::stoll(t);
  return n <= kMaxNode ? std::optional<int64_t>(n) : std::nullopt;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One loopback name for what the adb server and the devices see as one host.
std::string host_identity(const std::string& host) {
  std::string h = lower(host);
  return h == "localhost" ? "127.0.0.1" : h;
}

}  // namespace

std::optional<std::string> device_identity(const std::string& link, std::string* why) {
  std::string scheme = link.substr(0, link.find(':'));
  bool letters = !scheme.empty() && scheme.size() < link.size() &&
                 scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
  if (!letters || link.compare(scheme.size(), 3, "://") != 0) {
    *why = "the link " + link + " is not of the form SCHEME://...";
    return std::nullopt;
  }
  if (scheme == "iOS") {
    auto wda = parse_wda_link(link, why);
    if (!wda) return std::nullopt;
    return wda->identity();
  }
  if (scheme != "Android") return link;
  auto parsed = parse_adb_link(link, why);
  if (!parsed) return std::nullopt;
  // A TCP device behind a server of this machine is the same device whichever
  // local server reaches it; anything else is a serial of one server.
  if (parsed->tcp && parsed->local_server())
    return "tcp " + host_identity(parsed->tcp_host) + ":" + std::to_string(parsed->tcp_port);
  std::string serial = parsed->tcp ? host_identity(parsed->tcp_host) + ":" + std::to_string(parsed->tcp_port)
                                   : parsed->serial;
  return "adb " + host_identity(parsed->server_host) + ":" + std::to_string(parsed->server_port) + "/" + serial;
}

namespace {

bool node_map(const Value& v, const std::string& key, bool want_text, std::map<int, std::string>* out,
              std::string* error) {
  if (!v.is_map()) {
    *error = "configuration key " + key + " must be a mapping of node numbers to " +
             (want_text ? "texts" : "values");
    return false;
  }
  out->clear();
  for (const auto& [k, e] : v.as_map()) {
    std::optional<int64_t> number = node_number(k);
    if (!number) {
      *error = "configuration key " + key + ": " + printable(k.repr()) + " is not a node number (0 to " +
               std::to_string(kMaxNode) + ")";
      return false;
    }
    int64_t node = *number;
    std::string text;
    if (e.is_text()) text = e.as_text();
    else if (e.is_int()) text = std::to_string(e.as_int());
    else {
      *error = "configuration key " + key + ": the entry of node " + std::to_string(node) + " must be a text";
      return false;
    }
    (*out)[static_cast<int>(node)] = text;
  }
  return true;
}

bool text_key(const Value& v, const std::string& key, std::string* out, std::string* error) {
  if (v.is_none()) return true;
  if (!v.is_text()) {
    *error = "configuration key " + key + " must be a text";
    return false;
  }
  *out = v.as_text();
  return true;
}

// A number that can be compared: .nan passes no range test and .inf no cap.
bool finite_number(const Value& v) { return v.is_number() && std::isfinite(v.as_real()); }

// A link whose scheme no backend takes could never reach its device. A program
// that registered no backend (the status tool) reaches none and checks nothing.
bool scheme_known(const std::string& link, std::string* why) {
  const std::vector<std::string> schemes = backend_schemes();
  const std::string scheme = link_scheme(link);
  if (schemes.empty() || std::find(schemes.begin(), schemes.end(), scheme) != schemes.end()) return true;
  std::string known, hint;
  for (const auto& s : schemes) {
    known += (known.empty() ? "" : ", ") + s + "://";
    if (lower(s) == lower(scheme)) hint = " (did you mean " + s + "://?)";
  }
  *why = "no device backend takes the scheme " + scheme + ":// of the link " + link + "; the schemes known: " +
         known + hint;
  return false;
}

// The keys this version reads.
const char* const kKnownKeys[] = {"mynode", "LINK_dict", "logfile", "prefix", "MuMudir", "MuMu_Instance",
                                  "tmpdir", "figdirs", "log_max_bytes", "log_keep", "notify", "notify_timeout",
                                  "notify_stuck", "frame_max_age", "debug_dir", "debug_keep", "debug_max_bytes",
                                  "touch_method", "live_frame_seconds",
                                  "wda_timeout", "wda_mjpeg_port"};

// Edits (insertions, deletions, substitutions) between two keys, case aside.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The known key an unknown one is most likely a typo of, or nothing.
std::string nearest_key(const std::string& key) {
  std::string best;
  size_t best_distance = key.size() < 6 ? 1 : 2;
  for (const char* known : kKnownKeys) {
    const size_t d = edit_distance(key, known);
    if (d <= best_distance && (best.empty() || d < best_distance)) best = known, best_distance = d;
  }
  return best;
}

int env_node() {
  const char* v = std::getenv("TAPFORGE_NODE");
  if (!v || !*v) return -1;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return (*end == '\0' && n >= 0) ? static_cast<int>(n) : -1;
}

}  // namespace

std::optional<std::string> wsl_path(const std::string& path) {
  const bool drive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                     (path.size() == 2 || path[2] == '\\' || path[2] == '/');
  if (!drive) return std::nullopt;
  std::string out = "/mnt/";
  out += static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
  for (size_t i = 2; i < path.size(); ++i) out += path[i] == '\\' ? '/' : path[i];
  while (out.size() > 7 && out.back() == '/') out.pop_back();
  return out;
}

bool running_under_wsl() {
  std::error_code ec;
  if (fs::exists("/proc/sys/fs/binfmt_misc/WSLInterop", ec)) return true;
  const char* distro = std::getenv("WSL_DISTRO_NAME");
  return distro && *distro;
}

std::string absolute_config_path(const std::string& file) {
  if (file.empty()) return file;
  std::error_code ec;
  fs::path p = fs::absolute(file, ec);
  if (ec) return file;
  fs::path canonical = fs::weakly_canonical(p, ec);
  return (ec ? p.lexically_normal() : canonical).string();
}

std::string default_tmpdir(const std::string& config_file) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string name = "kelvane-" + std::to_string(getuid());
  if (!config_file.empty()) {
    // FNV-1a: the same folder for the same file in every build.
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : absolute_config_path(config_file)) {
      h ^= c;
      h *= 1099511628211ull;
    }
    name += fmt::format("-{:08x}", static_cast<uint32_t>(h ^ (h >> 32)));
  }
  return (base / name).string();
}

bool prepare_private_dir(const std::string& dir, std::string* error) {
  struct stat st {};
  bool made = false;
  if (lstat(dir.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(fs::path(dir).parent_path(), ec);
    made = mkdir(dir.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
      *error = "cannot create the temporary folder " + dir;
      return false;
    }
    if (lstat(dir.c_str(), &st) != 0) {
      *error = "cannot use the temporary folder " + dir;
      return false;
    }
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    *error = "the temporary folder " + dir + " is not a plain folder (a symlink?): refused";
    return false;
  }
  if (st.st_uid != getuid()) {
    *error = "the temporary folder " + dir + " belongs to another user: refused";
    return false;
  }
  // Only a folder made here is ours to set; one that others can open is
  // refused and left as it is (it may be a shared one such as /tmp).
  if (made && (st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) == 0) st.st_mode = (st.st_mode & ~07777) | 0700;
  if ((st.st_mode & 0077) != 0) {
    *error = fmt::format("the temporary folder {} can be opened by other users (mode {:o}): refused, left as it is; "
                         "give tmpdir a folder of your own with mode 0700", dir, st.st_mode & 07777);
    return false;
  }
  return true;
}

void Settings::Reset() {
  mynode = 0;
  totalnode = 1;
  LINK_dict = {{0, kDefaultLink}};
  logfile_dict.clear();
  logfile.clear();
  prefix = "kelvane";
  MuMudir.clear();
  MuMu_Instance.clear();
  tmpdir.clear();
  figdirs.clear();
  config_file.clear();
  log_max_bytes = kDefaultLogMaxBytes;
  log_keep = kDefaultLogKeep;
  notify.clear();
  notify_timeout = 10;
  notify_stuck = 7200;
  frame_max_age = kDefaultFrameMaxAge;
  debug_dir = "debug";
  debug_keep = kDefaultDebugKeep;
  debug_max_bytes = kDefaultDebugMaxBytes;
  touch_method = "auto";
  live_frame_seconds = kDefaultLiveFrameSeconds;
  wda_timeout = kDefaultWdaTimeout;
  wda_mjpeg_port = kWdaDefaultMjpegPort;
}

std::string Settings::link() {
  auto it = LINK_dict.find(mynode);
  return it == LINK_dict.end() ? std::string() : it->second;
}

bool Settings::Config(const std::string& file, std::string* error_out) {
  std::string error;
  auto fail = [&](const std::string& why) {
    // Every refusal names the file it comes from.
    std::string said = file.empty() || why.find(file) != std::string::npos ? why : file + ": " + why;
    TimeErr(said);
    if (error_out) *error_out = said;
    return false;
  };

  int mynode_v = 0;
  std::map<int, std::string> links = {{0, kDefaultLink}}, logs, mumu_inst;
  std::string prefix_v = "kelvane", mumudir_v, tmpdir_v = default_tmpdir(file);
  std::vector<std::string> figdirs_v;
  long long log_max_v = kDefaultLogMaxBytes;
  int log_keep_v = kDefaultLogKeep;
  std::vector<std::string> notify_v;
  double notify_timeout_v = 10, notify_stuck_v = 7200;
  double frame_max_age_v = kDefaultFrameMaxAge;
  std::string debug_dir_v = "debug";
  long long debug_keep_v = kDefaultDebugKeep, debug_max_v = kDefaultDebugMaxBytes;
  std::string touch_method_v = "auto";
  double live_frame_v = kDefaultLiveFrameSeconds;
  double wda_timeout_v = kDefaultWdaTimeout;
  int wda_mjpeg_port_v = kWdaDefaultMjpegPort;

  if (!file.empty()) {
    auto doc = read_yaml_file(file, &error);
    if (!doc) return fail("配置文件 " + error);
    if (doc->is_none()) return fail(file + ": the configuration is empty (no settings at all): refused");
    if (!doc->is_map()) return fail(file + ": the configuration must be a YAML mapping");
    static const std::set<std::string> notes = {"MuINFO1", "MuINFO2", "MuINFO3"};
    // The task manager warns; the node processes it starts read the same file.
    const char* warned = std::getenv(kWarnedVar);
    const bool quiet = warned && std::to_string(getppid()) == warned;
    for (const auto& [k, v] : doc->as_map()) {
      std::string key = k.is_text() ? k.as_text() : k.repr();
      if (key == "mynode") {
        if (!v.is_int() || v.as_int() < 0 || v.as_int() > kMaxNode)
          return fail(file + ": configuration key mynode must be a node number (0 to " + std::to_string(kMaxNode) + ")");
        mynode_v = static_cast<int>(v.as_int());
      } else if (key == "LINK_dict") {
        if (!node_map(v, key, true, &links, &error)) return fail(error);
      } else if (key == "logfile") {
        if (!node_map(v, key, true, &logs, &error)) return fail(error);
      } else if (key == "MuMu_Instance") {
        if (!node_map(v, key, true, &mumu_inst, &error)) return fail(error);
      } else if (key == "prefix") {
        if (!text_key(v, key, &prefix_v, &error)) return fail(error);
        // It starts the coordination files' names inside tmpdir.
        if (prefix_v.find_first_of("/\\") != std::string::npos || prefix_v.find("..") != std::string::npos ||
            prefix_v.empty())
          return fail(file + ": configuration key prefix must be a plain name (no '/', '\\' or '..'): " +
                      printable(prefix_v));
      } else if (key == "MuMudir") {
        if (!text_key(v, key, &mumudir_v, &error)) return fail(error);
        // Under WSL the manager's Windows folder is reached through /mnt.
        if (auto linux_form = running_under_wsl() ? wsl_path(mumudir_v) : std::nullopt) {
          if (!quiet) TimeECHO("配置文件 " + file + ": MuMudir " + printable(mumudir_v) + " -> " + printable(*linux_form));
          mumudir_v = *linux_form;
        }
      } else if (key == "tmpdir") {
        if (!text_key(v, key, &tmpdir_v, &error)) return fail(error);
      } else if (key == "figdirs") {
        if (v.is_text()) figdirs_v = {v.as_text()};
        else if (v.is_list()) {
          for (const auto& e : v.as_list()) {
            if (!e.is_text()) return fail("configuration key figdirs must be a list of folders");
            figdirs_v.push_back(e.as_text());
          }
        } else if (!v.is_none()) return fail("configuration key figdirs must be a list of folders");
      } else if (key == "log_max_bytes") {
        if (!v.is_int() || v.as_int() < 0)
          return fail(file + ": configuration key log_max_bytes must be a whole number of bytes (0: never rotate)");
        log_max_v = v.as_int();
      } else if (key == "log_keep") {
        if (!v.is_int() || v.as_int() < 1 || v.as_int() > 1000)
          return fail(file + ": configuration key log_keep must be a number of old log files (1 to 1000)");
        log_keep_v = static_cast<int>(v.as_int());
      } else if (key == "notify") {
        // An argument vector: the program and its first words; no shell.
        const bool texts = v.is_list() && !v.as_list().empty() &&
                           std::all_of(v.as_list().begin(), v.as_list().end(),
                                       [](const Value& e) { return e.is_text() && !e.as_text().empty(); });
        if (!texts)
          return fail(file + ": configuration key notify must be a list of words, the program first "
                             "(e.g. [\"/usr/bin/notify-send\", \"kelvane\"])");
        notify_v.clear();
        for (const auto& e : v.as_list()) notify_v.push_back(e.as_text());
      } else if (key == "notify_timeout" || key == "notify_stuck") {
        const bool timeout = key == "notify_timeout";
        if (!finite_number(v) || v.as_real() < 0 || (timeout && (v.as_real() <= 0 || v.as_real() > 300)))
          return fail(file + ": configuration key " + key + " must be a number of seconds" +
                      (timeout ? " (above 0, at most 300)" : " (0: never)"));
        (timeout ? notify_timeout_v : notify_stuck_v) = v.as_real();
      } else if (key == "frame_max_age") {
        // Longer would have looks miss what the game does by itself.
        if (!finite_number(v) || v.as_real() < 0 || v.as_real() > kMaxFrameMaxAge)
          return fail(file + ": configuration key frame_max_age must be a number of seconds (0 to " +
                      std::to_string(static_cast<int>(kMaxFrameMaxAge)) + "; 0: a screenshot for every look)");
        frame_max_age_v = v.as_real();
      } else if (key == "debug_dir") {
        if (!text_key(v, key, &debug_dir_v, &error)) return fail(error);
        if (debug_dir_v.empty()) return fail(file + ": configuration key debug_dir must name a folder");
      } else if (key == "debug_keep" || key == "debug_max_bytes") {
        const bool keep = key == "debug_keep";
        if (!v.is_int() || v.as_int() < 0 || (keep && v.as_int() > 100000))
          return fail(file + ": configuration key " + key + " must be a whole number" +
                      (keep ? " of frames (0 to 100000; 0: save none)" : " of bytes"));
        (keep ? debug_keep_v : debug_max_v) = v.as_int();
      } else if (key == "touch_method") {
        if (!v.is_text() || (v.as_text() != "auto" && v.as_text() != "stream" && v.as_text() != "sendevent" &&
                             v.as_text() != "input"))
          return fail(file + ": configuration key touch_method must be one of auto, stream, sendevent, input");
        touch_method_v = v.as_text();
      } else if (key == "live_frame_seconds") {
        // Each write encodes a JPEG: a few seconds apart at least.
        if (!finite_number(v) || v.as_real() > 86400 || (v.as_real() != 0 && v.as_real() < kMinLiveFrameSeconds))
          return fail(fmt::format("{}: configuration key live_frame_seconds must be 0 (no live picture) or a number "
                                  "of seconds from {} to 86400",
                                  file, kMinLiveFrameSeconds));
        live_frame_v = v.as_real();
      } else if (key == "wda_timeout") {
        // A device's screenshot may take 20 s: a shorter limit would fail good captures.
        if (!finite_number(v) || v.as_real() < 1 || v.as_real() > 600)
          return fail(file + ": configuration key wda_timeout must be a number of seconds (1 to 600)");
        wda_timeout_v = v.as_real();
      } else if (key == "wda_mjpeg_port") {
        if (!v.is_int() || v.as_int() < 0 || v.as_int() > 65535)
          return fail(file + ": configuration key wda_mjpeg_port must be a port number (1 to 65535; 0: no MJPEG)");
        wda_mjpeg_port_v = static_cast<int>(v.as_int());
      } else if (notes.count(key) == 0 && !quiet) {
        const std::string near = nearest_key(key);
        TimeECHO("配置文件 " + file + ": 未知的配置项 " + printable(key) + " (ignored" +
                 (near.empty() ? "" : "; did you mean " + near + "?") + ")");
      }
    }
    setenv(kWarnedVar, std::to_string(getpid()).c_str(), 1);
  }

  if (links.empty()) return fail("configuration key LINK_dict names no device");
  int n = static_cast<int>(links.size());
  for (int i = 0; i < n; ++i)
    if (!links.count(i))
      return fail("configuration key LINK_dict must number its nodes 0 to " + std::to_string(n - 1));
  std::map<std::string, int> seen;
  for (const auto& [node, link] : links) {
    if (link.empty()) return fail("configuration key LINK_dict: node " + std::to_string(node) + " has an empty link");
    std::string why;
    auto identity = device_identity(link, &why);
    if (!identity) return fail("configuration key LINK_dict: node " + std::to_string(node) + ": " + printable(why));
    if (!scheme_known(link, &why))
      return fail("configuration key LINK_dict: node " + std::to_string(node) + ": " + printable(why));
    auto [it, fresh] = seen.emplace(*identity, node);
    if (!fresh)
      return fail("configuration key LINK_dict: nodes " + std::to_string(it->second) + " and " +
                  std::to_string(node) + " name the same device (" + printable(links[it->second]) + " and " +
                  printable(link) + "); two nodes must never drive one device");
  }
  if (int e = env_node(); e >= 0) mynode_v = e;
  if (mynode_v >= n)
    return fail("mynode " + std::to_string(mynode_v) + " has no link in LINK_dict");
  if (!prepare_private_dir(tmpdir_v, &error)) return fail(error);

  mynode = mynode_v;
  totalnode = n;
  LINK_dict = links;
  logfile_dict = logs;
  logfile = logs.count(mynode_v) ? logs[mynode_v] : std::string();
  prefix = prefix_v;
  MuMudir = mumudir_v;
  MuMu_Instance = mumu_inst;
  tmpdir = tmpdir_v;
  figdirs = figdirs_v;
  config_file = file;
  log_max_bytes = log_max_v;
  log_keep = log_keep_v;
  notify = notify_v;
  notify_timeout = notify_timeout_v;
  notify_stuck = notify_stuck_v;
  frame_max_age = frame_max_age_v;
  debug_dir = debug_dir_v;
  debug_keep = static_cast<int>(debug_keep_v);
  debug_max_bytes = debug_max_v;
  touch_method = touch_method_v;
  live_frame_seconds = live_frame_v;
  wda_timeout = wda_timeout_v;
  wda_mjpeg_port = wda_mjpeg_port_v;
  set_log_node(mynode);
  set_log_rotation(log_max_bytes, log_keep);
  set_log_file(logfile);
  return true;
}

}  // namespace tapforge
