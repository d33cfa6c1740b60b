#include "standalone.h"

#include <fmt/format.h>

#include "files.h"
#include "log.h"

namespace tapforge {

int standalone_main(const std::vector<std::string>& args, const TaskFactory& factory, const std::string& method) {
  if (auto status = TaskManager::child_main_if_requested(factory)) return *status;
  const std::string config = args.empty() ? "" : args.front();
  if (!config.empty() && !file_exists(config)) {
    TimeECHO(fmt::format("不存在{},请检查文件是否存在、文件名是否正确以及yaml.txt等错误拓展名", config));
    return kStandaloneNoConfig;
  }
  TaskManager manager(config, factory, method);
  manager.set_start_clean(false);
  switch (manager.execute()) {
    case RunEnd::normal:
      return 0;
    case RunEnd::interrupted:
      TimeECHO("Caught KeyboardInterrupt, terminating processes.");
      return kStandaloneInterrupted;
    case RunEnd::no_device:
      return kNodeExitNoDevice;
    case RunEnd::failed:
      break;
  }
  return 1;
}

}  // namespace tapforge
