/*
 * Runs sequences of CoInitializeEx and CoUninitialize calls and checks each result against the
 * apartment the thread is already in. Apartment state belongs to a thread, so every sequence gets
 * a fresh thread, which comtest::OnNewThread joins before the next one starts. The remaining tests
 * check the message queue of a single-threaded apartment and a result injected ahead of the call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "com_test_objects.h"
#include "platform/com.h"
#include "platform/faults.h"
#include "platform/message.h"
#include "platform/test/com.h"
#include "platform/thread.h"

namespace platform {
namespace {

constexpr DWORD kSta = COINIT_APARTMENTTHREADED;
constexpr DWORD kMta = COINIT_MULTITHREADED;
constexpr DWORD kUninit = 0xFFFFFFFFu;  // a CoUninitialize step

struct Step {
  DWORD call;
  // Not looked at for a kUninit step, as CoUninitialize returns nothing.
  HRESULT expected;
};

TEST(ComApartment, InitialisationResultsOnAFreshThread) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"sta", {{kSta, S_OK}}},
      {"mta", {{kMta, S_OK}}},
      {"sta twice", {{kSta, S_OK}, {kSta, S_FALSE}}},
      {"mta twice", {{kMta, S_OK}, {kMta, S_FALSE}}},
      {"sta then mta", {{kSta, S_OK}, {kMta, RPC_E_CHANGED_MODE}}},
      {"mta then sta", {{kMta, S_OK}, {kSta, RPC_E_CHANGED_MODE}}},
      {"changed mode counts nothing",
       {{kSta, S_OK}, {kMta, RPC_E_CHANGED_MODE}, {kUninit, S_OK}, {kMta, S_OK}}},
      {"every success needs its uninit",
       {{kMta, S_OK}, {kMta, S_FALSE}, {kUninit, S_OK}, {kSta, RPC_E_CHANGED_MODE},
        {kUninit, S_OK}, {kSta, S_OK}}},
      {"ole1dde flag is accepted", {{kSta | COINIT_DISABLE_OLE1DDE, S_OK}}},
      {"unknown model", {{0x8, E_INVALIDARG}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    comtest::OnNewThread([&] {
      int open = 0;
      for (const Step& s : c.steps) {
        if (s.call == kUninit) {
          CoUninitialize();
          --open;
          continue;
        }
        HRESULT hr = CoInitializeEx(nullptr, s.call);
        EXPECT_EQ(hr, s.expected) << "model " << s.call;
        // S_FALSE counts as success too, so "sta twice" ends with open at 2 and the loop below
        // leaves the apartment twice. RPC_E_CHANGED_MODE adds nothing.
        if (SUCCEEDED(hr)) ++open;
      }
      while (open-- > 0) CoUninitialize();
      EXPECT_EQ(detail::CurrentApartment(), detail::ApartmentKind::kNone);
    });
  }
}

TEST(ComApartment, SingleThreadedApartmentCanBePostedToAtOnce) {
  comtest::OnNewThread([] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    DWORD self = GetCurrentThreadId();
    std::thread poster([self] { EXPECT_TRUE(PostThreadMessageW(self, WM_USER, 1, 2)); });
    // PeekMessageW does not wait, so the post has to be finished before it looks.
    poster.join();
    MSG msg{};
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER);
    CoUninitialize();
  });
}

TEST(ComApartment, InjectedResultHitsTheFirstCallAndLeavesTheThreadOutside) {
  // CoInitialize asks for the single-threaded model, so it is the call this rule meets. The rule
  // is used up by one hit: the second CoInitialize below gets S_OK.
  test::InjectCoInitializeResult(RPC_E_CHANGED_MODE, u"STA");
  comtest::OnNewThread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, kMta), S_OK);  // the rule names the other model
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
    EXPECT_EQ(detail::CurrentApartment(), detail::ApartmentKind::kNone);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
  });
  test::ClearFaults();
}

}  // namespace
}  // namespace platform
