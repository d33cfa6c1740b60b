#include "launcher.h"

#include <fmt/format.h>

#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>

#include "adb/adb_backend.h"
#include "clock.h"
#include "files.h"
#include "log.h"
#include "node_status.h"
#include "program_files.h"
#include "version.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::TimeECHO;
using tapforge::TimeErr;
using tapforge::Value;

namespace {

const char* kDefaultLink = "Android:///127.0.0.1:5555";
const char* kExampleConfig = "config.example.yaml";

std::string compiler_text() {
#if defined(__clang__)
  const char* name = "Clang";
#elif defined(__GNUC__)
  const char* name = "GCC";
#else
  const char* name = "C++ compiler";
#endif
#ifdef __VERSION__
  return fmt::format("{} {}, C++ standard {}", name, __VERSION__, __cplusplus);
#else
  return fmt::format("{}, C++ standard {}", name, __cplusplus);
#endif
}

void show_banner(const std::string& last_modified) {
  TimeECHO(banner_text(last_modified, executable_path()));
  tapforge::sleep(1);
}

void final_wait() {
  TimeECHO("30s后程序自动退出");
  tapforge::sleep(30);
}

// The node process's task: built by the task manager in the node's process,
// where Settings already hold the node.
class NodeTask : public tapforge::Runnable {
 public:
  NodeTask() : task_(std::make_unique<vexa_task>()) {}
  std::map<std::string, std::function<int()>> methods() override {
    return {{"RUN", [this] {
               if (!task_->can_start()) return 1;
               task_->RUN();
               return task_->device_unreachable ? tapforge::kNodeExitNoDevice : 0;
             }}};
  }

 private:
  std::unique_ptr<vexa_task> task_;
};

}  // namespace

std::string 版本号() {
  const std::string stamp = version::last_modified;
  return tapforge::parse_local_time(stamp) ? stamp : "Unknow";
}

bool 版本号(bool 判断版本, int delta_days) {
  if (!判断版本) return true;
  return build_is_recent(版本号(), delta_days, tapforge::real_now());
}

bool build_is_recent(const std::string& last_modified, int delta_days, double today) {
  auto built = tapforge::parse_local_time(last_modified);
  if (!built) return true;  // an unknown age never stops a run
  return today - *built <= delta_days * 86400.0;
}

std::string banner_text(const std::string& last_modified, const std::string& executable) {
  const std::vector<std::string> lines = {
      std::string(20, '>'),
      "",
      "",
      fmt::format("本项目没有任何形式的交流群, 如需讨论请前往项目的代码托管页面: {}", ProjectLinks::discussion),
      "",
      fmt::format("未获得游戏厂商授权的用户, 请勿将本项目用于该厂商的游戏, 以免违反其用户协议: {}",
                  ProjectLinks::game_user_agreement),
      fmt::format("项目主页: {}", ProjectLinks::home_page),
      fmt::format("使用教程: {}", ProjectLinks::tutorial),
      fmt::format("Build time: {}", last_modified),
      fmt::format("Runtime: {}", compiler_text()),
      fmt::format("Executable: {}", executable),
      std::string(20, '<'),
  };
  std::string text = "\n\n";
  for (const auto& line : lines) text += line + "\n";
  return text;
}

void 项目介绍() { show_banner(版本号()); }

std::optional<std::string> config_word(const std::vector<std::string>& words) {
  auto ends_with = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  std::optional<std::string> found;
  for (const auto& w : words)
    if (ends_with(w, ".yaml") || ends_with(w, ".yml")) found = w;
  return found;
}

const std::vector<std::string>& default_mumu_dirs() {
  static const std::vector<std::string> dirs = {R"(D:\Program Files\Netease\MuMu\nx_main)",
                                                R"(C:\Program Files\Netease\MuMu\nx_main)"};
  return dirs;
}

Value example_config(const std::vector<std::string>& mumu_dirs) {
  std::string mumudir;
  std::error_code ec;
  for (const auto& d : mumu_dirs) {
    if (std::filesystem::is_directory(d, ec)) {
      mumudir = d;
      break;
    }
  }
  if (mumudir.empty())
    mumudir = "此处填写MuMuManager.exe所在的文件夹, 例如 " + (mumu_dirs.empty() ? std::string() : mumu_dirs.back());

  auto node_map = [](Value v) {
    Value m = Value::map();
    m[Value(0)] = std::move(v);
    return m;
  };
  Value c = Value::map();
  c["mynode"] = 0;
  c["LINK_dict"] = node_map(kDefaultLink);
  c["logfile"] = node_map("result.0.txt");
  c["prefix"] = "kelvane";
  // Where kelvane-assets guide puts the images it cuts from your device.
  c["figdirs"] = Value(Value::List{Value("templates")});
  c["MuINFO1"] = "本配置文件中的MuMu开头变量为MuMu模拟器专用变量,";
  c["MuINFO2"] = "如果你不会配置或者使用其他模拟器, 请删除这些变量, 不会影响代码运行. ";
  c["MuINFO3"] = "希望控制模拟器的启动关闭, 请参考手册教程配置";
  c["MuMudir"] = mumudir;
  c["MuMu_Instance"] = node_map("0");
  return c;
}

