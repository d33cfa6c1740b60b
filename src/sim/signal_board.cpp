#include "signal_board.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

namespace kelvane::sim {

namespace fs = std::filesystem;

SignalBoard::SignalBoard(std::string dir, std::string device, const std::vector<std::string>& watched)
    : dir_(std::move(dir)), device_(std::move(device)) {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  for (const std::string& name : watched) {
    auto size = fs::file_size(file_of(name), ec);
    read_upto_[name] = ec ? 0 : static_cast<long long>(size);
  }
}

// Signal names come from the scenario; the hex keeps any of them a plain
// file name inside the board's folder.
std::string SignalBoard::file_of(const std::string& name) const {
  std::string hex;
  for (unsigned char c : name) hex += fmt::format("{:02x}", c);
  return dir_ + "/" + hex + ".signal";
}

bool SignalBoard::post(const std::string& name, double t) {
  // One write of one whole line with O_APPEND: posts of several processes
  // interleave by lines, never inside one.
  const std::string line = fmt::format("{} {:.3f}\n", device_, t);
  int fd = ::open(file_of(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok;
}

std::vector<SignalBoard::Post> SignalBoard::take_news() {
  std::vector<Post> news;
  for (auto& [name, upto] : read_upto_) {
    std::error_code ec;
    auto size = fs::file_size(file_of(name), ec);
    if (ec || static_cast<long long>(size) <= upto) continue;
    std::ifstream in(file_of(name), std::ios::binary);
    in.seekg(upto);
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written: read it next time
      upto += static_cast<long long>(line.size()) + 1;
      std::istringstream fields(line);
      Post p;
      p.name = name;
      if (!(fields >> p.device >> p.t) || p.device == device_) continue;
      news.push_back(p);
    }
  }
  return news;
}

}  // namespace kelvane::sim
