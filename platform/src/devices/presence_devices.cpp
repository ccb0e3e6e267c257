// The table of present device interfaces in platformd, and arrival and removal notices to the
// process's listeners.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "daemon_client.h"
#include "platform/devices.h"

namespace platform::detail {

using platformd::wire::Op;
using platformd::wire::Writer;

namespace {

// Folds a missing connection, a failed call and a failing reply status into one false with *error
// set; after true the reply can be decoded.
bool CallCurrent(Writer& w, DaemonReply* reply, DWORD* error) {
  auto connection = CurrentDaemon(error);
  if (!connection || !connection->Call(w, reply, error)) return false;
  if (reply->status != ERROR_SUCCESS) {
    *error = reply->status;
    return false;
  }
  return true;
}

// Listeners run on one thread of their own, in notice order; `running` is held while they run,
// so that RemoveDeviceListener can wait for a call in progress.
struct Listeners {
  // Guards the map, the queue, the token counter and the start flag. It is not held while a
  // listener runs.
  std::mutex lock;
  std::condition_variable queued;
  std::mutex running;
  // Shared pointers let RunListeners copy the map for each notice without copying the callables,
  // and keep a callable alive if it is removed while running.
  std::map<unsigned, std::shared_ptr<std::function<void(const DeviceNotice&)>>> listeners;
  std::deque<DeviceNotice> notices;
  // Starts at 1 because AddDeviceListener returns 0 for failure.
  unsigned next = 1;
  bool threadStarted = false;
  std::thread::id threadId;
};

Listeners& TheListeners() {
  static Listeners* l = new Listeners;  // never destroyed: its thread may run at exit
  return *l;
}

void RunListeners() {
  Listeners& l = TheListeners();
  for (;;) {
    std::unique_lock<std::mutex> guard(l.lock);
    l.queued.wait(guard, [&] { return !l.notices.empty(); });
    DeviceNotice notice = std::move(l.notices.front());
    l.notices.pop_front();
    // The copy lets listeners run without `lock`, so they may add or remove listeners themselves.
    // One added during a round first sees the next notice.
    auto listeners = l.listeners;
    // Taken before `lock` is released; otherwise RemoveDeviceListener could find `running` free
    // after a notice has left the queue but before its listeners run, and return too early.
    std::lock_guard<std::mutex> run(l.running);
    guard.unlock();
    for (auto& [token, listener] : listeners) {
      {
        // Checked again before each call, since an earlier listener of this round or another
        // thread may have removed this one. `lock` is dropped before the call itself.
        std::lock_guard<std::mutex> check(l.lock);
        if (!l.listeners.count(token)) continue;  // removed meanwhile
      }
      (*listener)(notice);
    }
  }
}

// Posts without waiting for an answer, so OnCurrentDaemonConnected can use it while holding the
// listener lock.
void SendListen(DaemonConnection& connection, bool on) {
  Writer w = Encode(wire::Listen{.on = on});
  connection.Post(w);
}

}  // namespace

// Only queues the notice, so the calling thread never runs a listener. With no listeners the
// notice is dropped rather than kept for a later one.
void DeliverDeviceNotice(bool arrival, std::u16string name) {
  Listeners& l = TheListeners();
  {
    std::lock_guard<std::mutex> guard(l.lock);
    if (l.listeners.empty()) return;
    l.notices.push_back(DeviceNotice{arrival, std::move(name)});
  }
  l.queued.notify_one();
}

// Asks for notices on a connection made while listeners already exist, since AddDeviceListener
// sends its request only for the first listener.
void OnCurrentDaemonConnected(DaemonConnection& connection) {
  Listeners& l = TheListeners();
  std::lock_guard<std::mutex> guard(l.lock);
  if (!l.listeners.empty()) SendListen(connection, true);
}

bool PlugDevice(std::u16string_view interfacePath, std::u16string_view instanceId,
                std::string_view socketPath, std::u16string_view noticeName, DWORD* error) {
  // The interface path is the one field that may not be empty. The limit counts 16-bit units for
  // the names and bytes for the socket path, and is applied before anything is encoded.
  if (interfacePath.empty() || interfacePath.size() > platformd::wire::kMaxNameUnits ||
      instanceId.size() > platformd::wire::kMaxNameUnits ||
      socketPath.size() > platformd::wire::kMaxNameUnits ||
      noticeName.size() > platformd::wire::kMaxNameUnits) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  Writer w = Encode(wire::Plug{.interfacePath = std::u16string(interfacePath),
                               .instanceId = std::u16string(instanceId),
                               .socket = std::string(socketPath),
                               .noticeName = std::u16string(noticeName)});
  DaemonReply reply;
  return CallCurrent(w, &reply, error);
}

bool UnplugDevice(std::u16string_view interfacePath, std::u16string_view noticeName, DWORD* error) {
  if (interfacePath.size() > platformd::wire::kMaxNameUnits ||
      noticeName.size() > platformd::wire::kMaxNameUnits) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  Writer w = Encode(
      wire::Unplug{.interfacePath = std::u16string(interfacePath), .noticeName = std::u16string(noticeName)});
  DaemonReply reply;
  return CallCurrent(w, &reply, error);
}

bool ListPresentDevices(std::vector<PresentDevice>* devices, DWORD* error) {
  Writer w = Encode(wire::ListDevices{});
  DaemonReply reply;
  if (!CallCurrent(w, &reply, error)) return false;
  auto fields = reply.Fields();
  auto [listed] = DecodeReply<Op::kListDevices>(fields);
  // The fields count only once the whole reply has decoded; on failure *devices keeps its old
  // contents.
  if (!fields.ok()) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  std::vector<PresentDevice> out;
  for (auto& [interfacePath, instanceId, socketPath] : listed) {
    PresentDevice d;
    d.interfacePath = std::move(interfacePath);
    d.instanceId = std::move(instanceId);
    d.socketPath = std::move(socketPath);
    out.push_back(std::move(d));
  }
  *devices = std::move(out);
  return true;
}

bool LookupDeviceInterface(std::u16string_view interfacePath, PresentDevice* device, DWORD* error) {
  // PlugDevice refuses paths this long, so the answer is "not found" and not a parameter error.
  if (interfacePath.size() > platformd::wire::kMaxNameUnits) {
    *error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  Writer w = Encode(wire::LookupDevice{.interfacePath = std::u16string(interfacePath)});
  DaemonReply reply;
  if (!CallCurrent(w, &reply, error)) return false;
  auto fields = reply.Fields();
  PresentDevice d;
  wire::DeviceEntry found = DecodeReply<Op::kLookupDevice>(fields).device;
  d.interfacePath = std::move(found.interfacePath);
  d.instanceId = std::move(found.instanceId);
  d.socketPath = std::move(found.socket);
  // `d` is local, so strings from a malformed reply are dropped here and *device stays untouched.
  if (!fields.ok()) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  *device = std::move(d);
  return true;
}

// Returns a token for RemoveDeviceListener, or 0 with *error. The listener enters the map before
// the daemon is asked for notices, so that DeliverDeviceNotice does not drop the first one.
unsigned AddDeviceListener(std::function<void(const DeviceNotice&)> listener, DWORD* error) {
  if (!listener) {
    *error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  auto connection = CurrentDaemon(error);
  if (!connection) return 0;
  Listeners& l = TheListeners();
  unsigned token;
  bool first;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    first = l.listeners.empty();
    token = l.next++;
    l.listeners[token] = std::make_shared<std::function<void(const DeviceNotice&)>>(std::move(listener));
    // One thread serves all listeners; it starts with the first and waits on the queue from then
    // on, even when the map is empty again.
    if (!l.threadStarted) {
      l.threadStarted = true;
      std::thread t(RunListeners);
      l.threadId = t.get_id();
      t.detach();
    }
  }
  // Later listeners share the request made for the first.
  if (first) {
    // Synchronously, so that a plug right after this call is seen.
    Writer w = Encode(wire::Listen{.on = true});
    DaemonReply reply;
    connection->Call(w, &reply, error);
  }
  return token;
}

// Once this returns on another thread, the listener is neither running nor going to be called: it
// is erased under `lock`, and a call that had passed its check is waited for. An unknown token
// does nothing.
void RemoveDeviceListener(unsigned token) {
  Listeners& l = TheListeners();
  bool last;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    if (!l.listeners.erase(token)) return;
    last = l.listeners.empty();
    // Pending notices are dropped so that a listener added later does not receive old ones.
    if (last) l.notices.clear();
  }
  // A listener that removes itself runs with `running` held, so waiting here would deadlock.
  // `lock` must already be released, because the listener thread takes it while holding `running`.
  if (std::this_thread::get_id() != l.threadId) std::lock_guard<std::mutex> wait(l.running);
  if (last) {
    DWORD error = 0;
    if (auto connection = CurrentDaemon(&error)) SendListen(*connection, false);
  }
}

}  // namespace platform::detail
