#include "command_parse.h"

#include <charconv>
#include <memory>

namespace tapforge {

const char* Literal::kind_name() const {
  switch (kind) {
    case Kind::None: return "None";
    case Kind::Bool: return "布尔值";
    case Kind::Int: return "整数";
    case Kind::Real: return "实数";
    case Kind::Text: return "文字";
    case Kind::List: return "列表";
    case Kind::Tuple: return "元组";
    case Kind::Template: return "Template";
  }
  return "?";
}

namespace {

// Deep enough for any real file; bounds the recursion on hostile input.
constexpr int kMaxDepth = 16;

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Bytes of multi-byte UTF-8 characters count as letters, so Chinese names work.
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

std::string_view without_bom_and_cr(std::string_view line) {
  if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// A bare file name: looked up later in the image folders, never a path.
bool is_bare_file_name(const std::string& name) {
  return !name.empty() && name != "." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find("..") == std::string::npos;
}

// The cost of a value already built (a referenced attribute's).
ValueCost cost_of(const Literal& v) {
  ValueCost c;
  c.values = 1;
  c.bytes = v.text.size() + (v.tpl ? v.tpl->filename.size() : 0);
  for (const auto& item : v.items) {
    ValueCost i = cost_of(item);
    c.values += i.values;
    c.bytes += i.bytes;
  }
  return c;
}

class Parser {
 public:
  Parser(std::string_view s, const Resolver& resolve) : s_(s), resolve_(resolve) {}

  const ValueCost& cost() const { return cost_; }

  std::optional<Statement> statement(std::string* why) {
    Statement st;
    skip_space();
    if (name() != "self" || !take('.')) return fail_with(why, "不是 self.属性=值 的形式");
    st.name = name();
    if (st.name.empty()) return fail_with(why, "不是 self.属性=值 的形式");
    if (peek() == '.') return fail_with(why, "只能设置本对象的属性, 不能设置 self." + st.name + ".…");
    skip_space();
    if (!take('=') || peek() == '=') return fail_with(why, "self." + st.name + " 后面须是 '='");
    skip_space();
    if (!literal(&st.value, 0)) return fail_with(why, error_);
    skip_space();
    if (pos_ < s_.size() && s_[pos_] != '#')
      return fail_with(why, "值后面有多余的内容: " + snippet(pos_));
    return st;
  }

 private:
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  void skip_space() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }
  std::string name() {
    size_t start = pos_;
    if (!is_name_start(peek())) return "";
    while (pos_ < s_.size() && is_name_char(s_[pos_])) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }
  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  static std::nullopt_t fail_with(std::string* why, const std::string& reason) {
    if (why) *why = reason;
    return std::nullopt;
  }
  // The rest of the line from `start`, shortened, for messages.
  std::string snippet(size_t start) const {
    std::string_view rest = s_.substr(start);
    return std::string(rest.substr(0, 40));
  }

  // Adds to the line's cost; false (with the reason) once it passes the budget.
  bool charge(size_t values, size_t bytes) {
    cost_.values += values;
    cost_.bytes += bytes;
    if (cost_.values <= kMaxLineValues && cost_.bytes <= kMaxLineBytes) return true;
    return fail("值太大: 一行最多 " + std::to_string(kMaxLineValues) + " 个值, " +
                std::to_string(kMaxLineBytes >> 10) + " KB 文字 (含 self. 引用复制的)");
  }

  bool literal(Literal* out, int depth) {
    if (depth > kMaxDepth) return fail("值嵌套太深");
    if (!charge(1, 0)) return false;
    char c = peek();
    if (c == '[') return sequence(out, ']', Literal::Kind::List, depth);
    if (c == '(') return sequence(out, ')', Literal::Kind::Tuple, depth);
    if (c == '"' || c == '\'') return text(out, false);
    if ((c == 'r' || c == 'R') && (pos_ + 1 < s_.size()) &&
        (s_[pos_ + 1] == '"' || s_[pos_ + 1] == '\'')) {
      ++pos_;
      return text(out, true);
    }
    if (is_digit(c) || c == '.' || c == '-' || c == '+') return number(out);
    size_t start = pos_;
    std::string word = name();
    if (word == "True" || word == "False") {
      *out = Literal::of(word == "True");
      return ends_here(start);
    }
    if (word == "None") {
      *out = Literal::none();
      return ends_here(start);
    }
    if (word == "self" && peek() == '.') return reference(out, start);
    if (word == "Template") {
      skip_space();
      if (peek() == '(') return template_call(out, depth);
    }
    return fail("无法识别的值: " + snippet(start));
  }

  // A name-like literal must not run into more name characters or a call.
  bool ends_here(size_t start) {
    size_t save = pos_;
    skip_space();
    char c = peek();
    pos_ = save;
    if (is_name_char(c) || c == '(' || c == '.' || c == '[' || c == '"' || c == '\'')
      return fail("无法识别的值: " + snippet(start));
    return true;
  }

  bool reference(Literal* out, size_t start) {
    ++pos_;  // the dot
    std::string attr = name();
    if (attr.empty()) return fail("无法识别的值: " + snippet(start));
    if (!ends_here(start)) return false;
    std::string why;
    std::optional<Literal> v = resolve_ ? resolve_(attr, &why) : std::nullopt;
    if (!v) return fail(why.empty() ? "未知属性 self." + attr : why);
    ValueCost c = cost_of(*v);
    if (!charge(c.values - 1, c.bytes)) return false;  // this literal was counted already
    *out = std::move(*v);
    return true;
  }

  // [a, b] and (a, b); "(a)" is just a, as in Python, and "(a,)" a tuple.
  bool sequence(Literal* out, char close, Literal::Kind kind, int depth) {
    ++pos_;
    Literal seq;
    seq.kind = kind;
    bool trailing_comma = false;
    for (;;) {
      skip_space();
      if (take(close)) break;
      Literal item;
      if (!literal(&item, depth + 1)) return false;
      seq.items.push_back(std::move(item));
      skip_space();
      trailing_comma = take(',');
      if (!trailing_comma) {
        skip_space();
        if (take(close)) break;
        return fail(std::string("缺少 '") + close + "' 或 ','");
      }
    }
    if (kind == Literal::Kind::Tuple && seq.items.size() == 1 && !trailing_comma) {
      *out = std::move(seq.items[0]);
    } else {
      *out = std::move(seq);
    }
    return true;
  }

  bool text(Literal* out, bool raw) {
    char quote = s_[pos_++];
    std::string t;
    for (;;) {
      if (pos_ >= s_.size()) return fail("文字缺少结尾的引号");
      char c = s_[pos_++];
      if (c == quote) break;
      if (!charge(0, 1)) return false;
      if (c != '\\') {
        t += c;
        continue;
      }
      if (pos_ >= s_.size()) return fail("文字缺少结尾的引号");
      char e = s_[pos_++];
      if (raw) {  // a raw text keeps the backslash; it only stops a quote from ending it
        t += '\\';
        t += e;
        continue;
      }
      switch (e) {
        case '\\': t += '\\'; break;
        case '\'': t += '\''; break;
        case '"': t += '"'; break;
        case 'n': t += '\n'; break;
        case 't': t += '\t'; break;
        case 'r': t += '\r'; break;
        case 'a': t += '\a'; break;
        case 'b': t += '\b'; break;
        case 'f': t += '\f'; break;
        case 'v': t += '\v'; break;
        case 'x': case 'u': case 'U': case 'N':
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
          return fail(std::string("不支持的转义 \\") + e);
        default:  // not an escape: both characters stay, as Python keeps them
          t += '\\';
          t += e;
      }
    }
    *out = Literal::of(std::move(t));
    return ends_here(pos_);
  }

  bool number(Literal* out) {
    size_t start = pos_;
    std::string digits;
    if (peek() == '-' || peek() == '+') {
      if (peek() == '-') digits += '-';
      ++pos_;
      skip_space();
    }
    size_t mantissa = 0;
    bool real = false;
    auto take_digits = [&] {
      size_t n = 0;
      while (is_digit(peek())) {
        digits += s_[pos_++];
        ++n;
      }
      return n;
    };
    mantissa += take_digits();
    if (peek() == '.') {
      real = true;
      digits += s_[pos_++];
      mantissa += take_digits();
    }
    if (mantissa == 0) return fail("无法识别的值: " + snippet(start));
    if (peek() == 'e' || peek() == 'E') {
      real = true;
      digits += s_[pos_++];
      if (peek() == '-' || peek() == '+') digits += s_[pos_++];
      if (take_digits() == 0) return fail("数字格式不对: " + snippet(start));
    }
    if (is_name_char(peek()) || peek() == '.') return fail("数字格式不对: " + snippet(start));
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    std::from_chars_result r;
    if (real) {
      double d = 0;
      r = std::from_chars(first, last, d);
      *out = Literal::of(d);
    } else {
      int64_t i = 0;
      r = std::from_chars(first, last, i);
      *out = Literal::of(i);
    }
    if (r.ec == std::errc::result_out_of_range) return fail("数字超出范围: " + digits);
    if (r.ec != std::errc() || r.ptr != last) return fail("数字格式不对: " + snippet(start));
    return true;
  }

  // Template("file", record_pos=(x, y), resolution=(w, h), threshold=t, target_pos=n, rgb=b)
  bool template_call(Literal* out, int depth) {
    ++pos_;  // '('
    auto t = std::make_shared<Template>();
    bool have_file = false;
    std::vector<std::string> seen;
    for (;;) {
      skip_space();
      if (take(')')) break;
      size_t start = pos_;
      std::string key = name();
      skip_space();
      bool keyword = !key.empty() && peek() == '=' && (pos_ + 1 >= s_.size() || s_[pos_ + 1] != '=');
      if (keyword) {
        ++pos_;
        skip_space();
      } else {
        pos_ = start;
        key.clear();
      }
      Literal arg;
      if (!literal(&arg, depth + 1)) return false;
      if (!keyword) {
        if (have_file || !seen.empty()) return fail("Template 只在最前面有一个不带参数名的参数: 文件名");
        if (arg.kind != Literal::Kind::Text) return fail("Template 的第一个参数须是文件名");
        if (!is_bare_file_name(arg.text))
          return fail("Template 须用不含路径的文件名: " + arg.text);
        t->filename = arg.text;
        have_file = true;
      } else {
        for (const auto& k : seen)
          if (k == key) return fail("Template 参数 " + key + " 重复");
        seen.push_back(key);
        if (!template_keyword(t.get(), key, arg)) return false;
      }
      skip_space();
      if (take(')')) break;
      if (!take(',')) return fail("Template 缺少 ')' 或 ','");
    }
    if (!have_file) return fail("Template 的第一个参数须是文件名");
    *out = Literal::of(std::move(t));
    return ends_here(pos_);
  }

  static bool number_pair(const Literal& v, std::pair<double, double>* p) {
    if (!v.is_sequence() || v.items.size() != 2 || !v.items[0].is_number() || !v.items[1].is_number())
      return false;
    *p = {v.items[0].number(), v.items[1].number()};
    return true;
  }

  bool template_keyword(Template* t, const std::string& key, const Literal& v) {
    if (key == "record_pos") {
      if (v.kind == Literal::Kind::None) {
        t->record_pos.reset();
        return true;
      }
      std::pair<double, double> p;
      if (!number_pair(v, &p)) return fail("Template 参数 record_pos 须是 (x, y)");
      t->record_pos = p;
      return true;
    }
    if (key == "resolution") {
      const auto& it = v.items;
      bool ok = v.is_sequence() && it.size() == 2 && it[0].kind == Literal::Kind::Int &&
                it[1].kind == Literal::Kind::Int && it[0].integer > 0 && it[1].integer > 0 &&
                it[0].integer <= kMaxScreenSide && it[1].integer <= kMaxScreenSide;
      if (!ok)
        return fail("Template 参数 resolution 须是两个 1 到 " + std::to_string(kMaxScreenSide) +
                    " 的整数 (宽, 高)");
      t->resolution = {static_cast<int>(it[0].integer), static_cast<int>(it[1].integer)};
      return true;
    }
    if (key == "threshold") {
      if (!v.is_number() || v.number() < 0 || v.number() > 1)
        return fail("Template 参数 threshold 须是 0 到 1 之间的数");
      t->threshold = v.number();
      return true;
    }
    if (key == "target_pos") {
      if (v.kind != Literal::Kind::Int || v.integer < 1 || v.integer > 9)
        return fail("Template 参数 target_pos 须是 1 到 9 的整数");
      t->target_pos = static_cast<int>(v.integer);
      return true;
    }
    if (key == "rgb") {
      if (v.kind != Literal::Kind::Bool) return fail("Template 参数 rgb 须是 True 或 False");
      t->rgb = v.flag;
      return true;
    }
    return fail("Template 没有参数 " + key);
  }

  std::string_view s_;
  size_t pos_ = 0;
  const Resolver& resolve_;
  std::string error_;
  ValueCost cost_;
};

}  // namespace

bool is_blank_statement(std::string_view line) {
  line = without_bom_and_cr(line);
  size_t i = 0;
  while (i < line.size() && is_space(line[i])) ++i;
  return i == line.size() || line[i] == '#';
}

std::optional<Statement> parse_statement(std::string_view line, const Resolver& resolve,
                                         std::string* why, ValueCost* cost) {
  Parser parser(without_bom_and_cr(line), resolve);
  auto st = parser.statement(why);
  if (cost) *cost = parser.cost();
  return st;
}

}  // namespace tapforge
