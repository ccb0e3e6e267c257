// Frames of the local-server wire: the assembler, and sending and receiving them on a socket
// within the time limits of the receiving side.
#include "com_local_frames.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "com_local.h"
#include "yielding_poll.h"

namespace platform::detail::comlocal {

FrameAssembler::FrameAssembler(std::uint32_t minLength, std::uint32_t maxLength)
    : minLength_(minLength), maxLength_(maxLength) {}

// The first buffer is kStep or the whole frame, whichever is smaller, and the last step is cut to
// the length. A frame of 200000 bytes gets 65536, then 131072, then 200000; one of 10 bytes gets
// 10 at once.
std::size_t FrameAssembler::NextSize() const {
  std::size_t doubled = std::max(kStep, payload_.size() * 2);
  return std::min<std::size_t>(length_, doubled);
}

// n must not exceed what Room last answered. Room never spans head and payload, so have_ stops at
// exactly 4 before any payload byte is counted.
FrameAssembler::State FrameAssembler::Commit(std::size_t n) {
  have_ += n;
  if (have_ < 4) return State::kNeedMore;
  // The length is decoded once, when the last head byte arrives. The n > 0 test keeps an empty
  // commit from decoding it again.
  if (have_ == 4 && n > 0) {
    std::memcpy(&length_, head_, 4);
    if (length_ < minLength_ || length_ > maxLength_) return State::kBadLength;
  }
  return have_ - 4 == length_ ? State::kFrame : State::kNeedMore;
}

// A complete frame's payload_ is exactly length_ bytes, so it is handed over by swap without
// trimming. The fresh vector then frees whatever buffer the caller passed in.
void FrameAssembler::Take(std::vector<char>* payload) {
  payload->swap(payload_);
  payload_ = std::vector<char>();
  have_ = 0;
  length_ = 0;
}

namespace {

using Clock = std::chrono::steady_clock;

// A negative limit means none, and max() is the mark for it that the waiting code tests before
// doing arithmetic on a deadline.
Clock::time_point After(int ms, Clock::time_point now) {
  return ms < 0 ? Clock::time_point::max() : now + std::chrono::milliseconds(ms);
}

enum class Readiness { kReadable, kTimedOut, kEnded };

// Whether something arrived before the deadline, or endFd became readable first.
Readiness WaitReadable(int fd, int endFd, Clock::time_point deadline, bool lookBeforeSleep) {
  // The time left is worked out anew each round, so a signal that interrupts the poll does not
  // lengthen the wait.
  for (;;) {
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Readiness::kTimedOut;
      // The cast cut off a fraction of a millisecond, and adding 1 makes up for it. The cap keeps
      // the value within int; a longer wait just takes another round.
      timeout = static_cast<int>(std::min<long long>(left + 1, 1 << 30));
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {endFd, POLLIN, 0}};
    const nfds_t n = endFd >= 0 ? 2 : 1;
    int r = lookBeforeSleep ? YieldingPoll(p, n, timeout) : ::poll(p, n, timeout);
    // When both are ready the data wins, so a reply that came before the server ended is still
    // read.
    if (r > 0) return p[0].revents == 0 && p[1].revents != 0 ? Readiness::kEnded : Readiness::kReadable;
    if (r == 0) continue;  // the deadline check above decides
    if (errno != EINTR) return Readiness::kReadable;  // the read reports the failure
  }
}

}  // namespace

