// The running class objects of local servers: which process serves a class, where its calls go
// (the server's endpoint), and whether it is still suspended. A class belongs to the connection that
// registered it and goes with it, as the class objects of a process that ends do.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wire.h"

namespace platformd {

struct Caller;

class ClassTable {
 public:
  // sessionOf: the session and user SID of a connected process by pid (false when none is
  // connected).
  using SessionOf = std::function<bool(std::uint32_t pid, std::uint32_t* session, std::u16string* userSid)>;
  explicit ClassTable(SessionOf sessionOf)
      : sessionOf_(std::move(sessionOf)) {}

  // True for the ops requests.h gives this part of the daemon.
  static bool Serves(wire::Op op);
  std::uint32_t Handle(wire::Op op, const Caller& caller, wire::Reader& in, wire::Writer& reply);
  void ClientGone(std::uint64_t client);
  // Whether the connection `owner` registered a class whose calls come to `endpoint`.
  bool Registered(std::uint64_t owner, std::string_view endpoint) const;

 private:
  struct Entry {
    std::string clsid;     // 16 bytes
    std::uint32_t cookie = 0;
    std::string endpoint;  // where the server accepts calls
    bool suspended = true;
    std::uint64_t owner = 0;
    std::uint32_t pid = 0;
  };

  SessionOf sessionOf_;
  std::vector<Entry> entries_;  // registration order
};

}  // namespace platformd
