// Local servers in another process: activation with "-Embedding" of a class registered suspended
// until resumed, every argument shape of the IQSNHAL methods across the process boundary, the
// answers of a server that is gone (also when another account has taken its endpoint's name), and
// activation failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <future>

#include <filesystem>
#include <thread>

#include "comserver_test_support.h"
#include "platform/named.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/test/com.h"
#include "platform/test/registry.h"
#include "platform/test/root.h"
#include "testsupport/OtherAccount.h"

namespace platform::comserver_test {
namespace {

constexpr const char16_t* kServerPath = u"C:\\Program Files\\Test\\TestServer.exe";

std::filesystem::path Built(const char* name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

// Waits for a process of the test to end (bounded); true when it did.
bool WaitForExit(DWORD pid, DWORD ms = 10000) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return true;  // gone already
  DWORD r = WaitForSingleObject(process, ms);
  CloseHandle(process);
  return r == WAIT_OBJECT_0;
}

class ComServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = Built("comserver_fixture");
    ASSERT_TRUE(std::filesystem::exists(built)) << "comserver_fixture not built";
    auto host = std::filesystem::path(root_.HostPathOf(kServerPath));
    std::filesystem::create_directories(host.parent_path());
    std::filesystem::copy_file(built, host, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(test::SeedRegistry({test::SeedSz(u"HKCR\\CLSID\\{5A0C9E21-7B34-4F6D-A812-3C4D5E6F7081}\\LocalServer32",
                                               u"", u"\"" + std::u16string(kServerPath) + u"\"")}),
              ERROR_SUCCESS);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  void TearDown() override {
    hal_.Reset();
    // Every server this test started ends with its last object.
    for (DWORD pid : started_) EXPECT_TRUE(WaitForExit(pid)) << "server " << pid << " still runs";
    test::SetActivationTimeout(30000);
    CoUninitialize();
    test::ResetComRuntime();
  }
  void Activate() {
    ASSERT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &hal_), S_OK);
    Remember();
  }
  void Remember() {
    std::vector<test::RunningClass> list;
    ASSERT_TRUE(test::ListRunningClasses(&list));
    for (const auto& c : list)
      if (std::find(started_.begin(), started_.end(), c.processId) == started_.end())
        started_.push_back(c.processId);
  }
  std::string LastCall() {
    BSTR out = nullptr;
    EXPECT_EQ(hal_->Control(kLastCall, nullptr, &out, nullptr, nullptr), S_OK);
    std::string s = Narrow(out);
    SysFreeString(out);
    return s;
  }

  test::TempRoot root_;
  ComPtr<IQSNHAL> hal_;
  std::vector<DWORD> started_;
};

TEST_F(ComServerProcess, EmbeddingStartWaitsForTheSuspendedClassToBeResumed) {
  HANDLE hold = CreateEventW(nullptr, TRUE, FALSE, u"TestServerHold");
  ASSERT_NE(hold, nullptr);
  HRESULT activation = E_UNEXPECTED;
  std::thread client([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    activation = CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &hal_);
    CoUninitialize();
  });
  // The started server has registered, suspended: listed, not served.
  test::RunningClass seen{};
  for (int i = 0; i < 1000 && seen.processId == 0; ++i) {
    std::vector<test::RunningClass> list;
    ASSERT_TRUE(test::ListRunningClasses(&list));
    if (!list.empty()) seen = list[0];
    if (seen.processId == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(seen.processId, 0u);
  started_.push_back(seen.processId);
  EXPECT_NE(seen.processId, GetCurrentProcessId());
  EXPECT_EQ(seen.clsid, CLSID_TestHal);
  EXPECT_TRUE(seen.suspended);
  SetEvent(hold);
  client.join();
  CloseHandle(hold);
  ASSERT_EQ(activation, S_OK);

  BSTR line = nullptr;
  ASSERT_EQ(hal_->Control(kCommandLine, nullptr, &line, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(line, SysStringLen(line)), u"\"" + std::u16string(kServerPath) + u"\" -Embedding");
  SysFreeString(line);
  BSTR who = nullptr;
  ASSERT_EQ(hal_->Control(kWhoCalls, nullptr, &who, nullptr, nullptr), S_OK);
  EXPECT_EQ(Narrow(who).rfind("pid=" + std::to_string(GetCurrentProcessId()) + " ", 0), 0u) << Narrow(who);
  SysFreeString(who);

  // A second activation uses the published class: no second server.
  ComPtr<IQSNHAL> second;
  ASSERT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &second), S_OK);
  std::vector<test::RunningClass> list;
  ASSERT_TRUE(test::ListRunningClasses(&list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].suspended);
}

