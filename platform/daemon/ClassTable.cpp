#include "ClassTable.h"

#include <algorithm>

#include "ObjectTable.h"  // Caller
#include "messages.h"
#include "platform/base.h"

namespace platformd {

using namespace platform;  // Windows error numbers
using wire::Op;

namespace {

constexpr std::uint32_t kGuidBytes = 16;
constexpr std::uint32_t kMaxEndpoint = 256;
// One process registers a handful of classes; this only keeps a runaway client from filling memory.
constexpr std::size_t kMaxEntries = 4096;

}  // namespace

bool ClassTable::Serves(Op op) {
  wire::Handler handler{};
  return wire::HandlerOf(op, &handler) && handler == wire::Handler::kClasses;
}

std::uint32_t ClassTable::Handle(Op op, const Caller& caller, wire::Reader& in, wire::Writer& reply) {
  switch (op) {
    case Op::kRegisterClass: {
      Entry e;
      e.clsid = in.Bytes(kGuidBytes);
      e.cookie = in.U32();
      e.endpoint = in.Bytes(kMaxEndpoint);
      e.suspended = in.U8() != 0;
      if (!in.ok() || e.clsid.size() != kGuidBytes || e.endpoint.empty()) return ERROR_INVALID_PARAMETER;
      if (entries_.size() >= kMaxEntries) return ERROR_NOT_ENOUGH_MEMORY;
      for (const Entry& x : entries_)
        if (x.owner == caller.client && x.cookie == e.cookie) return ERROR_ALREADY_EXISTS;
      e.owner = caller.client;
      e.pid = caller.pid;
      entries_.push_back(std::move(e));
      return ERROR_SUCCESS;
    }
    case Op::kResumeClasses: {
      std::uint32_t n = 0;
      for (Entry& e : entries_) {
        if (e.owner == caller.client && e.suspended) {
          e.suspended = false;
          ++n;
        }
      }
      reply.U32(n);
      return ERROR_SUCCESS;
    }
    case Op::kRevokeClass: {
      std::uint32_t cookie = in.U32();
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.owner == caller.client && e.cookie == cookie;
      });
      if (it == entries_.end()) return ERROR_FILE_NOT_FOUND;
      entries_.erase(it);
      return ERROR_SUCCESS;
    }
    case Op::kLookupClass: {
      std::string clsid = in.Bytes(kGuidBytes);
      if (!in.ok() || clsid.size() != kGuidBytes) return ERROR_INVALID_PARAMETER;
      // The earliest published registration serves, as long as it lasts.
      for (const Entry& e : entries_) {
        if (e.clsid == clsid && !e.suspended) {
          reply.U32(e.pid).Bytes(e.endpoint);
          return ERROR_SUCCESS;
        }
      }
      return ERROR_FILE_NOT_FOUND;
    }
    case Op::kListClasses:
      reply.U32(static_cast<std::uint32_t>(entries_.size()));
      for (const Entry& e : entries_) reply.Bytes(e.clsid).U32(e.pid).U8(e.suspended).U32(e.cookie).Bytes(e.endpoint);
      return ERROR_SUCCESS;
    case Op::kProcessSession: {
      std::uint32_t pid = in.U32();
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      std::uint32_t session = 0;
      std::u16string userSid;
      if (!sessionOf_ || !sessionOf_(pid, &session, &userSid)) return ERROR_INVALID_PARAMETER;
      reply.U32(session).Str(userSid);
      return ERROR_SUCCESS;
    }
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

void ClassTable::ClientGone(std::uint64_t client) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [client](const Entry& e) { return e.owner == client; }),
                 entries_.end());
}

}  // namespace platformd