FrameResult FrameReader::Receive(int fd, const FrameLimits& limits, std::vector<char>* payload,
                                 const FrameGrowth& grow) {
  FrameAssembler frame(kMinFrame, limits.maxLength);
  // The idle limit covers only the wait for a frame's first byte. From then on frameEnd applies,
  // so a peer sending byte by byte cannot extend its time.
  const Clock::time_point idleEnd = After(limits.idleMs, Clock::now());
  Clock::time_point frameEnd = Clock::time_point::max();
  for (;;) {
    const Clock::time_point deadline = frame.Started() ? frameEnd : idleEnd;
    char* where = nullptr;
    std::size_t room = frame.Room(&where, [&](std::size_t bytes) { return !grow || grow(bytes, deadline); });
    if (room == 0) return FrameResult::kTimedOut;  // no memory for it before its deadline
    std::size_t n = 0;
    // Bytes left over from an earlier read go first. Waiting on the socket while holding them
    // could stall on data that is already here.
    if (end_ > start_) {
      n = std::min(room, end_ - start_);
      std::memcpy(where, ahead_ + start_, n);
      start_ += n;
    } else {
      // With no deadline, no end descriptor and no look before sleeping, the blocking recv does
      // the waiting itself.
      if (deadline != Clock::time_point::max() || limits.endFd >= 0 || limits.lookBeforeSleep) {
        switch (WaitReadable(fd, limits.endFd, deadline, limits.lookBeforeSleep)) {
          case Readiness::kReadable:
            break;
          case Readiness::kTimedOut:
            return FrameResult::kTimedOut;
          case Readiness::kEnded:
            return FrameResult::kClosed;
        }
      }
      // A length or a short payload is read through ahead_, taking whatever has arrived with it;
      // a large payload is read straight into its buffer.
      const bool viaAhead = room < kAhead;
      ssize_t got = viaAhead ? ::recv(fd, ahead_, kAhead, 0) : ::recv(fd, where, room, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return FrameResult::kClosed;
      // ahead_ was used up, so filling it from the start loses nothing. The next rounds copy from
      // it: a 100-byte payload that came with its head is passed on as 4 bytes, then 100.
      if (viaAhead) {
        start_ = 0;
        end_ = static_cast<std::size_t>(got);
        continue;
      }
      n = static_cast<std::size_t>(got);
    }
    // This must come before Commit, after which Started() is already true and the frame's clock
    // would never be set.
    if (!frame.Started()) frameEnd = After(limits.frameMs, Clock::now());
    switch (frame.Commit(n)) {
      case FrameAssembler::State::kNeedMore:
        break;
      case FrameAssembler::State::kBadLength:
        return FrameResult::kBadLength;
      case FrameAssembler::State::kFrame:
        frame.Take(payload);
        return FrameResult::kFrame;
    }
  }
}

// Adds what has arrived to the held bytes without blocking. Moving them to the front first makes
// the whole tail free, and also ends the use of a pointer HeldFrame gave out.
FrameReader::Arrival FrameReader::ReadArrived(int fd) {
  if (start_ > 0) {
    std::memmove(ahead_, ahead_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == kAhead) return Arrival::kFull;
  for (;;) {
    ssize_t got = ::recv(fd, ahead_ + end_, kAhead - end_, MSG_DONTWAIT);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      return Arrival::kRead;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Arrival::kNothing;
    return Arrival::kClosed;
  }
}

const char* FrameReader::HeldFrame(std::uint32_t maxLength, std::uint32_t* length) const {
  if (end_ - start_ < 4) return nullptr;
  std::uint32_t n;
  std::memcpy(&n, ahead_ + start_, 4);
  // Null stands for an incomplete frame and for a bad length alike; the bytes stay held, so
  // Receive can still report the bad length. Comparing with the bytes left after the head avoids
  // adding 4 to an unchecked length.
  if (n < kMinFrame || n > maxLength || n > end_ - start_ - 4) return nullptr;
  *length = n;
  return ahead_ + start_ + 4;
}

bool ReceiveReply(int fd, std::vector<char>* payload, bool* reusable, int serverEnd) {
  FrameReader reader;
  const bool ok = reader.Receive(fd, FrameLimits{kMaxReply, -1, -1, serverEnd, true}, payload) == FrameResult::kFrame;
  // Bytes beyond the reply would be lost with this local reader, so such a connection is not
  // offered for another call.
  if (reusable) *reusable = ok && !reader.HoldsMore();
  return ok;
}

namespace {

// Writes all of the pieces before the deadline, as few sends as the socket allows (a frame's head
// and payload go out together, so the peer wakes once); false when the peer is gone, the socket
// failed or the peer did not take it in time.
bool WriteWithin(int fd, iovec* pieces, int count, Clock::time_point deadline) {
  while (count > 0 && pieces->iov_len == 0) ++pieces, --count;
  while (count > 0) {
    if (deadline != Clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 1 << 30)));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) continue;  // the deadline check decides
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<std::size_t>(count);
    // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE. Under a deadline the
    // send must not block, since a writable socket may still lack room for everything.
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | (deadline != Clock::time_point::max() ? MSG_DONTWAIT : 0));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    std::size_t sent = static_cast<std::size_t>(n);
    // After a partial send the finished pieces are dropped and the next is shortened. If 50 bytes
    // of a 4-byte head and 100-byte payload went out, the head goes, 46 are skipped and 54 remain.
    while (count > 0 && sent >= pieces->iov_len) {
      sent -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + sent;
      pieces->iov_len -= sent;
    }
  }
  return true;
}

