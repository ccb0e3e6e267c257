// The table of present still-image device interfaces, in plug order, and the clients that
// listen for arrival and removal notices.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Outbox.h"
#include "messages.h"

namespace platformd {

class Presence {
 public:
  explicit Presence(Outbox& outbox) : outbox_(outbox) {}

  // True for the ops requests.h gives this part of the daemon.
  static bool Serves(wire::Op op);
  std::uint32_t Handle(wire::Op op, std::uint64_t client, wire::Reader& in, wire::Writer& reply);
  // A device belongs to the client that plugged it: when that client goes, so does the device.
  void ClientGone(std::uint64_t client);

 private:
  struct Device {
    std::u16string path;        // lower case
    std::u16string instanceId;
    std::string socket;         // host path of the device's socket
    std::u16string noticeName;  // the name notices carry (the plug's letter case)
    std::uint64_t owner = 0;
  };

  // A device as lists and lookups answer it.
  static wire::DeviceEntry Entry(const Device& d);
  std::vector<Device>::iterator Find(std::u16string_view path);
  void Remove(std::vector<Device>::iterator it, const std::u16string& noticeName);
  void Notice(bool arrival, const std::u16string& name);

  Outbox& outbox_;
  std::vector<Device> devices_;
  std::set<std::uint64_t> listeners_;
};

}  // namespace platformd
