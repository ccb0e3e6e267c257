// Waits on each waitable kind: when the signal comes, what the wait answers, what it leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "testsupport/Polling.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// One kind of waitable object: how to make it, signal it, and what a satisfied wait leaves.
struct Kind {
  // Also the suffix of the generated test name, so letters and digits only, and compared with
  // "Thread" in the test body; a renamed kind must be changed there too.
  std::string name;
  // Makes an object that is signalled already or not.
  std::function<HANDLE(bool signalled)> make;
  // Runs on a second thread while the test's own thread is waiting.
  std::function<void(HANDLE)> signal;
  // True for a manual-reset event and an ended thread. An auto-reset event and a semaphore lose
  // their signal to the wait.
  bool staysSignalled;  // after one satisfied wait
};

// Keeps test listings readable: a case prints as its name.
void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

// A thread that ends (with 7) when its gate event is set; "signalling" it opens the gate.
DWORD RunUntilGateOpens(LPVOID gate) {
  WaitForSingleObject(static_cast<HANDLE>(gate), INFINITE);
  return 7;
}

// Finds the gate of a thread, since a kind's signal function gets only the thread's handle. No
// lock guards the map: the test's own thread adds and clears entries, and the signalling thread
// only looks one up while that thread waits or joins it.
std::map<HANDLE, HANDLE>& Gates() {
  static std::map<HANDLE, HANDLE> gates;
  return gates;
}

HANDLE MakeThread(bool ended) {
  // For a thread that should have ended, the gate starts open, so the routine runs straight
  // through.
  HANDLE gate = CreateEventW(nullptr, TRUE, ended, nullptr);
  HANDLE t = CreateThread(nullptr, 0, &RunUntilGateOpens, gate, 0, nullptr);
  Gates()[t] = gate;
  // An open gate alone is not enough: the handle is signalled only once the thread is over, and a
  // case with time-out 0 would otherwise race with it.
  if (ended) WaitForSingleObject(t, 5000);
  return t;
}

// Throws for a handle that MakeThread did not register.
void OpenGate(HANDLE thread) { SetEvent(Gates().at(thread)); }

std::vector<Kind> Kinds() {
  return {
      {"ManualEvent", [](bool s) { return CreateEventW(nullptr, TRUE, s, nullptr); },
       [](HANDLE h) { SetEvent(h); }, true},
      {"AutoEvent", [](bool s) { return CreateEventW(nullptr, FALSE, s, nullptr); },
       [](HANDLE h) { SetEvent(h); }, false},
      {"Semaphore", [](bool s) { return CreateSemaphoreW(nullptr, s ? 1 : 0, 2, nullptr); },
       [](HANDLE h) { ReleaseSemaphore(h, 1, nullptr); }, false},
      {"Thread", &MakeThread, &OpenGate, true},
  };
}

// Says when the signal comes relative to the wait; BadHandle closes the handle before waiting on
// it.
enum class When { Before, During, Never, BadHandle };

struct Case {
  When when;
  DWORD timeout;
  DWORD result;
  DWORD lastError;  // checked for WAIT_FAILED only
};

class WaitOnKind : public ::testing::TestWithParam<Kind> {
 protected:
  // Opens each gate so that threads whose handle was closed while they were still waiting, as in
  // the BadHandle cases, can end.
  void TearDown() override {
    for (auto& [thread, gate] : Gates()) {
      SetEvent(gate);
      CloseHandle(gate);
    }
    Gates().clear();
  }
};

