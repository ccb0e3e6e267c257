// The module's scanner list and client registry: registration and its effect on the poll scanner's
// button polling, the dead-client sweep, and session codes reaching the client scanners.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "ServiceModuleTestSupport.h"
#include "platform/message.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "testsupport/Polling.h"
#include "tt35ld/LLD_CC.h"

namespace service_test {
namespace {

using namespace platform;

// No process of the root has this id: opening it fails, so a client recorded under it is dead.
constexpr DWORD kDeadPid = 0x7FFFFFF3u;

class ClientRegistryTest : public ServiceModuleTest {
 protected:
  void SetUp() override {
    ServiceModuleTest::SetUp();
    WriteDeviceKey();
    Module();
    poll_ = std::make_shared<CQSNHALScanner>(module_.get(), kSymbolicName, u"TT35LD.dll", u"ZIRUREdaRI57.exe", true);
    module_->SetPollScanner(poll_);
  }
  void TearDown() override {
    if (module_) module_->SetPollScanner(nullptr);
    poll_.reset();
    ServiceModuleTest::TearDown();
  }
  bool Polling() const { return poll_->IsButtonPollingEnabled(); }

  // Runs `work` on another thread; false when it did not finish within five seconds (a lock left
  // taken by this thread).
  static bool FinishesOnAnotherThread(std::function<void()> work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([work = std::move(work), done] {
      work();
      *done = true;
    }).detach();
    return testsupport::WaitUntil([&] { return done->load(); }, 5000);
  }

  std::shared_ptr<CQSNHALScanner> poll_;
};

TEST_F(ClientRegistryTest, RegistrationStopsPollingUntilTheConsoleSessionHasNoRegistration) {
  CHALScannnerT& a = NewClient();
  ASSERT_TRUE(Polling());
  ASSERT_EQ(ModuleControl(a.Scanner(), 33, GetCurrentProcessId(), true), S_OK);
  EXPECT_TRUE(module_->IsRegistered(a.Scanner()));
  EXPECT_FALSE(Polling());

  // Another session takes the console: nothing re-evaluates until the connect notification.
  test::SetConsoleSession(2);
  EXPECT_FALSE(Polling());
  module_->NotifyAllLLDs(1);
  EXPECT_TRUE(Polling());
  // A second registration of the same scanner changes nothing: polling stays on, and the entry
  // keeps the session it was made in.
  ASSERT_EQ(ModuleControl(a.Scanner(), 33, GetCurrentProcessId(), true), S_OK);
  EXPECT_TRUE(Polling());
  module_->NotifyAllLLDs(1);
  EXPECT_TRUE(Polling());

  // The second registration left the registry lock free for other threads.
  EXPECT_TRUE(FinishesOnAnotherThread([&] { module_->NotifyAllLLDs(1); }));
  test::SetConsoleSession(1);
  module_->NotifyAllLLDs(1);
  EXPECT_FALSE(Polling());

  // Un-registration re-evaluates.
  ASSERT_EQ(ModuleControl(a.Scanner(), 34), S_OK);
  EXPECT_FALSE(module_->IsRegistered(a.Scanner()));
  EXPECT_TRUE(Polling());

  // A registered client object that goes away takes its registration with it.
  CHALScannnerT& b = NewClient();
  ASSERT_EQ(ModuleControl(b.Scanner(), 33, GetCurrentProcessId(), true), S_OK);
  EXPECT_FALSE(Polling());
  CQSNHALScannerBase* bScanner = b.Scanner();
  EXPECT_TRUE(FinishesOnAnotherThread([&] { b.ReleaseScanner(); }));
  EXPECT_FALSE(module_->IsRegistered(bScanner));
  EXPECT_FALSE(Listed(bScanner));
  EXPECT_TRUE(Polling());
}

TEST_F(ClientRegistryTest, RegistrationInAnotherSessionKeepsPollingOffUntilReEvaluated) {
  test::SetConsoleSession(3);
  CHALScannnerT& a = NewClient();
  ASSERT_EQ(ModuleControl(a.Scanner(), 33, GetCurrentProcessId(), true), S_OK);
  test::SetConsoleSession(1);
  EXPECT_FALSE(Polling()) << "registering always stops polling at once";
  module_->NotifyAllLLDs(2);  // a disconnect re-evaluates nothing
  EXPECT_FALSE(Polling());
  module_->NotifyAllLLDs(1);
  EXPECT_TRUE(Polling());
}

TEST_F(ClientRegistryTest, SweepReleasesDeadClientsWithAllRegistrationsOfTheirProcess) {
  CHALScannnerT& neverSet = NewClient();
  CHALScannnerT& alive = NewClient();
  CHALScannnerT& dead = NewClient();
  CHALScannnerT& registeredDead = NewClient();
  CHALScannnerT& registeredOther = NewClient();
  // Both register under the dead process while their own client ids are still 0.
  ASSERT_EQ(ModuleControl(registeredDead.Scanner(), 33, kDeadPid, true), S_OK);
  ASSERT_EQ(ModuleControl(registeredOther.Scanner(), 33, kDeadPid, true), S_OK);
  ASSERT_TRUE(module_->IsRegistered(registeredOther.Scanner()));
  ASSERT_FALSE(Polling());
  ASSERT_EQ(ModuleControl(alive.Scanner(), 35, GetCurrentProcessId(), true), S_OK);
  ASSERT_EQ(ModuleControl(dead.Scanner(), 35, kDeadPid, true), S_OK);
  ASSERT_EQ(ModuleControl(registeredDead.Scanner(), 35, kDeadPid, true), S_OK);
  CQSNHALScannerBase* registeredOtherScanner = registeredOther.Scanner();

  module_->SweepDeadClients();

  EXPECT_NE(neverSet.Scanner(), nullptr) << "process id 0 is never swept";
  EXPECT_NE(alive.Scanner(), nullptr);
  EXPECT_EQ(dead.Scanner(), nullptr);
  EXPECT_EQ(registeredDead.Scanner(), nullptr);
  ASSERT_NE(registeredOther.Scanner(), nullptr) << "its own client id is 0";
  EXPECT_FALSE(module_->IsRegistered(registeredOtherScanner)) << "registered under the dead process";
  const auto listed = module_->ClientScanners();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].owner, &neverSet);
  EXPECT_EQ(listed[1].owner, &alive);
  EXPECT_EQ(listed[2].owner, &registeredOther);
  EXPECT_TRUE(Polling());
  EXPECT_EQ(dead.BeginCall(), nullptr) << "a released client object has nothing to call";
}

