#include "dictfile.h"

#include <cstdio>

#include "files.h"
#include "log.h"

namespace tapforge {

Value read_dict(const std::string& file) {
  if (!file_exists(file)) return Value::map();
  std::string error;
  auto v = read_yaml_file(file, &error);
  if (v && (v->is_map() || v->is_none())) return v->is_map() ? *v : Value::map();
  if (v) error = file + ": not a mapping";
  std::string bad = file + ".bad";
  if (std::rename(file.c_str(), bad.c_str()) == 0)
    TimeErr("字典文件无法读取 " + error + "; 已改名为 " + bad + ", 按首次运行处理");
  else
    TimeErr("字典文件无法读取 " + error + "; 也无法改名为 " + bad);
  return Value::map();
}

bool save_dict(const Value& dict, const std::string& file) { return save_yaml(dict, file); }

}  // namespace tapforge
