#include "Presence.h"

#include "messages.h"
#include "platform/base.h"

namespace platformd {

using namespace platform;  // Windows error numbers
using wire::Op;

namespace {

std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

constexpr std::uint32_t kMaxSocketPath = 4096;

}  // namespace

bool Presence::Serves(Op op) {
  wire::Handler handler{};
  return wire::HandlerOf(op, &handler) && handler == wire::Handler::kPresence;
}

std::uint32_t Presence::Handle(Op op, std::uint64_t client, wire::Reader& in, wire::Writer& reply) {
  switch (op) {
    case Op::kPlug: {
      std::u16string path = in.Str();
      std::u16string instanceId = in.Str();
      std::string socket = in.Bytes(kMaxSocketPath);
      std::u16string noticeName = in.Str();
      if (!in.ok() || path.empty()) return ERROR_INVALID_PARAMETER;
      if (Find(path) != devices_.end()) return ERROR_ALREADY_EXISTS;
      if (noticeName.empty()) noticeName = path;
      devices_.push_back(Device{Lower(path), instanceId, socket, noticeName, client});
      Notice(true, noticeName);
      return ERROR_SUCCESS;
    }
    case Op::kUnplug: {
      std::u16string path = in.Str();
      std::u16string noticeName = in.Str();
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      auto it = Find(path);
      if (it == devices_.end()) return ERROR_FILE_NOT_FOUND;
      Remove(it, noticeName);
      return ERROR_SUCCESS;
    }
    case Op::kListDevices:
      reply.U32(static_cast<std::uint32_t>(devices_.size()));
      for (const Device& d : devices_) reply.Str(d.path).Str(d.instanceId).Bytes(d.socket);
      return ERROR_SUCCESS;
    case Op::kLookupDevice: {
      std::u16string path = in.Str();
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      auto it = Find(path);
      if (it == devices_.end()) return ERROR_FILE_NOT_FOUND;
      reply.Str(it->path).Str(it->instanceId).Bytes(it->socket);
      return ERROR_SUCCESS;
    }
    case Op::kListen: {
      bool on = in.U8() != 0;
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      if (on)
        listeners_.insert(client);
      else
        listeners_.erase(client);
      return ERROR_SUCCESS;
    }
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

void Presence::ClientGone(std::uint64_t client) {
  listeners_.erase(client);
  for (auto it = devices_.begin(); it != devices_.end();) {
    if (it->owner == client) {
      std::u16string name = it->noticeName;
      it = devices_.erase(it);
      Notice(false, name);
    } else {
      ++it;
    }
  }
}

std::vector<Presence::Device>::iterator Presence::Find(std::u16string_view path) {
  std::u16string lower = Lower(path);
  for (auto it = devices_.begin(); it != devices_.end(); ++it)
    if (it->path == lower) return it;
  return devices_.end();
}

void Presence::Remove(std::vector<Device>::iterator it, const std::u16string& noticeName) {
  std::u16string name = noticeName.empty() ? it->noticeName : noticeName;
  devices_.erase(it);
  Notice(false, name);
}

void Presence::Notice(bool arrival, const std::u16string& name) {
  for (std::uint64_t client : listeners_)
    outbox_.Send(client, wire::Encode<Op::kDeviceNotice>(arrival, name).Frame());
}

}  // namespace platformd
