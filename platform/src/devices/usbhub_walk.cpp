// Host controllers and hubs of the simulated USB topology, answering the hub query requests.
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/detail/kernel_object.h"
#include "platform/devices.h"
#include "platform/faults.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/test/usbhub.h"
#include "platform/text.h"
#include "platform/usbhub.h"
#include "usbhub_dispatch.h"

namespace platform {
namespace detail {
namespace {

using test::UsbHubSpec;
using test::UsbPortSpec;
using test::UsbTopology;

// Simulates USB host controllers and hubs that callers open by device path and query with control
// codes. The topology comes from a tab-separated text file written by tests or, when that cannot
// be opened, from the devices now present. OpenUsbHubNode loads it afresh at every open and stores
// the matching part in a handle object, which UsbHubNodeControl later answers from. A walk goes
// from a controller to its root hub name, opens that hub, then asks about its ports by index.
std::string TopologyFile() { return MachineRootHostPath() + "/usb-topology.txt"; }

// The "-" keeps an empty value visible in the file: without it an empty last field would vanish
// when the line is split and the field count would no longer match.
std::string Field(const std::u16string& s) { return s.empty() ? "-" : ToUtf8(s); }
std::u16string Unfield(const std::string& s) { return s == "-" ? std::u16string() : FromUtf8(s); }

bool PluggedTopology(UsbTopology* t);

// Splits each line at tabs and picks the record by its tag and exact field count; lines that fit
// no record are ignored. A "P" line carries no hub name and joins the latest "H" line, so the
// order of lines matters.
bool LoadTopology(UsbTopology* t) {
  std::ifstream in(TopologyFile());
  if (!in) return PluggedTopology(t);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '\t')) f.push_back(part);
    try {
      if (f.size() == 3 && f[0] == "C") {
        t->controllers.emplace_back(std::stoi(f[1]), Unfield(f[2]));
      } else if (f.size() == 3 && f[0] == "H") {
        t->hubs.push_back({Unfield(f[1]), std::stoi(f[2]), {}});
      } else if (f.size() == 12 && f[0] == "P" && !t->hubs.empty()) {
        UsbPortSpec p;
        p.port = std::stoi(f[1]);
        p.connected = f[2] == "1";
        p.externalHub = Unfield(f[3]);
        p.vendorId = static_cast<USHORT>(std::stoul(f[4]));
        p.productId = static_cast<USHORT>(std::stoul(f[5]));
        p.serialIndex = static_cast<BYTE>(std::stoul(f[6]));
        p.serial = Unfield(f[7]);
        p.driverKey = Unfield(f[8]);
        p.language = static_cast<USHORT>(std::stoul(f[9]));
        p.presentInterface = Unfield(f[10]);
        t->hubs.back().ports.push_back(p);
      }
    } catch (const std::exception&) {
      return false;  // a damaged description gives no topology
    }
  }
  return true;
}

// The driver key name of the Image-class device key whose SymbolicName is `interfacePath`, as the
// install step made it; empty when none is installed for the device.
std::u16string DriverKeyOf(const std::u16string& interfacePath) {
  constexpr char16_t kClass[] = u"{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  const std::u16string classKey = u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + std::u16string(kClass);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"";
  std::u16string found;
  // Stops at the first match, at the end of the subkeys or after 10000 of them. A subkey that
  // cannot be opened is passed over.
  for (DWORD i = 0; found.empty() && i < 10000; ++i) {
    char16_t name[256];
    // Goes in as the buffer's capacity in characters and comes back as the name's length without
    // terminator, which the key name below is built from. It must be reset for every subkey.
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY device = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &device) != ERROR_SUCCESS) continue;
    char16_t symbolic[512] = {};
    // Offers 1022 of the 1024 zeroed bytes, so the last character stays zero and the comparison
    // finds an end even if the stored string has no terminator.
    DWORD type = 0, bytes = sizeof symbolic - 2;
    if (RegQueryValueExW(device, u"SymbolicName", nullptr, &type, reinterpret_cast<BYTE*>(symbolic), &bytes) ==
            ERROR_SUCCESS &&
        type == REG_SZ && EqualsNoCase(symbolic, interfacePath))
      found = std::u16string(kClass) + u"\\" + std::u16string(name, length);
    RegCloseKey(device);
  }
  RegCloseKey(key);
  return found;
}

