// The exports bound by name from the built library, with a scripted driver object behind them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "FakeScannerLLDState.h"
#include "platform/loader.h"
#include "platform/named.h"
#include "platform/oleauto.h"
#include "platform/sync.h"
#include "platform/test/root.h"
#include "platform/time.h"
#include "testsupport/InstalledFiles.h"
#include "tt35ld/DriverErrorCodes.h"
#include "tt35ld/LLDExports.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;

namespace {

constexpr char16_t kPath[] = u"\\\\?\\usb#vid_1e7a&pid_0351#SN01#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr char16_t kOnlineEvent[] = u"Global\\QSN_VID_1E7A_PID_0351#SN01_ON";

// The library is loaded once per test program and kept: the diagnostics state it starts lives for the
// process, as the library's own copy of the common library keeps it.
HMODULE TestLibrary(const test::TempRoot& root) {
  static HMODULE module =
      testsupport::InstallAndLoad(root, "TT35LDDouble.dll", u"C:\\Program Files\\Zendrel\\TT35\\TT35LDDouble.dll");
  return module;
}

struct LLDExportsTest : ::testing::Test {
  void SetUp() override {
    HMODULE module = TestLibrary(root);
    ASSERT_NE(module, nullptr) << GetLastError();
    Library library(module);
    control = library.Proc<LLD_CONTROL_PROC>("Control");
    read = library.Proc<LLD_READ_PROC>("Read");
    auto stateProc = library.Proc<FakeLLDStateProc>("FakeLLD_State");
    library.Release();
    ASSERT_TRUE(control && read && stateProc);
    state = stateProc();
    state->openResult = 0;
    state->dispatchResult = 0;
    state->created = state->opened = state->closed = state->destroyed = 0;
    state->dispatched = state->reads = state->callsOnDestroyed = state->holdMs = 0;
    state->lastWord = 0;
    state->blockWord = 0;
    online.reset(CreateEventW(nullptr, TRUE, TRUE, kOnlineEvent));
    ASSERT_TRUE(online);
  }
  void TearDown() override {
    for (void* h : std::vector<void*>(opened)) Close(h);
  }

  // The open command; answers the handle (null when refused) and keeps the result and error text.
  void* Open(BOOL* ok = nullptr, std::u16string* error = nullptr) {
    unsigned char out[8];
    std::memset(out, 0xCC, sizeof out);
    ULONGLONG size = sizeof out;
    BSTR err = nullptr;
    BOOL r = control(nullptr, LLD_CC_OPEN, kPath, nullptr, nullptr, 0, out, &size, &err);
    if (ok) *ok = r;
    if (error) *error = err ? std::u16string(err) : std::u16string(u"<none>");
    SysFreeString(err);
    void* h = nullptr;
    std::memcpy(&h, out, 8);
    EXPECT_EQ(size, r ? 8u : 0u);
    if (r) opened.push_back(h);
    return h;
  }
  BOOL Close(void* h) {
    BSTR err = nullptr;
    BOOL r = control(h, LLD_CC_CLOSE, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &err);
    SysFreeString(err);
    std::erase(opened, h);
    return r;
  }
  // A command word on a handle: (result, error text or "<none>").
  std::pair<BOOL, std::u16string> Call(void* h, DWORD word, LPCWSTR in = nullptr, BSTR* out = nullptr,
                                       void* bufIn = nullptr, ULONGLONG inSize = 0, void* bufOut = nullptr,
                                       ULONGLONG* outSize = nullptr) {
    BSTR err = nullptr;
    BOOL r = control(h, word, in, out, bufIn, inSize, bufOut, outSize, &err);
    std::u16string text = err ? std::u16string(err) : std::u16string(u"<none>");
    SysFreeString(err);
    return {r, text};
  }