// The pieces of a frame from byte `from` on (its length counted), ready for a send.
int FramePieces(const std::vector<char>& data, char (&head)[4], std::size_t from, iovec (&pieces)[2]) {
  // The pieces point into head and data, so both must outlive the send. From 2 gives the last two
  // length bytes and the whole payload; from 54 gives one piece starting at payload byte 50.
  std::uint32_t length = static_cast<std::uint32_t>(data.size());
  std::memcpy(head, &length, 4);
  pieces[0] = {head, 4};
  pieces[1] = {const_cast<char*>(data.data()), data.size()};
  if (from < 4) {
    pieces[0].iov_base = head + from;
    pieces[0].iov_len = 4 - from;
    return 2;
  }
  pieces[0] = {const_cast<char*>(data.data()) + (from - 4), data.size() - (from - 4)};
  return 1;
}

}  // namespace

// Sends what the socket takes without waiting. reply->sent counts the head too, so SendReplyRest
// can go on from the same byte.
void SendReplyNow(int fd, OutgoingReply* reply) {
  const std::vector<char>& data = reply->payload.Data();
  if (data.size() > kMaxReply) reply->broken = true;
  while (!reply->broken && reply->sent < 4 + data.size()) {
    char head[4];
    iovec pieces[2];
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<std::size_t>(FramePieces(data, head, reply->sent, pieces));
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full socket is no failure: the reply stays unbroken with its progress kept.
      if (errno != EAGAIN && errno != EWOULDBLOCK) reply->broken = true;
      return;
    }
    reply->sent += static_cast<std::size_t>(n);
  }
}

bool SendReplyRest(int fd, OutgoingReply* reply, int timeoutMs) {
  const std::vector<char>& data = reply->payload.Data();
  if (data.size() > kMaxReply) reply->broken = true;
  if (reply->broken) return false;
  if (reply->sent >= 4 + data.size()) return true;
  char head[4];
  iovec pieces[2];
  int count = FramePieces(data, head, reply->sent, pieces);
  if (!WriteWithin(fd, pieces, count, After(timeoutMs, Clock::now()))) {
    // Part of the frame may be out by now and sent no longer tells how much, so the reply cannot
    // be resumed.
    reply->broken = true;
    return false;
  }
  reply->sent = 4 + data.size();
  return true;
}

// An oversized payload is refused before any byte goes out. A later false may leave the peer with
// part of a frame.
bool SendFrame(int fd, const Buffer& payload, std::uint32_t maxLength, int timeoutMs) {
  const std::vector<char>& data = payload.Data();
  if (data.size() > maxLength) return false;
  const Clock::time_point deadline = After(timeoutMs, Clock::now());
  char head[4];
  iovec pieces[2];
  int count = FramePieces(data, head, 0, pieces);
  return WriteWithin(fd, pieces, count, deadline);
}

}  // namespace platform::detail::comlocal
