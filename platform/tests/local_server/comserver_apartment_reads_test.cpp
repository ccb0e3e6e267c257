// Requests read by the apartment thread itself: between calls a connection is watched by its
// apartment's message waits, so a call wakes no other server thread; messages and calls keep their
// order, and whatever the apartment cannot take at once (part of a frame, a client that left, an
// apartment that ends with a call queued) is still answered or closed within the server's limits.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "com_local.h"
#include "comserver_test_support.h"
#include "platform/sync.h"
#include "platform/test/com.h"
#include "platform/test/root.h"
#include "platform/test/usb.h"
#include "platform/usb.h"
#include "usb_test_device.h"

namespace platform::comserver_test {
namespace {

using namespace std::chrono_literals;
using detail::comlocal::kServerFrameMs;

class ApartmentReads : public ::testing::Test {
 protected:
  void TearDown() override {
    server_.Stop();
    test::ResetLocalServers();
    test::ResetComRuntime();
  }
  test::TempRoot root_;
  ApartmentServer server_;
};

// Context switches of each thread of this process so far.
std::map<pid_t, long> SwitchesPerThread() {
  std::map<pid_t, long> switches;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return switches;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line;
    long n = 0;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        n += std::stol(line.substr(line.find(':') + 1));
    switches[static_cast<pid_t>(std::atoi(e->d_name))] = n;
  }
  ::closedir(dir);
  return switches;
}

TEST_F(ApartmentReads, CallsWhileTheApartmentWaitsWakeNoOtherServerThread) {
  pid_t apartment = 0;
  server_.Run([&] { apartment = ::gettid(); });
  constexpr int kCalls = 200;
  long others = -1;
  int answered = 0;
  InOtherApartment([&] {
    ComPtr<IQSNHAL> hal;
    ASSERT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &hal), S_OK);
    LONG status = 0;
    ASSERT_EQ(hal->LockScanner(1, &status, 0), S_OK);  // the connection now waits with the apartment
    const pid_t caller = ::gettid();
    std::map<pid_t, long> before = SwitchesPerThread();
    for (int i = 0; i < kCalls; ++i) {
      status = 0;
      if (hal->LockScanner(i, &status, 0) == S_OK && status == i + 1) ++answered;
    }
    std::map<pid_t, long> after = SwitchesPerThread();
    others = 0;
    for (const auto& [tid, n] : after)
      if (tid != caller && tid != apartment) others += n - (before.count(tid) ? before[tid] : 0);
  });
  EXPECT_EQ(answered, kCalls);
  // A hop through the connection's thread would wake it twice a call.
  EXPECT_LT(others, kCalls / 4) << "threads other than the caller and the apartment woke for the calls";
}

// What a client posts before it sends a call runs before the call; in a burst of posts and calls
// from several connections each runs once, posts in their order, every call with its own answer.
TEST_F(ApartmentReads, MessagesAndCallsKeepTheirOrder) {
  const DWORD apartment = server_.ThreadId();
  InOtherApartment([&] {
    ComPtr<IQSNHAL> hal;
    ASSERT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &hal), S_OK);
    LONG status = 0;
    ASSERT_EQ(hal->LockScanner(1, &status, 0), S_OK);

    // The apartment is kept busy (not in a message wait) while a message is posted and a call sent.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(PostThreadTask(apartment, [released] { released.wait(); }));
    std::string seenByPost;
    ASSERT_TRUE(PostThreadTask(apartment, [&] { seenByPost = TestHal::LastCall(); }));
    std::thread call([&] {
      LONG s = 0;
      EXPECT_EQ(hal->LockScanner(2, &s, 0), S_OK);
      EXPECT_EQ(s, 3);
    });
    std::this_thread::sleep_for(50ms);  // the call's frame waits in its socket by now
    release.set_value();
    call.join();
    EXPECT_EQ(seenByPost, "lock pid=1 status=ptr timeout=0");
    EXPECT_EQ(TestHal::LastCall(), "lock pid=2 status=ptr timeout=0");

    constexpr int kEach = 300;
    std::vector<int> posted;  // on the apartment only
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int k = 0; k < 2; ++k) {
      callers.emplace_back([&, k] {
        InOtherApartment([&] {
          ComPtr<IQSNHAL> own;
          if (CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &own) != S_OK) {
            wrong += kEach;
            return;
          }
          for (int i = 0; i < kEach; ++i) {
            LONG s = 0;
            const LONG pid = k * 100000 + i;
            if (own->LockScanner(pid, &s, 0) != S_OK || s != pid + 1) ++wrong;
          }
        });
      });
    }
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostThreadTask(apartment, [&posted, i] { posted.push_back(i); }));
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    std::promise<std::vector<int>> copy;
    ASSERT_TRUE(PostThreadTask(apartment, [&] { copy.set_value(posted); }));
    std::vector<int> order = copy.get_future().get();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(order[i], i);
  });
}

