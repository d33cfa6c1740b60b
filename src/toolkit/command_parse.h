// The statements of command files: `self.NAME = LITERAL`, read but never run.
//
// A literal is True/False/None, an integer, a real, a quoted text (optional r
// prefix), a list, a tuple, Template("file", keywords...) or a reference
// self.NAME, which a resolver turns into that attribute's current value.
// Anything else, including any call, import or chained attribute, is refused
// with a reason. Template literals are built at parse time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "template.h"

namespace tapforge {

struct Literal {
  enum class Kind { None, Bool, Int, Real, Text, List, Tuple, Template };
  Kind kind = Kind::None;
  bool flag = false;
  int64_t integer = 0;
  double real = 0;
  std::string text;
  std::vector<Literal> items;  // List and Tuple
  TemplateRef tpl;             // Template: shared with whatever it came from

  static Literal none() { return {}; }
  static Literal of(bool b) { Literal l; l.kind = Kind::Bool; l.flag = b; return l; }
  static Literal of(int64_t i) { Literal l; l.kind = Kind::Int; l.integer = i; return l; }
  static Literal of(double d) { Literal l; l.kind = Kind::Real; l.real = d; return l; }
  static Literal of(std::string s) { Literal l; l.kind = Kind::Text; l.text = std::move(s); return l; }
  static Literal of(TemplateRef t) { Literal l; l.kind = Kind::Template; l.tpl = std::move(t); return l; }
  static Literal list(std::vector<Literal> items) {
    Literal l; l.kind = Kind::List; l.items = std::move(items); return l;
  }

  bool is_number() const { return kind == Kind::Int || kind == Kind::Real; }
  bool is_sequence() const { return kind == Kind::List || kind == Kind::Tuple; }
  double number() const { return kind == Kind::Int ? static_cast<double>(integer) : real; }
  // What the kind is called in messages ("整数", "列表", ...).
  const char* kind_name() const;
};

// What building a value cost: each literal counts one value, and texts and
// file names count their bytes. A reference self.NAME costs the whole value
// it copies, so references to a long list cannot multiply it past the budget.
struct ValueCost {
  size_t values = 0;
  size_t bytes = 0;
};
constexpr size_t kMaxLineValues = 10000;
constexpr size_t kMaxLineBytes = 1u << 20;

// The current value of an attribute, or nothing with the reason in *why.
using Resolver = std::function<std::optional<Literal>(const std::string& name, std::string* why)>;

struct Statement {
  std::string name;
  Literal value;
};

// True for lines that hold no statement: blank, or a comment.
bool is_blank_statement(std::string_view line);

// Parses one line. Returns nothing with the reason in *why when the line is
// not exactly one statement with a literal value, or when its value would
// cost more than kMaxLineValues values or kMaxLineBytes bytes (the building
// stops there). *cost (when given) gets what the line cost, also on failure.
std::optional<Statement> parse_statement(std::string_view line, const Resolver& resolve,
                                         std::string* why, ValueCost* cost = nullptr);

}  // namespace tapforge
