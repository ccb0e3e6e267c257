// Internal glue of the local-server runtime: the wire of IQSNHAL calls between a proxy and a stub,
// the server's endpoint, and platformd's running class table (private to libplatform).
//
// A connection carries one request at a time: a frame is a u32 payload length (host order: both
// ends run on this machine) and the payload. A request starts with a u16 Op; a reply with the u32
// HRESULT of the operation, then its out values. A proxy keeps a few connections, so calls from
// several of its client's threads may be under way at once (each waits for its own reply).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/wire.h"
#include "platform/caller_identity.h"
#include "platform/com.h"
#include "tt35sdk/IQSNHAL.h"

namespace platform::detail::comlocal {

// A request holds at most what a client hands to one call: the largest is a firmware image of a
// few MiB in Control's input buffer, with its description. A larger one is refused by both ends.
constexpr std::uint32_t kMaxRequest = 16u << 20;
// Replies carry the documents and byte arrays the server made.
constexpr std::uint32_t kMaxReply = 64u << 20;
constexpr std::uint32_t kMaxBstrBytes = kMaxReply;
// The shortest payload: an Op.
constexpr std::uint32_t kMinFrame = 2;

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

// ---- Frames over a connected stream socket (com_local_frames.cpp). ----
// False when the peer is gone, the payload is longer than maxLength or the peer has not taken it
// within timeoutMs (-1: without limit).
bool SendFrame(int fd, const Buffer& payload, std::uint32_t maxLength, int timeoutMs = -1);

// What a receiver accepts: the longest payload, how long it waits for a frame to begin and how
// long for a begun frame to end (-1: without limit), and a descriptor whose readiness ends the
// wait as if the peer had closed (the sender's process has ended; -1: none). A receiver whose
// frame is on its way at once (a client's reply) looks again for a short while before it sleeps.
struct FrameLimits {
  std::uint32_t maxLength;
  int idleMs;
  int frameMs;
  int endFd = -1;
  bool lookBeforeSleep = false;
};
enum class FrameResult { kFrame, kClosed, kBadLength, kTimedOut };
// Asked before a frame's buffer grows by `bytes`; may wait until `deadline`, answering false when
// the memory is not to be had by then.
using FrameGrowth = std::function<bool(std::size_t bytes, std::chrono::steady_clock::time_point deadline)>;

// The receiving end of one connection. Small reads go through a fixed buffer of its own, so one
// recv takes a short frame's length and payload together; bytes past the frame (a peer that sent
// the next one early) wait there for the next Receive.
class FrameReader {
 public:
  // One frame, its buffer growing as its bytes arrive (never by what its length announces alone).
  FrameResult Receive(int fd, const FrameLimits& limits, std::vector<char>* payload, const FrameGrowth& grow = {});
  // True while bytes of a frame not yet asked for are held.
  bool HoldsMore() const { return end_ > start_; }

  // Without waiting: reads what has arrived into the read-ahead buffer, after what it holds.
  enum class Arrival { kRead, kNothing, kFull, kClosed };
  Arrival ReadArrived(int fd);
  // The payload of a whole frame held in the read-ahead buffer, or null: not whole yet, longer
  // than the buffer, or a length out of limits (Receive decides those).
  const char* HeldFrame(std::uint32_t maxLength, std::uint32_t* length) const;
  // Lets go of the frame HeldFrame answered.
  void DropHeldFrame(std::uint32_t length) { start_ += 4 + length; }

  static constexpr std::size_t kAhead = 4096;