// Without a fixture the topology is the plugged devices, each on port 1 of the root hub of a
// controller of its own, with the ids and serial string of its instance id
// ("USB\VID_vvvv&PID_pppp\SERIAL") and the driver key of the device key installed for it.
bool PluggedTopology(UsbTopology* t) {
  std::vector<PresentDevice> devices;
  DWORD error = 0;
  if (!ListPresentDevices(&devices, &error)) return false;
  for (const PresentDevice& d : devices) {
    // OpenUsbHubNode accepts a single digit after "HCD", so an eleventh controller could not be
    // opened.
    if (t->controllers.size() >= 10) break;  // HCD0 to HCD9
    // The lowered copy serves the searches and the hex ids. Lowering keeps the length, so its
    // offsets also fit the original, from which the serial is cut with its case intact.
    std::u16string lower = d.instanceId;
    for (char16_t& c : lower)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    // For "USB\VID_1234&PID_5678\AB" vid is 4, pid is 12 and last is 21, giving ids 0x1234 and
    // 0x5678 and serial "AB". Without the final part, last would be 3, before pid, and the device
    // is passed over.
    const size_t vid = lower.find(u"vid_"), pid = lower.find(u"&pid_"), last = d.instanceId.rfind(u'\\');
    if (lower.rfind(u"usb\\", 0) != 0 || vid == std::u16string::npos || pid == std::u16string::npos ||
        last == std::u16string::npos || last < pid)
      continue;
    UsbPortSpec port;
    try {
      port.vendorId = static_cast<USHORT>(std::stoul(ToUtf8(lower.substr(vid + 4, 4)), nullptr, 16));
      port.productId = static_cast<USHORT>(std::stoul(ToUtf8(lower.substr(pid + 5, 4)), nullptr, 16));
    } catch (const std::exception&) {
      continue;  // ids that are no numbers: not a device of the topology
    }
    // 126 characters are the most a string descriptor can carry here: 2 + 2 * 126 = 254 fits its
    // one-byte length, while 127 would need 256.
    port.serial = d.instanceId.substr(last + 1, 126);
    // Index 0 tells callers that there is no serial string; StringDescriptor keeps that index for
    // the language list.
    port.serialIndex = port.serial.empty() ? 0 : 3;
    port.driverKey = DriverKeyOf(d.interfacePath);
    port.presentInterface = d.interfacePath;
    const int number = static_cast<int>(t->controllers.size());
    // Controller and hub share this name, so the answer to the root hub query can be opened as the
    // next node. The third accepted device gets controller 2 and "USB#ROOT_HUB20#2".
    const std::u16string hub = u"USB#ROOT_HUB20#" + FromUtf8(std::to_string(number));
    t->controllers.emplace_back(number, hub);
    t->hubs.push_back({hub, 1, {port}});
  }
  return true;
}

