// The trace of a simulated device: one JSON object per line.
//
// Each line has "t" (virtual epoch seconds) and "kind" (screen, popup, touch,
// swipe, app, fault, gift, event) and the kind's fields, all texts or numbers. Lines are
// written as they happen and flushed, so a reader sees them at once.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kelvane::sim {

using TraceValue = std::variant<std::string, int64_t, double>;
using TraceFields = std::vector<std::pair<std::string, TraceValue>>;

class TraceWriter {
 public:
  TraceWriter() = default;  // writes nowhere
  // Truncates the file; false when it cannot be opened.
  bool open(const std::string& path);
  void write(double t, const std::string& kind, const TraceFields& fields);

 private:
  std::ofstream out_;
};

// The JSON text of one line, without the line break.
std::string trace_line(double t, const std::string& kind, const TraceFields& fields);

struct TraceEntry {
  double t = 0;
  std::string kind;
  std::map<std::string, std::string> fields;  // numbers as written
  std::string field(const std::string& key) const;
  std::optional<double> number(const std::string& key) const;
};

// Reads a trace file; a line that does not parse is skipped.
std::vector<TraceEntry> read_trace(const std::string& path);
std::optional<TraceEntry> parse_trace_line(const std::string& line);

// The names of the screens a device showed, in order (launcher included).
std::vector<std::string> screens_visited(const std::vector<TraceEntry>& trace);

}  // namespace kelvane::sim
