// Codecs of the IQSNHAL argument shapes, and reaching a server's endpoint.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "com_local.h"

namespace platform::detail::comlocal {
namespace {

constexpr VARTYPE VT_BYTE_ARRAY = VT_ARRAY | VT_UI1;
constexpr std::uint8_t kAbsent = 0;
constexpr std::uint8_t kPresent = 1;
// Array features that say someone else owns the data; a received copy owns its own.
constexpr USHORT kForeignData = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;


}  // namespace

// True for the types whose value lies wholly inside the VARIANT, so its bytes can be copied with
// no pointer to follow. The whole vt is compared: VT_BYREF | VT_I4 (0x4003) matches no case and is
// refused. Writer and reader both choose the wire layout by this test.
bool IsScalarType(VARTYPE vt) {
  switch (vt) {
    case 0:   // VT_EMPTY
    case 1:   // VT_NULL
    case 2:   // VT_I2
    case 3:   // VT_I4
    case 4:   // VT_R4
    case 5:   // VT_R8
    case 6:   // VT_CY
    case 7:   // VT_DATE
    case 10:  // VT_ERROR
    case 11:  // VT_BOOL
    // A DECIMAL fills the VARIANT and shares its first two bytes with vt, so only a copy of the
    // whole structure carries it.
    case 14:  // VT_DECIMAL
    case 16:  // VT_I1
    case 17:  // VT_UI1
    case 18:  // VT_UI2
    case 19:  // VT_UI4
    case 20:  // VT_I8
    case 21:  // VT_UI8
    case 22:  // VT_INT
    case 23:  // VT_UINT
      return true;
    default:
      return false;
  }
}

// The presence byte keeps a null BSTR distinct from an empty one; the length counts bytes, so
// embedded zeros and odd lengths survive.
void PutBstr(Buffer& out, BSTR value) {
  if (!value) {
    out.U8(kAbsent);
    return;
  }
  out.U8(kPresent).Bytes(value, SysStringByteLen(value));
}

// On success the caller owns *value, which is null when the sender's was; on failure it is null
// too.
bool GetBstr(Reader& in, BSTR* value) {
  *value = nullptr;
  std::uint8_t present = in.U8();
  if (!in.ok() || present > kPresent) return false;
  if (present == kAbsent) return true;
  std::string bytes = in.Bytes(kMaxBstrBytes);
  if (!in.ok()) return false;
  BSTR b = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
  if (!b) return false;
  *value = b;
  return true;
}

// Each refusal returns before the first write, so a failed call leaves out unchanged.
HRESULT PutVariantPointer(Buffer& out, const VARIANT* value) {
  if (!value) {
    out.U8(kAbsent);
    return S_OK;
  }
  if (IsScalarType(value->vt)) {
    // These bytes begin with vt, so the reader can take a U16 type first here as in the other
    // layouts.
    out.U8(kPresent).Raw(value, sizeof(VARIANT));
    return S_OK;
  }
  if (value->vt == VT_BSTR) {
    out.U8(kPresent).U16(value->vt).Raw(&value->wReserved1, 6);
    PutBstr(out, value->bstrVal);
    return S_OK;
  }
  if (value->vt == VT_BYTE_ARRAY) {
    const SAFEARRAY* a = value->parray;
    // With one dimension of one-byte elements, cElements is also the byte count written below.
    if (a && (a->cDims != 1 || a->cbElements != 1)) return DISP_E_BADVARTYPE;
    if (a && a->rgsabound[0].cElements > 0 && !a->pvData) return E_INVALIDARG;
    // The same limit the reader puts on the array's bytes.
    if (a && a->rgsabound[0].cElements > kMaxReply) return E_OUTOFMEMORY;
    out.U8(kPresent).U16(value->vt).Raw(&value->wReserved1, 6);
    if (!a) {
      out.U8(kAbsent);
      return S_OK;
    }
    out.U8(kPresent).U16(a->fFeatures).I32(a->rgsabound[0].lLbound);
    out.Bytes(a->pvData, a->rgsabound[0].cElements);
    return S_OK;
  }
  return DISP_E_BADVARTYPE;
}

// A null pointer from the sender is a success with *present false. On failure *value holds nothing
// that needs freeing.
bool GetVariantPointer(Reader& in, bool* present, VARIANT* value) {
  std::memset(value, 0, sizeof(VARIANT));
  *present = false;
  std::uint8_t flag = in.U8();
  if (!in.ok() || flag > kPresent) return false;
  if (flag == kAbsent) return true;
  VARTYPE vt = in.U16();
  if (!in.ok()) return false;
  if (IsScalarType(vt)) {
    value->vt = vt;
    // The rest of the 24 bytes exactly as the sender had them.
    char rest[sizeof(VARIANT) - 2];
    for (char& c : rest) c = static_cast<char>(in.U8());
    if (!in.ok()) return false;
    std::memcpy(reinterpret_cast<char*>(value) + 2, rest, sizeof rest);
    *present = true;
    return true;
  }
  // Braced initializers run left to right, so the three words are read in wire order.
  WORD reserved[3] = {in.U16(), in.U16(), in.U16()};
  if (!in.ok()) return false;
  if (vt == VT_BSTR) {
    BSTR b = nullptr;
    if (!GetBstr(in, &b)) return false;
    value->vt = vt;
    std::memcpy(&value->wReserved1, reserved, 6);
    value->bstrVal = b;
    *present = true;
    return true;
  }
  if (vt != VT_BYTE_ARRAY) return false;
  std::uint8_t hasArray = in.U8();
  if (!in.ok() || hasArray > kPresent) return false;
  SAFEARRAY* a = nullptr;
  if (hasArray == kPresent) {
    USHORT features = in.U16();
    LONG lower = in.I32();
    std::string data = in.Bytes(kMaxReply);
    if (!in.ok()) return false;
    if (FAILED(SafeArrayAllocDescriptor(1, &a))) return false;
    // Features 0x0081, for example, become 0x0080: FADF_AUTO goes, the rest stays.
    a->fFeatures = static_cast<USHORT>(features & ~kForeignData);
    a->cbElements = 1;
    // SafeArrayAllocData sizes the block from cbElements and the bounds, so these are set before
    // it.
    a->rgsabound[0].cElements = static_cast<ULONG>(data.size());
    a->rgsabound[0].lLbound = lower;
    if (FAILED(SafeArrayAllocData(a))) {
      SafeArrayDestroyDescriptor(a);
      return false;
    }
    if (!data.empty()) std::memcpy(a->pvData, data.data(), data.size());
  }
  value->vt = vt;
  std::memcpy(&value->wReserved1, reserved, 6);
  // The array now belongs to the VARIANT, and clearing that frees it.
  value->parray = a;
  *present = true;
  return true;
}

int ConnectEndpoint(const std::string& endpoint) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Endpoints live in the abstract namespace: a leading zero byte, then the name.
  if (endpoint.empty() || endpoint.size() + 1 > sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path + 1, endpoint.data(), endpoint.size());
  // The length delimits an abstract name, with no terminator: a 30-byte name gives 2 + 1 + 30 =
  // 33. Counting further zeros would name another endpoint than the one MakeEndpoint bound.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + endpoint.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace platform::detail::comlocal
