#include "settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "log.h"
#include "value.h"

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

namespace {

const char* kDefaultLink = "Android:///127.0.0.1:5555";

bool node_map(const Value& v, const std::string& key, bool want_text, std::map<int, std::string>* out,
              std::string* error) {
  if (!v.is_map()) {
    *error = "configuration key " + key + " must be a mapping of node numbers to " +
             (want_text ? "texts" : "values");
    return false;
  }
  out->clear();
  for (const auto& [k, e] : v.as_map()) {
    int64_t node = -1;
    if (k.is_int()) node = k.as_int();
    else if (k.is_text() && !k.as_text().empty() &&
             k.as_text().find_first_not_of("0123456789") == std::string::npos)
      node = std::stoll(k.as_text());
    if (node < 0 || node > 1000) {
      *error = "configuration key " + key + ": " + k.repr() + " is not a node number";
      return false;
    }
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

int env_node() {
  const char* v = std::getenv("TAPFORGE_NODE");
  if (!v || !*v) return -1;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return (*end == '\0' && n >= 0) ? static_cast<int>(n) : -1;
}

}  // namespace

std::string default_tmpdir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  return (base / ("kelvane-" + std::to_string(getuid()))).string();
}

bool prepare_private_dir(const std::string& dir, std::string* error) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(fs::path(dir).parent_path(), ec);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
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
  if ((st.st_mode & 0077) != 0 && chmod(dir.c_str(), 0700) != 0) {
    *error = "cannot make the temporary folder " + dir + " private";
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
}

std::string Settings::link() {
  auto it = LINK_dict.find(mynode);
  return it == LINK_dict.end() ? std::string() : it->second;
}

bool Settings::Config(const std::string& file, std::string* error_out) {
  std::string error;
  auto fail = [&](const std::string& why) {
    TimeErr(why);
    if (error_out) *error_out = why;
    return false;
  };

  int mynode_v = 0;
  std::map<int, std::string> links = {{0, kDefaultLink}}, logs, mumu_inst;
  std::string prefix_v = "kelvane", mumudir_v, tmpdir_v = default_tmpdir();
  std::vector<std::string> figdirs_v;

  if (!file.empty()) {
    auto doc = read_yaml_file(file, &error);
    if (!doc) return fail("配置文件 " + error);
    if (!doc->is_map() && !doc->is_none()) return fail(file + ": the configuration must be a YAML mapping");
    static const std::set<std::string> notes = {"MuINFO1", "MuINFO2", "MuINFO3"};
    for (const auto& [k, v] : doc->as_map()) {
      std::string key = k.is_text() ? k.as_text() : k.repr();
      if (key == "mynode") {
        if (!v.is_int() || v.as_int() < 0) return fail("configuration key mynode must be a node number");
        mynode_v = static_cast<int>(v.as_int());
      } else if (key == "LINK_dict") {
        if (!node_map(v, key, true, &links, &error)) return fail(error);
      } else if (key == "logfile") {
        if (!node_map(v, key, true, &logs, &error)) return fail(error);
      } else if (key == "MuMu_Instance") {
        if (!node_map(v, key, true, &mumu_inst, &error)) return fail(error);
      } else if (key == "prefix") {
        if (!text_key(v, key, &prefix_v, &error)) return fail(error);
      } else if (key == "MuMudir") {
        if (!text_key(v, key, &mumudir_v, &error)) return fail(error);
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
      } else if (notes.count(key) == 0) {
        TimeECHO("配置文件 " + file + ": 未知的配置项 " + key + " (ignored)");
      }
    }
  }

  if (links.empty()) return fail("configuration key LINK_dict names no device");
  int n = static_cast<int>(links.size());
  for (int i = 0; i < n; ++i)
    if (!links.count(i))
      return fail("configuration key LINK_dict must number its nodes 0 to " + std::to_string(n - 1));
  std::map<std::string, int> seen;
  for (const auto& [node, link] : links) {
    if (link.empty()) return fail("configuration key LINK_dict: node " + std::to_string(node) + " has an empty link");
    auto [it, fresh] = seen.emplace(link, node);
    if (!fresh)
      return fail("configuration key LINK_dict: nodes " + std::to_string(it->second) + " and " +
                  std::to_string(node) + " name the same device " + link +
                  "; two nodes must never drive one device");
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
  set_log_node(mynode);
  set_log_file(logfile);
  return true;
}

}  // namespace tapforge