// A client that stops in the middle of a frame holds up no one: the apartment leaves the frame to
// the connection's thread, serves other calls meanwhile, and the connection is closed when the
// frame's time is over.
TEST_F(ApartmentReads, AFrameLeftUnfinishedGoesBackToItsConnectionAndIsClosedInTime) {
  using Raw = RawConnection;
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"half of a length", std::string("\x17\x00", 2)},
      {"a length and half its payload", Raw::Le<std::uint32_t>(23) + Raw::Le<std::uint16_t>(2) + "0123456789"},
      {"more than the read-ahead of a long frame",
       Raw::Le<std::uint32_t>(100000) + Raw::Le<std::uint16_t>(2) + std::string(6000, 'p')},
  };
  std::vector<std::unique_ptr<Raw>> stopped;
  for (const Case& c : cases) {
    auto raw = std::make_unique<Raw>();
    ASSERT_GE(raw->fd(), 0);
    const std::uint64_t object = raw->Create();
    ASSERT_NE(object, 0u) << c.what;
    ASSERT_EQ(raw->Lock(object, 4), 5) << c.what;  // it waits with the apartment now
    ASSERT_TRUE(raw->SendBytes(c.bytes)) << c.what;
    stopped.push_back(std::move(raw));
  }
  const auto sent = std::chrono::steady_clock::now();
  Raw other;
  const std::uint64_t object = other.Create();
  ASSERT_NE(object, 0u);
  for (LONG pid = 10; pid < 20; ++pid) EXPECT_EQ(other.Lock(object, pid), pid + 1);
  // Served while every unfinished frame still waits for its end.
  for (std::size_t i = 0; i < stopped.size(); ++i) EXPECT_FALSE(stopped[i]->ClosedWithin(0)) << cases[i].what;
  for (std::size_t i = 0; i < stopped.size(); ++i) {
    const auto left = std::chrono::milliseconds(kServerFrameMs + 5000) - (std::chrono::steady_clock::now() - sent);
    EXPECT_TRUE(stopped[i]->ClosedWithin(static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()))))
        << cases[i].what;
  }
  EXPECT_EQ(other.Lock(object, 30), 31);
}

