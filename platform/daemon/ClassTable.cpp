/*
 * Keeps the list of class registrations that clients publish and answers the requests about them.
 * Serves tells which requests belong here, and Handle reads the fields, acts on the list and
 * writes the reply. An entry belongs to the client connection that made it: only that client can
 * resume or revoke it, and ClientGone drops whatever it left. A suspended entry is hidden from
 * lookups until its owner resumes its classes.
 */
#include "ClassTable.h"

#include <algorithm>

#include "ObjectTable.h"  // Caller
#include "messages.h"
#include "platform/base.h"

namespace platformd {

using namespace platform;  // Windows error numbers
using wire::Op;

namespace {

// One process registers a handful of classes; this only keeps a runaway client from filling memory.
constexpr std::size_t kMaxEntries = 4096;

}  // namespace

// Suspended entries count as well, so an endpoint is known from its registration on and not only
// once it is published.
bool ClassTable::Registered(std::uint64_t owner, std::string_view endpoint) const {
  for (const Entry& e : entries_)
    if (e.owner == owner && e.endpoint == endpoint) return true;
  return false;
}

bool ClassTable::Serves(Op op) {
  wire::Handler handler{};
  return wire::HandlerOf(op, &handler) && handler == wire::Handler::kClasses;
}

std::uint32_t ClassTable::Handle(Op op, const Caller& caller, wire::Reader& in, wire::Writer& reply) {
  switch (op) {
    case Op::kRegisterClass: {
      wire::RegisterClass r = wire::Read<wire::RegisterClass>(in);
      // The fields are checked before anything is stored, so a refused request leaves the table as
      // it was.
      if (!in.ok() || r.clsid.size() != wire::kGuidBytes || r.endpoint.empty()) return ERROR_INVALID_PARAMETER;
      Entry e;
      e.clsid = std::move(r.clsid);
      e.cookie = r.cookie;
      e.endpoint = std::move(r.endpoint);
      e.suspended = r.suspended;
      // The bound is on the whole table, all clients together.
      if (entries_.size() >= kMaxEntries) return ERROR_NOT_ENOUGH_MEMORY;
      // A cookie has to be unique only within its owner: two clients may both use 1, but the same
      // client using it twice is refused.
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
      // A second call in a row finds nothing suspended and reports 0, which is still a success.
      wire::Write(reply, wire::ResumeClasses::Reply{.published = n});
      return ERROR_SUCCESS;
    }
    case Op::kRevokeClass: {
      const std::uint32_t cookie = wire::Read<wire::RevokeClass>(in).cookie;
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      // Matching the owner too keeps a client from revoking another's entry that happens to have
      // the same cookie.
      auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.owner == caller.client && e.cookie == cookie;
      });
      if (it == entries_.end()) return ERROR_FILE_NOT_FOUND;
      entries_.erase(it);
      return ERROR_SUCCESS;
    }
    case Op::kLookupClass: {
      const std::string clsid = wire::Read<wire::LookupClass>(in).clsid;
      if (!in.ok() || clsid.size() != wire::kGuidBytes) return ERROR_INVALID_PARAMETER;
      // The earliest published registration serves, as long as it lasts.
      for (const Entry& e : entries_) {
        // Entries stay in order of registration. If A and then B register the same class and A is
        // suspended, B is found; once A resumes, A is found again.
        if (e.clsid == clsid && !e.suspended) {
          wire::Write(reply, wire::LookupClass::Reply{.pid = e.pid, .endpoint = e.endpoint});
          return ERROR_SUCCESS;
        }
      }
      return ERROR_FILE_NOT_FOUND;
    }
    case Op::kListClasses: {
      wire::ListClasses::Reply listed{.classes = {}};
      // Suspended entries are listed too, with their flag, unlike in a lookup.
      for (const Entry& e : entries_) {
        listed.classes.push_back(wire::ClassEntry{
            .clsid = e.clsid, .pid = e.pid, .suspended = e.suspended, .cookie = e.cookie, .endpoint = e.endpoint});
      }
      wire::Write(reply, listed);
      return ERROR_SUCCESS;
    }
    case Op::kProcessSession: {
      const std::uint32_t pid = wire::Read<wire::ProcessSession>(in).pid;
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      std::uint32_t session = 0;
      std::u16string userSid;
      // With no session lookup set, or a process it does not know, the caller gets the same error
      // as for a malformed request.
      if (!sessionOf_ || !sessionOf_(pid, &session, &userSid)) return ERROR_INVALID_PARAMETER;
      wire::Write(reply, wire::ProcessSession::Reply{.session = session, .userSid = userSid});
      return ERROR_SUCCESS;
    }
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

void ClassTable::ClientGone(std::uint64_t client) {
  // remove_if keeps the order of the remaining entries, on which the choice in a lookup depends.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [client](const Entry& e) { return e.owner == client; }),
                 entries_.end());
}

}  // namespace platformd
