// A connection parked with the apartment its requests run on: the apartment thread's message waits
// watch its socket, read a request that arrives there and queue it as the thread's message, so a
// call wakes one thread of the server instead of two. Only a request whole in one read and meant
// for that apartment is taken so; the rest goes back to the connection's own thread, which keeps
// the limits of time and memory.
#include <sys/socket.h>

#include "message_watches.h"
#include "com_local.h"
#include "platform/thread.h"

namespace platform::detail::comlocal {
namespace {

using Clock = std::chrono::steady_clock;

// Under c.lock.
void GiveBack(Connection& c, Connection::Back why) {
  c.holder = Connection::Holder::kThread;
  c.back = why;
  c.changed.notify_all();
}

void GiveBackLocked(Connection& c, Connection::Back why) {
  std::lock_guard<std::mutex> guard(c.lock);
  GiveBack(c, why);
}

// A request the apartment read, queued as its message. Dropped unrun (the apartment's queue went),
// it goes back to the connection's thread, which answers it as it answers any request then.
class ApartmentCall {
 public:
  ApartmentCall(std::shared_ptr<Connection> c, std::vector<char> request, std::size_t memory)
      : c_(std::move(c)), request_(std::move(request)), memory_(memory) {}
  ApartmentCall(const ApartmentCall&) = delete;
  ApartmentCall& operator=(const ApartmentCall&) = delete;
  ~ApartmentCall() {
    if (ran_) return;
    std::lock_guard<std::mutex> guard(c_->lock);
    c_->request = std::move(request_);
    c_->requestMemory = memory_;
    GiveBack(*c_, Connection::Back::kRead);
  }

  void Run() {
    ran_ = true;
    Connection& c = *c_;
    ConnectionTable& table = Connections();
    if (!table.BeginCall(c.id)) {  // shut down to make room for another process
      table.Return(memory_);
      GiveBackLocked(c, Connection::Back::kClosed);
      return;
    }
    OutgoingReply reply;
    DWORD apartment = 0;
    const bool more = ServeRequest(c.caller, request_, c.fd, &reply, &apartment);
    std::vector<char>().swap(request_);
    table.Return(memory_);
    SendReplyNow(c.fd, &reply);  // a refusal made without running anything is not sent yet
    if (!more || reply.broken) {
      table.EndCall(c.id);
      GiveBackLocked(c, Connection::Back::kClosed);
      return;
    }
    std::lock_guard<std::mutex> guard(c.lock);
    if (reply.sent < 4 + reply.payload.Data().size()) {
      c.reply = std::move(reply);
      GiveBack(c, Connection::Back::kReplyRest);  // its thread ends the call when all is sent
      return;
    }
    table.EndCall(c.id);
    if (c.reader.HoldsMore()) {
      GiveBack(c, Connection::Back::kRead);
      return;
    }
    c.holder = Connection::Holder::kApartment;  // watched again from the apartment's next sleep
    c.idleSince = Clock::now();
  }

 private:
  std::shared_ptr<Connection> c_;
  std::vector<char> request_;
  std::size_t memory_;
  bool ran_ = false;
};

class ConnectionWatch final : public DescriptorWatch {
 public:
  ConnectionWatch(std::shared_ptr<Connection> c, std::uint64_t parking) : c_(std::move(c)), parking_(parking) {}

  int Descriptor() override {
    std::lock_guard<std::mutex> guard(c_->lock);
    return Mine() && c_->holder == Connection::Holder::kApartment ? c_->fd : -1;
  }
  bool Ended() override {
    std::lock_guard<std::mutex> guard(c_->lock);
    return !Mine() || c_->holder == Connection::Holder::kThread;
  }

  void OnReadable() override {
    Connection& c = *c_;
    {
      std::lock_guard<std::mutex> guard(c.lock);
      if (!Mine() || c.holder != Connection::Holder::kApartment) return;
      c.holder = Connection::Holder::kCall;  // the connection's thread leaves it alone now
    }
    const FrameReader::Arrival arrival = c.reader.ReadArrived(c.fd);
    if (arrival == FrameReader::Arrival::kNothing) {
      std::lock_guard<std::mutex> guard(c.lock);
      c.holder = Connection::Holder::kApartment;
      return;
    }
    if (arrival == FrameReader::Arrival::kClosed) return GiveBackLocked(c, Connection::Back::kClosed);
    std::uint32_t length = 0;
    const char* frame = c.reader.HeldFrame(kMaxRequest, &length);
    ConnectionTable& table = Connections();
    const auto now = Clock::now();
    if (!frame || !RequestRunsOn(frame, length, c.caller, GetCurrentThreadId()) || !table.Reserve(length, now))
      return GiveBackLocked(c, Connection::Back::kRead);
    std::vector<char> request(frame, frame + length);
    c.reader.DropHeldFrame(length);
    auto call = std::make_shared<ApartmentCall>(c_, std::move(request), length);
    // Queued behind what was posted before it arrived, like a request another thread posts.
    PostTaskFromPlatform(GetCurrentThreadId(), [call] { call->Run(); });
  }

  void OnQueueGone() override {
    std::lock_guard<std::mutex> guard(c_->lock);
    if (Mine() && c_->holder == Connection::Holder::kApartment) GiveBack(*c_, Connection::Back::kRead);
  }

 private:
  bool Mine() const { return c_->parking == parking_; }

  std::shared_ptr<Connection> c_;
  const std::uint64_t parking_;
};

}  // namespace

bool ParkWithApartment(const std::shared_ptr<Connection>& c, DWORD thread, Connection::Back* why) {
  std::unique_lock<std::mutex> guard(c->lock);
  c->holder = Connection::Holder::kApartment;
  c->idleSince = Clock::now();
  const std::uint64_t parking = ++c->parking;
  guard.unlock();
  if (!WatchInMessageWaits(thread, std::make_shared<ConnectionWatch>(c, parking))) {
    guard.lock();
    c->holder = Connection::Holder::kThread;
    return false;
  }
  const auto idle = std::chrono::milliseconds(kServerIdleMs);
  guard.lock();
  for (;;) {
    if (c->holder == Connection::Holder::kThread) {
      *why = c->back;
      return true;
    }
    const auto now = Clock::now();
    auto deadline = c->idleSince + idle;
    if (c->holder == Connection::Holder::kApartment && now >= deadline) {
      c->holder = Connection::Holder::kThread;
      *why = Connection::Back::kIdle;
      return true;
    }
    // The apartment re-parks it after each call without a word: the idle time is looked at again
    // when it would have run out, and while a call runs, an idle time later.
    if (deadline <= now) deadline = now + idle;
    c->changed.wait_until(guard, deadline);
  }
}

}  // namespace platform::detail::comlocal