// One handle type for both kinds of node: the controller flag decides which of the other two
// fields counts. Both are copies, so rewriting the topology does not change a node that is already
// open.
class UsbHubNode final : public KernelObject {
 public:
  bool IsWaitable() const override { return false; }
  bool TryAcquire() override { return false; }
  bool controller = false;
  std::u16string rootHub;  // controller
  UsbHubSpec hub;          // hub
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Null means that the topology describes no such port, which is not the same as an index beyond
// the hub's port count.
const UsbPortSpec* PortOf(const UsbHubSpec& hub, ULONG index) {
  for (const auto& p : hub.ports)
    if (static_cast<ULONG>(p.port) == index) return &p;
  return nullptr;
}

// A port tied to an interface path counts as connected only while the presence lookup finds that
// path. It is asked at each query, so unplugging shows through a hub handle opened earlier.
bool Connected(const UsbPortSpec& p) {
  if (!p.connected) return false;
  if (p.presentInterface.empty()) return true;
  PresentDevice device;
  DWORD error = 0;
  return LookupDeviceInterface(p.presentInterface, &device, &error);
}

// A name answer: ActualLength at `lengthAt`, the name (terminated) from `nameAt`, cut to the buffer.
BOOL NameAnswer(const std::u16string& name, size_t lengthAt, size_t nameAt, BYTE* out, DWORD outSize, DWORD* returned) {
  // Counts header, name and terminator: a three-letter name at offset 4 gives 4 + 2 * 4 = 12.
  ULONG actual = static_cast<ULONG>(nameAt + 2 * (name.size() + 1));
  if (outSize < nameAt + 2) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> full(actual, 0);
  std::memcpy(full.data() + lengthAt, &actual, 4);
  std::memcpy(full.data() + nameAt, name.data(), 2 * name.size());
  // Offset 8 marks the layout that begins with the connection index. The caller has already put it
  // in the output, and the copy below would otherwise overwrite it with zeros.
  if (nameAt == 8) std::memcpy(full.data(), out, 4);  // the connection index stays
  // A short buffer still succeeds: with 6 bytes the caller of the example above gets the length 12
  // and one letter, enough to ask again with the right size.
  DWORD n = std::min<DWORD>(outSize, actual);
  std::memcpy(out, full.data(), n);
  if (returned != nullptr) *returned = n;
  return TRUE;
}

BOOL ConnectionInformation(const UsbHubSpec& hub, bool ex, BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                           DWORD* returned) {
  if (in == nullptr || out == nullptr || inSize < 4 || outSize < 35) return Fail(ERROR_INSUFFICIENT_BUFFER);
  ULONG index;
  std::memcpy(&index, in, 4);
  const UsbPortSpec* p = PortOf(hub, index);
  // Only an index outside 1 to portCount fails. An empty port within the range succeeds with the
  // index set and the rest zero, so a caller can step through all ports.
  if (index < 1 || index > static_cast<ULONG>(hub.portCount)) return Fail(ERROR_INVALID_PARAMETER);
  USB_NODE_CONNECTION_INFORMATION_EX info{};
  info.ConnectionIndex = index;
  if (p != nullptr && Connected(*p)) {
    USB_DEVICE_DESCRIPTOR& d = info.DeviceDescriptor;
    d.bLength = 18;
    d.bDescriptorType = 1;
    d.bcdUSB = 0x0200;
    d.bMaxPacketSize0 = 64;
    // Class 9 is the USB hub class; a port counts as a hub when the topology names an external hub
    // for it.
    d.bDeviceClass = p->externalHub.empty() ? 0 : 9;
    d.idVendor = p->vendorId;
    d.idProduct = p->productId;
    d.iSerialNumber = p->serialIndex;
    d.bNumConfigurations = 1;
    info.CurrentConfigurationValue = 1;
    info.Speed = ex ? 2 : 0;  // high speed; the older layout's LowSpeed is clear
    info.DeviceIsHub = p->externalHub.empty() ? 0 : 1;
    // Gives the ports of one hub distinct nonzero addresses: port 1 has address 2.
    info.DeviceAddress = static_cast<USHORT>(index + 1);
    info.ConnectionStatus = DeviceConnected;
  }
  // 35 bytes are the packed fixed part before the pipe list: index 4, descriptor 18,
  // configuration, speed and hub flag 1 each, address 2, open pipes 4, status 4.
  std::memcpy(out, &info, 35);
  if (returned != nullptr) *returned = 35;
  return TRUE;
}

BOOL StringDescriptor(const UsbHubSpec& hub, BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned) {
  if (in == nullptr || out == nullptr || inSize < 12 || outSize < 12) return Fail(ERROR_INSUFFICIENT_BUFFER);
  USB_DESCRIPTOR_REQUEST request;
  std::memset(&request, 0, sizeof request);
  std::memcpy(&request, in, 12);
  const UsbPortSpec* p = PortOf(hub, request.ConnectionIndex);
  // The high byte of wValue is the descriptor type and the low byte the string index, so 0x0303
  // asks for string 3.
  if (p == nullptr || !Connected(*p) || (request.SetupPacket.wValue >> 8) != USB_STRING_DESCRIPTOR_TYPE)
    return Fail(ERROR_GEN_FAILURE);
  BYTE index = static_cast<BYTE>(request.SetupPacket.wValue);
  std::vector<BYTE> descriptor;
  if (index == 0) {
    descriptor = {4, USB_STRING_DESCRIPTOR_TYPE, static_cast<BYTE>(p->language), static_cast<BYTE>(p->language >> 8)};
  } else if (index == p->serialIndex && !p->serial.empty() && request.SetupPacket.wIndex == p->language) {
    size_t chars = std::min<size_t>(p->serial.size(), 126);
    descriptor = {static_cast<BYTE>(2 + 2 * chars), USB_STRING_DESCRIPTOR_TYPE};
    for (size_t i = 0; i < chars; ++i) {
      descriptor.push_back(static_cast<BYTE>(p->serial[i]));
      descriptor.push_back(static_cast<BYTE>(p->serial[i] >> 8));
    }
  } else {
    return Fail(ERROR_GEN_FAILURE);
  }
  // The size check at the top keeps outSize - 12 from wrapping. For serial "AB12" the descriptor
  // has 10 bytes; with wLength 2 the caller gets 14 bytes in all, the last two being the length 10
  // and the type.
  size_t room = std::min<size_t>({descriptor.size(), request.SetupPacket.wLength, outSize - 12});
  std::memcpy(out, &request, 12);
  std::memcpy(out + 12, descriptor.data(), room);
  if (returned != nullptr) *returned = static_cast<DWORD>(12 + room);
  return TRUE;
}

// Spells the control code as the uppercase hex text by which ShouldFail can tell one request from
// another.
std::u16string CodeText(DWORD code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", code);
  return FromUtf8(text);
}

}  // namespace

