// The server side of local servers: class objects registered for CLSCTX_LOCAL_SERVER (suspended
// until CoResumeClassObjects), published in platformd's running class table with this process's
// endpoint; the listener that takes connections from clients, and the objects handed out to them.
// Every CreateInstance, call and release runs on the apartment thread of the registering class.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "com_local.h"
#include "com_runtime.h"
#include "platform/faults.h"
#include "platform/message.h"
#include "platform/test/comserver.h"
#include "platform/test/impersonation.h"
#include "platform/thread.h"

namespace platform {
namespace detail::comlocal {
namespace {

// Cookies of local registrations lie above those of the in-process table, so CoRevokeClassObject
// finds each in its own table.
constexpr DWORD kFirstCookie = 0x40000001u;

struct LocalClass {
  CLSID clsid;
  IUnknown* object;  // held
  DWORD cookie;
  DWORD thread;  // 0: the multithreaded apartment
  bool published;
};

struct ServedObject {
  IQSNHAL* object;  // held
  DWORD thread;
  DWORD creatorPid;  // only the process that created it reaches it
};

struct Server {
  std::mutex lock;
  std::vector<LocalClass> classes;
  std::map<std::uint64_t, ServedObject> objects;
  std::uint64_t nextObject = 1;
  DWORD nextCookie = kFirstCookie;
  std::string endpoint;
  int pid = 0;  // the process the listener was made in (a forked child makes its own)
  test::RecordedSecurity security;
};

Server& TheServer() {
  static Server* server = new Server;  // never destroyed: connection threads outlive main
  return *server;
}

thread_local const CallerIdentity* t_caller = nullptr;

struct PendingRun {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  bool ran = false;
};

// Held by the posted task: its end (run, or dropped with the thread's queue) ends the wait.
struct RunGuard {
  std::shared_ptr<PendingRun> pending;
  ~RunGuard() {
    {
      std::lock_guard<std::mutex> guard(pending->lock);
      pending->finished = true;
    }
    pending->done.notify_all();
  }
};

void RunWithCaller(const CallerIdentity& caller, const std::function<void()>& work) {
  const CallerIdentity* previous = t_caller;
  t_caller = &caller;
  work();
  t_caller = previous;
}

// Between two requests that ran on one apartment, the connection waits parked with it; it comes
// back here for what that apartment cannot take.
void ServeConnection(int fd, std::uint64_t id, CallerIdentity caller) {
  ConnectionTable& table = Connections();
  const FrameLimits limits{kMaxRequest, kServerIdleMs, kServerFrameMs};
  std::size_t held = 0;  // request memory this connection took for the frame it receives
  auto grow = [&](std::size_t bytes, std::chrono::steady_clock::time_point deadline) {
    if (!table.Reserve(bytes, deadline)) return false;
    held += bytes;
    return true;
  };
  auto c = std::make_shared<Connection>(fd, id, caller);
  for (bool open = true; open;) {
    std::vector<char> payload;
    if (!c->request.empty()) {
      payload.swap(c->request);
      held += c->requestMemory;
      c->requestMemory = 0;
    } else if (c->reader.Receive(fd, limits, &payload, grow) != FrameResult::kFrame) {
      break;
    }
    if (!table.BeginCall(id)) break;
    OutgoingReply reply;
    DWORD apartment = 0;
    bool more = ServeRequest(caller, payload, fd, &reply, &apartment);
    std::vector<char>().swap(payload);
    table.Return(held);
    held = 0;
    // A reply the peer does not take is given up after the time of a request: a client that
    // stops reading holds its connection's thread no longer than one that stops sending.
    if (more) more = SendReplyRest(fd, &reply, kServerFrameMs);
    table.EndCall(id);
    if (!more) break;
    // Bytes already read ahead are a request no socket wake-up announces: they are read here.
    while (apartment != 0 && !c->reader.HoldsMore()) {
      Connection::Back why;
      if (!ParkWithApartment(c, apartment, &why)) break;
      if (why == Connection::Back::kRead) break;
      if (why != Connection::Back::kReplyRest) {
        open = false;
        break;
      }
      const bool sent = SendReplyRest(fd, &c->reply, kServerFrameMs);
      c->reply = OutgoingReply{};
      table.EndCall(id);
      if (!sent) {
        open = false;
        break;
      }
    }
  }
  table.Return(held + c->requestMemory);
  table.Leave(id);
  ::shutdown(fd, SHUT_RDWR);  // ends a poll of its apartment that still names it
  ::close(fd);
}

void AcceptLoop(int listenFd) {
  for (;;) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;
    }
    // Refused peers and peers over their share are closed before anything of theirs is read; a
    // peer over its share is told first that the server is too busy (the one answer of the frame
    // it sends).
    CallerIdentity caller;
    ucred cred{};
    socklen_t credSize = sizeof cred;
    const bool admitted = AdmitPeer(fd, &caller) && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credSize) == 0;
    std::uint64_t id = admitted ? Connections().Enter(caller.processId, cred.uid, fd) : 0;
    if (id == 0) {
      if (admitted) {
        const std::uint32_t busy[2] = {4, static_cast<std::uint32_t>(HRESULT_FROM_WIN32(RPC_S_SERVER_TOO_BUSY))};
        ssize_t ignored = ::send(fd, busy, sizeof busy, MSG_DONTWAIT | MSG_NOSIGNAL);
        (void)ignored;
      }
      ::close(fd);
      continue;
    }
    try {
      std::thread(ServeConnection, fd, id, caller).detach();
    } catch (const std::system_error&) {
      Connections().Leave(id);
      ::close(fd);
    }
  }
}

