// Local servers inside one process: class registration suspended until resumed, calls from
// another apartment through the proxy and stub, delivery on the registering thread (nested calls
// included), call security, and what a gone apartment answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "com_local.h"
#include "comserver_test_support.h"
#include "platform/faults.h"
#include "platform/process.h"
#include "platform/test/com.h"
#include "platform/test/root.h"

namespace platform::comserver_test {
namespace {

class ComLocalServer : public ::testing::Test {
 protected:
  void TearDown() override {
    test::ResetLocalServers();
    test::ClearFaults();
    test::ResetComRuntime();
  }
  std::vector<test::RunningClass> Running() {
    std::vector<test::RunningClass> list;
    EXPECT_TRUE(test::ListRunningClasses(&list));
    return list;
  }
  test::TempRoot root_;
};

TEST_F(ComLocalServer, SuspendedClassIsListedButNotServedUntilResumed) {
  ApartmentServer server(/*resume=*/false);
  ASSERT_EQ(server.RegisterResult(), S_OK);
  auto list = Running();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].clsid, CLSID_TestHal);
  EXPECT_EQ(list[0].processId, GetCurrentProcessId());
  EXPECT_TRUE(list[0].suspended);

  InOtherApartment([] {
    ComPtr<IQSNHAL> hal;
    // Not published, and nothing registered to start: the class is unknown to activation.
    EXPECT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &hal), REGDB_E_CLASSNOTREG);
  });

  server.Run([] { EXPECT_EQ(CoResumeClassObjects(), S_OK); });
  list = Running();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].suspended);
  InOtherApartment([] {
    ComPtr<IQSNHAL> hal;
    ASSERT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &hal), S_OK);
    LONG status = 0;
    EXPECT_EQ(hal->LockScanner(41, &status, 500), S_OK);
    EXPECT_EQ(status, 42);
  });

  server.Run([&] { EXPECT_EQ(CoRevokeClassObject(server.Cookie()), S_OK); });
  EXPECT_TRUE(Running().empty());
  server.Run([&] { EXPECT_EQ(CoRevokeClassObject(server.Cookie()), CO_E_OBJNOTREG); });
}

TEST_F(ComLocalServer, RegistrationRefusesOtherFlags) {
  for (DWORD flags : {REGCLS_SINGLEUSE, REGCLS_MULTI_SEPARATE, REGCLS_SUSPENDED}) {
    ApartmentServer server(false, flags);
    EXPECT_EQ(server.RegisterResult(), E_INVALIDARG) << flags;
  }
  EXPECT_TRUE(Running().empty());
}

TEST_F(ComLocalServer, CallsRunOnTheRegisteringThreadAndNestInsidePumpingWaits) {
  ApartmentServer server;
  ASSERT_EQ(server.RegisterResult(), S_OK);
  std::string waitAnswer, signalAnswer, whoAnswer;
  HRESULT waitResult = E_UNEXPECTED;
  InOtherApartment([&] {
    ComPtr<IQSNHAL> a, b;
    ASSERT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &a), S_OK);
    ASSERT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &b), S_OK);
    std::thread first([&] {
      BSTR out = nullptr;
      waitResult = a->Control(kWait, nullptr, &out, nullptr, nullptr);
      waitAnswer = Narrow(out);
      SysFreeString(out);
    });
    // Call B is sent while A waits on the apartment thread; it can only run inside A's wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    BSTR out = nullptr;
    EXPECT_EQ(b->Control(kSignal, nullptr, &out, nullptr, nullptr), S_OK);
    signalAnswer = Narrow(out);
    SysFreeString(out);
    first.join();
    ASSERT_EQ(b->Control(kWhoCalls, nullptr, &out, nullptr, nullptr), S_OK);
    whoAnswer = Narrow(out);
    SysFreeString(out);
  });
  std::string thread = "thread=" + std::to_string(server.ThreadId());
  EXPECT_EQ(waitResult, S_OK);
  EXPECT_EQ(waitAnswer, thread);
  EXPECT_EQ(signalAnswer, thread);
  EXPECT_EQ(whoAnswer, "pid=" + std::to_string(GetCurrentProcessId()) + " " + thread);
}

TEST_F(ComLocalServer, OwnApartmentGetsTheObjectItselfAndNoCallerIdentity) {
  ApartmentServer server;
  server.Run([] {
    ComPtr<IQSNHAL> hal;
    ASSERT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &hal), S_OK);
    BSTR out = nullptr;
    ASSERT_EQ(hal->Control(kWhoCalls, nullptr, &out, nullptr, nullptr), S_OK);
    EXPECT_EQ(Narrow(out), "pid=none thread=" + std::to_string(GetCurrentThreadId()));
    SysFreeString(out);
  });
}

