// The client's proxy of an IQSNHAL object in a local server: each method marshals its arguments,
// blocks until the server's reply (or the server's end) and unmarshals the out values. Every
// connection is checked to reach the server process itself before a request goes out. AddRef is local; the final
// Release goes to the server. A few connections are kept so that several client threads can call
// at once. Connection points are offered for IQSNHALEvents and accepted without effect: the server
// fires nothing.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "com_local.h"

namespace platform::detail::comlocal {
namespace {

// Idle connections kept for later calls; more are closed after use.
constexpr std::size_t kMaxIdleConnections = 4;
// A kept connection is not used once it has idled this long: the server may be closing it.
constexpr auto kMaxIdleAge = std::chrono::milliseconds(kServerIdleMs / 2);

using Clock = std::chrono::steady_clock;

// A kept connection the server has closed (or that holds bytes nobody asked for) is of no use.
bool StillOpen(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

class Proxy;

class EventsPoint final : public IConnectionPoint {
 public:
  EventsPoint(Proxy* owner, IConnectionPointContainer* container) : owner_(owner), container_(container) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
    if (!iid) return E_POINTER;
    *iid = IID_IQSNHALEvents;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** cpc) override {
    if (!cpc) return E_POINTER;
    *cpc = container_;
    container_->AddRef();
    return S_OK;
  }
  // Nothing is ever fired, so the sink is not kept.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    DWORD c = next_++;
    if (next_ == 0) next_ = 1;
    cookies_.insert(c);
    *cookie = c;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    std::lock_guard<std::mutex> guard(lock_);
    return cookies_.erase(cookie) ? S_OK : CONNECT_E_NOCONNECTION;
  }
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override {
    if (connections) *connections = nullptr;
    return E_NOTIMPL;
  }

 private:
  Proxy* owner_;
  IConnectionPointContainer* container_;
  std::mutex lock_;
  std::set<DWORD> cookies_;
  DWORD next_ = 1;
};

class Proxy final : public IQSNHAL, public IConnectionPointContainer {
 public:
  Proxy(std::string endpoint, std::shared_ptr<ServerProcess> server, std::uint64_t object, int connection)
      : endpoint_(std::move(endpoint)), server_(std::move(server)), object_(object), point_(this, this) {
    if (connection >= 0) idle_.push_back(Idle{connection, Clock::now()});
  }