std::string MakeEndpoint() {
  std::random_device random;
  char name[64];
  std::snprintf(name, sizeof name, "platform-com-%d-%08x%08x", static_cast<int>(::getpid()), random(),
                random());
  std::string endpoint = name;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, endpoint.data(), endpoint.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + endpoint.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return {};
  }
  std::thread(AcceptLoop, fd).detach();
  return endpoint;
}

HRESULT CreateOnApartment(const CallerIdentity& caller, REFCLSID clsid, std::uint64_t* id, DWORD* apartment) {
  Server& s = TheServer();
  IUnknown* classObject = nullptr;
  DWORD thread = 0;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    std::size_t held = 0;
    for (const auto& [id, served] : s.objects) held += served.creatorPid == caller.processId;
    if (held >= kMaxPeerObjects) return E_OUTOFMEMORY;
    for (const LocalClass& c : s.classes) {
      if (c.clsid == clsid && c.published) {
        classObject = c.object;
        classObject->AddRef();
        thread = c.thread;
        break;
      }
    }
  }
  if (!classObject) return REGDB_E_CLASSNOTREG;
  *apartment = thread;
  HRESULT hr = E_UNEXPECTED;
  IQSNHAL* object = nullptr;
  HRESULT run = RunOnApartment(thread, caller, [&] {
    ComPtr<IClassFactory> factory;
    hr = classObject->QueryInterface(IID_IClassFactory, factory.PpvArg());
    if (SUCCEEDED(hr) && !factory) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IQSNHAL, reinterpret_cast<void**>(&object));
    classObject->Release();
  });
  if (FAILED(run)) {
    classObject->Release();  // its apartment has gone: nothing else will
    return run;
  }
  if (FAILED(hr)) return hr;
  if (!object) return E_NOINTERFACE;
  std::lock_guard<std::mutex> guard(s.lock);
  *id = s.nextObject++;
  s.objects[*id] = ServedObject{object, thread, caller.processId};
  return S_OK;
}

}  // namespace

ConnectionTable& Connections() {
  static ConnectionTable* table = new ConnectionTable(kMaxConnections, kMaxAccountConnections, kMaxPeerConnections, kRequestMemory);
  return *table;
}

bool RequestRunsOn(const char* payload, std::uint32_t length, const CallerIdentity& caller, DWORD thread) {
  Reader in(payload, length);
  auto op = static_cast<Op>(in.U16());
  std::uint64_t id = in.U64();
  if (!in.ok() || (op != Op::kCall && op != Op::kRelease)) return false;
  Server& s = TheServer();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.objects.find(id);
  return it != s.objects.end() && it->second.creatorPid == caller.processId && it->second.thread == thread;
}

