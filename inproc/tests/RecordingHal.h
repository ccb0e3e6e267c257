// A service scanner object for the adapter's tests: records every call it receives (as text) and
// answers what the test scripted. Served as a local server from its own apartment thread, so the
// adapter reaches it through the runtime's proxy as it reaches the service.
#pragma once

#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/atl.h"
#include "platform/message.h"
#include "platform/oleauto.h"
#include "platform/thread.h"
#include "testsupport/Text.h"
#include "tt35sdk/IQSNHAL.h"

namespace inproc_test {

using namespace platform;

// The same GUID as a value for class registration and as text for the document built by
// OpenDocument; change both together.
inline constexpr CLSID CLSID_RecordingHal = MakeGuid("{0B7E4C2D-9A31-4E58-8F6B-2C1D3E4F5A60}");
inline constexpr const char16_t* kRecordingHalText = u"{0B7E4C2D-9A31-4E58-8F6B-2C1D3E4F5A60}";

inline std::string Narrow(const char16_t* s, std::size_t n) { return testsupport::Utf8(std::u16string_view(s, n)); }
// A null string becomes "null", so a recorded call tells it apart from an empty one.
inline std::string Narrow(BSTR b) { return b ? Narrow(b, SysStringLen(b)) : std::string("null"); }

// Shared by the test thread and the server thread. The lock guards calls and controlResults; the
// other results and onRead are read without it, so set them before the call that uses them.
struct HalScript {
  std::mutex lock;
  std::vector<std::string> calls;
  std::map<LONG, HRESULT> controlResults;  // by control word; S_OK when absent
  HRESULT lockResult = S_OK;
  HRESULT unlockResult = S_OK;
  HRESULT readResult = S_OK;
  // Run inside Read with the two names (the test writes a metadata record there).
  std::function<void(BSTR raster, BSTR meta)> onRead;
  int alive = 0;

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
  void Record(std::string call) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(std::move(call));
  }
};

// One script for the whole program, outliving each test, which is why the fixture clears it in
// SetUp.
inline HalScript& Script() {
  static HalScript script;
  return script;
}

class RecordingHal final : public atl::ComObject<RecordingHal, atl::DispatchImpl<IQSNHAL>> {
 public:
  RecordingHal() { ++Script().alive; }
  ~RecordingHal() override { --Script().alive; }

  HRESULT STDMETHODCALLTYPE LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override {
    Script().Record("lock pid=" + std::to_string(lPID) + " timeout=" + std::to_string(dwTimeout));
    // Differs from the 6 of UnlockScanner, so a caller can tell which call filled the status.
    if (lpStatus) *lpStatus = 5;
    return Script().lockResult;
  }
  HRESULT STDMETHODCALLTYPE UnlockScanner(LONG* lpStatus) override {
    Script().Record("unlock");
    if (lpStatus) *lpStatus = 6;
    return Script().unlockResult;
  }
  HRESULT STDMETHODCALLTYPE Control(LONG lCC, BSTR in, BSTR* out, VARIANT* bufIn, VARIANT* bufOut) override {
    // A null variant gives "-", a VT_UI4 of 7 gives "ui4:7", and an empty variant gives "vt0".
    std::string buf = "-";
    if (bufIn && bufIn->vt == VT_UI4) buf = "ui4:" + std::to_string(bufIn->ulVal);
    else if (bufIn) buf = "vt" + std::to_string(bufIn->vt);
    // Going through DWORD keeps a control word with the high bit set from being sign-extended: -1
    // is recorded as 4294967295.
    Script().Record("control " + std::to_string(static_cast<unsigned long>(static_cast<DWORD>(lCC))) +
                    " in=" + Narrow(in) + " buf=" + buf + (bufOut ? "" : " nobufout"));
    // Answered before the result is looked up, so a scripted failure sets it too. The caller frees
    // it.
    if (out) *out = SysAllocString(u"<Answer/>");
    // Taken only after Record has returned: the mutex is not recursive, and holding it across
    // Record would deadlock.
    std::lock_guard<std::mutex> g(Script().lock);
    auto it = Script().controlResults.find(lCC);
    return it == Script().controlResults.end() ? S_OK : it->second;
  }
  HRESULT STDMETHODCALLTYPE Read(BSTR raster, BSTR meta, LONG boundary) override {
    Script().Record("read " + Narrow(meta) + " " + std::to_string(boundary));
    // Runs without the lock, so the callback may itself use Calls or Record.
    if (Script().onRead) Script().onRead(raster, meta);
    return Script().readResult;
  }
};

// The apartment thread that serves RecordingHal for CLSCTX_LOCAL_SERVER until destroyed.
class HalServer {
 public:
  // Waits until the thread has tried to register, so Result is final once construction ends.
  HalServer() {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      // A single-threaded apartment: incoming calls arrive as messages, so the loop below must run
      // for them to be served.
      CoInitialize(nullptr);
      threadId_ = GetCurrentThreadId();
      auto factory = atl::ClassFactory<RecordingHal>::Make();
      result_ = CoRegisterClassObject(CLSID_RecordingHal, static_cast<IClassFactory*>(factory.Get()),
                                      CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie_);
      if (SUCCEEDED(result_)) result_ = CoResumeClassObjects();
      ready.set_value();
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      // The cookie stays 0 when registration failed. Revoking must come before CoUninitialize, on
      // the registering thread.
      if (cookie_) CoRevokeClassObject(cookie_);
      CoUninitialize();
    });
    ready.get_future().wait();
  }
  ~HalServer() {
    // WM_QUIT makes GetMessageW return 0; the join then waits until the class is revoked.
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HRESULT Result() const { return result_; }

 private:
  std::thread thread_;
  DWORD threadId_ = 0;
  DWORD cookie_ = 0;
  HRESULT result_ = E_UNEXPECTED;
};

}  // namespace inproc_test
