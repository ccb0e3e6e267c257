/*
 * Finds a USB device's serial number by walking the hub tree from the host controllers.
 * FindUsbSerialNumber tries HCD0 to HCD9 and asks those that open for their root hub; UsbOpenHub
 * reads a hub's port count and UsbWalkHubPorts visits the ports, calling UsbOpenHub again for
 * external hubs. A device is matched by vendor, product and driver key name, and its serial string
 * is then read through the hub. WalkState carries the search values down and the result back; the
 * result stays empty when nothing was found.
 */
#include "UsbSerialNumber.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "platform/text.h"
#include "platform/usb.h"
#include "platform/usbhub.h"

using namespace platform;

namespace {

// What one walk looks for and what it found; shared by the recursion over the hubs.
struct WalkState {
  USHORT vendorId = 0;
  USHORT productId = 0;
  std::u16string driverKeyName;
  std::u16string result;
};

// A string descriptor as the hub answered it, with the index and language it was asked for.
struct StringDescriptor {
  BYTE index = 0;
  USHORT language = 0;
  BYTE bytes[255] = {};  // bLength at 0, type at 1, the UTF-16 text from 2

  BYTE length() const { return bytes[0]; }
};

void UsbOpenHub(WalkState& walk, const std::string& hubName);

std::optional<std::string> UsbWideToAnsi(std::u16string_view wide) {
  // WideCharToMultiByte treats a length of 0 as an error, so an empty name is answered here.
  if (wide.empty()) return std::string();
  int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string ansi(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), size, nullptr,
                          nullptr) != size)
    return std::nullopt;
  return ansi;
}

// The zero-terminated UTF-16 name from byte `at` of an answer, within the bytes that came back.
std::u16string NameFrom(const std::vector<BYTE>& answer, DWORD returned, size_t at) {
  size_t end = std::min<size_t>(returned, answer.size());
  std::u16string name;
  // Bytes are joined low byte first: 0x48 0x00 gives "H". The i + 1 test drops a lone last byte,
  // and a start past the end gives an empty name.
  for (size_t i = at; i + 1 < end; i += 2) {
    char16_t c = static_cast<char16_t>(answer[i] | (answer[i + 1] << 8));
    if (c == 0) break;
    name.push_back(c);
  }
  return name;
}

HANDLE OpenNode(const std::string& ansiName) {
  std::u16string path = u"\\\\.\\" + FromAnsi(ansiName);
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::optional<std::string> UsbQueryRootHubName(HANDLE controller) {
  USB_ROOT_HUB_NAME head{};
  DWORD returned = 0;
  if (!DeviceIoControl(controller, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, &head, sizeof head, &returned, nullptr))
    return std::nullopt;
  // The first call serves only to learn the full size; the second repeats the request with a
  // buffer of that size.
  ULONG length = head.ActualLength;
  if (length <= offsetof(USB_ROOT_HUB_NAME, RootHubName)) return std::nullopt;
  std::vector<BYTE> answer(length, 0);
  if (!DeviceIoControl(controller, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, answer.data(), length, &returned, nullptr))
    return std::nullopt;
  return UsbWideToAnsi(NameFrom(answer, returned, offsetof(USB_ROOT_HUB_NAME, RootHubName)));
}

// The name request of a port: the external hub's name or the device's driver key name. A name comes
// back only when the answer's length says there is more than the bare header.
std::optional<std::u16string> QueryConnectionName(HANDLE hub, ULONG port, DWORD code) {
  USB_NODE_CONNECTION_NAME head{};
  head.ConnectionIndex = port;
  DWORD returned = 0;
  if (!DeviceIoControl(hub, code, &head, sizeof head, &head, sizeof head, &returned, nullptr)) return std::nullopt;
  ULONG length = head.ActualLength;
  if (length <= sizeof head) return std::nullopt;
  std::vector<BYTE> answer(length, 0);
  // ConnectionIndex is the first field, so copying the port to the start of the zeroed buffer
  // forms the second request.
  std::memcpy(answer.data(), &port, sizeof port);
  if (!DeviceIoControl(hub, code, answer.data(), length, answer.data(), length, &returned, nullptr))
    return std::nullopt;
  return NameFrom(answer, returned, offsetof(USB_NODE_CONNECTION_NAME, NodeName));
}

std::optional<std::string> UsbQueryExternalHubName(HANDLE hub, ULONG port) {
  auto name = QueryConnectionName(hub, port, IOCTL_USB_GET_NODE_CONNECTION_NAME);
  if (!name) return std::nullopt;
  return UsbWideToAnsi(*name);
}

std::optional<StringDescriptor> UsbQueryStringDescriptor(HANDLE hub, ULONG port, BYTE index, USHORT language) {
  USB_DESCRIPTOR_REQUEST request{};
  request.ConnectionIndex = port;
  // The high byte is descriptor type 3, string, and the low byte the index: index 2 gives 0x0302.
  request.SetupPacket.wValue = static_cast<USHORT>(0x0300 + index);
  request.SetupPacket.wIndex = language;
  request.SetupPacket.wLength = sizeof request.Data;
  DWORD returned = 0;
  if (!DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, &request, sizeof request, &request,
                       sizeof request, &returned, nullptr))
    return std::nullopt;
  constexpr DWORD kHeader = offsetof(USB_DESCRIPTOR_REQUEST, Data);
  BYTE bLength = request.Data[0];
  // The answer must be exactly the header plus bLength bytes, of string type and of even length,
  // since the text is made of two-byte units.
  if (returned <= 1 || request.Data[1] != USB_STRING_DESCRIPTOR_TYPE || returned != bLength + kHeader ||
      bLength % 2 != 0)
    return std::nullopt;
  StringDescriptor descriptor;
  descriptor.index = index;
  descriptor.language = language;
  std::memcpy(descriptor.bytes, request.Data, sizeof descriptor.bytes);
  return descriptor;
}