bool ServeRequest(const CallerIdentity& caller, const std::vector<char>& payload, int fd, OutgoingReply* out,
                  DWORD* apartment) {
  *apartment = 0;
  Buffer* reply = &out->payload;
  Reader in(payload.data(), payload.size());
  auto op = static_cast<Op>(in.U16());
  Server& s = TheServer();
  switch (op) {
    case Op::kCreateInstance: {
      std::string clsidBytes = in.Bytes(sizeof(GUID));
      if (!in.ok() || !in.AtEnd() || clsidBytes.size() != sizeof(GUID)) {
        reply->U32(static_cast<std::uint32_t>(E_INVALIDARG)).U64(0);
        return true;
      }
      CLSID clsid;
      std::memcpy(&clsid, clsidBytes.data(), sizeof clsid);
      std::uint64_t id = 0;
      HRESULT hr = CreateOnApartment(caller, clsid, &id, apartment);
      reply->U32(static_cast<std::uint32_t>(hr)).U64(id);
      return true;
    }
    case Op::kCall:
    case Op::kRelease: {
      std::uint64_t id = in.U64();
      if (!in.ok()) {
        reply->U32(static_cast<std::uint32_t>(E_INVALIDARG));
        return true;
      }
      ServedObject served{};
      {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.objects.find(id);
        if (it == s.objects.end() || it->second.creatorPid != caller.processId) {
          reply->U32(static_cast<std::uint32_t>(RPC_E_DISCONNECTED));
          return true;
        }
        served = it->second;
        *apartment = served.thread;
        if (op == Op::kRelease) {
          if (!in.AtEnd()) {
            reply->U32(static_cast<std::uint32_t>(E_INVALIDARG));
            return true;
          }
          s.objects.erase(it);
        } else {
          served.object->AddRef();  // kept for the call even if a release overtakes it
        }
      }
      if (op == Op::kRelease) {
        IQSNHAL* object = served.object;
        // An apartment that has gone cannot run the release; the object would live for ever.
        if (FAILED(RunOnApartment(served.thread, caller, [object] { object->Release(); }))) object->Release();
        reply->U32(static_cast<std::uint32_t>(S_OK));
        return true;
      }
      ServeCall(served.object, served.thread, caller, in, fd, out);
      return true;
    }
    default:
      reply->U32(static_cast<std::uint32_t>(E_NOTIMPL));
      return true;
  }
}

namespace {

HRESULT RegisterLocal(REFCLSID clsid, IUnknown* classObject, DWORD flags, DWORD* cookie) {
  if ((flags & ~REGCLS_SUSPENDED) != REGCLS_MULTIPLEUSE) return E_INVALIDARG;
  bool suspended = (flags & REGCLS_SUSPENDED) != 0;
  ApartmentKind apartment = CurrentApartment();
  DWORD thread = apartment == ApartmentKind::kSingleThreaded ? GetCurrentThreadId() : 0;
  std::string endpoint = ServerEndpoint();
  if (endpoint.empty()) return E_FAIL;
  Server& s = TheServer();
  DWORD c;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    c = s.nextCookie++;
    if (s.nextCookie == 0) s.nextCookie = kFirstCookie;
  }
  // In the table before platformd names it: a client that finds it there at once and asks for an
  // object must find the class here too.
  classObject->AddRef();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.classes.push_back(LocalClass{clsid, classObject, c, thread, !suspended});
  }
  HRESULT hr = DaemonRegisterClass(clsid, c, endpoint, suspended);
  if (FAILED(hr)) {
    {
      std::lock_guard<std::mutex> guard(s.lock);
      s.classes.erase(std::find_if(s.classes.begin(), s.classes.end(),
                                   [&](const LocalClass& l) { return l.cookie == c; }));
    }
    classObject->Release();
    return hr;
  }
  *cookie = c;
  return S_OK;
}

HRESULT RevokeLocal(DWORD cookie) {
  Server& s = TheServer();
  IUnknown* object = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = std::find_if(s.classes.begin(), s.classes.end(),
                           [cookie](const LocalClass& c) { return c.cookie == cookie; });
    if (it == s.classes.end()) return CO_E_OBJNOTREG;
    object = it->object;
    s.classes.erase(it);
  }
  // The daemon forgets it too; when the daemon was lost, it forgot already.
  DaemonRevokeClass(cookie);
  object->Release();
  return S_OK;
}

}  // namespace

HRESULT RunOnApartment(DWORD thread, const CallerIdentity& caller, const std::function<void()>& work) {
  if (thread == 0 || thread == GetCurrentThreadId()) {
    RunWithCaller(caller, work);
    return S_OK;
  }
  auto pending = std::make_shared<PendingRun>();
  std::shared_ptr<RunGuard> guard(new RunGuard{pending});
  CallerIdentity who = caller;
  std::function<void()> task = [guard, work, who] {
    RunWithCaller(who, work);
    std::lock_guard<std::mutex> lock(guard->pending->lock);
    guard->pending->ran = true;
  };
  guard.reset();
  if (!PostThreadTask(thread, std::move(task))) return RPC_E_DISCONNECTED;
  std::unique_lock<std::mutex> lock(pending->lock);
  pending->done.wait(lock, [&] { return pending->finished; });
  return pending->ran ? S_OK : RPC_E_DISCONNECTED;
}

