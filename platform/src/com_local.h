// Internal glue of the local-server runtime: the wire of IQSNHAL calls between a proxy and a stub,
// the server's endpoint, and platformd's running class table (private to libplatform).
//
// A connection carries one request at a time: a frame is a u32 payload length (host order: both
// ends run on this machine) and the payload. A request starts with a u16 Op; a reply with the u32
// HRESULT of the operation, then its out values. A proxy keeps a few connections, so calls from
// several of its client's threads may be under way at once (each waits for its own reply).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../daemon/wire.h"
#include "platform/com.h"
#include "platform/iqsnhal.h"

namespace platform::detail::comlocal {

// Large enough for the byte buffers that travel in Control; anything larger is refused.
constexpr std::uint32_t kMaxFrame = 64u << 20;
constexpr std::uint32_t kMaxBstrBytes = kMaxFrame;

enum class Op : std::uint16_t {
  kCreateInstance = 1,  // 16 bytes clsid -> hr, u64 object
  kCall = 2,            // u64 object, u16 Method, the arguments -> hr, the out values
  kRelease = 3,         // u64 object -> hr
};

enum class Method : std::uint16_t { kLockScanner = 1, kUnlockScanner = 2, kControl = 3, kRead = 4 };

// A payload under construction.
class Buffer {
 public:
  Buffer& U8(std::uint8_t v) { return Raw(&v, 1); }
  Buffer& U16(std::uint16_t v) { return Raw(&v, 2); }
  Buffer& U32(std::uint32_t v) { return Raw(&v, 4); }
  Buffer& I32(std::int32_t v) { return Raw(&v, 4); }
  Buffer& U64(std::uint64_t v) { return Raw(&v, 8); }
  Buffer& Bytes(const void* p, std::size_t n) {
    U32(static_cast<std::uint32_t>(n));
    return Raw(p, n);
  }
  Buffer& Raw(const void* p, std::size_t n) {
    const char* c = static_cast<const char*>(p);
    bytes_.insert(bytes_.end(), c, c + n);
    return *this;
  }
  const std::vector<char>& Data() const { return bytes_; }

 private:
  std::vector<char> bytes_;
};

using Reader = platformd::wire::Reader;

// ---- Argument codecs (marshal.cpp). Each put answers S_OK or why the value cannot travel; each
// get answers false on a malformed value (nothing is left allocated then). ----

// A BSTR with its exact byte length, null kept apart from empty.
void PutBstr(Buffer& out, BSTR value);
bool GetBstr(Reader& in, BSTR* value);

// A VARIANT pointer: null, or its value. Scalars travel as their 24 raw bytes; VT_BSTR and a
// one-dimensional byte SAFEARRAY travel deep. Other types (interfaces, references, other arrays)
// give DISP_E_BADVARTYPE.
HRESULT PutVariantPointer(Buffer& out, const VARIANT* value);
// *present tells whether a pointer was sent; *value receives the copy (VT_EMPTY when absent).
bool GetVariantPointer(Reader& in, bool* present, VARIANT* value);
// True for the vt values whose 24 bytes carry no pointer.
bool IsScalarType(VARTYPE vt);

// ---- Frames over a connected stream socket (blocking). ----
bool SendFrame(int fd, const Buffer& payload);
// False when the peer is gone or the frame's length is out of range.
bool ReceiveFrame(int fd, std::vector<char>* payload);

// A connected socket to a server's endpoint, or -1.
int ConnectEndpoint(const std::string& endpoint);

// ---- platformd's running class table (class_table_daemon.cpp). ----
HRESULT DaemonRegisterClass(REFCLSID clsid, DWORD cookie, const std::string& endpoint, bool suspended);
HRESULT DaemonResumeClasses();
HRESULT DaemonRevokeClass(DWORD cookie);
// S_OK with the endpoint when a published class object serves clsid; S_FALSE when none does.
HRESULT DaemonLookupClass(REFCLSID clsid, std::string* endpoint, DWORD* processId);
// The session and user SID of a process connected to platformd; false when none is.
bool DaemonProcessSession(DWORD processId, DWORD* session, std::u16string* userSid);

// ---- The server side (com_local_server.cpp). ----
// This process's endpoint, made (with its listener) on first use; empty when it cannot be made.
std::string ServerEndpoint();
// A class object this process registered for local servers and published, with the apartment
// thread that registered it (0: the multithreaded apartment); null when none.
IUnknown* FindOwnClassObject(REFCLSID clsid, DWORD* threadId);

// Runs `work` on the apartment thread `thread` as a posted message (0: here, for the
// multithreaded apartment), with `caller` offered to it (GetCallerIdentity); waits until it ran.
// RPC_E_DISCONNECTED when that thread can no longer run it.
HRESULT RunOnApartment(DWORD thread, const CallerIdentity& caller, const std::function<void()>& work);
// One kCall request (after its object id) against `object`: unmarshals the arguments, runs the
// method on the object's apartment and writes the reply (stub_iqsnhal.cpp). Takes over one
// reference on the object, released on its apartment after the call.
void ServeCall(IQSNHAL* object, DWORD thread, const CallerIdentity& caller, Reader& in, Buffer* reply);

// ---- The client side. ----
// The class object of a class served by the process at `endpoint` (proxy_factory.cpp).
HRESULT MakeRemoteFactory(REFCLSID clsid, const std::string& endpoint, REFIID iid, void** object);
// An IQSNHAL proxy for `object` at `endpoint`, over an open connection (taken over).
HRESULT MakeProxy(const std::string& endpoint, std::uint64_t object, int connection, REFIID iid,
                  void** out);

// Installs the local-server seams into the in-process runtime (once).
void InstallLocalServerRuntime();

}  // namespace platform::detail::comlocal