 private:
  char ahead_[kAhead];
  std::size_t start_ = 0, end_ = 0;
};

// A client's wait for the reply to its request: as long as the call runs, and no longer than the
// server lives: it ends (false) once `serverEnd` (a pidfd; -1: none) is readable. *reusable is false
// when the server sent more than that reply (the connection is out of step then).
bool ReceiveReply(int fd, std::vector<char>* payload, bool* reusable = nullptr, int serverEnd = -1);

// A reply on its way out. The thread that made it writes what the socket takes at once, so the
// client does not wait for another thread to wake; the connection's own thread sends the rest.
struct OutgoingReply {
  Buffer payload;
  std::size_t sent = 0;  // bytes of the frame, its length included, written so far
  bool broken = false;   // the peer is gone, or the reply is longer than a reply may be
};
// Writes as much of the frame as the socket takes without waiting.
void SendReplyNow(int fd, OutgoingReply* reply);
// Writes the rest within timeoutMs; false when it is broken or the peer did not take it in time.
bool SendReplyRest(int fd, OutgoingReply* reply, int timeoutMs);

// A connected socket to a server's endpoint, or -1.
int ConnectEndpoint(const std::string& endpoint);

// The process that serves an endpoint, as the class table named it (com_local_peer.cpp).
class ServerProcess {
 public:
  // Null when the process has ended already.
  static std::shared_ptr<ServerProcess> Of(DWORD pid);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool Ended() const;
  // True when the peer of the connected socket is this process, under the Linux user it had.
  bool IsPeer(int fd) const;
  // Readable once the process has ended.
  int EndFd() const { return pidfd_; }
  DWORD Pid() const { return pid_; }

 private:
  ServerProcess(DWORD pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  DWORD pid_;
  int pidfd_;
  std::uint32_t uid_ = 0;
};
// A connected socket to the endpoint whose peer is `server`, or -1: not reached, the server has
// ended, or another process answers there.
int ConnectServer(const std::string& endpoint, const ServerProcess& server);

// ---- platformd's running class table (class_table_daemon.cpp). ----
HRESULT DaemonRegisterClass(REFCLSID clsid, DWORD cookie, const std::string& endpoint, bool suspended);
HRESULT DaemonResumeClasses();
HRESULT DaemonRevokeClass(DWORD cookie);
// S_OK with the endpoint when a published class object serves clsid; S_FALSE when none does.
HRESULT DaemonLookupClass(REFCLSID clsid, std::string* endpoint, DWORD* processId);
// The session and user SID of a process connected to platformd; false when none is.
bool DaemonProcessSession(DWORD processId, DWORD* session, std::u16string* userSid);

// ---- What the server grants its clients (com_local_connections.cpp). ----
// A connection without a frame begun for this long is closed; a begun frame must end within
// kServerFrameMs. Clients do not reuse a connection that has idled for half of kServerIdleMs.
constexpr int kServerIdleMs = 30000;
constexpr int kServerFrameMs = 10000;
// Connections served at once, in all, for the processes of one account and for one client
// process; each has a thread.
constexpr int kMaxConnections = 64;
constexpr int kMaxAccountConnections = 32;
constexpr int kMaxPeerConnections = 16;
// Memory for requests being received, shared by all connections: room for two of the largest at
// once and many small ones. A frame that cannot get its share within its time is dropped.
constexpr std::size_t kRequestMemory = 2 * std::size_t{kMaxRequest} + (8u << 20);
// Objects one client process may hold at once.
constexpr std::size_t kMaxPeerObjects = 64;

// Whether the peer of an accepted connection may call: only a process the platform admits, that
// is a user who may reach platformd's socket and a process platformd knows. Fills its identity.
bool AdmitPeer(int fd, CallerIdentity* caller);

// The server's connections per account and per process, and its request memory. When all places
// are taken, an account (else a process) with fewer connections than another takes the place of
// that one's connection that has waited longest for a request (it is shut down), so no one
// account or process can shut the others out; within an account that holds its share, a process
// with fewer does so with another process of that account.
class ConnectionTable {
 public:
  ConnectionTable(int maxTotal, int maxPerAccount, int maxPerPeer, std::size_t memory);
  // The connection's number, or 0 when it may not be served: its account or process holds its
  // share, or every place is taken by those holding no more.
  std::uint64_t Enter(DWORD pid, std::uint32_t uid, int fd);
  // The connection has a whole request and runs it; false when it was shut down to make room
  // (the request is then not run).
  bool BeginCall(std::uint64_t id);
  // The call has ended; the connection waits for the next request.
  void EndCall(std::uint64_t id);
  // Before the connection's socket is closed.
  void Leave(std::uint64_t id);
  // Takes `bytes` of request memory, waiting for it until `deadline`; false when it is not to be
  // had by then.
  bool Reserve(std::size_t bytes, std::chrono::steady_clock::time_point deadline);
  void Return(std::size_t bytes);