bool OpenUsbHubNode(std::u16string_view path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                    DWORD disposition, DWORD flags, HANDLE templateFile, HANDLE* handle) {
  constexpr std::u16string_view kPrefix = u"\\\\.\\";
  if (path.substr(0, kPrefix.size()) != kPrefix) return false;
  std::u16string_view name = path.substr(kPrefix.size());
  UsbTopology t;
  bool loaded = LoadTopology(&t);
  bool isController = name.size() == 4 && EqualsNoCase(name.substr(0, 3), u"HCD") && name[3] >= u'0' && name[3] <= u'9';
  const UsbHubSpec* hub = nullptr;
  for (const auto& h : t.hubs)
    if (EqualsNoCase(h.name, name)) hub = &h;
  // An unknown hub name is left to the caller with *handle untouched, while an HCD name is claimed
  // even if the topology lacks that controller and then fails as not found.
  if (!isController && hub == nullptr) return false;
  *handle = INVALID_HANDLE_VALUE;
  // The arguments must match exactly: read access added to write, or a further share flag, is
  // refused.
  if (access != GENERIC_WRITE || share != FILE_SHARE_WRITE || security != nullptr || disposition != OPEN_EXISTING ||
      flags != 0 || templateFile != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return true;
  }
  auto node = std::make_shared<UsbHubNode>();
  if (isController) {
    bool found = false;
    for (const auto& [number, rootHub] : t.controllers)
      if (loaded && number == name[3] - u'0') {
        node->controller = true;
        node->rootHub = rootHub;
        found = true;
      }
    if (!found) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return true;
    }
  } else {
    // The hub pointer leads into the local topology, so the node needs its own copy.
    node->hub = *hub;
  }
  *handle = AddHandle(std::move(node), access);
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool UsbHubNodeControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned,
                       LPOVERLAPPED ov, BOOL* result) {
  auto node = LookupHandleAs<UsbHubNode>(h);
  if (!node) return false;
  // Cleared first so that refused requests report zero bytes.
  if (returned != nullptr) *returned = 0;
  DWORD error = 0;
  if (ov != nullptr) {
    *result = Fail(ERROR_INVALID_PARAMETER);
  } else if (ShouldFail("DeviceIoControl", CodeText(code), &error)) {
    *result = Fail(error);
  } else if (node->controller) {
    if (code != IOCTL_USB_GET_ROOT_HUB_NAME || out == nullptr) *result = Fail(ERROR_INVALID_PARAMETER);
    else *result = NameAnswer(node->rootHub, 0, 4, static_cast<BYTE*>(out), outSize, returned);
  } else {
    BYTE* i = static_cast<BYTE*>(in);
    BYTE* o = static_cast<BYTE*>(out);
    const UsbHubSpec& hub = node->hub;
    switch (code) {
      case IOCTL_USB_GET_NODE_INFORMATION: {
        if (o == nullptr || outSize < sizeof(USB_NODE_INFORMATION)) {
          *result = Fail(ERROR_INSUFFICIENT_BUFFER);
          break;
        }
        USB_NODE_INFORMATION info{};
        info.HubDescriptor.bDescriptorLength = 9;
        info.HubDescriptor.bDescriptorType = 0x29;
        info.HubDescriptor.bNumberOfPorts = static_cast<BYTE>(hub.portCount);
        std::memcpy(o, &info, sizeof info);
        if (returned != nullptr) *returned = sizeof info;
        *result = TRUE;
        break;
      }
      case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX:
      case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION:
        *result = ConnectionInformation(hub, code == IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, i, inSize, o,
                                        outSize, returned);
        break;
      case IOCTL_USB_GET_NODE_CONNECTION_NAME:
      case IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME: {
        ULONG index = 0;
        if (i == nullptr || o == nullptr || inSize < 4) {
          *result = Fail(ERROR_INSUFFICIENT_BUFFER);
          break;
        }
        std::memcpy(&index, i, 4);
        const UsbPortSpec* p = PortOf(hub, index);
        // Unlike the connection information query, a name query on an empty port is an error. A
        // connected port without an external hub still succeeds, with an empty name.
        if (p == nullptr || !Connected(*p)) {
          *result = Fail(ERROR_GEN_FAILURE);
          break;
        }
        std::memcpy(o, &index, 4);
        *result = NameAnswer(code == IOCTL_USB_GET_NODE_CONNECTION_NAME ? p->externalHub : p->driverKey, 4, 8, o,
                             outSize, returned);
        break;
      }
      case IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION:
        *result = StringDescriptor(hub, i, inSize, o, outSize, returned);
        break;
      default:
        *result = Fail(ERROR_INVALID_PARAMETER);
    }
  }
  return true;
}

}  // namespace detail

