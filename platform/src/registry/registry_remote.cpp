/*
 * Answers registry reads by asking the platformd daemon instead of a local database. Each read
 * encodes a request, hands it to Call for the round trip, decodes the reply's fields and checks
 * fields.ok() before it builds a result. Nothing read is kept here, so two reads may see the
 * registry at different moments. A missing connection, an error status and a malformed reply all
 * end in RegistryIoError, whereas Key and Value report a missing item in their result.
 */
#include "registry_remote.h"

#include "daemon_client.h"

namespace platform::detail::registry_remote {

using platformd::wire::Op;
using platformd::wire::Writer;

namespace {

DaemonReply Call(Writer& request) {
  DWORD error = 0;
  auto connection = CurrentDaemon(&error);
  DaemonReply reply;
  // The tests run left to right: without a connection no call is made, and reply.status counts
  // only once the call has succeeded.
  if (!connection || !connection->Call(request, &reply, &error) || reply.status != ERROR_SUCCESS)
    throw RegistryIoError("platformd does not read the registry for this process");
  return reply;
}

}  // namespace

FixedKeys Fixed() {
  Writer w = Encode(wire::RegFixed{});
  DaemonReply reply = Call(w);
  auto fields = reply.Fields();
  auto [machine, users, software, wow64, classes, system] = DecodeReply<Op::kRegFixed>(fields);
  if (!fields.ok()) throw RegistryIoError("a bad answer of platformd");
  return {static_cast<KeyId>(machine), static_cast<KeyId>(users),   static_cast<KeyId>(software),
          static_cast<KeyId>(wow64),   static_cast<KeyId>(classes), static_cast<KeyId>(system)};
}

KeyId Child(KeyId parent, const std::string& sortKey) {
  Writer w = Encode(wire::RegChild{.parent = static_cast<std::uint64_t>(parent), .sortKey = sortKey});
  DaemonReply reply = Call(w);
  auto fields = reply.Fields();
  auto [child] = DecodeReply<Op::kRegChild>(fields);
  if (!fields.ok()) throw RegistryIoError("a bad answer of platformd");
  return static_cast<KeyId>(child);
}

KeyRow Key(KeyId id) {
  Writer w = Encode(wire::RegKey{.key = static_cast<std::uint64_t>(id)});
  DaemonReply reply = Call(w);
  auto fields = reply.Fields();
  auto [exists, readOnly, name, hasChildren] = DecodeReply<Op::kRegKey>(fields);
  if (!fields.ok()) throw RegistryIoError("a bad answer of platformd");
  // The reply carries name before hasChildren while KeyRow holds it last, so the fields are
  // reordered here. A change to either order must be matched in this line.
  return {exists != 0, readOnly != 0, hasChildren != 0, std::move(name)};
}

std::vector<ChildRow> Children(KeyId id) {
  Writer w = Encode(wire::RegChildren{.key = static_cast<std::uint64_t>(id)});
  DaemonReply reply = Call(w);
  auto fields = reply.Fields();
  auto [listed] = DecodeReply<Op::kRegChildren>(fields);
  if (!fields.ok()) throw RegistryIoError("a bad answer of platformd");
  std::vector<ChildRow> out;
  for (auto& [sortKey, name, child] : listed) out.push_back({std::move(sortKey), std::move(name), static_cast<KeyId>(child)});
  return out;
}

std::vector<ValueRow> Values(KeyId id) {
  Writer w = Encode(wire::RegValues{.key = static_cast<std::uint64_t>(id)});
  DaemonReply reply = Call(w);
  auto fields = reply.Fields();
  auto [listed] = DecodeReply<Op::kRegValues>(fields);
  if (!fields.ok()) throw RegistryIoError("a bad answer of platformd");
  std::vector<ValueRow> out;
  for (auto& [name, type, data] : listed) out.push_back({std::move(name), type, std::move(data)});
  return out;
}

bool Value(KeyId id, const std::string& sortKey, ValueRow* value) {
  Writer w = Encode(wire::RegValue{.key = static_cast<std::uint64_t>(id), .sortKey = sortKey});
  DaemonReply reply = Call(w);
  auto fields = reply.Fields();
  auto [found, name, type, data] = DecodeReply<Op::kRegValue>(fields);
  // Tested before found, so that a reply that failed to decode is not taken for a missing value.
  if (!fields.ok()) throw RegistryIoError("a bad answer of platformd");
  // The caller's value stays untouched when nothing is found.
  if (!found) return false;
  *value = {std::move(name), type, std::move(data)};
  return true;
}

}  // namespace platform::detail::registry_remote