// Nobody else sweeps while no client calls: the service's loop does it when it has waited idle.
TEST_F(ClientRegistryTest, TheServiceLoopSweepsDeadClientsWhenItIsIdle) {
  CHALScannnerT& alive = NewClient();
  CHALScannnerT& dead = NewClient();
  ASSERT_EQ(ModuleControl(alive.Scanner(), 35, GetCurrentProcessId(), true), S_OK);
  ASSERT_EQ(ModuleControl(dead.Scanner(), 35, kDeadPid, true), S_OK);
  ASSERT_NE(dead.Scanner(), nullptr);

  std::atomic<DWORD> loopThread{0};
  std::thread loop([&] {
    EnsureThreadMessageQueue();
    loopThread = GetCurrentThreadId();
    module_->RunMessageLoop();
  });
  const bool swept = testsupport::WaitUntil([&] { return dead.Scanner() == nullptr; }, 30000);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return loopThread.load() != 0; }, 5000));
  PostThreadMessageW(loopThread, WM_QUIT, 0, 0);
  loop.join();
  EXPECT_TRUE(swept) << "the dead client's scanner was released";
  EXPECT_NE(alive.Scanner(), nullptr);
  const auto listed = module_->ClientScanners();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].owner, &alive);
}

TEST_F(ClientRegistryTest, ScannerBusyInACallIsReleasedOnlyWhenTheCallReturns) {
  CHALScannnerT& busy = NewClient();
  ASSERT_EQ(ModuleControl(busy.Scanner(), 35, kDeadPid, true), S_OK);
  std::shared_ptr<CQSNHALScanner> inCall = busy.BeginCall();
  ASSERT_NE(inCall, nullptr);

  module_->SweepDeadClients();
  EXPECT_EQ(busy.Scanner(), inCall.get()) << "a scanner in a call must not be released";
  EXPECT_TRUE(Listed(inCall.get()));

  // The call itself registers (code 33 sweeps first): the scanner it runs in still exists.
  ASSERT_EQ(ModuleControl(inCall.get(), 33, kDeadPid, true), S_OK);
  EXPECT_EQ(busy.Scanner(), inCall.get());
  EXPECT_FALSE(Polling());

  busy.EndCall();
  EXPECT_EQ(busy.Scanner(), nullptr);
  EXPECT_FALSE(Listed(inCall.get()));
  EXPECT_FALSE(module_->IsRegistered(inCall.get()));
  EXPECT_TRUE(Polling());
  EXPECT_EQ(busy.BeginCall(), nullptr);
}

TEST_F(ClientRegistryTest, SessionCodesReachEveryOpenClientScannerWithoutAPollScanner) {
  module_->SetPollScanner(nullptr);
  CHALScannnerT& first = NewClient();
  CHALScannnerT& second = NewClient();
  lld_double::State* state = DoubleState();
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(ModuleControl(first.Scanner(), 14), S_OK);
  ASSERT_EQ(ModuleControl(second.Scanner(), 14), S_OK);
  // Registration and console connect have no poll scanner to switch.
  ASSERT_EQ(ModuleControl(first.Scanner(), 33, GetCurrentProcessId(), true), S_OK);
  state->Clear();
  module_->NotifyAllLLDs(1);
  module_->NotifyAllLLDs(0x4004);
  std::vector<DWORD> delivered;
  for (const lld_double::Call& c : state->Calls()) {
    ASSERT_EQ(c.word, LLD_CC_SESSION_STATE_CHANGED);
    ASSERT_EQ(c.in.size(), 4u);
    delivered.push_back(c.in[0] | c.in[1] << 8 | c.in[2] << 16 | static_cast<DWORD>(c.in[3]) << 24);
  }
  EXPECT_EQ(delivered, (std::vector<DWORD>{1, 1, 0x4004, 0x4004}));
}

}  // namespace
}  // namespace service_test