// While the apartment waits, pumping, for a device transfer (its own thread reading the device's
// answers meanwhile), a call that arrives runs nested in that wait, before the transfer completes.
TEST_F(ApartmentReads, ACallRunsNestedInAPumpingWaitForADeviceTransfer) {
  usbtest::TempSocketDir dir;
  usbtest::TestDevice device(dir.Path(), 0x1234, 0x00ab, "NESTED");
  ASSERT_TRUE(device.Listening());
  HANDLE h = CreateFileW(device.Path().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_FLAG_SESSION_AWARE | FILE_ATTRIBUTE_SYSTEM,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  RawConnection raw;
  const std::uint64_t object = raw.Create();
  ASSERT_NE(object, 0u);
  ASSERT_EQ(raw.Lock(object, 1), 2);
  std::promise<void> waiting, done;
  DWORD waited = WAIT_FAILED;
  std::vector<std::uint8_t> in(64, 0xCC);
  DWORD got = 0;
  ASSERT_TRUE(PostThreadTask(server_.ThreadId(), [&] {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ReadFile(h, in.data(), static_cast<DWORD>(in.size()), nullptr, &ov);
    waiting.set_value();
    MSG msg;
    while ((waited = MsgWaitForMultipleObjects(1, &ov.hEvent, FALSE, 20000, QS_ALLINPUT)) == WAIT_OBJECT_0 + 1)
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    GetOverlappedResult(h, &ov, &got, FALSE);
    CloseHandle(ov.hEvent);
    done.set_value();
  }));
  waiting.get_future().wait();
  std::this_thread::sleep_for(30ms);  // in its wait by now
  EXPECT_EQ(raw.Lock(object, 5), 6) << "the call waited for the transfer";
  device.handler.QueueRead({1, 2, 3});
  done.get_future().wait();
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(in[2], 3);
  CloseHandle(h);
}

// A reply longer than the socket takes at once leaves the apartment at once all the same: its rest
// follows from the connection's thread while the client reads slowly, and the connection then
// waits with the apartment for its next call again.
TEST_F(ApartmentReads, AReplyTheSocketDoesNotTakeAtOnceComesBackWhole) {
  RawConnection raw;
  const std::uint64_t object = raw.Create();
  ASSERT_NE(object, 0u);
  ASSERT_EQ(raw.Lock(object, 1), 2);
  using Raw = RawConnection;
  // Control(kLongText, null, &out, null, null).
  ASSERT_TRUE(raw.Send(Raw::Le<std::uint16_t>(2) + Raw::Le(object) + Raw::Le<std::uint16_t>(3) +
                       Raw::Le<std::int32_t>(kLongText) + std::string("\0\1\0\0", 4)));
  std::this_thread::sleep_for(200ms);  // the socket fills and stays full for a while
  server_.Run([] {});  // the apartment is free for other work meanwhile
  const std::string reply = raw.Receive();
  ASSERT_EQ(Raw::Result(reply), S_OK);
  // hr, the text flag, the text (its byte length, then UTF-16), no VARIANT.
  ASSERT_EQ(reply.size(), 4u + 1 + 1 + 4 + 1024 * 1024 + 1);
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, reply.data() + 6, 4);
  EXPECT_EQ(bytes, 1024u * 1024);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < 512 * 1024; ++i) {
    char16_t c;
    std::memcpy(&c, reply.data() + 10 + 2 * i, 2);
    wrong += c != static_cast<char16_t>(u'a' + i % 26);
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(raw.Lock(object, 8), 9);
}

// A call the apartment read and queued, whose thread then ends before dispatching it, is answered
// as a call to a gone apartment is, not left without a reply.
TEST_F(ApartmentReads, ACallQueuedWhenItsApartmentEndsIsAnsweredDisconnected) {
  RawConnection raw;
  const std::uint64_t object = raw.Create();
  ASSERT_NE(object, 0u);
  ASSERT_EQ(raw.Lock(object, 1), 2);
  std::promise<void> waiting;
  // On the apartment: the quit is queued first, then a message wait reads the call behind it.
  ASSERT_TRUE(PostThreadTask(server_.ThreadId(), [&] {
    PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the quit is no new input now
    waiting.set_value();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_ALLINPUT);
  }));
  waiting.get_future().wait();
  std::string reply = raw.Exchange(RawConnection::Le<std::uint16_t>(2) + RawConnection::Le(object) +
                                   RawConnection::Le<std::uint16_t>(1) + RawConnection::Le<std::int32_t>(7) + "\1" +
                                   RawConnection::Le<std::uint32_t>(0));
  EXPECT_EQ(RawConnection::Result(reply), RPC_E_DISCONNECTED);
}

// Connections a client leaves while they wait with the apartment are closed and give their places
// back: the client's next connections, as many as one process may hold, are all served.
TEST_F(ApartmentReads, ConnectionsOfAClientThatLeftGiveTheirPlacesBack) {
  constexpr int kPlaces = detail::comlocal::kMaxPeerConnections;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::unique_ptr<RawConnection>> open;
    // The server may still be closing the last round's connections: their places come back soon.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (static_cast<int>(open.size()) < kPlaces && std::chrono::steady_clock::now() < end) {
      auto raw = std::make_unique<RawConnection>();
      const std::uint64_t object = raw->Create();
      if (object != 0 && raw->Lock(object, 1) == 2) {
        open.push_back(std::move(raw));
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    ASSERT_EQ(static_cast<int>(open.size()), kPlaces);
  }
}

}  // namespace
}  // namespace platform::comserver_test
