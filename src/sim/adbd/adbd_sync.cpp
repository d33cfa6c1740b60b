#include "adbd_sync.h"

#include <string>

namespace kelvane::sim {

namespace {

constexpr size_t kMaxPath = 1024;
constexpr size_t kMaxChunk = 64 * 1024;

uint32_t le32(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

void put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string message(const char* id, const std::string& text) {
  std::string out(id, 4);
  put32(&out, static_cast<uint32_t>(text.size()));
  return out + text;
}

std::string stat_reply(DeviceShell& shell, const std::string& path) {
  std::string out = "STAT";
  if (auto f = shell.read_file(path)) {
    put32(&out, f->mode);
    put32(&out, static_cast<uint32_t>(f->data.size()));
    put32(&out, f->mtime);
  } else if (shell.is_dir(path)) {
    put32(&out, 040771);
    put32(&out, 4096);
    put32(&out, 0);
  } else {
    put32(&out, 0);  // all zero: no such file
    put32(&out, 0);
    put32(&out, 0);
  }
  return out;
}

std::string list_reply(DeviceShell& shell, const std::string& path) {
  std::string out;
  for (const auto& [name, file] : shell.list_dir(path)) {
    out += "DENT";
    put32(&out, file ? file->mode : 040771);
    put32(&out, file ? static_cast<uint32_t>(file->data.size()) : 4096);
    put32(&out, file ? file->mtime : 0);
    put32(&out, static_cast<uint32_t>(name.size()));
    out += name;
  }
  out += "DONE";
  out.append(16, '\0');
  return out;
}

// Tells the host why and ends the service: after FAIL the host sends nothing more.
bool fail(AdbdStream& io, const std::string& why) {
  io.write(message("FAIL", why));
  return false;
}

// SEND "path,mode": DATA chunks, then DONE with the file's time.
bool receive_file(AdbdStream& io, DeviceShell& shell, const std::string& spec) {
  size_t comma = spec.rfind(',');
  std::string path = comma == std::string::npos ? spec : spec.substr(0, comma);
  uint32_t mode = 0100644;
  if (comma != std::string::npos) {
    std::string m = spec.substr(comma + 1);
    if (!m.empty() && m.size() < 10 && m.find_first_not_of("0123456789") == std::string::npos)
      mode = static_cast<uint32_t>(std::stoul(m));
  }
  StoredFile file;
  file.mode = mode;
  for (;;) {
    std::string head;
    if (!io.read_exact(8, &head)) return false;
    uint32_t n = le32(head, 4);
    if (head.compare(0, 4, "DATA") == 0) {
      std::string chunk;
      if (n > kMaxChunk) return fail(io, "data chunk too large");
      if (file.data.size() + n > DeviceShell::kStoreLimit)
        return fail(io, path + ": No space left on device");
      if (!io.read_exact(n, &chunk)) return false;
      file.data += chunk;
    } else if (head.compare(0, 4, "DONE") == 0) {
      file.mtime = n;
      std::string why;
      if (!shell.write_file(path, std::move(file), &why)) return fail(io, why);
      std::string okay = "OKAY";
      put32(&okay, 0);
      return io.write(okay);
    } else {
      return fail(io, "unexpected " + head.substr(0, 4) + " while receiving a file");
    }
  }
}

bool send_file(AdbdStream& io, DeviceShell& shell, const std::string& path) {
  auto file = shell.read_file(path);
  if (!file) return fail(io, shell.is_dir(path) ? "Is a directory" : "No such file or directory");
  std::string out;
  for (size_t off = 0; off < file->data.size(); off += kMaxChunk) out += message("DATA", file->data.substr(off, kMaxChunk));
  out += "DONE";
  put32(&out, 0);
  return io.write(out);
}

}  // namespace

void serve_sync(AdbdStream& io, DeviceShell& shell) {
  for (;;) {
    std::string head, arg;
    if (!io.read_exact(8, &head)) return;
    std::string id = head.substr(0, 4);
    uint32_t n = le32(head, 4);
    if (id == "QUIT") return;
    if (n > kMaxPath) {
      fail(io, "path too long");
      return;
    }
    if (!io.read_exact(n, &arg)) return;
    bool ok;
    if (id == "STAT") ok = io.write(stat_reply(shell, arg));
    else if (id == "LIST") ok = io.write(list_reply(shell, arg));
    else if (id == "SEND") ok = receive_file(io, shell, arg);
    else if (id == "RECV") ok = send_file(io, shell, arg);
    else {
      fail(io, "unknown sync request " + id);
      return;
    }
    if (!ok) return;
  }
}

}  // namespace kelvane::sim