 private:
  struct State;
  State* state_;
};

// ---- Connections between requests (com_local_parking.cpp). ----
// The server's side of one accepted connection. Its own thread receives requests; between two
// requests that ran on one apartment thread it is parked with that apartment, whose message waits
// then read the next request themselves and run it there (no other thread wakes for it). What the
// apartment cannot take at once (a frame not whole in one read, a request for elsewhere, a reply
// the socket does not take, the peer's end) goes back to the connection's thread.
struct Connection {
  Connection(int socket, std::uint64_t number, CallerIdentity who)
      : fd(socket), id(number), caller(std::move(who)) {}

  enum class Holder { kThread, kApartment, kCall };
  // Why a parked connection came back to its thread.
  enum class Back { kRead, kReplyRest, kClosed, kIdle };

  const int fd;
  const std::uint64_t id;
  const CallerIdentity caller;
  FrameReader reader;  // used by whoever holds the connection

  std::mutex lock;
  std::condition_variable changed;
  Holder holder = Holder::kThread;
  std::uint64_t parking = 0;  // counts the times it was parked; a watch serves one of them
  Back back = Back::kRead;
  std::chrono::steady_clock::time_point idleSince;
  // A request the apartment read but could not run (its queue went), with its request memory;
  // a reply whose rest the connection's thread sends (the call has not ended in the table then).
  std::vector<char> request;
  std::size_t requestMemory = 0;
  OutgoingReply reply;
};

// Parks the connection with apartment thread `thread` and waits until it comes back (*why) or has
// idled for kServerIdleMs (kIdle: it is the thread's again, to be closed). False, at once, when
// that thread has no message queue to watch it.
bool ParkWithApartment(const std::shared_ptr<Connection>& c, DWORD thread, Connection::Back* why);

// ---- The server side (com_local_server.cpp). ----
ConnectionTable& Connections();
// One request; false when the connection should end (it broke the protocol). *apartment is the
// apartment thread it ran on (0: none, or the multithreaded apartment).
bool ServeRequest(const CallerIdentity& caller, const std::vector<char>& payload, int fd, OutgoingReply* reply,
                  DWORD* apartment);
// True when the request is a call or release of an object of `caller` served on apartment thread
// `thread`: one that thread may run where it reads it.
bool RequestRunsOn(const char* payload, std::uint32_t length, const CallerIdentity& caller, DWORD thread);

// This process's endpoint, made (with its listener) on first use; empty when it cannot be made.
std::string ServerEndpoint();
// A class object this process registered for local servers and published, with the apartment
// thread that registered it (0: the multithreaded apartment); null when none.
IUnknown* FindOwnClassObject(REFCLSID clsid, DWORD* threadId);

// Runs `work` on the apartment thread `thread` as a posted message (0: here, for the
// multithreaded apartment; here too when this is that thread), with `caller` offered to it
// (GetCallerIdentity); waits until it ran.
// RPC_E_DISCONNECTED when that thread can no longer run it.
HRESULT RunOnApartment(DWORD thread, const CallerIdentity& caller, const std::function<void()>& work);
// One kCall request (after its object id) against `object`: unmarshals the arguments, runs the
// method on the object's apartment and makes the reply there, sending it at once on `fd` as far
// as the socket takes it (stub_iqsnhal.cpp). Takes over one reference on the object, released
// on its apartment after the call.
void ServeCall(IQSNHAL* object, DWORD thread, const CallerIdentity& caller, Reader& in, int fd,
               OutgoingReply* reply);

// ---- The client side. ----
// The class object of a class served by process `server` at `endpoint` (proxy_iqsnhal.cpp).
HRESULT MakeRemoteFactory(REFCLSID clsid, const std::string& endpoint, DWORD server, REFIID iid, void** object);
// An IQSNHAL proxy for `object` at `endpoint` of `server`, over an open connection (taken over).
HRESULT MakeProxy(const std::string& endpoint, std::shared_ptr<ServerProcess> server, std::uint64_t object,
                  int connection, REFIID iid, void** out);

// Installs the local-server seams into the in-process runtime (once).
void InstallLocalServerRuntime();

}  // namespace platform::detail::comlocal