namespace test {

// Replaces the whole description. Ports must directly follow their hub, because LoadTopology
// attaches them by position.
bool SetUsbTopology(const UsbTopology& t) {
  std::ofstream out(detail::TopologyFile(), std::ios::trunc);
  for (const auto& [number, hub] : t.controllers) out << "C\t" << number << '\t' << detail::Field(hub) << '\n';
  for (const auto& h : t.hubs) {
    out << "H\t" << detail::Field(h.name) << '\t' << h.portCount << '\n';
    // The serial index is written as an int because a BYTE would go out as a raw character, which
    // could not be read back as a number.
    for (const auto& p : h.ports)
      out << "P\t" << p.port << '\t' << (p.connected ? 1 : 0) << '\t' << detail::Field(p.externalHub) << '\t'
          << p.vendorId << '\t' << p.productId << '\t' << static_cast<int>(p.serialIndex) << '\t'
          << detail::Field(p.serial) << '\t' << detail::Field(p.driverKey) << '\t' << p.language << '\t'
          << detail::Field(p.presentInterface) << "\t.\n";
  }
  return static_cast<bool>(out);
}

// With the file gone, the next open builds the topology from the present devices again.
void ClearUsbTopology() { std::remove(detail::TopologyFile().c_str()); }

}  // namespace test
}  // namespace platform