  test::TempRoot root;
  LLD_CONTROL_PROC control = nullptr;
  LLD_READ_PROC read = nullptr;
  FakeScannerLLDState* state = nullptr;
  UniqueHandle online;
  std::vector<void*> opened;
};

TEST_F(LLDExportsTest, OpenAnswersAHandleAndTheOkResult) {
  BOOL ok = FALSE;
  std::u16string error;
  void* h = Open(&ok, &error);
  EXPECT_TRUE(ok);
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(error, u"<Result><ErrorCode>0</ErrorCode><Description>OK</Description></Result>");
  EXPECT_EQ(state->opened, 1);
  DWORD status = 0;
  ULONGLONG size = 4;
  EXPECT_EQ(Call(h, LLD_CC_STATUS, nullptr, nullptr, nullptr, 0, &status, &size).first, TRUE);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(size, 4u);
}

TEST_F(LLDExportsTest, OpenRefusals) {
  // Output room of 7 bytes: refused, nothing written.
  unsigned char out[8];
  std::memset(out, 0xCC, sizeof out);
  ULONGLONG size = 7;
  BSTR err = nullptr;
  EXPECT_FALSE(control(nullptr, LLD_CC_OPEN, kPath, nullptr, nullptr, 0, out, &size, &err));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(out[0], 0xCC);
  EXPECT_EQ(err, nullptr);

  // Device-online event reset, then missing: a null handle; the object is never made.
  ResetEvent(online.get());
  BOOL ok = TRUE;
  std::u16string error;
  EXPECT_EQ(Open(&ok, &error), nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, u"<none>");
  online.reset();
  EXPECT_EQ(Open(&ok), nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(state->created, 0);

  // The object's own open failing: destroyed, no error result, no entry.
  online.reset(CreateEventW(nullptr, TRUE, TRUE, kOnlineEvent));
  state->openResult = 0x8000;
  EXPECT_EQ(Open(&ok, &error), nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, u"<none>");
  EXPECT_EQ(state->destroyed, 1);
}

TEST_F(LLDExportsTest, WordsAnsweredBeforeAnyObject) {
  void* h = Open();
  ASSERT_NE(h, nullptr);
  BSTR text = nullptr;
  // No error-result pointer: nothing at all, not even the device list.
  EXPECT_FALSE(control(nullptr, LLD_CC_GET_SCANNERS, nullptr, &text, nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(text, nullptr);
  // The hardware reset answers 0x800A at once, whatever the handle, and reaches no object.
  for (void* any : {static_cast<void*>(nullptr), h, reinterpret_cast<void*>(0x1234)}) {
    BSTR err = nullptr;
    EXPECT_EQ(control(any, LLD_CC_RESET_HARDWARE, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &err),
              static_cast<BOOL>(0x800A));
    EXPECT_EQ(err, nullptr);
  }
  EXPECT_EQ(state->dispatched, 0);
  // Unknown words without bit 31: 0 and nothing written.
  for (DWORD word : {0x00000001u, 0x2000001Cu, 0x48000005u}) {
    auto [r, err] = Call(nullptr, word, u"x", &text);
    EXPECT_FALSE(r);
    EXPECT_EQ(err, u"<none>");
    EXPECT_EQ(text, nullptr);
  }
  // Schemas: a known namespace fails as its resource is missing, an unknown one as a bad parameter.
  for (LPCWSTR ns : {u"http://www.zendrel.com/xmlschemas/1.0/Scanner", u"urn:other"}) {
    auto [r, err] = Call(nullptr, LLD_CC_GET_SCHEMA, ns, &text);
    EXPECT_FALSE(r);
    EXPECT_EQ(text, nullptr);
  }
  // The namespace list, exactly.
  auto [r, err] = Call(nullptr, LLD_CC_GET_NAMESPACES, nullptr, &text);
  EXPECT_TRUE(r);
  ASSERT_NE(text, nullptr);
  std::u16string ns(text);
  SysFreeString(text);
  const std::u16string nine(9, u' ');
  EXPECT_EQ(ns, u"<NamespaceList>" + nine + u"<Namespace>http://www.zendrel.com/xmlschemas/1.0/Scanner</Namespace>" +
                    nine + u"<Namespace>http://www.zendrel.com/xmlschemas/1.0/QSNTypes</Namespace>" + nine +
                    u"<Namespace>http://www.zendrel.com/xmlschemas/1.0/Transform</Namespace>" + nine +
                    u"<Namespace>http://www.zendrel.com/xmlschemas/1.0/Document</Namespace>       </NamespaceList>");
}

// A missing flagged argument on a free handle: 0x8005 in the object's error result, object left free.
struct MissingArgument {
  const char* name;
  DWORD word;
  bool text, out, bufIn, bufOut;
  ULONGLONG inSize, outSize;
};

class LLDMissingArgumentTest : public LLDExportsTest, public ::testing::WithParamInterface<MissingArgument> {};

TEST_P(LLDMissingArgumentTest, FailsWithInvalidParameter) {
  const MissingArgument& c = GetParam();
  void* h = Open();
  ASSERT_NE(h, nullptr);
  BSTR out = nullptr;
  unsigned char in[4] = {}, buf[8] = {};
  ULONGLONG outSize = c.outSize;
  auto [r, err] = Call(h, c.word, c.text ? u"/x" : nullptr, c.out ? &out : nullptr, c.bufIn ? in : nullptr,
                       c.inSize, c.bufOut ? buf : nullptr, c.bufOut ? &outSize : nullptr);
  EXPECT_FALSE(r);
  EXPECT_EQ(err, u"<Result><ErrorCode>32773</ErrorCode><Description>Fake failure</Description></Result>");
  EXPECT_EQ(state->dispatched, 0);
  SysFreeString(out);
  // Still free: an ordinary call takes it.
  EXPECT_TRUE(Call(h, LLD_CC_UNLOCK_SCANNER).first);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, LLDMissingArgumentTest,
    ::testing::Values(MissingArgument{"NoInputText", LLD_CC_SET_CURRENT, false, false, false, false, 0, 0},
                      MissingArgument{"NoTextResult", LLD_CC_INFO, false, false, false, false, 0, 0},
                      MissingArgument{"NoInputBuffer", LLD_CC_LOCK_SCANNER, false, false, false, false, 4, 0},
                      MissingArgument{"ZeroInputSize", LLD_CC_LOCK_SCANNER, false, false, true, false, 0, 0},
                      MissingArgument{"NoOutputBuffer", LLD_CC_STATUS, false, false, false, false, 0, 4},
                      MissingArgument{"ZeroOutputSize", LLD_CC_STATUS, false, false, false, true, 0, 0},
                      MissingArgument{"TextBeforeBuffer", LLD_CC_WRITE_FIRMWARE, false, false, true, false, 4, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LLDExportsTest, UnknownAndNullHandles) {
  for (void* h : {static_cast<void*>(nullptr), reinterpret_cast<void*>(0x1234)}) {
    auto [r, err] = Call(h, LLD_CC_UNLOCK_SCANNER);
    EXPECT_FALSE(r);
    EXPECT_EQ(err, u"<none>");
  }
  EXPECT_EQ(state->dispatched, 0);
}

TEST_F(LLDExportsTest, TwoOpensOfOnePathAreTwoObjectsEachClosedAlone) {
  void* a = Open();
  void* b = Open();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_TRUE(Close(a));
  EXPECT_EQ(state->closed, 1);
  EXPECT_EQ(state->destroyed, 1);
  EXPECT_FALSE(Call(a, LLD_CC_UNLOCK_SCANNER).first);
  EXPECT_TRUE(Call(b, LLD_CC_UNLOCK_SCANNER).first);
  EXPECT_TRUE(Close(b));
  EXPECT_EQ(state->destroyed, 2);
}

TEST_F(LLDExportsTest, ReadChecksItsArgumentsBeforeTheObject) {
  void* h = Open();
  ASSERT_NE(h, nullptr);
  unsigned char buf[16];
  ULONGLONG size = 0;
  BSTR meta = nullptr;
  DWORD boundary = 77;
  EXPECT_FALSE(read(h, buf, &size, &meta, &boundary));
  size = sizeof buf;
  EXPECT_FALSE(read(h, buf, &size, nullptr, &boundary));
  EXPECT_FALSE(read(nullptr, buf, &size, &meta, &boundary));
  EXPECT_FALSE(read(h, buf, &size, &meta, nullptr));
  EXPECT_EQ(state->reads, 0);
  EXPECT_EQ(boundary, 77u);

  EXPECT_TRUE(read(h, buf, &size, &meta, &boundary));
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(boundary, 3u);
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(std::u16string(meta), u"<Result/>");
  SysFreeString(meta);

  // A failing read: the metadata text is replaced by the object's error result.
  state->dispatchResult = 2;
  meta = nullptr;
  EXPECT_FALSE(read(h, buf, &size, &meta, &boundary));
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(std::u16string(meta), u"<Result><ErrorCode>2</ErrorCode><Description>Fake failure</Description></Result>");
  SysFreeString(meta);
}

// Runs a call on another thread that stays inside the object until released.
struct BlockedCall {
  BlockedCall(LLDExportsTest& t, void* h, DWORD word) : state(t.state) {
    {
      std::lock_guard<std::mutex> l(state->lock);
      state->blockWord = word;
      state->released = false;
    }
    thread = std::thread([&t, h, word, this] {
      DWORD code = 4;
      result = t.Call(h, word, nullptr, nullptr, &code, sizeof code).first;
    });
    std::unique_lock<std::mutex> l(state->lock);
    entered = state->changed.wait_for(l, std::chrono::seconds(5), [&] { return state->inBlockedCall; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> l(state->lock);
      state->released = true;
    }
    state->changed.notify_all();
    if (thread.joinable()) thread.join();
  }
  ~BlockedCall() { Release(); }
  FakeScannerLLDState* state;
  std::thread thread;
  bool entered = false;
  BOOL result = FALSE;
};

TEST_F(LLDExportsTest, BusyObjectRefusesOrdinaryCallsButNotTheForcedOne) {
  void* h = Open();
  ASSERT_NE(h, nullptr);
  BlockedCall lockCall(*this, h, LLD_CC_LOCK_SCANNER);
  ASSERT_TRUE(lockCall.entered);

  // Busy: a plain 0, error result and metadata untouched.
  auto [r, err] = Call(h, LLD_CC_UNLOCK_SCANNER);
  EXPECT_FALSE(r);
  EXPECT_EQ(err, u"<none>");
  unsigned char buf[4];
  ULONGLONG size = sizeof buf;
  BSTR meta = nullptr;
  DWORD boundary = 0;
  EXPECT_FALSE(read(h, buf, &size, &meta, &boundary));
  EXPECT_EQ(meta, nullptr);

  // The supported settings fall back to the built-in description when the object is busy.
  BSTR text = nullptr;
  auto [sr, serr] = Call(h, LLD_CC_GET_SUPPORTED, nullptr, &text);
  EXPECT_TRUE(sr);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::u16string(text).find(u"<Scanner"), std::u16string::npos);
  SysFreeString(text);
  EXPECT_FALSE(Call(h, LLD_CC_GET_SUPPORTED).first);  // no text pointer

  // The session event gets through, and its end leaves the first call's hold in place.
  DWORD code = 0x8000;
  EXPECT_TRUE(Call(h, LLD_CC_SESSION_STATE_CHANGED, nullptr, nullptr, &code, sizeof code).first);
  EXPECT_EQ(state->lastWord, LLD_CC_SESSION_STATE_CHANGED);
  EXPECT_FALSE(Call(h, LLD_CC_UNLOCK_SCANNER).first);

  lockCall.Release();
  EXPECT_TRUE(lockCall.result);
  EXPECT_TRUE(Call(h, LLD_CC_UNLOCK_SCANNER).first);
}

// The device notice of an unplug holds the object with a forced call for a moment. A read that
// comes then waits for it and runs, so the job learns what happened; refused, it would end with no
// result at all. Beside an ordinary call it is still refused at once (above).
TEST_F(LLDExportsTest, AReadWaitsOutAForcedCallAndThenRuns) {
  void* h = Open();
  ASSERT_NE(h, nullptr);
  BlockedCall notice(*this, h, LLD_CC_SESSION_STATE_CHANGED);
  ASSERT_TRUE(notice.entered);
  std::atomic<bool> returned{false};
  BOOL ok = FALSE;
  unsigned char buf[4];
  ULONGLONG size = sizeof buf;
  BSTR meta = nullptr;
  DWORD boundary = 0;
  std::thread reader([&] {
    ok = read(h, buf, &size, &meta, &boundary);
    returned = true;
  });
  // A chance for a read that does not wait to come back refused (a loaded machine only hides it).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned) << "the read came back while the forced call held the object";
  EXPECT_EQ(state->reads, 0);
  notice.Release();
  EXPECT_TRUE(notice.result);
  reader.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(state->reads, 1);
  EXPECT_EQ(boundary, 3u);
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(std::u16string(meta), u"<Result/>");
  SysFreeString(meta);
  // Its hold and the forced call's are both gone: an ordinary call takes the object again.
  EXPECT_TRUE(Call(h, LLD_CC_UNLOCK_SCANNER).first);
}

TEST_F(LLDExportsTest, CloseOfABusyObjectIsRefused) {
  void* h = Open();
  ASSERT_NE(h, nullptr);
  BlockedCall session(*this, h, LLD_CC_SESSION_STATE_CHANGED);
  ASSERT_TRUE(session.entered);
  EXPECT_FALSE(Close(h));
  EXPECT_EQ(state->destroyed, 0);
  session.Release();
  EXPECT_TRUE(session.result);
  EXPECT_TRUE(Close(h));
  EXPECT_EQ(state->destroyed, 1);
}

TEST_F(LLDExportsTest, ForcedCallsRacingACloseNeverMeetADestroyedObject) {
  void* h = Open();
  ASSERT_NE(h, nullptr);
  // Forced calls stay inside the object a little, so the close often finds one there beside its own hold.
  state->holdMs = 2;
  std::atomic<bool> stop{false};
  std::atomic<int> forcedOk{0};
  std::thread forced([&] {
    DWORD code = 0x4004;
    while (!stop) {
      BSTR err = nullptr;
      if (control(h, LLD_CC_SESSION_STATE_CHANGED, nullptr, nullptr, &code, sizeof code, nullptr, nullptr, &err))
        ++forcedOk;
      SysFreeString(err);
      std::this_thread::sleep_for(std::chrono::microseconds(500));  // room for the close to take its hold
    }
  });
  // A forced call that is refused would leave this waiting for ever.
  const ULONGLONG until = GetTickCount64() + 20000;
  while (forcedOk == 0 && GetTickCount64() < until) Sleep(1);
  if (forcedOk == 0) {
    stop = true;
    forced.join();
    FAIL() << "no forced call got through in 20 s";
  }
  bool closed = false;
  for (int i = 0; i < 5000 && !closed; ++i) {
    closed = Close(h);
    if (!closed) std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  stop = true;
  forced.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(state->destroyed, 1);
  EXPECT_EQ(state->callsOnDestroyed, 0);
  EXPECT_FALSE(Call(h, LLD_CC_SESSION_STATE_CHANGED).first);
}

}  // namespace