TEST_P(WaitOnKind, AnswersAndLeavesTheStateOfEachCase) {
  const Kind& kind = GetParam();
  const Case cases[] = {
      {When::Before, 0, WAIT_OBJECT_0, 0},
      {When::Before, INFINITE, WAIT_OBJECT_0, 0},
      {When::During, 10000, WAIT_OBJECT_0, 0},
      {When::During, INFINITE, WAIT_OBJECT_0, 0},
      {When::Never, 0, WAIT_TIMEOUT, 0},
      {When::Never, 60, WAIT_TIMEOUT, 0},
      {When::BadHandle, 0, WAIT_FAILED, ERROR_INVALID_HANDLE},
      {When::BadHandle, INFINITE, WAIT_FAILED, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kind.name + " case " + std::to_string(static_cast<int>(c.when)) + " timeout " +
                 std::to_string(c.timeout));
    // A fresh object for each case, so that no signal is carried over from the one before.
    HANDLE h = kind.make(c.when == When::Before);
    ASSERT_NE(h, nullptr);
    if (c.when == When::BadHandle) {
      ASSERT_TRUE(CloseHandle(h));
    }

    std::thread signaller;
    if (c.when == When::During) {
      signaller = std::thread([&] {
        // Gives the main thread time to block first. If it is late, the wait finds the signal
        // already there and gives the same answer.
        std::this_thread::sleep_for(30ms);
        kind.signal(h);
      });
    }
    SetLastError(0);
    auto start = std::chrono::steady_clock::now();
    DWORD r = WaitForSingleObject(h, c.timeout);
    // Taken before the join, so it measures the wait alone.
    auto took = std::chrono::steady_clock::now() - start;
    // The signaller uses the handle by reference, so it must be done before the handle is closed
    // and the next round begins.
    if (signaller.joinable()) signaller.join();

    EXPECT_EQ(r, c.result);
    if (r == WAIT_FAILED) {
      EXPECT_EQ(GetLastError(), c.lastError);
    }
    if (c.when == When::Never && c.timeout > 0) {
      // The lower bound goes through the same scaling as the platform's time-outs, because 60 ms
      // need not be 60 ms of real time. There is no upper bound, which a busy machine could break.
      EXPECT_GE(took, std::chrono::milliseconds(detail::ScaledMilliseconds(c.timeout)));
    }
    if (c.when == When::During) {
      EXPECT_LT(took, 5s);
    }

    if (c.when != When::BadHandle) {
      // What the wait left: a second zero wait sees it.
      DWORD expectAfter =
          (c.result == WAIT_OBJECT_0 && kind.staysSignalled) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
      // For example, after Before a manual-reset event answers WAIT_OBJECT_0 again, but an
      // auto-reset event times out. After Never every kind times out.
      EXPECT_EQ(WaitForSingleObject(h, 0), expectAfter);
      // In the Never cases the thread is still at its gate, so it is let go and awaited before its
      // handle is closed. For one that has ended this changes nothing.
      if (kind.name == "Thread") {
        OpenGate(h);
        EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
      }
      EXPECT_TRUE(CloseHandle(h));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WaitOnKind, ::testing::ValuesIn(Kinds()),
                         [](const auto& info) { return info.param.name; });

TEST(WaitForMultipleObjects, AnswersTheLowestSignalledIndexAndTakesOnlyThatSignal) {
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE a = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE b = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE handles[] = {never, a, b};
  // The unsignalled handle stands first, so the answer is an index into the array, 1 for a, and
  // not a count of signalled handles. It takes a's signal, and the next line takes b's, which
  // leaves nothing for the last wait.
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // b kept its signal
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
  for (HANDLE h : handles) CloseHandle(h);
}

TEST(WaitForMultipleObjects, WakesForALaterHandleSignalledDuringTheWait) {
  std::vector<HANDLE> handles;
  // 64 handles is the most one call takes, as 65 are refused below; signalling the last, index 63,
  // shows that the whole array is watched.
  for (int i = 0; i < 64; ++i) handles.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  std::thread signaller([&] {
    std::this_thread::sleep_for(30ms);
    SetEvent(handles[63]);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForMultipleObjects(64, handles.data(), FALSE, 10000), WAIT_OBJECT_0 + 63);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  signaller.join();
  for (HANDLE h : handles) CloseHandle(h);
}

TEST(WaitForMultipleObjects, RefusesBadArguments) {
  HANDLE ok = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  HANDLE syncOnly = nullptr;
  HANDLE modifyOnly = nullptr;
  // With options 0 the access mask counts, so each duplicate gets just the right named: one may
  // wait but not set, the other the reverse.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), ok, GetCurrentProcess(), &syncOnly,
                              SYNCHRONIZE, FALSE, 0));
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), ok, GetCurrentProcess(), &modifyOnly,
                              EVENT_MODIFY_STATE, FALSE, 0));
  // All 65 are the same valid, signalled handle, so only their number can be the reason for the
  // refusal.
  std::vector<HANDLE> many(65, ok);

  struct {
    const char* what;
    // In the first case the signalled handle comes before the closed one, and the wait must still
    // fail: all handles are checked before a signal is answered.
    std::vector<HANDLE> handles;
    BOOL waitAll;
    DWORD error;
  } const cases[] = {
      {"closed handle after a signalled one", {ok, closed}, FALSE, ERROR_INVALID_HANDLE},
      {"null handle", {nullptr}, FALSE, ERROR_INVALID_HANDLE},
      {"process pseudo handle", {GetCurrentProcess()}, FALSE, ERROR_INVALID_HANDLE},
      {"no SYNCHRONIZE", {modifyOnly}, FALSE, ERROR_ACCESS_DENIED},
      {"more than 64", many, FALSE, ERROR_INVALID_PARAMETER},
      {"none", {}, FALSE, ERROR_INVALID_PARAMETER},
      {"wait all", {ok}, TRUE, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(c.handles.size()), c.handles.data(),
                                     c.waitAll, 0),
              WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The refusals above were about rights or arguments, not the object: it is signalled, and a
  // handle with SYNCHRONIZE alone can wait on it.
  EXPECT_EQ(WaitForSingleObject(syncOnly, 0), WAIT_OBJECT_0);
  SetLastError(0);
  EXPECT_FALSE(SetEvent(syncOnly));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  for (HANDLE h : {ok, syncOnly, modifyOnly}) CloseHandle(h);
}

