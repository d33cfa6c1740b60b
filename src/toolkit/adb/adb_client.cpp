#include "adb_client.h"

#include <algorithm>

#include "clock.h"
#include "log.h"
#include "run_program.h"

namespace tapforge {

namespace {

bool loopback_host(const std::string& host) { return host == "localhost" || host.rfind("127.", 0) == 0; }

std::string first_line(const std::string& text) {
  size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

void set_error(AdbError* error, AdbError::Kind kind, const std::string& text) {
  if (error) *error = {kind, text};
}

}  // namespace

AdbClient::AdbClient(std::string host, int port) : host_(std::move(host)), port_(port) {}

bool AdbClient::start_server() {
  // Several nodes may find the server gone at once; each asks at most once a
  // minute, and start-server itself does nothing when one is running.
  double t = now();
  if (t - last_start_ < 60) return false;
  last_start_ = t;
  TimeECHO("adb server on port " + std::to_string(port_) + " is not running, starting it");
  ProgramResult r = run_program({adb_program_, "-P", std::to_string(port_), "start-server"}, 30);
  if (!r.ok()) {
    TimeErr("adb start-server failed: " + outside_text(r.error.empty() ? first_line(r.output) : r.error));
    return false;
  }
  return true;
}

bool AdbClient::open_server(AdbConnection* conn, AdbError* error) {
  std::string why;
  bool refused = false;
  if (conn->open(host_, port_, connect_timeout_, &why, &refused)) return true;
  if (refused && loopback_host(host_) && start_server() &&
      conn->open(host_, port_, connect_timeout_, &why, &refused))
    return true;
  set_error(error, AdbError::kServer, "adb server: " + why);
  return false;
}

std::optional<std::string> AdbClient::host_query(const std::string& request, AdbError* error,
                                                 double read_timeout) {
  AdbConnection conn;
  if (!open_server(&conn, error)) return std::nullopt;
  conn.set_read_timeout(read_timeout > 0 ? read_timeout : read_timeout_);
  conn.set_deadline(conn.read_timeout());
  std::string why, body;
  bool failed = false;
  if (!conn.send_request(request, &why) || !conn.read_status(&why, &failed)) {
    set_error(error, failed ? AdbError::kRefused : AdbError::kStream, request + ": " + why);
    return std::nullopt;
  }
  if (!conn.read_block(&body, &why)) {
    set_error(error, AdbError::kStream, request + ": " + why);
    return std::nullopt;
  }
  return body;
}

std::optional<std::string> AdbClient::version(AdbError* error) { return host_query("host:version", error); }

std::optional<std::vector<std::pair<std::string, std::string>>> AdbClient::devices(AdbError* error) {
  auto body = host_query("host:devices", error);
  if (!body) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos < body->size()) {
    size_t end = body->find('\n', pos);
    if (end == std::string::npos) end = body->size();
    std::string line = body->substr(pos, end - pos);
    pos = end + 1;
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) continue;
    out.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return out;
}

std::optional<std::string> AdbClient::state(const std::string& serial, AdbError* error) {
  auto body = host_query("host-serial:" + serial + ":get-state", error);
  if (!body) return std::nullopt;
  return first_line(*body);
}

bool AdbClient::connect_device(const std::string& address, AdbError* error) {
  // The server answers only once its own handshake with the device ended,
  // which it gives 10 s.
  auto body = host_query("host:connect:" + address, error, std::max(read_timeout_, 20.0));
  if (!body) return false;
  // The server answers OKAY either way; only its text tells.
  std::string text = first_line(*body);
  if (text.rfind("connected to", 0) == 0 || text.rfind("already connected to", 0) == 0) return true;
  set_error(error, AdbError::kRefused, "adb connect " + address + ": " + (text.empty() ? "no answer text" : text));
  return false;
}

bool AdbClient::disconnect_device(const std::string& address, AdbError* error) {
  return host_query("host:disconnect:" + address, error).has_value();
}

bool AdbClient::wait_for_device(const std::string& serial, double timeout, AdbError* error) {
  AdbConnection conn;
  if (!open_server(&conn, error)) return false;
  conn.set_read_timeout(read_timeout_);
  conn.set_deadline(read_timeout_);
  std::string why;
  bool failed = false;
  std::string request = "host-serial:" + serial + ":wait-for-any-device";
  // The first OKAY accepts the request; the second comes once the device is
  // online. Closing the socket at the time limit cancels the wait.
  if (!conn.send_request(request, &why) || !conn.read_status(&why, &failed)) {
    set_error(error, failed ? AdbError::kRefused : AdbError::kStream, "wait-for-device: " + why);
    return false;
  }
  conn.set_read_timeout(timeout);
  conn.set_deadline(timeout);
  if (!conn.read_status(&why, &failed)) {
    set_error(error, failed ? AdbError::kRefused : AdbError::kStream, serial + " did not come online: " + why);
    return false;
  }
  return true;
}

std::optional<AdbConnection> AdbClient::open_service(const std::string& serial, const std::string& service,
                                                     double read_timeout, AdbError* error) {
  AdbConnection conn;
  if (!open_server(&conn, error)) return std::nullopt;
  conn.set_read_timeout(read_timeout);
  conn.set_deadline(read_timeout);
  std::string why;
  bool failed = false;
  if (!conn.send_request("host:transport:" + serial, &why) || !conn.read_status(&why, &failed)) {
    set_error(error, failed ? AdbError::kRefused : AdbError::kStream, why);
    return std::nullopt;
  }
  if (!conn.send_request(service, &why) || !conn.read_status(&why, &failed)) {
    set_error(error, failed ? AdbError::kRefused : AdbError::kStream,
              "refused " + first_line(service) + ": " + why);
    return std::nullopt;
  }
  return conn;
}

std::optional<std::string> AdbClient::exec(const std::string& serial, const std::string& command,
                                           const ExecLimits& limits, AdbError* error) {
  auto conn = open_service(serial, "exec:" + command, limits.read_timeout, error);
  if (!conn) return std::nullopt;
  if (limits.deadline > 0) conn->set_deadline(limits.deadline);
  std::string out, why;
  if (!conn->read_to_end(&out, limits.max_bytes, &why, limits.expected_bytes)) {
    set_error(error, AdbError::kStream, command + ": " + why);
    return std::nullopt;
  }
  return out;
}

}  // namespace tapforge
