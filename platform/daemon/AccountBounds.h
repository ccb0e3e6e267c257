// What one plain account may make platformd hold. The daemon has one thread and one descriptor
// table for every account of the machine: an account at its bound is refused or slowed, so that
// the others' requests are still answered in their usual time. Root and the root's owner are not
// bounded (they can become any account anyway, and the services run as them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace platformd::bounds {

// Connections past their hello, per account; past it the hello is answered ERROR_NOT_ENOUGH_QUOTA.
inline constexpr std::size_t kConnectionsPerAccount = 128;
// Connections not yet past their hello, per account, on top of those; past it a new connection is
// closed at once.
inline constexpr std::size_t kWaitingPerAccount = 128;
// A connection with this many bytes of replies it has not read is not read any further until
// half of them are gone: nothing is dropped, the client only waits for itself.
inline constexpr std::size_t kUnreadRepliesPerConnection = 256u << 10;
// Bytes queued for all connections of an account (notices too); past it its largest goes.
inline constexpr std::size_t kQueuedPerAccount = 8u << 20;
// Object handles of all connections of an account, and exit codes its processes left recorded.
inline constexpr std::size_t kHandlesPerAccount = 8192;
inline constexpr std::size_t kExitRecordsPerAccount = 256;
// Service manager handles per connection.
inline constexpr std::size_t kServiceHandlesPerConnection = 64;
// A queue this large, once empty, gives its memory back to the system.
inline constexpr std::size_t kTrimAfter = 1u << 20;
// Requests read from one connection before the others get their turn.
inline constexpr int kReadsPerTurn = 16;

// The connections and queued bytes of the plain accounts, by uid.
class ConnectionBounds {
 public:
  // limit: how many connections all plain accounts together may hold (half the descriptors).
  explicit ConnectionBounds(std::size_t limit) : limit_(limit) {}

  // A new connection of `uid`; false when it is to be closed at once.
  bool Accepted(std::uint32_t uid) {
    Use& use = uses_[uid];
    if (use.waiting >= kWaitingPerAccount || total_ >= limit_) {
      if (use.waiting == 0 && use.admitted == 0) uses_.erase(uid);
      return false;
    }
    ++use.waiting;
    ++total_;
    return true;
  }
  // Its hello; false when the account holds its share already (the connection stays waiting).
  bool Admitted(std::uint32_t uid) {
    Use& use = uses_[uid];
    if (use.admitted >= kConnectionsPerAccount) return false;
    --use.waiting;
    ++use.admitted;
    return true;
  }
  void Closed(std::uint32_t uid, bool admitted) {
    auto it = uses_.find(uid);
    if (it == uses_.end()) return;
    --(admitted ? it->second.admitted : it->second.waiting);
    --total_;
    if (it->second.admitted == 0 && it->second.waiting == 0 && it->second.queued == 0) uses_.erase(it);
  }
  // Bytes queued for (positive) or written to (negative) a connection of `uid`; the account's total.
  std::size_t Queued(std::uint32_t uid, std::ptrdiff_t bytes) {
    auto it = uses_.find(uid);
    if (it == uses_.end()) return 0;
    it->second.queued = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(it->second.queued) + bytes);
    return it->second.queued;
  }

 private:
  struct Use {
    std::size_t waiting = 0;
    std::size_t admitted = 0;
    std::size_t queued = 0;
  };
  std::size_t limit_;
  std::size_t total_ = 0;
  std::map<std::uint32_t, Use> uses_;
};

}  // namespace platformd::bounds
