#include "value.h"

#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>
#include <unordered_set>

#include "files.h"

namespace tapforge {

namespace {

const Value::List& empty_list() {
  static const Value::List l;
  return l;
}
const Value::Map& empty_map() {
  static const Value::Map m;
  return m;
}

std::string real_text(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// How a plain YAML scalar reads (YAML 1.2 core schema, with the capitalised
// booleans that hand-written files use).
Value plain_scalar(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  const char* b = s.c_str();
  char* end = nullptr;
  errno = 0;
  long long i = std::strtoll(b, &end, 10);
  if (*end == '\0' && errno == 0 && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+'))
    return Value(static_cast<int64_t>(i));
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value(std::nan(""));
  if (s == ".inf" || s == "+.inf" || s == ".Inf") return Value(HUGE_VAL);
  if (s == "-.inf" || s == "-.Inf") return Value(-HUGE_VAL);
  bool numeric_start = std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+' || s[0] == '.';
  if (numeric_start && s.find_first_of("xXnN") == std::string::npos) {
    double d = std::strtod(b, &end);
    if (*end == '\0') return Value(d);
  }
  return Value(s);
}

// A document's cost as it becomes a Value. Aliases are shared in the YAML
// tree but copied into the Value, so a chain of them grows exponentially: the
// conversion stops once the copy passes the budget.
struct Budget {
  size_t nodes = 0;
  size_t bytes = 0;
};

struct Refused {
  std::string why;
};

void charge(Budget* b, size_t bytes) {
  ++b->nodes;
  b->bytes += sizeof(Value) + bytes;
  if (b->nodes > kMaxYamlNodes || b->bytes > kMaxYamlBytes)
    throw Refused{fmt::format("the document expands past {} values or {} MB (aliases repeated?): refused",
                              kMaxYamlNodes, kMaxYamlBytes >> 20)};
}

// Keys that read the same to a user: 0 and "0" name one node of LINK_dict.
std::string key_identity(const Value& k) {
  if (k.is_int()) return std::to_string(k.as_int());
  if (k.is_text()) return k.as_text();
  return "\x01" + std::to_string(static_cast<int>(k.kind())) + k.repr();
}

Value from_node(const YAML::Node& n, Budget* budget) {
  switch (n.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      charge(budget, 0);
      return Value();
    case YAML::NodeType::Scalar:
      charge(budget, n.Scalar().size());
      if (n.Tag() == "!") return Value(n.Scalar());  // quoted: always a text
      return plain_scalar(n.Scalar());
    case YAML::NodeType::Sequence: {
      charge(budget, 0);
      Value::List l;
      for (const auto& e : n) l.push_back(from_node(e, budget));
      return Value(std::move(l));
    }
    case YAML::NodeType::Map: {
      charge(budget, 0);
      Value m = Value::map();
      Value::Map& entries = m.entries();
      // The index beside the ordered entries keeps a big mapping's load linear.
      std::unordered_set<std::string> seen;
      for (const auto& kv : n) {
        Value key = from_node(kv.first, budget);
        if (!seen.insert(key_identity(key)).second)
          throw Refused{fmt::format("line {}: the key {} is given twice", kv.first.Mark().line + 1, key.repr())};
        entries.emplace_back(std::move(key), from_node(kv.second, budget));
      }
      return m;
    }
  }
  return Value();
}

bool is_flat_list(const Value& v) {
  if (!v.is_list() || v.as_list().size() > 8) return false;
  for (const auto& e : v.as_list())
    if (e.is_list() || e.is_map()) return false;
  return true;
}

void emit(YAML::Emitter& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
      out << YAML::Null;
      break;
    case Value::Kind::Bool:
      out << (v.as_bool() ? "true" : "false");
      break;
    case Value::Kind::Int:
      out << std::to_string(v.as_int());
      break;
    case Value::Kind::Real:
      out << real_text(v.as_real());
      break;
    case Value::Kind::Text: {
      std::string s = v.as_text();
      // A text that would read back as something else is quoted.
      if (!plain_scalar(s).is_text() || s.empty())
        out << YAML::DoubleQuoted << s;
      else
        out << s;
      break;
    }
    case Value::Kind::List:
      if (is_flat_list(v)) out << YAML::Flow;
      out << YAML::BeginSeq;
      for (const auto& e : v.as_list()) emit(out, e);
      out << YAML::EndSeq;
      break;
    case Value::Kind::Map:
      out << YAML::BeginMap;
      for (const auto& [k, e] : v.as_map()) {
        out << YAML::Key;
        emit(out, k);
        out << YAML::Value;
        emit(out, e);
      }
      out << YAML::EndMap;
      break;
  }
}

}  // namespace

bool Value::as_bool(bool fallback) const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  return fallback;
}

int64_t Value::as_int(int64_t fallback) const {
  if (auto* i = std::get_if<int64_t>(&v_)) return *i;
  if (auto* d = std::get_if<double>(&v_)) return std::isfinite(*d) ? static_cast<int64_t>(*d) : fallback;
  return fallback;
}

double Value::as_real(double fallback) const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  return fallback;
}

