// Fuzz target: a run of platformd requests from three clients through the daemon's tables (named
// objects, device presence, running classes, the service manager), as its dispatch hands them over,
// without its sockets. Each record is u8 client, u16 length, then that many bytes: u16 op and the
// op's fields. Requests that reach real processes (opening or ending a process, starting a service
// program) stay out: the fuzzer must not touch the machine. After the run every client goes, which
// must leave no handle behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ClassTable.h"
#include "ObjectTable.h"
#include "Outbox.h"
#include "Presence.h"
#include "ServiceManager.h"
#include "wire.h"

namespace {

using platformd::wire::Op;

// Notices and watched descriptors are noted; nothing runs later.
class NoteOutbox : public platformd::Outbox {
 public:
  void Send(std::uint64_t, std::vector<char> frame) override {
    if (frame.size() < 12) __builtin_trap();
    std::uint32_t length = 0;
    std::memcpy(&length, frame.data(), 4);
    if (length != frame.size() - 4) __builtin_trap();
  }
  void WatchFd(int fd, std::function<void()> ready) override { watched[fd] = std::move(ready); }
  void UnwatchFd(int fd) override { watched.erase(fd); }
  std::map<int, std::function<void()>> watched;
};

bool Allowed(Op op) {
  switch (op) {
    case Op::kOpenProcess:
    case Op::kTerminateProcess:
    case Op::kScmStart:
      return false;
    default:
      return true;
  }
}

const char16_t* const kUsers[] = {u"S-1-5-18", u"S-1-5-21-1-2-3-1001", u""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NoteOutbox outbox;
  platformd::ObjectTable objects(outbox);
  platformd::Presence presence(outbox);
  platformd::ClassTable classes([](std::uint32_t pid, std::uint32_t* session, std::u16string* sid) {
    if (pid != 1001 && pid != 1002) return false;
    *session = pid - 1000;
    *sid = kUsers[pid - 1001];
    return true;
  });
  platformd::ServiceManager services(outbox, objects);
  platformd::Caller callers[3];
  for (std::uint32_t i = 0; i < 3; ++i) {
    callers[i].client = i + 1;
    callers[i].pid = 1001 + i;
    callers[i].session = i == 2 ? 0 : i + 1;
    callers[i].userSid = kUsers[i];
  }

  std::size_t at = 0;
  std::uint32_t requestId = 1;
  while (size - at >= 5) {
    const platformd::Caller& caller = callers[data[at] % 3];
    std::size_t length = data[at + 1] | (data[at + 2] << 8);
    at += 3;
    length = std::min(length, size - at);
    // An exact-size copy of the frame lets the sanitizer see any read past it.
    std::vector<char> frame(data + at, data + at + length);
    at += length;
    platformd::wire::Reader in(frame.data(), frame.size());
    Op op = static_cast<Op>(in.U16());
    if (!in.ok() || !Allowed(op)) continue;
    platformd::wire::Writer reply(0, Op::kReply);
    int fd = -1;
    std::uint32_t id = requestId++;
    if (platformd::ObjectTable::Serves(op)) {
      objects.Handle(op, caller, in, reply, &fd);
    } else if (platformd::Presence::Serves(op)) {
      presence.Handle(op, caller.client, in, reply);
    } else if (platformd::ClassTable::Serves(op)) {
      classes.Handle(op, caller, in, reply);
    } else if (platformd::ServiceManager::Serves(op)) {
      services.Handle(op, caller, id, in, reply);
    }
    reply.Frame();
  }
  for (const platformd::Caller& caller : callers) {
    objects.ClientGone(caller.client);
    presence.ClientGone(caller.client);
    classes.ClientGone(caller.client);
    services.ClientGone(caller.client);
    if (objects.HandleCount(caller.client) != 0) __builtin_trap();
  }
  return 0;
}
