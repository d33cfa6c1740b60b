#include "command.h"

#include <climits>

#include "files.h"
#include "log.h"

namespace tapforge {

namespace {

bool wrong_type(std::string* why, const std::string& name, const char* want, const Literal& got) {
  if (why) *why = "类型不符: self." + name + " 须是 " + want + ", 给的是 " + got.kind_name();
  return false;
}

bool fits_int(const Literal& v) {
  return v.kind == Literal::Kind::Int && v.integer >= INT_MIN && v.integer <= INT_MAX;
}

bool all_items(const Literal& v, bool (*ok)(const Literal&)) {
  if (!v.is_sequence()) return false;
  for (const auto& item : v.items)
    if (!ok(item)) return false;
  return true;
}

bool is_number(const Literal& v) { return v.is_number(); }
bool is_text(const Literal& v) { return v.kind == Literal::Kind::Text; }
bool is_template(const Literal& v) { return v.kind == Literal::Kind::Template && v.tpl; }

TemplateList templates_of(const Literal& v) {
  TemplateList out;
  for (const auto& item : v.items) out.push_back(item.tpl);
  return out;
}

Literal literal_of(const TemplateList& list) {
  std::vector<Literal> items;
  for (const auto& t : list) items.push_back(t ? Literal::of(t) : Literal::none());
  return Literal::list(std::move(items));
}

std::string trimmed(const std::string& line) {
  size_t b = line.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = line.find_last_not_of(" \t\r\n");
  std::string t = line.substr(b, e - b + 1);
  if (t.compare(0, 3, "\xEF\xBB\xBF") == 0) t.erase(0, 3);
  return t;
}

// A long line shown in a message: its start and its length.
std::string shortened(const std::string& line) {
  constexpr size_t kShown = 200;
  if (line.size() <= kShown) return line;
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) --cut;  // not inside a character
  return line.substr(0, cut) + "… (" + std::to_string(line.size()) + " 字节)";
}

}  // namespace

void AttributeTable::bind(const std::string& name, Setter set, Getter get) {
  bindings_[name] = Binding{std::move(set), std::move(get)};
}

void AttributeTable::add(const std::string& name, bool* field) {
  bind(name, [=](const Literal& v, std::string* why) {
    if (v.kind != Literal::Kind::Bool) return wrong_type(why, name, "True 或 False", v);
    *field = v.flag;
    return true;
  }, [=] { return std::optional<Literal>(Literal::of(*field)); });
}

void AttributeTable::add(const std::string& name, int* field) {
  bind(name, [=](const Literal& v, std::string* why) {
    if (!fits_int(v)) return wrong_type(why, name, "整数", v);
    *field = static_cast<int>(v.integer);
    return true;
  }, [=] { return std::optional<Literal>(Literal::of(static_cast<int64_t>(*field))); });
}

void AttributeTable::add(const std::string& name, double* field) {
  bind(name, [=](const Literal& v, std::string* why) {
    if (!v.is_number()) return wrong_type(why, name, "数字", v);
    *field = v.number();
    return true;
  }, [=] { return std::optional<Literal>(Literal::of(*field)); });
}

void AttributeTable::add(const std::string& name, std::string* field) {
  bind(name, [=](const Literal& v, std::string* why) {
    if (v.kind != Literal::Kind::Text) return wrong_type(why, name, "文字", v);
    *field = v.text;
    return true;
  }, [=] { return std::optional<Literal>(Literal::of(*field)); });
}

void AttributeTable::add(const std::string& name, std::vector<double>* field) {
  bind(name, [=](const Literal& v, std::string* why) {
    if (!all_items(v, is_number)) return wrong_type(why, name, "数字的列表", v);
    std::vector<double> out;
    for (const auto& item : v.items) out.push_back(item.number());
    *field = std::move(out);
    return true;
  }, [=] {
    std::vector<Literal> items;
    for (double d : *field) items.push_back(Literal::of(d));
    return std::optional<Literal>(Literal::list(std::move(items)));
  });
}

void AttributeTable::add(const std::string& name, std::vector<int>* field) {
  bind(name, [=](const Literal& v, std::string* why) {
    if (!all_items(v, fits_int)) return wrong_type(why, name, "整数的列表", v);
    std::vector<int> out;
    for (const auto& item : v.items) out.push_back(static_cast<int>(item.integer));
    *field = std::move(out);
    return true;
  }, [=] {
    std::vector<Literal> items;
    for (int i : *field) items.push_back(Literal::of(static_cast<int64_t>(i)));
    return std::optional<Literal>(Literal::list(std::move(items)));
  });
}

void AttributeTable::add(const std::string& name, std::vector<std::string>* field) {
  bind(name, [=](const Literal& v, std::string* why) {
    if (!all_items(v, is_text)) return wrong_type(why, name, "文字的列表", v);
    std::vector<std::string> out;
    for (const auto& item : v.items) out.push_back(item.text);
    *field = std::move(out);
    return true;
  }, [=] {
    std::vector<Literal> items;
    for (const auto& s : *field) items.push_back(Literal::of(s));
    return std::optional<Literal>(Literal::list(std::move(items)));
  });
}