std::optional<std::u16string> UsbQuerySerialString(HANDLE hub, ULONG port, const USB_DEVICE_DESCRIPTOR& device) {
  auto languages = UsbQueryStringDescriptor(hub, port, 0, 0);
  if (!languages) return std::nullopt;
  // String descriptor 0 lists the language ids the device supports; the first is taken, so bytes
  // 0x09 0x04 give 0x0409.
  USHORT language = static_cast<USHORT>(languages->bytes[2] | (languages->bytes[3] << 8));
  // Index 0 is how a device descriptor says that it has no serial number string.
  if (device.iSerialNumber == 0) return std::nullopt;
  auto serial = UsbQueryStringDescriptor(hub, port, device.iSerialNumber, language);
  if (!serial) return std::nullopt;
  std::u16string text;
  // bLength counts its own two header bytes: 10 gives four characters, at 2, 4, 6 and 8.
  for (size_t i = 2; i + 1 < serial->length(); i += 2)
    text.push_back(static_cast<char16_t>(serial->bytes[i] | (serial->bytes[i + 1] << 8)));
  return text;
}

std::u16string Lower(std::u16string text) {
  for (auto& c : text) c = towlower(c);
  return text;
}

// Connection information of a port in the EX layout, from the older request when the EX one fails.
std::optional<USB_NODE_CONNECTION_INFORMATION_EX> QueryConnection(HANDLE hub, ULONG port) {
  USB_NODE_CONNECTION_INFORMATION_EX info{};
  info.ConnectionIndex = port;
  DWORD returned = 0;
  if (DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, &info, sizeof info, &info, sizeof info,
                      &returned, nullptr))
    return info;
  // Cleared again so nothing the failed request left in the buffer is taken for an answer.
  info = {};
  info.ConnectionIndex = port;
  if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, &info, sizeof info, &info, sizeof info,
                       &returned, nullptr))
    return std::nullopt;
  BYTE lowSpeed = info.Speed;  // the older layout's LowSpeed flag sits where Speed is
  info.Speed = lowSpeed ? 0 : 1;
  return info;
}

void UsbWalkHubPorts(WalkState& walk, HANDLE hub, ULONG portCount) {
  for (ULONG port = 1; port <= portCount; ++port) {
    auto info = QueryConnection(hub, port);
    if (!info) continue;
    // Hubs are entered before the vendor and product test, as the device may hang at any depth
    // below them.
    if (info->DeviceIsHub) {
      if (auto name = UsbQueryExternalHubName(hub, port)) UsbOpenHub(walk, *name);
      continue;
    }
    USB_DEVICE_DESCRIPTOR device = info->DeviceDescriptor;
    if (device.idVendor != walk.vendorId || device.idProduct != walk.productId) continue;
    auto driverKey = QueryConnectionName(hub, port, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME);
    // Case is ignored, as it is in registry key names. The key tells apart two devices of the same
    // model.
    if (driverKey && !driverKey->empty() && Lower(*driverKey) == Lower(walk.driverKeyName)) {
      // A serial that cannot be read leaves walk.result as it was. The return that follows ends
      // this hub's loop alone; the callers go on with their own ports and controllers.
      if (auto serial = UsbQuerySerialString(hub, port, device)) walk.result = *serial;
    }
    return;  // only the first device of the model on a hub is examined
  }
}

void UsbOpenHub(WalkState& walk, const std::string& hubName) {
  // The handle stays open while the ports are walked, so a chain of hubs holds one handle per
  // level, closed on the way back.
  UniqueHandle hub(OpenNode(hubName));
  if (!hub) return;
  USB_NODE_INFORMATION node{};
  DWORD returned = 0;
  if (!DeviceIoControl(hub.get(), IOCTL_USB_GET_NODE_INFORMATION, &node, sizeof node, &node, sizeof node, &returned,
                       nullptr))
    return;
  UsbWalkHubPorts(walk, hub.get(), node.HubDescriptor.bNumberOfPorts);
}

}  // namespace

std::u16string FindUsbSerialNumber(USHORT vendorId, USHORT productId, const std::u16string& driverKeyName) {
  WalkState walk;
  walk.vendorId = vendorId;
  walk.productId = productId;
  walk.driverKeyName = driverKeyName;
  // A number that does not open is skipped rather than ending the loop. The loop does not stop at
  // a match either, so a later match would replace the result.
  for (int n = 0; n <= 9; ++n) {
    UniqueHandle controller(OpenNode("HCD" + std::to_string(n)));
    if (!controller) continue;
    if (auto rootHub = UsbQueryRootHubName(controller.get())) UsbOpenHub(walk, *rootHub);
  }
  return walk.result;
}
