// Command files: lines `self.NAME = LITERAL` applied to an object through its
// attribute table, the allow-list of what a user may set and how it is typed.
//
// Each line is parsed (never run), type-checked and applied whole, or reported
// with the source name, the line number and the reason and left out; the other
// lines still apply, in order, so a later line sees what an earlier one set.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_parse.h"
#include "template.h"

namespace tapforge {

// Templates and lists that command lines added under new names.
struct NewEntries {
  std::map<std::string, TemplateRef> templates;
  std::map<std::string, TemplateList> lists;
};

// Name -> typed binding over fields of one object. The table holds pointers
// into that object, so it must not outlive it; build it where it is used.
//
// Conversions: an integer is taken where a real is wanted, not the other way;
// a bool is never a number; a list field takes a list or a tuple. Templates
// and template lists share the objects they are given, as Python does, so
// `self.a = self.b` makes a and b one template.
class AttributeTable {
 public:
  // Applies the value, or returns false with the reason and changes nothing.
  using Setter = std::function<bool(const Literal& value, std::string* why)>;
  // The current value, for references self.NAME.
  using Getter = std::function<std::optional<Literal>()>;

  AttributeTable() = default;
  AttributeTable(const AttributeTable&) = delete;
  AttributeTable& operator=(const AttributeTable&) = delete;

  void add(const std::string& name, bool* field);
  void add(const std::string& name, int* field);
  void add(const std::string& name, double* field);
  void add(const std::string& name, std::string* field);
  void add(const std::string& name, std::vector<double>* field);
  void add(const std::string& name, std::vector<int>* field);
  void add(const std::string& name, std::vector<std::string>* field);
  void add(const std::string& name, TemplateRef* field);
  void add(const std::string& name, TemplateList* field);
  // A daily window: exactly two hours of the day [start, end], as a list or
  // a tuple. Every reader takes two, so another length is refused here.
  void add_hour_window(const std::string& name, std::vector<double>* field);
  // Anything else; without a getter the attribute cannot be referenced.
  void add_custom(const std::string& name, Setter set, Getter get = nullptr);

  // Open mode: a name the table does not bind is stored in *store when its
  // value is a template or a list of templates (and nothing else).
  void accept_new_templates(NewEntries* store) { new_entries_ = store; }

  bool has(const std::string& name) const;
  bool set(const std::string& name, const Literal& value, std::string* why);
  std::optional<Literal> get(const std::string& name, std::string* why = nullptr) const;

 private:
  struct Binding {
    Setter set;
    Getter get;
  };
  void bind(const std::string& name, Setter set, Getter get);

  std::map<std::string, Binding> bindings_;
  NewEntries* new_entries_ = nullptr;
};

struct CommandReport {
  int applied = 0;
  std::vector<std::pair<int, std::string>> bad;  // line number (from 1), reason
};

// What all lines of one file may cost together (see ValueCost); the lines
// past it are left out with one message.
constexpr size_t kMaxFileValues = 100000;
constexpr size_t kMaxFileBytes = 8u << 20;

// Applies the lines; blank lines and lines starting with '#' are skipped. Each
// bad line gets a TimeErr naming `source`, its number and the reason (control
// bytes shown as \xNN, a long line cut short); unless quiet, each applied
// statement is echoed with TimeECHO.
CommandReport apply_commands(AttributeTable& object, const std::vector<std::string>& lines,
                             const std::string& source, bool quiet);

// The same, with the result as a bool: false only when must_ok is set and at
// least one line was bad; true otherwise (also for no lines at all).
bool run_class_command(AttributeTable& object, const std::vector<std::string>& lines,
                       bool quiet = false, bool must_ok = false, const std::string& source = "命令");

// Reads a command file (a missing file holds no lines) and applies it, with
// the file's path as the source name.
bool run_command_file(AttributeTable& object, const std::string& path, bool quiet = false,
                      bool must_ok = false);

}  // namespace tapforge