  // ---- IUnknown ----
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IQSNHAL) {
      *object = static_cast<IQSNHAL*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
      *object = static_cast<IConnectionPointContainer*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      Buffer request;
      request.U16(static_cast<std::uint16_t>(Op::kRelease)).U64(object_);
      std::vector<char> reply;
      Exchange(request, &reply);  // a server that has gone has released everything already
      delete this;
    }
    return left;
  }

  // ---- IDispatch: no type information, no late binding ----
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  // ---- IQSNHAL ----
  HRESULT STDMETHODCALLTYPE LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override {
    Buffer request = Begin(Method::kLockScanner);
    request.I32(lPID).U8(lpStatus ? 1 : 0).U32(dwTimeout);
    return StatusCall(request, lpStatus);
  }
  HRESULT STDMETHODCALLTYPE UnlockScanner(LONG* lpStatus) override {
    Buffer request = Begin(Method::kUnlockScanner);
    request.U8(lpStatus ? 1 : 0);
    return StatusCall(request, lpStatus);
  }
  HRESULT STDMETHODCALLTYPE Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                    VARIANT* pvBufOut) override {
    if (strXMLOut) *strXMLOut = nullptr;
    Buffer request = Begin(Method::kControl);
    request.I32(lCC);
    PutBstr(request, strXMLIn);
    request.U8(strXMLOut ? 1 : 0);
    HRESULT put = PutVariantPointer(request, pvBufIn);
    if (SUCCEEDED(put)) put = PutVariantPointer(request, pvBufOut);
    if (FAILED(put)) return put;
    if (request.Data().size() > kMaxRequest) return E_OUTOFMEMORY;
    std::vector<char> reply;
    if (!Exchange(request, &reply)) return RPC_E_DISCONNECTED;
    Reader in(reply.data(), reply.size());
    auto hr = static_cast<HRESULT>(in.U32());
    if (!in.ok()) return E_UNEXPECTED;
    if (in.AtEnd()) return hr;  // refused before the call: no out values
    std::uint8_t hasXml = in.U8();
    BSTR xml = nullptr;
    if (!in.ok() || hasXml != (strXMLOut ? 1 : 0) || (hasXml && !GetBstr(in, &xml))) return E_UNEXPECTED;
    bool present = false;
    VARIANT out;
    if (!GetVariantPointer(in, &present, &out) || present != (pvBufOut != nullptr) || !in.AtEnd()) {
      SysFreeString(xml);
      if (present) VariantClear(&out);
      return E_UNEXPECTED;
    }
    if (strXMLOut) *strXMLOut = xml;
    if (pvBufOut) {
      VariantClear(pvBufOut);
      std::memcpy(static_cast<void*>(pvBufOut), &out, sizeof(VARIANT));
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override {
    Buffer request = Begin(Method::kRead);
    PutBstr(request, strMMRasterName);
    PutBstr(request, strMMMetaData);
    request.I32(lSessionBoundary);
    if (request.Data().size() > kMaxRequest) return E_OUTOFMEMORY;
    std::vector<char> reply;
    if (!Exchange(request, &reply)) return RPC_E_DISCONNECTED;
    Reader in(reply.data(), reply.size());
    auto hr = static_cast<HRESULT>(in.U32());
    if (!in.ok() || !in.AtEnd()) return E_UNEXPECTED;
    return hr;
  }

  // ---- IConnectionPointContainer ----
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override {
    if (points) *points = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (iid != IID_IQSNHALEvents) return CONNECT_E_NOCONNECTION;
    *point = &point_;
    AddRef();
    return S_OK;
  }

 private:
  ~Proxy() {
    for (const Idle& i : idle_) ::close(i.fd);
  }

  Buffer Begin(Method method) const {
    Buffer b;
    b.U16(static_cast<std::uint16_t>(Op::kCall)).U64(object_).U16(static_cast<std::uint16_t>(method));
    return b;
  }

  HRESULT StatusCall(const Buffer& request, LONG* lpStatus) {
    std::vector<char> reply;
    if (!Exchange(request, &reply)) return RPC_E_DISCONNECTED;
    Reader in(reply.data(), reply.size());
    auto hr = static_cast<HRESULT>(in.U32());
    if (!in.ok()) return E_UNEXPECTED;
    if (in.AtEnd()) return hr;
    std::uint8_t has = in.U8();
    LONG status = in.I32();
    if (!in.ok() || !in.AtEnd() || has != (lpStatus ? 1 : 0)) return E_UNEXPECTED;
    if (lpStatus) *lpStatus = status;
    return hr;
  }

  // One request and its reply on an idle or new connection; false when the server cannot be
  // reached, has ended or the connection broke (that connection is closed then).
  bool Exchange(const Buffer& request, std::vector<char>* reply) {
    int fd = TakeIdle();
    if (fd < 0) fd = ConnectServer(endpoint_, *server_);
    if (fd < 0) return false;
    bool reusable = false;
    if (!SendFrame(fd, request, kMaxRequest) || !ReceiveReply(fd, reply, &reusable, server_->EndFd())) {
      ::close(fd);
      return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (reusable && idle_.size() < kMaxIdleConnections) {
      idle_.push_back(Idle{fd, Clock::now()});
    } else {
      ::close(fd);
    }
    return true;
  }

  // The most recently used kept connection that is still fit for a request, or -1.
  int TakeIdle() {
    std::vector<int> unfit;
    int fd = -1;
    {
      std::lock_guard<std::mutex> guard(lock_);
      const Clock::time_point now = Clock::now();
      while (fd < 0 && !idle_.empty()) {
        Idle last = idle_.back();
        idle_.pop_back();
        if (now - last.since < kMaxIdleAge && StillOpen(last.fd)) {
          fd = last.fd;
        } else {
          unfit.push_back(last.fd);
        }
      }
    }
    for (int u : unfit) ::close(u);
    return fd;
  }

  std::atomic<ULONG> refs_{1};
  std::string endpoint_;
  std::shared_ptr<ServerProcess> server_;
  std::uint64_t object_;
  struct Idle {
    int fd;
    Clock::time_point since;
  };
  std::mutex lock_;
  std::vector<Idle> idle_;
  EventsPoint point_;
};

ULONG EventsPoint::AddRef() { return static_cast<IQSNHAL*>(owner_)->AddRef(); }
ULONG EventsPoint::Release() { return static_cast<IQSNHAL*>(owner_)->Release(); }

bool ProxyAnswers(REFIID iid) {
  return iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IQSNHAL ||
         iid == IID_IConnectionPointContainer;
}

class RemoteFactory final : public IClassFactory {
 public:
  RemoteFactory(REFCLSID clsid, std::string endpoint, std::shared_ptr<ServerProcess> server)
      : clsid_(clsid), endpoint_(std::move(endpoint)), server_(std::move(server)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!ProxyAnswers(iid)) return E_NOINTERFACE;
    if (server_->Ended()) return RPC_E_DISCONNECTED;
    int fd = ConnectServer(endpoint_, *server_);
    if (fd < 0) return server_->Ended() ? RPC_E_DISCONNECTED : CO_E_SERVER_EXEC_FAILURE;
    Buffer request;
    request.U16(static_cast<std::uint16_t>(Op::kCreateInstance)).Bytes(&clsid_, sizeof(GUID));
    std::vector<char> reply;
    bool reusable = false;
    // A server over its share answers before it reads anything: that answer can be there although
    // the request found the connection closed.
    const bool sent = SendFrame(fd, request, kMaxRequest);
    if (!ReceiveReply(fd, &reply, &reusable, server_->EndFd())) {
      ::close(fd);
      return RPC_E_DISCONNECTED;
    }
    Reader in(reply.data(), reply.size());
    auto hr = static_cast<HRESULT>(in.U32());
    const bool refused = in.ok() && in.AtEnd() && FAILED(hr);  // before the request was read
    if (refused || !sent) {
      ::close(fd);
      return refused ? hr : RPC_E_DISCONNECTED;
    }
    std::uint64_t id = in.U64();
    if (!in.ok() || !in.AtEnd()) hr = E_UNEXPECTED;
    if (FAILED(hr)) {
      ::close(fd);
      return hr;
    }
    if (!reusable) {
      ::close(fd);
      fd = -1;
    }
    return MakeProxy(endpoint_, server_, id, fd, iid, object);
  }
  // A local server stays up while its objects live; locking it adds nothing here.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  ~RemoteFactory() = default;
  std::atomic<ULONG> refs_{1};
  CLSID clsid_;
  std::string endpoint_;
  std::shared_ptr<ServerProcess> server_;
};

}  // namespace

HRESULT MakeProxy(const std::string& endpoint, std::shared_ptr<ServerProcess> server, std::uint64_t object,
                  int connection, REFIID iid, void** out) {
  *out = nullptr;
  auto* proxy = new (std::nothrow) Proxy(endpoint, std::move(server), object, connection);
  if (!proxy) {
    if (connection >= 0) ::close(connection);
    return E_OUTOFMEMORY;
  }
  HRESULT hr = proxy->QueryInterface(iid, out);
  proxy->Release();  // without a reference taken, this releases the server's object too
  return hr;
}

HRESULT MakeRemoteFactory(REFCLSID clsid, const std::string& endpoint, DWORD server, REFIID iid, void** object) {
  *object = nullptr;
  std::shared_ptr<ServerProcess> process = ServerProcess::Of(server);
  if (!process) return CO_E_SERVER_EXEC_FAILURE;  // it ended before its class object could be used
  auto* factory = new (std::nothrow) RemoteFactory(clsid, endpoint, std::move(process));
  if (!factory) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

}  // namespace platform::detail::comlocal