void AttributeTable::add(const std::string& name, TemplateRef* field) {
  bind(name, [=](const Literal& v, std::string* why) {
    if (!is_template(v)) return wrong_type(why, name, "Template", v);
    *field = v.tpl;
    return true;
  }, [=] { return std::optional<Literal>(*field ? Literal::of(*field) : Literal::none()); });
}

void AttributeTable::add(const std::string& name, TemplateList* field) {
  bind(name, [=](const Literal& v, std::string* why) {
    if (!all_items(v, is_template)) return wrong_type(why, name, "Template 的列表", v);
    *field = templates_of(v);
    return true;
  }, [=] { return std::optional<Literal>(literal_of(*field)); });
}

void AttributeTable::add_hour_window(const std::string& name, std::vector<double>* field) {
  bind(name, [field](const Literal& v, std::string* why) {
    if (!v.is_sequence() || v.items.size() != 2 || !v.items[0].is_number() || !v.items[1].is_number()) {
      *why = "应为两个小时数 [开始, 结束]";
      return false;
    }
    *field = {v.items[0].number(), v.items[1].number()};
    return true;
  }, [field] {
    std::vector<Literal> items;
    for (double d : *field) items.push_back(Literal::of(d));
    return std::optional<Literal>(Literal::list(std::move(items)));
  });
}

void AttributeTable::add_custom(const std::string& name, Setter set, Getter get) {
  bind(name, std::move(set), std::move(get));
}

bool AttributeTable::has(const std::string& name) const {
  if (bindings_.count(name)) return true;
  return new_entries_ &&
         (new_entries_->templates.count(name) || new_entries_->lists.count(name));
}

bool AttributeTable::set(const std::string& name, const Literal& value, std::string* why) {
  auto it = bindings_.find(name);
  if (it != bindings_.end()) return it->second.set(value, why);
  if (!new_entries_) {
    if (why) *why = "未知属性 self." + name;
    return false;
  }
  if (is_template(value)) {
    new_entries_->lists.erase(name);
    new_entries_->templates[name] = value.tpl;
    return true;
  }
  if (all_items(value, is_template)) {
    new_entries_->templates.erase(name);
    new_entries_->lists[name] = templates_of(value);
    return true;
  }
  if (why) *why = "未知属性 self." + name + " (新增的属性只能是 Template 或 Template 的列表)";
  return false;
}

std::optional<Literal> AttributeTable::get(const std::string& name, std::string* why) const {
  auto it = bindings_.find(name);
  if (it != bindings_.end()) {
    if (it->second.get) return it->second.get();
    if (why) *why = "self." + name + " 不能被引用";
    return std::nullopt;
  }
  if (new_entries_) {
    auto t = new_entries_->templates.find(name);
    if (t != new_entries_->templates.end()) return Literal::of(t->second);
    auto l = new_entries_->lists.find(name);
    if (l != new_entries_->lists.end()) return literal_of(l->second);
  }
  if (why) *why = "未知属性 self." + name;
  return std::nullopt;
}

CommandReport apply_commands(AttributeTable& object, const std::vector<std::string>& lines,
                             const std::string& source, bool quiet) {
  CommandReport report;
  Resolver resolve = [&object](const std::string& name, std::string* why) {
    return object.get(name, why);
  };
  const std::string where = printable(source);
  ValueCost spent;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (is_blank_statement(line)) continue;
    int number = static_cast<int>(i) + 1;
    if (spent.values > kMaxFileValues || spent.bytes > kMaxFileBytes) {
      // The file as a whole costs too much: the rest is left out, told once.
      std::string why = "文件的值太多: 一个文件最多 " + std::to_string(kMaxFileValues) + " 个值, " +
                        std::to_string(kMaxFileBytes >> 20) + " MB 文字";
      TimeErr(where + " 第" + std::to_string(number) + "行起未执行: " + why);
      for (; i < lines.size(); ++i)
        if (!is_blank_statement(lines[i])) report.bad.emplace_back(static_cast<int>(i) + 1, why);
      break;
    }
    std::string why;
    ValueCost cost;
    std::optional<Statement> st = parse_statement(line, resolve, &why, &cost);
    spent.values += cost.values;
    spent.bytes += cost.bytes;
    if (st && object.set(st->name, st->value, &why)) {
      ++report.applied;
      if (!quiet) TimeECHO(where + ": " + printable(trimmed(line)));
      continue;
    }
    TimeErr(where + " 第" + std::to_string(number) + "行未执行: " + printable(why) + " [" +
            printable(shortened(trimmed(line))) + "]");
    report.bad.emplace_back(number, why);
  }
  return report;
}

bool run_class_command(AttributeTable& object, const std::vector<std::string>& lines, bool quiet,
                       bool must_ok, const std::string& source) {
  CommandReport report = apply_commands(object, lines, source, quiet);
  return !(must_ok && !report.bad.empty());
}

bool run_command_file(AttributeTable& object, const std::string& path, bool quiet, bool must_ok) {
  return run_class_command(object, readfile(path), quiet, must_ok, path);
}

}  // namespace tapforge