std::string usage_text() {
  return "usage: kelvane [CONFIG.yaml] [tiyanfu | wzyd]\n"
         "\n"
         "  CONFIG.yaml  the configuration file: the last word ending in .yaml or .yml.\n"
         "               Without one, kelvane writes config.example.yaml (when absent) and checks the\n"
         "               default device Android:///127.0.0.1:5555.\n"
         "  tiyanfu      only update the test-server client, then end\n"
         "  wzyd         only run the companion app's daily tasks, then end\n"
         "  -h, --help   this text\n"
         "  --version    the build time\n"
         "\n"
         "The configuration keys, the command files and the tools are described in\n"
         "README.md at the top of kelvane's source tree; assets/README.md tells how\n"
         "to supply the template images.\n";
}

int start(const std::vector<std::string>& words, const StartEnvironment& env) {
  std::ostream& console = env.console ? *env.console : std::cout;
  for (const auto& w : words) {
    if (w == "--help" || w == "-h") {
      console << usage_text() << std::flush;
      return kExitOk;
    }
    if (w == "--version") {
      console << "kelvane, Build time: " << env.last_modified << "\n" << std::flush;
      return kExitOk;
    }
  }
  const double today = env.today > 0 ? env.today : tapforge::real_now();
  if (!build_is_recent(env.last_modified, 30, today)) {
    TimeECHO(fmt::format("\n软件版本 {} 过低, 请前往项目主页检查更新.", env.last_modified));
    show_banner(env.last_modified);
    final_wait();
    return kExitTooOld;
  }

  std::string config_file;
  if (auto word = config_word(words)) {
    if (!tapforge::file_exists(*word)) {
      TimeECHO(fmt::format("不存在{},请检查文件是否存在、文件名是否正确以及yaml.txt等错误拓展名", *word));
      final_wait();
      return kExitNoConfig;
    }
    config_file = *word;
  } else {
    TimeECHO("未指定配置文件");
    // The user is told to edit it: an edited one is never written over.
    const std::string where = std::filesystem::absolute(kExampleConfig).string();
    if (tapforge::file_exists(kExampleConfig)) {
      TimeECHO("配置文件已存在, 不覆盖: " + where);
    } else {
      TimeECHO(std::string("生成配置文件: ") + kExampleConfig + " (" + where + ")");
      if (!tapforge::save_yaml(example_config(env.mumu_dirs), kExampleConfig))
        TimeErr(std::string("无法写入 ") + kExampleConfig);
    }
    if (!env.check_requirements || !env.check_requirements(kDefaultLink)) {
      show_banner(env.last_modified);
      TimeECHO("请确保设备已开机、ADB功能已开启、电脑能通过ADB连接到设备");
      TimeECHO(std::string("若上述条件都满足,请参考手册教程修改: ") + kExampleConfig);
      TimeECHO(std::string("采用配置文件运行: kelvane ") + kExampleConfig);
      final_wait();
      return kExitNoDevice;
    }
  }

  tapforge::RunEnd end = tapforge::RunEnd::failed;
  try {
    end = env.run ? env.run(config_file) : tapforge::RunEnd::failed;
  } catch (const std::exception& e) {
    TimeErr(fmt::format("运行出错: {}", e.what()));
  } catch (...) {
    TimeErr("运行出错: 未知错误");
  }
  if (end == tapforge::RunEnd::interrupted) {
    TimeECHO("Caught KeyboardInterrupt, terminating processes.");
    // The closing wait keeps the console open; Ctrl-C again is the way out now.
    TimeECHO("各节点已停止. 再按一次 Ctrl-C 立即退出, 不必等待30秒");
    // Even when this program was started with Ctrl-C ignored (in the background).
    std::signal(SIGINT, SIG_DFL);
  }
  // The task manager has reported what failed, node by node.
  if (end == tapforge::RunEnd::failed) TimeErr("运行因错误结束");
  if (end == tapforge::RunEnd::no_device) TimeErr("连接不上任何设备, 运行结束: 请确认设备已开机、ADB已开启, 链接无误");
  TimeECHO("Cleaning up and exiting.");
  if (end == tapforge::RunEnd::failed) return kExitRunFailed;
  if (end == tapforge::RunEnd::no_device) return kExitNoDevice;
  final_wait();
  return end == tapforge::RunEnd::interrupted ? kExitInterrupted : kExitOk;
}

int launcher_main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  vexa_task::命令行 = words;
  vexa_task::项目介绍 = [] { 项目介绍(); };
  const tapforge::TaskFactory factory = [] { return std::make_unique<NodeTask>(); };
  if (auto status = tapforge::TaskManager::child_main_if_requested(factory)) return *status;

  StartEnvironment env;
  env.check_requirements = tapforge::check_requirements;
  env.run = [&factory](const std::string& config) {
    tapforge::TaskManager manager(config, factory, "RUN");
    manager.on_node_end(note_node_end);
    return manager.execute();
  };
  return start(words, env);
}

}  // namespace kelvane