TEST_F(ComLocalServer, ProxyAnswersItsInterfacesAndRefusesAggregation) {
  ApartmentServer server;
  InOtherApartment([] {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestHal, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               factory.PpvArg()),
              S_OK);
    void* p = nullptr;
    // Any outer unknown is refused before it is used.
    EXPECT_EQ(factory->CreateInstance(factory.Get(), IID_IUnknown, &p),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);

    ComPtr<IQSNHAL> hal;
    ASSERT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_ALL, &hal), S_OK);  // no in-process server
    ComPtr<IDispatch> dispatch;
    ComPtr<IConnectionPointContainer> cpc;
    ComPtr<IUnknown> unk1, unk2;
    EXPECT_EQ(hal.As(&dispatch), S_OK);
    ASSERT_EQ(hal.As(&cpc), S_OK);
    EXPECT_EQ(hal.As(&unk1), S_OK);
    EXPECT_EQ(dispatch.As(&unk2), S_OK);
    EXPECT_EQ(unk1.Get(), unk2.Get());
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(cpc->FindConnectionPoint(IID_IDispatch, point.ReleaseAndGetAddressOf()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(cpc->FindConnectionPoint(IID_IQSNHALEvents, point.ReleaseAndGetAddressOf()), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(dispatch.Get(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  });
}

// A reply goes out from the apartment as far as the socket takes it at once; the rest follows from
// the connection's thread. Either way the caller gets every byte, and the connection stays in step
// for the next call.
TEST_F(ComLocalServer, RepliesOfAnySizeComeBackWholeAndTheConnectionGoesOn) {
  ApartmentServer server;
  ASSERT_EQ(server.RegisterResult(), S_OK);
  InOtherApartment([&] {
    ComPtr<IQSNHAL> hal;
    ASSERT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &hal), S_OK);
    const std::size_t sizes[] = {1, 4000, 5000, 300000, 3u << 20};
    for (std::size_t size : sizes) {
      SCOPED_TRACE("a byte array of " + std::to_string(size));
      VARIANT buffer{};
      buffer.vt = VT_ARRAY | VT_UI1;
      buffer.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
      ASSERT_NE(buffer.parray, nullptr);
      auto* bytes = static_cast<BYTE*>(buffer.parray->pvData);
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 7 + i / 4093);
      ASSERT_EQ(hal->Control(kDescribe, nullptr, nullptr, nullptr, &buffer), S_OK);
      ASSERT_EQ(buffer.vt, VT_ARRAY | VT_UI1);
      ASSERT_NE(buffer.parray, nullptr);
      ASSERT_EQ(buffer.parray->rgsabound[0].cElements, size);
      bytes = static_cast<BYTE*>(buffer.parray->pvData);
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < size; ++i) wrong += bytes[i] != static_cast<BYTE>(i * 7 + i / 4093);
      EXPECT_EQ(wrong, 0u);
      VariantClear(&buffer);
      BSTR out = nullptr;
      ASSERT_EQ(hal->Control(kWhoCalls, nullptr, &out, nullptr, nullptr), S_OK);
      EXPECT_EQ(Narrow(out), "pid=" + std::to_string(GetCurrentProcessId()) + " thread=" +
                                 std::to_string(server.ThreadId()));
      SysFreeString(out);
    }
  });
}

TEST_F(ComLocalServer, ObjectsLiveUntilTheLastProxyReleaseAndDisconnectWhenTheApartmentEnds) {
  int before = TestHal::alive;
  auto server = std::make_unique<ApartmentServer>();
  ComPtr<IQSNHAL> kept;
  InOtherApartment([&] {
    ComPtr<IQSNHAL> hal;
    ASSERT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &hal), S_OK);
    EXPECT_EQ(TestHal::alive, before + 1);
    hal.Reset();  // the final release runs on the server's apartment before it returns
    EXPECT_EQ(TestHal::alive, before);
    ASSERT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &kept), S_OK);
  });
  server->Stop();  // its queue goes with the thread: calls can no longer be delivered
  LONG status = -5;
  EXPECT_EQ(kept->UnlockScanner(&status), RPC_E_DISCONNECTED);
  EXPECT_EQ(status, -5);
  kept.Reset();
  server.reset();
}

TEST_F(ComLocalServer, SecurityIsRecordedOnceAndInjectable) {
  test::InjectCoInitializeSecurityResult(E_ACCESSDENIED);
  int descriptor = 0;
  EXPECT_EQ(CoInitializeSecurity(&descriptor, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
            E_ACCESSDENIED);
  EXPECT_FALSE(test::GetRecordedSecurity().called);
  EXPECT_EQ(CoInitializeSecurity(&descriptor, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
            S_OK);
  auto recorded = test::GetRecordedSecurity();
  EXPECT_TRUE(recorded.called);
  EXPECT_EQ(recorded.securityDescriptor, &descriptor);
  EXPECT_EQ(recorded.authServiceCount, -1);
  EXPECT_EQ(recorded.authnLevel, RPC_C_AUTHN_LEVEL_PKT);
  EXPECT_EQ(recorded.impLevel, RPC_C_IMP_LEVEL_IMPERSONATE);
  EXPECT_EQ(recorded.capabilities, EOAC_NONE);
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_NONE,
                                 RPC_C_IMP_LEVEL_IDENTIFY, nullptr, EOAC_NONE, nullptr),
            RPC_E_TOO_LATE);
  EXPECT_EQ(test::GetRecordedSecurity().authnLevel, RPC_C_AUTHN_LEVEL_PKT);
}

