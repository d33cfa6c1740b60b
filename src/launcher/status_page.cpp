// The status page: a table with a line per node, then a card per node with
// its live picture, its last debug frame, a chart of its week and the last
// lines of its log, then the routes the server answers. Every text from a
// status file or a log is escaped; the page runs no script and loads only
// the server's own pictures.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "clock.h"
#include "live_frame.h"
#include "settings.h"
#include "status_tool.h"

namespace kelvane {

namespace {

std::string escape_html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Percent-encodes all but the unreserved characters, for a link's path part.
std::string url_escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string joined(const std::vector<std::string>& v, const char* between) {
  std::string s;
  for (const auto& e : v) s += (s.empty() ? "" : between) + e;
  return s;
}

// "1 h 05 min", "12 min", "40 s".
std::string duration(double seconds) {
  const long s = static_cast<long>(std::max(0.0, seconds));
  if (s >= 3600) return fmt::format("{} h {:02d} min", s / 3600, static_cast<int>(s % 3600 / 60));
  if (s >= 60) return fmt::format("{} min", s / 60);
  return fmt::format("{} s", s);
}

// Whether the process runs, and for how long it ran.
std::string process_text(const StatusRow& r) {
  const NodeStatus& s = *r.status;
  const std::string pid = s.pid > 0 ? fmt::format("pid {}", s.pid) : "no pid";
  if (!r.alive) return fmt::format("进程已不在 ({})", pid);
  return fmt::format("运行中 ({})", pid);
}

std::string run_time(const StatusRow& r, double now) {
  const NodeStatus& s = *r.status;
  if (s.started <= 0) return "-";
  // A run that is over ran until its file was last written.
  const double until = r.alive && s.ended.empty() ? now : s.updated;
  return fmt::format("{} ({})", tapforge::format_local(s.started, "%m-%d %H:%M:%S"), duration(until - s.started));
}

std::string images_text(const NodeStatus& s) {
  if (s.images_total <= 0) return "-";
  return fmt::format("{} / {}", s.missing_images, s.images_total);
}

// Battles (blue) and gift routines (orange) of the seven days up to today,
// a day without an entry drawn as nothing.
std::string week_chart(const NodeStatus& s, double now) {
  const std::string today = local_day(now);
  std::vector<DayCount> week;
  for (int i = kHistoryDays - 1; i >= 0; --i) {
    DayCount d{shift_day(today, -i), 0, 0};
    for (const auto& e : s.history)
      if (e.day == d.day) d = e;
    week.push_back(d);
  }
  int top = 1;
  for (const auto& d : week) top = std::max({top, d.battles, d.gifts});
  constexpr int kWidth = 44, kHeight = 90, kBase = 110;
  std::string bars;
  for (size_t i = 0; i < week.size(); ++i) {
    const DayCount& d = week[i];
    const int x = 30 + static_cast<int>(i) * kWidth;
    const int hb = d.battles * kHeight / top, hg = d.gifts * kHeight / top;
    bars += fmt::format(
        "<g class=\"day\" data-day=\"{0}\"><rect x=\"{1}\" y=\"{2}\" width=\"16\" height=\"{3}\" fill=\"#3b7dd8\"/>"
        "<rect x=\"{4}\" y=\"{5}\" width=\"16\" height=\"{6}\" fill=\"#e8902c\"/>"
        "<text x=\"{1}\" y=\"{7}\" font-size=\"10\">{8}</text><text x=\"{4}\" y=\"{9}\" font-size=\"10\">{10}</text>"
        "<text x=\"{1}\" y=\"126\" font-size=\"10\">{11}</text></g>",
        d.day, x, kBase - hb, hb, x + 17, kBase - hg, hg, kBase - hb - 2, d.battles, kBase - hg - 2, d.gifts,
        d.day.size() == 10 ? d.day.substr(5) : d.day);
  }
  return fmt::format(
      "<svg class=\"chart\" width=\"{}\" height=\"150\" viewBox=\"0 0 {} 150\" role=\"img\" "
      "aria-label=\"battles and gifts per day\"><line x1=\"26\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#888\"/>{}"
      "<rect x=\"30\" y=\"136\" width=\"10\" height=\"10\" fill=\"#3b7dd8\"/><text x=\"44\" y=\"145\" "
      "font-size=\"11\">battles</text><rect x=\"110\" y=\"136\" width=\"10\" height=\"10\" fill=\"#e8902c\"/>"
      "<text x=\"124\" y=\"145\" font-size=\"11\">gifts</text></svg>",
      40 + kHistoryDays * kWidth, 40 + kHistoryDays * kWidth, kBase, 30 + kHistoryDays * kWidth, kBase, bars);
}

std::string table_row(const StatusRow& r, double now) {
  const NodeStatus none;
  const NodeStatus& s = r.status ? *r.status : none;
  // Files of an older version name no shown screen: the screen state is it.
  const std::string screen = !r.status ? "-" : s.shown.empty() ? s.screen : s.shown;
  return fmt::format(
      "<tr id=\"node-{}\" class=\"{}\"><td>{}</td><td class=\"link\" title=\"{}\">{}</td><td class=\"state\">{}</td>"
      "<td class=\"screen\">{}</td><td class=\"mode\">{}</td><td class=\"today\">{} / {}</td>"
      "<td class=\"started\">{}</td><td class=\"process\">{}</td><td class=\"missing\">{}</td>"
      "<td class=\"request\">{}</td><td class=\"flags\">{}</td></tr>\n",
      r.node, r.flags.empty() ? "ok" : "flagged", r.node, escape_html(r.link),
      // A link's options (after '?') are long and say little: the whole link is its title.
      escape_html(r.link.substr(0, r.link.find('?'))), escape_html(state_of(r)), escape_html(screen),
      escape_html(s.mode.empty() ? (s.team ? "组队" : "单人")
                                 : s.mode + (s.difficulty.empty() ? "" : " " + s.difficulty) +
                                       (s.team ? " 组队" : " 单人")),
      s.battles_today, s.gifts_today, escape_html(r.status ? run_time(r, now) : "-"),
      escape_html(r.status ? process_text(r) : "-"), escape_html(images_text(s)),
      escape_html(s.last_sync.empty() ? "-" : s.last_sync + " (" + age_text(now, s.last_sync_at) + ")"),
      escape_html(joined(r.flags, ", ")));
}

std::string node_card(const StatusRow& r, double now, bool served) {
  const NodeStatus none;
  const NodeStatus& s = r.status ? *r.status : none;
  std::string notice;
  if (r.status && !s.ended.empty())
    notice = fmt::format("<p class=\"ended\">已结束: {}</p>", escape_html(s.ended));
  else if (r.status && !r.alive)
    notice = fmt::format("<p class=\"ended\">已停止: {}</p>", escape_html(process_text(r)));

  std::string live;
  if (!r.live) {
    live = "<p>no live picture (live_frame_seconds 0, or no screenshot yet)</p>";
  } else if (served) {
    live = fmt::format("<img class=\"live\" src=\"/node/{}/live.jpg\" alt=\"live picture of node {}\">", r.node,
                       r.node);
  } else {
    live = fmt::format("<p>live picture: {}</p>", escape_html(tapforge::live_frame_file(r.node)));
  }
  // The picture follows the screenshots, at most one per interval of the configuration.
  live = fmt::format("<figure class=\"live\">{}<figcaption>live picture (at most every {:g} s); last screenshot {} "
                     "ago</figcaption></figure>",
                     live, tapforge::Settings::live_frame_seconds, escape_html(age_text(now, s.last_screenshot)));

  std::string frame;
  if (r.frame.empty()) {
    frame = "<p>no debug frame yet</p>";
  } else if (served) {
    frame = fmt::format("<img class=\"frame\" src=\"/node/{}/frames/{}\" alt=\"{}\">", r.node, url_escape(r.frame),
                        escape_html(r.frame));
  }
  frame = fmt::format("<figure class=\"frame\">{}<figcaption>last debug frame ({} kept): {}<br>for: {}</figcaption>"
                      "</figure>",
                      frame, r.frames, escape_html(served ? r.frame : s.last_debug_frame),
                      escape_html(s.last_sync.empty() ? "-" : s.last_sync));

  std::string log;
  for (const auto& line : r.log_lines) log += escape_html(line) + "\n";
  if (log.empty()) log = s.log_file.empty() ? "(no log file)\n" : "(log not readable)\n";

  return fmt::format(
      "<section id=\"card-{0}\" class=\"node {1}\"><h2>node {0}: {2} · {3}</h2>{4}"
      "<div class=\"pictures\">{5}{6}</div><h3>battles and gifts, last 7 days</h3>{7}"
      "<h3>log (last lines)</h3><pre class=\"log\">{8}</pre></section>\n",
      r.node, r.flags.empty() ? "ok" : "flagged", escape_html(state_of(r)),
      escape_html(!r.status ? "-" : s.shown.empty() ? s.screen : s.shown), notice, live, frame,
      r.status ? week_chart(s, now) : "<p>-</p>", log);
}

std::string routes(const std::vector<StatusRow>& rows) {
  std::string items = "<li><code>/</code>: this page</li>";
  for (const auto& r : rows) {
    items += fmt::format(
        "<li><a href=\"/node/{0}/status.yaml\"><code>/node/{0}/status.yaml</code></a>: node {0}'s status file; "
        "<code>/node/{0}/live.jpg</code>: its live picture; <code>/node/{0}/frames/NAME</code>: the debug frames "
        "its folder lists</li>",
        r.node);
  }
  return "<section id=\"routes\"><h2>routes</h2><ul>" + items + "</ul></section>\n";
}

}  // namespace

std::string status_html(const std::vector<StatusRow>& rows, double now, int refresh, bool served) {
  std::string table, cards;
  for (const auto& r : rows) {
    table += table_row(r, now);
    cards += node_card(r, now, served);
  }
  return fmt::format(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"{}\">"
      "<title>kelvane</title><style>"
      "body{{font-family:sans-serif;margin:12px;font-size:14px}}td,th{{padding:2px 6px;text-align:left;"
      "vertical-align:top}}th{{white-space:nowrap}}tr.flagged{{background:#fdd}}td.link{{max-width:220px;"
      "overflow-wrap:anywhere;font-size:12px}}td.request{{max-width:260px}}"
      ".nodes{{display:grid;grid-template-columns:repeat(auto-fill,minmax(600px,1fr));gap:12px}}"
      "section.node{{border:1px solid #aaa;border-radius:6px;padding:8px}}section.node.flagged{{border-color:#c33}}"
      "h2{{margin:4px 0;font-size:18px}}h3{{margin:6px 0 2px;font-size:14px}}"
      ".pictures{{display:flex;gap:10px;align-items:flex-start}}figure{{margin:0}}"
      "figcaption{{font-size:12px;max-width:320px;overflow-wrap:anywhere}}"
      "img.live{{width:320px;border:1px solid #888}}img.frame{{width:250px;border:1px solid #888}}"
      "p.ended{{background:#c33;color:#fff;padding:4px 8px;font-weight:bold}}"
      "pre.log{{font-size:11px;background:#f4f4f4;padding:4px;white-space:pre-wrap;overflow-wrap:anywhere;"
      "margin:0}}</style></head><body>\n"
      "<h1>kelvane</h1><p>{}</p>\n"
      "<table><tr><th>node</th><th>device</th><th>状态</th><th>界面</th><th>mode</th><th>battles / gifts "
      "today</th><th>started (running)</th><th>process</th><th>missing images</th><th>last request</th>"
      "<th>flags</th></tr>\n{}</table>\n<div class=\"nodes\">\n{}</div>\n{}</body></html>\n",
      refresh, escape_html(tapforge::format_local(now, "%Y-%m-%d %H:%M:%S")), table, cards, routes(rows));
}

}  // namespace kelvane