// Each signal of an auto-reset event and each semaphore count lets exactly one waiter through,
// however many wait at once.
TEST(Wait, EachSignalSatisfiesExactlyOneOfManyWaiters) {
  struct {
    const char* what;
    HANDLE object;
    bool oneAtATime;  // an event holds one signal: set again only once it was taken
  } const cases[] = {
      {"auto event", CreateEventW(nullptr, FALSE, FALSE, nullptr), true},
      {"semaphore", CreateSemaphoreW(nullptr, 0, 10, nullptr), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> satisfied{0};
    // Sends n signals and returns once n more waiters have got through. From 0 satisfied,
    // release(3) has target 3 and, for the event, waits for 1, 2 and 3 in turn. A second SetEvent
    // before the first signal was taken would be lost, while a semaphore adds up all three at
    // once.
    auto release = [&](int n) {
      const int target = satisfied.load() + n;
      if (c.oneAtATime) {
        for (int i = 1; i <= n; ++i) {
          SetEvent(c.object);
          const int want = target - n + i;
          // A failed ASSERT leaves only this lambda, not the test.
          ASSERT_TRUE(testsupport::WaitUntil([&] { return satisfied.load() == want; }));
        }
      } else {
        ReleaseSemaphore(c.object, n, nullptr);
      }
      ASSERT_TRUE(testsupport::WaitUntil([&] { return satisfied.load() == target; }));
    };
    std::vector<std::thread> waiters;
    // Six waiters match the two releases of three, so each of them can end before its time-out.
    for (int i = 0; i < 6; ++i) {
      waiters.emplace_back([&] {
        if (WaitForSingleObject(c.object, 10000) == WAIT_OBJECT_0) ++satisfied;
      });
    }
    std::this_thread::sleep_for(30ms);
    release(3);
    // Leaves time for a fourth waiter, woken by mistake, to show up in the count.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(satisfied.load(), 3);
    release(3);
    for (auto& t : waiters) t.join();
    // All six signals were used up, with none left over.
    EXPECT_EQ(WaitForSingleObject(c.object, 0), WAIT_TIMEOUT);
    CloseHandle(c.object);
  }
}

}  // namespace
}  // namespace platform
