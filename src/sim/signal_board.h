// Signal board: how simulated devices in separate processes move each other.
//
// A device posts a named signal (a touch rule's `signal`); every other device
// on the same board sees it at its next step and runs the events waiting for
// that name. The board is a folder: one append-only file per signal name, one
// line "DEVICE TIME" per post, so posts from several processes never tear
// and a reader only reads what is new since its last look.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kelvane::sim {

class SignalBoard {
 public:
  struct Post {
    std::string name;
    std::string device;
    double t = 0;
  };

  // `dir` is made if missing; `device` names the posts of this side. Posts
  // already on the board when it is opened are not news to it.
  SignalBoard(std::string dir, std::string device, const std::vector<std::string>& watched);

  bool post(const std::string& name, double t);
  // Posts of other devices on the watched names since the last call, oldest
  // first within each name.
  std::vector<Post> take_news();

 private:
  std::string file_of(const std::string& name) const;

  std::string dir_;
  std::string device_;
  std::map<std::string, long long> read_upto_;  // by watched name: bytes already read
};

}  // namespace kelvane::sim