std::string ServerEndpoint() {
  Server& s = TheServer();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.endpoint.empty() || s.pid != ::getpid()) {
    s.endpoint = MakeEndpoint();
    s.pid = ::getpid();
  }
  return s.endpoint;
}

IUnknown* FindOwnClassObject(REFCLSID clsid, DWORD* threadId) {
  Server& s = TheServer();
  std::lock_guard<std::mutex> guard(s.lock);
  for (const LocalClass& c : s.classes) {
    if (c.clsid == clsid && c.published) {
      c.object->AddRef();
      *threadId = c.thread;
      return c.object;
    }
  }
  return nullptr;
}

HRESULT GetLocalClassObject(REFCLSID clsid, REFIID iid, void** object);

void InstallLocalServerRuntime() {
  static std::once_flag once;
  std::call_once(once, [] {
    LocalServerSeams seams;
    seams.getClassObject = &GetLocalClassObject;
    seams.registerClassObject = &RegisterLocal;
    seams.revokeClassObject = &RevokeLocal;
    SetLocalServerSeams(seams);
  });
}

namespace {
// The runtime is part of the library: its seams are in place before any caller can ask.
const bool g_installed = (InstallLocalServerRuntime(), true);
}  // namespace

}  // namespace detail::comlocal

bool GetCallerIdentity(CallerIdentity* identity) {
  const CallerIdentity* caller = detail::comlocal::t_caller;
  if (!caller) return false;
  if (identity) *identity = *caller;
  return true;
}

HRESULT CoResumeClassObjects() {
  detail::EnterPlatformCall();
  using namespace detail::comlocal;
  Server& s = TheServer();
  // Published here before platformd names them, as at registration.
  std::vector<DWORD> resumed;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    for (LocalClass& c : s.classes) {
      if (c.published) continue;
      c.published = true;
      resumed.push_back(c.cookie);
    }
  }
  if (resumed.empty()) return S_OK;
  HRESULT hr = DaemonResumeClasses();
  if (FAILED(hr)) {
    std::lock_guard<std::mutex> guard(s.lock);
    for (LocalClass& c : s.classes)
      if (std::find(resumed.begin(), resumed.end(), c.cookie) != resumed.end()) c.published = false;
  }
  return hr;
}

HRESULT CoInitializeSecurity(void* securityDescriptor, LONG authServiceCount,
                             SOLE_AUTHENTICATION_SERVICE* authServices, void* reserved1, DWORD authnLevel,
                             DWORD impLevel, void* authList, DWORD capabilities, void* reserved3) {
  detail::EnterPlatformCall();
  (void)authServices;
  (void)authList;
  if (reserved1 || reserved3) return E_INVALIDARG;
  DWORD injected = 0;
  if (detail::ShouldFail("CoInitializeSecurity", u"", &injected)) return static_cast<HRESULT>(injected);
  using namespace detail::comlocal;
  Server& s = TheServer();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.security.called) return RPC_E_TOO_LATE;
  s.security = test::RecordedSecurity{true, securityDescriptor, authServiceCount, authnLevel, impLevel,
                                      capabilities};
  return S_OK;
}

namespace test {

void RunAsCaller(const CallerIdentity& caller, const std::function<void()>& work) {
  detail::comlocal::RunWithCaller(caller, work);
}

RecordedSecurity GetRecordedSecurity() {
  auto& s = detail::comlocal::TheServer();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.security;
}

void InjectCoInitializeSecurityResult(HRESULT hr, int count) {
  FaultRule rule;
  rule.operation = "CoInitializeSecurity";
  rule.error = static_cast<DWORD>(hr);
  rule.count = count;
  InjectFault(rule);
}

void ResetLocalServers() {
  auto& s = detail::comlocal::TheServer();
  std::vector<DWORD> cookies;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    for (const auto& c : s.classes) cookies.push_back(c.cookie);
    s.security = RecordedSecurity{};
  }
  for (DWORD cookie : cookies) detail::comlocal::RevokeLocal(cookie);
}

}  // namespace test
}  // namespace platform
