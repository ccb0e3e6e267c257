/*
 * Keeps a table of plugged device interfaces and tells listening clients when one arrives or
 * leaves. Handle decodes one request, reads or changes the table and returns a Windows error
 * number; only the list and lookup ops write a reply body. Plug, unplug and the loss of a client
 * all end in Notice, which sends a frame to each client in the listener set. Paths are stored
 * lower-cased, and Find folds its argument the same way before comparing.
 */
#include "Presence.h"

#include "messages.h"
#include "platform/base.h"

namespace platformd {

using namespace platform;  // Windows error numbers
using wire::Op;

namespace {

// Folds A to Z only; other letters keep their case and so still tell two paths apart.
std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

}  // namespace

wire::DeviceEntry Presence::Entry(const Device& d) {
  return {.interfacePath = d.path, .instanceId = d.instanceId, .socket = d.socket};
}

bool Presence::Serves(Op op) {
  wire::Handler handler{};
  return wire::HandlerOf(op, &handler) && handler == wire::Handler::kPresence;
}

std::uint32_t Presence::Handle(Op op, std::uint64_t client, wire::Reader& in, wire::Writer& reply) {
  switch (op) {
    case Op::kPlug: {
      wire::Plug plug = wire::Read<wire::Plug>(in);
      if (!in.ok() || plug.interfacePath.empty()) return ERROR_INVALID_PARAMETER;
      if (Find(plug.interfacePath) != devices_.end()) return ERROR_ALREADY_EXISTS;
      // Falls back to the path as the client spelled it, since only the stored path goes through
      // Lower.
      if (plug.noticeName.empty()) plug.noticeName = plug.interfacePath;
      devices_.push_back(Device{Lower(plug.interfacePath), plug.instanceId, plug.socket, plug.noticeName, client});
      Notice(true, plug.noticeName);
      return ERROR_SUCCESS;
    }
    case Op::kUnplug: {
      const wire::Unplug unplug = wire::Read<wire::Unplug>(in);
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      auto it = Find(unplug.interfacePath);
      if (it == devices_.end()) return ERROR_FILE_NOT_FOUND;
      Remove(it, unplug.noticeName);
      return ERROR_SUCCESS;
    }
    case Op::kListDevices: {
      wire::ListDevices::Reply listed{.devices = {}};
      for (const Device& d : devices_) listed.devices.push_back(Entry(d));
      wire::Write(reply, listed);
      return ERROR_SUCCESS;
    }
    case Op::kLookupDevice: {
      const std::u16string path = wire::Read<wire::LookupDevice>(in).interfacePath;
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      auto it = Find(path);
      if (it == devices_.end()) return ERROR_FILE_NOT_FOUND;
      wire::Write(reply, wire::LookupDevice::Reply{.device = Entry(*it)});
      return ERROR_SUCCESS;
    }
    case Op::kListen: {
      const bool on = wire::Read<wire::Listen>(in).on;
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
  // Leaves the listener set first, so the notices for its own devices below are not sent to it.
  listeners_.erase(client);
  for (auto it = devices_.begin(); it != devices_.end();) {
    if (it->owner == client) {
      // The name is copied because erase destroys the device; erase returns the next element, so
      // this branch does not advance the iterator.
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
  // Copied before the erase, which destroys the string the iterator leads to.
  std::u16string name = noticeName.empty() ? it->noticeName : noticeName;
  devices_.erase(it);
  Notice(false, name);
}

void Presence::Notice(bool arrival, const std::u16string& name) {
  for (std::uint64_t client : listeners_)
    outbox_.Send(client, wire::Encode(wire::DeviceNotice{.arrival = arrival, .name = name}).Frame());
}

}  // namespace platformd
