#include "trace.h"

#include <cstdlib>

#include <fmt/format.h>

namespace kelvane::sim {

namespace {

void append_json_text(std::string* out, const std::string& text) {
  out->push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20) {
          *out += fmt::format("\\u{:04x}", c);
        } else {
          out->push_back(static_cast<char>(c));  // UTF-8 passes through
        }
    }
  }
  out->push_back('"');
}

void append_utf8(std::string* out, unsigned cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reads the flat objects this file writes: text keys, text or number values.
class LineParser {
 public:
  explicit LineParser(const std::string& s) : s_(s) {}

  bool object(std::map<std::string, std::string>* fields) {
    if (!take('{')) return false;
    if (take('}')) return at_end();
    do {
      std::string key, value;
      if (!text(&key) || !take(':') || !value_text(&value)) return false;
      (*fields)[key] = value;
    } while (take(','));
    return take('}') && at_end();
  }

 private:
  void blank() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  bool take(char c) {
    blank();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool at_end() {
    blank();
    return i_ == s_.size();
  }
  bool hex4(unsigned* cp) {
    if (i_ + 4 > s_.size()) return false;
    char* end = nullptr;
    std::string digits = s_.substr(i_, 4);
    *cp = static_cast<unsigned>(std::strtoul(digits.c_str(), &end, 16));
    if (end != digits.c_str() + 4) return false;
    i_ += 4;
    return true;
  }
  bool text(std::string* out) {
    if (!take('"')) return false;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(&cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(i_, 2, "\\u") == 0) {
            unsigned low = 0;
            i_ += 2;
            if (!hex4(&low)) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: out->push_back(e);  // \" \\ \/
      }
    }
    return false;
  }
  bool value_text(std::string* out) {
    blank();
    if (i_ < s_.size() && s_[i_] == '"') return text(out);
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ' ') ++i_;
    *out = s_.substr(start, i_ - start);
    return !out->empty();
  }

  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace

std::string trace_line(double t, const std::string& kind, const TraceFields& fields) {
  std::string line = fmt::format("{{\"t\":{:.3f},\"kind\":", t);
  append_json_text(&line, kind);
  for (const auto& [key, value] : fields) {
    line.push_back(',');
    append_json_text(&line, key);
    line.push_back(':');
    if (const auto* s = std::get_if<std::string>(&value)) {
      append_json_text(&line, *s);
    } else if (const auto* i = std::get_if<int64_t>(&value)) {
      line += std::to_string(*i);
    } else {
      line += fmt::format("{}", std::get<double>(value));
    }
  }
  line.push_back('}');
  return line;
}

bool TraceWriter::open(const std::string& path) {
  // Empty it, then append: a second process on the same trace (a newer run
  // taking over) adds its lines at the end instead of writing over others.
  std::ofstream empty(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!empty.is_open()) return false;
  empty.close();
  out_.open(path, std::ios::out | std::ios::app | std::ios::binary);
  return out_.is_open();
}

void TraceWriter::write(double t, const std::string& kind, const TraceFields& fields) {
  if (!out_.is_open()) return;
  out_ << trace_line(t, kind, fields) << '\n';
  out_.flush();
}

std::string TraceEntry::field(const std::string& key) const {
  auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

std::optional<double> TraceEntry::number(const std::string& key) const {
  auto it = fields.find(key);
  if (it == fields.end()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(it->second.c_str(), &end);
  if (end == it->second.c_str() || *end != '\0') return std::nullopt;
  return v;
}

std::optional<TraceEntry> parse_trace_line(const std::string& line) {
  TraceEntry e;
  LineParser parser(line);
  if (!parser.object(&e.fields)) return std::nullopt;
  auto t = e.number("t");
  if (!t || !e.fields.count("kind")) return std::nullopt;
  e.t = *t;
  e.kind = e.fields["kind"];
  e.fields.erase("t");
  e.fields.erase("kind");
  return e;
}

std::vector<TraceEntry> read_trace(const std::string& path) {
  std::vector<TraceEntry> entries;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (auto e = parse_trace_line(line)) entries.push_back(std::move(*e));
  }
  return entries;
}

std::vector<std::string> screens_visited(const std::vector<TraceEntry>& trace) {
  std::vector<std::string> names;
  for (const TraceEntry& e : trace) {
    if (e.kind == "screen") names.push_back(e.field("name"));
  }
  return names;
}

}  // namespace kelvane::sim