// The 22 bytes after vt of a scalar VARIANT holding `value` in its 4 bytes at offset 8, in hex.
std::string Raw(DWORD value) {
  VARIANT v{};
  v.ulVal = value;
  return Hex(reinterpret_cast<const char*>(&v) + 2, sizeof(VARIANT) - 2);
}

VARIANT Scalar(VARTYPE vt, LONGLONG value) {
  VARIANT v{};
  v.vt = vt;
  v.llVal = value;
  return v;
}

VARIANT ByteArray(std::initializer_list<BYTE> bytes) {
  VARIANT v{};
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), static_cast<BYTE*>(v.parray->pvData));
  return v;
}

VARIANT Text(const char16_t* text) {
  VARIANT v{};
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

TEST_F(ComServerProcess, ControlArgumentShapesCrossExactly) {
  ASSERT_NO_FATAL_FAILURE(Activate());
  struct Case {
    const char* name;
    LONG cc;
    BSTR in;
    bool giveOut;
    bool giveBufIn;
    VARIANT bufIn;
    bool giveBufOut;
    VARIANT bufOut;
    HRESULT hr;
    std::string seen;     // the server's description of the call
    std::string outText;  // what came back in strXMLOut ("<null>" for a null BSTR)
    std::string bufOutAfter;
  };
  const VARIANT none{};
  std::vector<Case> cases = {
      {"all pointers null", kDescribe, nullptr, false, false, none, false, none, S_OK,
       "cc=0 in=null out=- bufin=- bufout=-", "", "-"},
      {"null BSTR in, out starts null", kDescribe, nullptr, true, false, none, false, none, S_OK,
       "cc=0 in=null out=null bufin=- bufout=-", "cc=0 in=null out=null bufin=- bufout=-", "-"},
      {"empty and odd-length BSTR", kDescribe, SysAllocStringByteLen("abc", 3), true, false, none, false,
       none, S_OK, "cc=0 in=3:616263 out=null bufin=- bufout=-", "cc=0 in=3:616263 out=null bufin=- bufout=-",
       "-"},
      {"empty out VARIANT written at offset 8", kWriteAtOffset8, nullptr, false, true, Scalar(VT_UI4, 5), true,
       none, S_OK,
       "cc=3 in=null out=- bufin=vt0013:" + Raw(0x05) + " bufout=vt0000:" + Raw(0), "",
       "vt0000:" + Raw(0x12345678)},
      {"byte array with rewritten count", kShrinkArray, nullptr, true, false, none, true, ByteArray({1, 2, 3, 4, 5}),
       12, "cc=30 in=null out=null bufin=- bufout=vt2011:5:0102030405",
       "cc=30 in=null out=null bufin=- bufout=vt2011:5:0102030405", "vt2011:3:070809"},
      {"BSTR VARIANTs deep", kDescribe, nullptr, false, true, Text(u"hi"), true, Text(u"old"), S_OK,
       "cc=0 in=null out=- bufin=vt0008:4:68006900 bufout=vt0008:6:6f006c006400", "",
       "vt0008:6:6f006c006400"},
      {"positive result", kBusy, nullptr, true, false, none, false, none, 170,
       "cc=14 in=null out=null bufin=- bufout=-", "<null>", "-"},
      {"service failure code", kNotLocked, nullptr, true, false, none, false, none,
       static_cast<HRESULT>(0xE0010001u), "cc=7 in=null out=null bufin=- bufout=-", "<null>", "-"},
      {"S_FALSE with text", kFalse, nullptr, true, false, none, false, none, S_FALSE,
       "cc=1 in=null out=null bufin=- bufout=-", "<Out/>", "-"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    BSTR out = reinterpret_cast<BSTR>(0x1);  // an [out] value is never read
    HRESULT hr = hal_->Control(c.cc, c.in, c.giveOut ? &out : nullptr, c.giveBufIn ? &c.bufIn : nullptr,
                               c.giveBufOut ? &c.bufOut : nullptr);
    EXPECT_EQ(hr, c.hr);
    if (c.giveOut) {
      EXPECT_EQ(out ? Narrow(out) : std::string("<null>"), c.outText);
      SysFreeString(out);
    }
    EXPECT_EQ(c.giveBufOut ? DescribeVariant(&c.bufOut) : std::string("-"), c.bufOutAfter);
    EXPECT_EQ(LastCall(), c.seen);
    SysFreeString(c.in);
    VariantClear(&c.bufIn);
    VariantClear(&c.bufOut);
  }

  // A VARIANT that holds an interface cannot cross: refused before anything is sent.
  VARIANT unknown{};
  unknown.vt = VT_UNKNOWN;
  EXPECT_EQ(hal_->Control(kDescribe, nullptr, nullptr, &unknown, nullptr), DISP_E_BADVARTYPE);
  EXPECT_EQ(LastCall(), "cc=102 in=null out=null bufin=- bufout=-");
}

TEST_F(ComServerProcess, StatusAndReadArgumentsCross) {
  ASSERT_NO_FATAL_FAILURE(Activate());
  LONG status = -1;
  EXPECT_EQ(hal_->LockScanner(1234, &status, 5000), S_OK);
  EXPECT_EQ(status, 1235);
  EXPECT_EQ(LastCall(), "lock pid=1234 status=ptr timeout=5000");
  EXPECT_EQ(hal_->LockScanner(1234, nullptr, 7), E_INVALIDARG);
  EXPECT_EQ(LastCall(), "lock pid=1234 status=null timeout=7");
  EXPECT_EQ(hal_->UnlockScanner(&status), static_cast<HRESULT>(0xE0010007u));
  EXPECT_EQ(status, 77);

  BSTR raster = SysAllocString(u"R");
  EXPECT_EQ(hal_->Read(raster, nullptr, 3), S_OK);
  EXPECT_EQ(LastCall(), "read 2:5200 null 3");
  EXPECT_EQ(hal_->Read(nullptr, nullptr, 9), static_cast<HRESULT>(0xE0010007u));
  SysFreeString(raster);
}

TEST_F(ComServerProcess, ServerThatIsGoneDisconnectsAndLeavesTheTable) {
  ASSERT_NO_FATAL_FAILURE(Activate());
  ASSERT_EQ(started_.size(), 1u);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, started_[0]);
  ASSERT_NE(process, nullptr);
  ASSERT_EQ(::kill(static_cast<pid_t>(started_[0]), SIGKILL), 0);  // dies without a word
  EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  CloseHandle(process);

  LONG status = -3;
  EXPECT_EQ(hal_->LockScanner(1, &status, 0), RPC_E_DISCONNECTED);
  EXPECT_EQ(status, -3);
  BSTR out = nullptr;
  EXPECT_EQ(hal_->Control(kDescribe, nullptr, &out, nullptr, nullptr), RPC_E_DISCONNECTED);
  EXPECT_EQ(out, nullptr);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    std::vector<test::RunningClass> list;
    ASSERT_TRUE(test::ListRunningClasses(&list));
    gone = list.empty();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

// Once a server has died, any account may bind its endpoint's name. A client must not take that
// process for its server: its next call is refused at once, nothing of it reaches the stranger, and
// a new object is made by the class's next server.
TEST_F(ComServerProcess, ADeadServersEndpointTakenByAnotherAccountGetsNothingAndTheObjectIsMadeAgain) {
  testsupport::Account stranger;
  std::string why;
  if (!testsupport::OtherAccount(&stranger, &why)) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(Activate());
  ASSERT_EQ(started_.size(), 1u);
  std::vector<test::RunningClass> list;
  ASSERT_TRUE(test::ListRunningClasses(&list));
  ASSERT_EQ(list.size(), 1u);
  const std::string endpoint = list[0].endpoint;
  LONG status = 0;
  ASSERT_EQ(hal_->LockScanner(1, &status, 0), S_OK);  // a connection is kept for the next call

  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, started_[0]);
  ASSERT_NE(process, nullptr);
  ASSERT_EQ(::kill(static_cast<pid_t>(started_[0]), SIGKILL), 0);
  EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  CloseHandle(process);

  // The stranger binds the name, accepts every connection and never answers; it tells the test
  // when it listens and how many bytes reached it.
  int report = -1;
  const pid_t child = testsupport::SquatEndpoint(stranger, endpoint, &report);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(testsupport::SquatterListens(report, 10000)) << "the stranger could not bind the endpoint";

  // A call that went to the stranger would wait for ever: it runs on its own thread, and ending
  // the stranger sets it free should it be caught.
  auto call = std::async(std::launch::async, [&] {
    LONG unlocked = -3;
    return hal_->UnlockScanner(&unlocked);
  });
  const bool answered = call.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the call still waits for the stranger";
  if (!answered) ::kill(child, SIGKILL);
  EXPECT_EQ(call.get(), RPC_E_DISCONNECTED);
  ::kill(child, SIGKILL);
  EXPECT_EQ(testsupport::EndChild(child, 10000), -1);  // killed, never ended by a failure of its own
  EXPECT_EQ(testsupport::SquatterReceived(report).size(), 0u) << "a request reached the stranger";

  hal_.Reset();                         // its release goes nowhere
  ASSERT_NO_FATAL_FAILURE(Activate());  // the class's next server
  EXPECT_EQ(hal_->LockScanner(4, &status, 0), S_OK);
  EXPECT_EQ(status, 5);
}

// Every connection that ends leaves the server's count: objects made, called and released one
// after another, far more of them than the server serves at once, are all served.
TEST_F(ComServerProcess, ConnectionsEndingOneAfterAnotherAreAllServed) {
  ASSERT_NO_FATAL_FAILURE(Activate());  // holds the server
  for (int i = 0; i < 100; ++i) {
    ComPtr<IQSNHAL> other;
    ASSERT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &other), S_OK) << "object " << i;
    BSTR out = nullptr;
    ASSERT_EQ(other->Control(kLastCall, nullptr, &out, nullptr, nullptr), S_OK) << "object " << i;
    SysFreeString(out);
  }
  EXPECT_EQ(LastCall().empty(), false);
  Remember();
  EXPECT_EQ(started_.size(), 1u) << "one server served them all";
}

