// Helpers of the local-server tests: an apartment thread that serves the test class, and a
// thread in another apartment to call from.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/comserver/TestHal.h"
#include "platform/com.h"
#include "platform/message.h"
#include "platform/test/comserver.h"

namespace platform::comserver_test {

// A single-threaded apartment that registers the test class for local servers and runs a message
// loop until it is stopped.
class ApartmentServer {
 public:
  explicit ApartmentServer(bool resume = true, DWORD flags = REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED) {
    std::promise<void> ready;
    thread_ = std::thread([this, resume, flags, &ready] {
      CoInitialize(nullptr);
      threadId_ = GetCurrentThreadId();
      auto factory = atl::ClassFactory<TestHal>::Make();
      registerResult_ = CoRegisterClassObject(CLSID_TestHal, static_cast<IClassFactory*>(factory.Get()),
                                              CLSCTX_LOCAL_SERVER, flags, &cookie_);
      if (resume && SUCCEEDED(registerResult_)) resumeResult_ = CoResumeClassObjects();
      ready.set_value();
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      if (cookie_) CoRevokeClassObject(cookie_);
      CoUninitialize();
    });
    ready.get_future().wait();
  }
  ~ApartmentServer() { Stop(); }

  // Runs `task` on the apartment thread and waits for it.
  void Run(std::function<void()> task) {
    std::promise<void> done;
    ASSERT_TRUE(PostThreadTask(threadId_, [&] {
      task();
      done.set_value();
    }));
    done.get_future().wait();
  }
  void Stop() {
    if (!thread_.joinable()) return;
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  DWORD ThreadId() const { return threadId_; }
  DWORD Cookie() const { return cookie_; }
  HRESULT RegisterResult() const { return registerResult_; }
  HRESULT ResumeResult() const { return resumeResult_; }

 private:
  std::thread thread_;
  DWORD threadId_ = 0;
  DWORD cookie_ = 0;
  HRESULT registerResult_ = E_UNEXPECTED;
  HRESULT resumeResult_ = S_OK;
};

// Runs `body` on a new thread of the multithreaded apartment and waits for it.
inline void InOtherApartment(const std::function<void()>& body) {
  std::thread t([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    body();
    CoUninitialize();
  });
  t.join();
}

// A client connection without a proxy, speaking the wire's frames itself, to the endpoint of the
// only class object listed.
class RawConnection {
 public:
  RawConnection() {
    std::vector<test::RunningClass> list;
    if (!test::ListRunningClasses(&list) || list.empty()) return;
    const std::string& endpoint = list.front().endpoint;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, endpoint.data(), endpoint.size());  // the abstract namespace
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + endpoint.size());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) Close();
    timeval tv{15, 0};  // a reply that never comes fails the test instead of hanging it
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawConnection() { Close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool SendBytes(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  bool Send(const std::string& payload) { return SendBytes(Le(static_cast<std::uint32_t>(payload.size())) + payload); }
  // The payload of the next reply, or "closed".
  std::string Receive() {
    std::uint32_t n = 0;
    if (::recv(fd_, &n, 4, MSG_WAITALL) != 4) return "closed";
    std::string reply(n, '\0');
    if (n && ::recv(fd_, reply.data(), n, MSG_WAITALL) != static_cast<ssize_t>(n)) return "closed";
    return reply;
  }
  std::string Exchange(const std::string& payload) { return Send(payload) ? Receive() : "closed"; }
  // A CreateInstance of the test class: the object's id, 0 when refused.
  std::uint64_t Create() {
    std::string reply = Exchange(Le<std::uint16_t>(1) + Le<std::uint32_t>(16) +
                                 std::string(reinterpret_cast<const char*>(&CLSID_TestHal), 16));
    std::uint64_t id = 0;
    if (reply.size() == 12 && Result(reply) == S_OK) std::memcpy(&id, reply.data() + 4, 8);
    return id;
  }
  // LockScanner(pid, &status, 0) of `object`; answers the status the object gave, -1 on failure.
  LONG Lock(std::uint64_t object, LONG pid) {
    std::string reply =
        Exchange(Le<std::uint16_t>(2) + Le(object) + Le<std::uint16_t>(1) + Le<std::int32_t>(pid) + "\1" + Le<std::uint32_t>(0));
    LONG status = -1;
    if (reply.size() == 9 && Result(reply) == S_OK) std::memcpy(&status, reply.data() + 5, 4);
    return status;
  }
  // True when the server ends the connection within `ms` (0: has ended it).
  bool ClosedWithin(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      pollfd p{fd_, POLLRDHUP, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) == 1)
        return (p.revents & (POLLHUP | POLLRDHUP)) != 0;
      if (left <= 0) return false;
    }
  }

  template <class T>
  static std::string Le(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
  }
  static HRESULT Result(const std::string& reply) {
    HRESULT hr = E_UNEXPECTED;
    if (reply.size() >= 4) std::memcpy(&hr, reply.data(), 4);
    return hr;
  }

 private:
  int fd_ = -1;
};

inline std::string Narrow(BSTR b) {
  std::string s;
  for (UINT i = 0; b && i < SysStringLen(b); ++i) s += static_cast<char>(b[i]);
  return s;
}

}  // namespace platform::comserver_test