std::string Value::as_text(const std::string& fallback) const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  return fallback;
}

const Value::List& Value::as_list() const {
  if (auto* l = std::get_if<List>(&v_)) return *l;
  return empty_list();
}

const Value::Map& Value::as_map() const {
  if (auto* m = std::get_if<Map>(&v_)) return *m;
  return empty_map();
}

Value::List& Value::list() {
  if (!is_list()) v_ = List{};
  return std::get<List>(v_);
}

Value::Map& Value::entries() {
  if (!is_map()) v_ = Map{};
  return std::get<Map>(v_);
}

const Value* Value::find(const Value& key) const {
  for (const auto& [k, v] : as_map())
    if (k == key) return &v;
  return nullptr;
}

Value* Value::find(const Value& key) {
  if (!is_map()) return nullptr;
  for (auto& [k, v] : std::get<Map>(v_))
    if (k == key) return &v;
  return nullptr;
}

Value& Value::operator[](const Value& key) {
  if (Value* v = find(key)) return *v;
  Map& m = entries();
  m.emplace_back(key, Value());
  return m.back().second;
}

bool Value::erase(const Value& key) {
  if (!is_map()) return false;
  Map& m = std::get<Map>(v_);
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (it->first == key) {
      m.erase(it);
      return true;
    }
  }
  return false;
}

size_t Value::size() const {
  if (is_list()) return as_list().size();
  if (is_map()) return as_map().size();
  return 0;
}

std::string Value::repr() const {
  switch (kind()) {
    case Kind::None: return "None";
    case Kind::Bool: return as_bool() ? "True" : "False";
    case Kind::Int: return std::to_string(as_int());
    case Kind::Real: return real_text(as_real());
    case Kind::Text: return "\"" + as_text() + "\"";
    case Kind::List: {
      std::string s = "[";
      for (size_t i = 0; i < as_list().size(); ++i) {
        if (i) s += ", ";
        s += as_list()[i].repr();
      }
      return s + "]";
    }
    case Kind::Map: {
      std::string s = "{";
      bool first = true;
      for (const auto& [k, v] : as_map()) {
        if (!first) s += ", ";
        s += k.repr();
        s += ": ";
        s += v.repr();
        first = false;
      }
      return s + "}";
    }
  }
  return "";
}

std::string to_yaml(const Value& v) {
  YAML::Emitter out;
  emit(out, v);
  std::string s = out.c_str();
  s += '\n';
  return s;
}

std::optional<Value> parse_yaml(const std::string& text, std::string* error) {
  try {
    Budget budget;
    return from_node(YAML::Load(text), &budget);
  } catch (const YAML::Exception& e) {
    if (error) *error = fmt::format("line {}: {}", e.mark.line + 1, e.msg);
  } catch (const Refused& r) {
    if (error) *error = r.why;
  } catch (const std::bad_alloc&) {
    if (error) *error = "the document does not fit in memory: refused";
  }
  return std::nullopt;
}

bool save_yaml(const Value& v, const std::string& yamlfile) {
  return write_file_atomic(yamlfile, to_yaml(v));
}

std::optional<Value> read_yaml_file(const std::string& path, std::string* error, bool* read_failed) {
  std::string text, why;
  if (read_failed) *read_failed = false;
  if (!read_whole_file(path, &text, &why)) {
    if (read_failed) *read_failed = true;
    if (error) *error = why;
    return std::nullopt;
  }
  auto v = parse_yaml(text, &why);
  if (!v && error) *error = path + ": " + why;
  return v;
}

}  // namespace tapforge
