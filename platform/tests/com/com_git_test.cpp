/*
 * Registers a Counter in the global interface table under a cookie and fetches it again from other
 * threads, checking the results and who keeps the object alive. The fixture puts the test's own
 * thread in the multithreaded apartment, while a worker thread has to enter an apartment itself
 * before it can fetch. Counter::alive tells whether the table still holds a reference, and the
 * running value from Next tells whether the fetches reach one object.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "com_test_objects.h"
#include "platform/com.h"
#include "platform/test/com.h"

namespace platform {
namespace {

using comtest::Counter;
using comtest::ICounter;

ComPtr<IGlobalInterfaceTable> Git() {
  ComPtr<IGlobalInterfaceTable> git;
  EXPECT_EQ(CreateInstance(CLSID_StdGlobalInterfaceTable, CLSCTX_INPROC_SERVER, &git), S_OK);
  return git;
}

class ComGit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  void TearDown() override {
    // RegistrationChecksTheInterface ends with a cookie still registered, so the runtime is reset
    // while this thread is still in its apartment.
    test::ResetComRuntime();
    CoUninitialize();
  }
};

TEST_F(ComGit, OtherThreadsFetchTheRegisteredObjectWhileItIsRegistered) {
  DWORD cookie = 0;
  {
    // The inner scope drops this reference, leaving the table's as the only one.
    auto counter = Counter::Make();
    ASSERT_EQ(Git()->RegisterInterfaceInGlobal(counter.Get(), comtest::IID_ICounter, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
  }
  EXPECT_EQ(Counter::alive, 1);  // the table holds it

  // Threads of both apartment models use it at once.
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      // Threads 1 and 3 enter single-threaded apartments, 0 and 2 the multithreaded one.
      ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, i % 2 ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED)));
      for (int k = 0; k < 50; ++k) {
        // Declared inside the loop so that the reference is released before the thread calls
        // CoUninitialize.
        ComPtr<ICounter> mine;
        ASSERT_EQ(Git()->GetInterfaceFromGlobal(cookie, comtest::IID_ICounter, mine.PpvArg()), S_OK);
        mine->Next();
        ++calls;
      }
      CoUninitialize();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls, 200);

  ComPtr<ICounter> last;
  ASSERT_EQ(Git()->GetInterfaceFromGlobal(cookie, comtest::IID_ICounter, last.PpvArg()), S_OK);
  EXPECT_EQ(last->Next(), 201);  // one object behind every fetch
  // With this reference gone the table's is the last, so revoking the cookie destroys the object.
  last.Reset();

  EXPECT_EQ(Git()->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(Counter::alive, 0);
  // A non-null start value shows that the failing fetch itself writes null.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(Git()->GetInterfaceFromGlobal(cookie, comtest::IID_ICounter, &p), E_INVALIDARG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(Git()->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
}

TEST_F(ComGit, ThreadWithoutComCannotFetch) {
  auto counter = Counter::Make();
  // The table is obtained inside the apartment, so the new thread tests the fetch alone.
  auto git = Git();
  DWORD cookie = 0;
  ASSERT_EQ(git->RegisterInterfaceInGlobal(counter.Get(), comtest::IID_ICounter, &cookie), S_OK);
  comtest::OnNewThread([&] {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, comtest::IID_ICounter, &p), CO_E_NOTINITIALIZED);
    EXPECT_EQ(p, nullptr);
    // Once it has entered an apartment it can.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ComPtr<ICounter> mine;
    EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, comtest::IID_ICounter, mine.PpvArg()), S_OK);
    mine.Reset();
    CoUninitialize();
  });
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
}

TEST_F(ComGit, RegistrationChecksTheInterface) {
  auto counter = Counter::Make();
  // Starts at 5 so that the 0 after the refused registration is seen to be written.
  DWORD cookie = 5;
  EXPECT_EQ(Git()->RegisterInterfaceInGlobal(counter.Get(), IID_IDispatch, &cookie), E_NOINTERFACE);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(Git()->RegisterInterfaceInGlobal(nullptr, IID_IUnknown, &cookie), E_INVALIDARG);
  // Fetching asks the object for the wanted interface.
  ASSERT_EQ(Git()->RegisterInterfaceInGlobal(counter.Get(), comtest::IID_ICounter, &cookie), S_OK);
  void* p = nullptr;
  EXPECT_EQ(Git()->GetInterfaceFromGlobal(cookie, IID_IDispatch, &p), E_NOINTERFACE);
  ComPtr<IUnknown> unk;
  EXPECT_EQ(Git()->GetInterfaceFromGlobal(cookie, IID_IUnknown, unk.PpvArg()), S_OK);
}

}  // namespace
}  // namespace platform
