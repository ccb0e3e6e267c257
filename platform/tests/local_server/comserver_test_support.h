// Helpers of the local-server tests: an apartment thread that serves the test class, and a
// thread in another apartment to call from.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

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

inline std::string Narrow(BSTR b) {
  std::string s;
  for (UINT i = 0; b && i < SysStringLen(b); ++i) s += static_cast<char>(b[i]);
  return s;
}

}  // namespace platform::comserver_test