TEST_F(ComServerProcess, ActivationFailures) {
  // A server that does not publish in time.
  HANDLE hold = CreateEventW(nullptr, TRUE, FALSE, u"TestServerHold");
  test::SetActivationTimeout(200);
  EXPECT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &hal_), CO_E_SERVER_EXEC_FAILURE);
  Remember();
  SetEvent(hold);
  CloseHandle(hold);
  test::SetActivationTimeout(10000);
  ASSERT_TRUE(test::WaitForRunningClass(CLSID_TestHal, 10000) != 0);
  ASSERT_NO_FATAL_FAILURE(Activate());  // the late one serves; releasing its object ends it
  hal_.Reset();

  // A program that is not there; then no registration at all.
  ASSERT_EQ(test::SeedRegistry({test::SeedSz(u"HKCR\\CLSID\\{5A0C9E21-7B34-4F6D-A812-3C4D5E6F7081}\\LocalServer32",
                                             u"", u"\"C:\\Program Files\\Test\\Missing.exe\"")}),
            ERROR_SUCCESS);
  for (DWORD pid : started_) ASSERT_TRUE(WaitForExit(pid));
  EXPECT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &hal_), CO_E_SERVER_EXEC_FAILURE);
  test::SetClassUnregistered(CLSID_TestHal);
  EXPECT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &hal_), REGDB_E_CLASSNOTREG);
  test::SetClassUnregistered(CLSID_TestHal, false);
}

}  // namespace
}  // namespace platform::comserver_test