// A client that asks for a large reply and never reads it holds the server's connection no longer
// than the time of a request: the server gives the reply up and closes.
// The server serves whoever platformd knows, and nobody else: a process that never said hello to
// platformd (here a child of this test that only speaks the wire) gets no answer, while this
// process, known to platformd, creates its object on the same endpoint.
TEST_F(ComLocalServer, APeerPlatformdDoesNotKnowIsNotServed) {
  ApartmentServer server;
  ASSERT_EQ(server.ResumeResult(), S_OK);
  {
    RawConnection known;
    ASSERT_GE(known.fd(), 0);
    EXPECT_NE(known.Create(), 0u) << "a process platformd knows was refused";
  }
  std::string endpoint;
  for (const auto& c : Running())
    if (c.clsid == CLSID_TestHal && !c.suspended) endpoint = c.endpoint;
  ASSERT_FALSE(endpoint.empty());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, endpoint.data(), endpoint.size());  // the abstract namespace
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + endpoint.size());
  const std::string create = RawConnection::Le<std::uint32_t>(2 + 4 + 16) + RawConnection::Le<std::uint16_t>(1) +
                             RawConnection::Le<std::uint32_t>(16) +
                             std::string(reinterpret_cast<const char*>(&CLSID_TestHal), 16);
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const pid_t child = ::fork();
  if (child == 0) {  // its own pid, which platformd has never heard of; only system calls here
    char answered = 'c';
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
      ::send(fd, create.data(), create.size(), MSG_NOSIGNAL);
      pollfd p{fd, POLLIN, 0};
      char reply[64];
      answered = ::poll(&p, 1, 10000) == 1 && ::recv(fd, reply, sizeof reply, 0) > 0 ? 'y' : 'n';
    }
    ::_exit(::write(result[1], &answered, 1) == 1 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  ::close(result[1]);
  char answered = 0;
  EXPECT_EQ(::read(result[0], &answered, 1), 1);
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(answered, 'n') << "y: answered; c: could not even connect";
}

TEST_F(ComLocalServer, AReplyTheClientDoesNotTakeIsGivenUpWithinItsTime) {
  using namespace detail::comlocal;
  ApartmentServer server;
  std::string endpoint;
  for (const auto& c : Running())
    if (c.clsid == CLSID_TestHal && !c.suspended) endpoint = c.endpoint;
  ASSERT_FALSE(endpoint.empty());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(endpoint.size() + 1, sizeof addr.sun_path);
  std::memcpy(addr.sun_path + 1, endpoint.data(), endpoint.size());  // the abstract namespace
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr),
                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + endpoint.size())),
            0);
  auto send = [&](const Buffer& payload) { return SendFrame(fd, payload, kMaxRequest); };
  Buffer create;
  create.U16(static_cast<std::uint16_t>(Op::kCreateInstance)).Bytes(&CLSID_TestHal, sizeof(GUID));
  ASSERT_TRUE(send(create));
  std::vector<char> reply;
  ASSERT_TRUE(ReceiveReply(fd, &reply));
  Reader in(reply.data(), reply.size());
  ASSERT_EQ(static_cast<HRESULT>(in.U32()), S_OK);
  const std::uint64_t object = in.U64();

  // Control with a 2 MiB array in and out (far more than the socket holds): it comes back whole.
  std::vector<char> data(2u << 20, 'x');
  Buffer call;
  call.U16(static_cast<std::uint16_t>(Op::kCall)).U64(object).U16(static_cast<std::uint16_t>(Method::kControl));
  call.I32(kDescribe).U8(0).U8(0).U8(0);
  const char reserved[6] = {};
  call.U8(1).U16(VT_ARRAY | VT_UI1).Raw(reserved, 6).U8(1).U16(0).I32(0).Bytes(data.data(), data.size());
  ASSERT_TRUE(send(call));
  const auto sent = std::chrono::steady_clock::now();
  pollfd p{fd, POLLRDHUP, 0};
  // Its time, plus a few seconds for the call itself on a slow (sanitizer) build.
  ASSERT_EQ(::poll(&p, 1, kServerFrameMs + 5000), 1) << "the server still waits for the reply to be taken";
  EXPECT_NE(p.revents & (POLLHUP | POLLRDHUP), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(kServerFrameMs + 5000));
  ::close(fd);
}

}  // namespace
}  // namespace platform::comserver_test
