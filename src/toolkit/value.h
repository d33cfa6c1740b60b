// Value: the YAML-shaped variant of var_dict, the configuration and the
// meeting broadcasts (none, bool, integer, real, text, list, mapping).
//
// Mappings keep their keys in insertion order; keys are texts or integers.
// YAML text is read and written with yaml-cpp. A value written and read back
// keeps its type: the text "2.100000" stays a text, 2 stays an integer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tapforge {

class Value {
 public:
  using List = std::vector<Value>;
  using Map = std::vector<std::pair<Value, Value>>;
  enum class Kind { None, Bool, Int, Real, Text, List, Map };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(List l) : v_(std::move(l)) {}
  static Value map() { Value v; v.v_ = Map{}; return v; }
  static Value pair(double x, double y) { return Value(List{Value(x), Value(y)}); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_none() const { return kind() == Kind::None; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_real() const { return kind() == Kind::Real; }
  bool is_number() const { return is_int() || is_real(); }
  bool is_text() const { return kind() == Kind::Text; }
  bool is_list() const { return kind() == Kind::List; }
  bool is_map() const { return kind() == Kind::Map; }

  // Accessors: the value, or the fallback when the kind differs.
  bool as_bool(bool fallback = false) const;
  int64_t as_int(int64_t fallback = 0) const;    // reals are truncated
  double as_real(double fallback = 0) const;     // integers are widened
  std::string as_text(const std::string& fallback = "") const;
  const List& as_list() const;                   // empty list when not a list
  const Map& as_map() const;                     // empty mapping when not a mapping
  List& list();                                  // turns this into a list when it is not
  Map& entries();                                // turns this into a mapping when it is not

  // Mapping access by key; find gives nullptr when absent.
  const Value* find(const Value& key) const;
  Value* find(const Value& key);
  Value& operator[](const Value& key);           // inserts none when absent
  bool erase(const Value& key);
  bool contains(const Value& key) const { return find(key) != nullptr; }
  size_t size() const;

  bool operator==(const Value& o) const { return v_ == o.v_; }
  bool operator!=(const Value& o) const { return !(v_ == o.v_); }

  // A short human form: 1, 2.5, "text", [1, 2], {a: 1}.
  std::string repr() const;

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, List, Map> v_;
};

// What one YAML document may expand to as a Value: aliases are copied in
// full, so a few hundred bytes of them could otherwise fill the memory.
constexpr size_t kMaxYamlNodes = 1u << 20;
constexpr size_t kMaxYamlBytes = 64u << 20;  // counting each value's own size

// YAML text of a value, and back. parse_yaml gives nothing and sets *error
// (with the line number where there is one) when the text is not YAML, when
// a mapping gives a key twice (0 and "0" count as one key), or when the
// document expands past the budget above.
std::string to_yaml(const Value& v);
std::optional<Value> parse_yaml(const std::string& text, std::string* error);

// Files. save_yaml writes atomically; read_yaml_file names the file and line in
// *error when it cannot read or parse it. *read_failed (when given) tells a
// file that could not be read at all from one that was read and refused.
bool save_yaml(const Value& v, const std::string& yamlfile);
std::optional<Value> read_yaml_file(const std::string& path, std::string* error,
                                    bool* read_failed = nullptr);

}  // namespace tapforge
