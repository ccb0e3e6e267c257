// Several threads' transfers on one device handle: whoever happens to read the device's answers,
// each transfer gets its own answer, whole, and nothing lands in a buffer once its caller has the
// outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/message.h"
#include "platform/sync.h"
#include "platform/test/root.h"
#include "platform/test/usb.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "platform/usb.h"
#include "usb_test_device.h"

using namespace platform;
using usbtest::Io;
using usbtest::OpenDevice;
using usbtest::TestDevice;

namespace {

constexpr DWORD kBoundMs = 5000;  // generous: every wait below ends long before unless something hangs

// A block whose every byte tells which block it is and where in it it lies.
std::vector<std::uint8_t> Block(std::uint32_t stamp, std::size_t size) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(stamp * 37 + i * 11 + (i >> 8));
  if (size >= 4) std::memcpy(b.data(), &stamp, 4);
  return b;
}
std::uint32_t StampOf(const std::vector<std::uint8_t>& b) {
  std::uint32_t s;
  std::memcpy(&s, b.data(), 4);
  return s;
}
bool AllUntouched(const std::vector<std::uint8_t>& b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0xCC; });
}

// Polls an outcome without waiting on the event (such a look reads nothing from the device).
bool CompletesUnwatched(HANDLE h, OVERLAPPED* ov, DWORD* count, DWORD* error) {
  for (int i = 0; i < 400; ++i) {
    if (GetOverlappedResult(h, ov, count, FALSE)) {
      *error = ERROR_SUCCESS;
      return true;
    }
    *error = GetLastError();
    if (*error != ERROR_IO_INCOMPLETE) return true;
    Sleep(5);
  }
  return false;
}

struct UsbSharedReadingTest : ::testing::Test {
  void SetUp() override {
    device = std::make_unique<TestDevice>(dir.Path(), 0x1234, 0x00ab, "SHARED");
    ASSERT_TRUE(device->Listening());
    h = OpenDevice(device->Path());
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    device.reset();
  }
  test::TempRoot root;
  usbtest::TempSocketDir dir;
  std::unique_ptr<TestDevice> device;
  HANDLE h = INVALID_HANDLE_VALUE;
};

// Bulk reads on one thread, control and bulk-out on another, an interrupt-report wait on a third,
// all on one handle and waited for in different ways: every answer reaches its own transfer.
TEST_F(UsbSharedReadingTest, InterleavedTransfersAndAnInterruptWaitEachGetTheirOwnAnswer) {
  constexpr int kReads = 150, kControls = 150, kReports = 12;
  std::atomic<int> readFailures{0}, controlFailures{0}, reportFailures{0};
  std::atomic<bool> reportsDone{false};

  std::thread reads([&] {
    for (int i = 0; i < kReads; ++i) {
      const std::size_t size = i % 10 == 0 ? 0x40000 : 4 + static_cast<std::size_t>(i) * 977 % 9000;
      const std::vector<std::uint8_t> expect = Block(static_cast<std::uint32_t>(i), size);
      device->handler.QueueRead(expect);
      std::vector<std::uint8_t> in(size + 16, 0xCC);
      Io r;
      ReadFile(h, in.data(), static_cast<DWORD>(size + 16), nullptr, &r.ov);
      DWORD n = 0;
      if (WaitForSingleObject(r.ov.hEvent, kBoundMs) != WAIT_OBJECT_0 || !GetOverlappedResult(h, &r.ov, &n, FALSE) ||
          n != size || !std::equal(expect.begin(), expect.end(), in.begin()) ||
          !std::all_of(in.begin() + static_cast<std::ptrdiff_t>(size), in.end(), [](std::uint8_t b) { return b == 0xCC; }))
        ++readFailures;
    }
  });

  std::vector<std::uint8_t> writtenByUs;
  std::thread controls([&] {
    for (int i = 0; i < kControls; ++i) {
      Io c;
      DWORD n = 0;
      if (i % 2 == 0) {
        // A control-in request, waited for inside GetOverlappedResult.
        const WORD length = static_cast<WORD>(1 + i % 64);
        std::uint8_t back[64];
        std::memset(back, 0xCC, sizeof back);
        IO_BLOCK_EX block{0, length, nullptr, 0, 5, 0xC0, 1, 0};
        DeviceIoControl(h, IOCTL_SEND_USB_REQUEST, &block, sizeof block, back, sizeof back, nullptr, &c.ov);
        bool ok = GetOverlappedResult(h, &c.ov, &n, TRUE) && n == length;
        for (WORD k = 0; ok && k < length; ++k) ok = back[k] == static_cast<std::uint8_t>(0xA0 + k);
        for (WORD k = length; ok && k < sizeof back; ++k) ok = back[k] == 0xCC;
        if (!ok) ++controlFailures;
      } else {
        // A bulk-out write, waited for with the thread's messages flowing.
        const std::vector<std::uint8_t> out = Block(static_cast<std::uint32_t>(1000 + i), 8 + i);
        writtenByUs.insert(writtenByUs.end(), out.begin(), out.end());
        WriteFile(h, out.data(), static_cast<DWORD>(out.size()), nullptr, &c.ov);
        if (MsgWaitForMultipleObjects(1, &c.ov.hEvent, FALSE, kBoundMs, QS_ALLINPUT) != WAIT_OBJECT_0 ||
            !GetOverlappedResult(h, &c.ov, &n, FALSE) || n != out.size())
          ++controlFailures;
      }
    }
  });

  std::thread reports([&] {
    for (int k = 0; k < kReports; ++k) {
      std::uint8_t report[16];
      std::memset(report, 0xCC, sizeof report);
      Io e;
      DeviceIoControl(h, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, report, sizeof report, nullptr, &e.ov);
      DWORD n = 0;
      if (WaitForSingleObject(e.ov.hEvent, kBoundMs) != WAIT_OBJECT_0 || !GetOverlappedResult(h, &e.ov, &n, FALSE) ||
          n != 16 || report[0] != 0x80 + k || report[15] != k)
        ++reportFailures;
    }
    reportsDone = true;
  });

  // The reports go out while the other transfers run, one each time the wait is back on the wire.
  for (int k = 0; k < kReports; ++k) {
    std::vector<std::uint8_t> report(16, 0);
    report[0] = static_cast<std::uint8_t>(0x80 + k);
    report[15] = static_cast<std::uint8_t>(k);
    bool sent = false;
    for (int i = 0; i < 2000 && !sent && !reportsDone; ++i) {
      sent = device->handler.SendReport(report);
      if (!sent) Sleep(1);
    }
    EXPECT_TRUE(sent) << k;
    if (!sent) break;
    Sleep(3);
  }
  reads.join();
  controls.join();
  reports.join();
  EXPECT_EQ(readFailures, 0);
  EXPECT_EQ(controlFailures, 0);
  EXPECT_EQ(reportFailures, 0);
  std::lock_guard<std::mutex> l(device->handler.mu);
  EXPECT_EQ(device->handler.written, writtenByUs);
}

// A read whose wait times out and is cancelled just as its answer arrives: it either succeeded with
// one whole block, or was aborted and its buffer is never written; later reads stay in step.
TEST_F(UsbSharedReadingTest, CancelRacingTheAnswer) {
  constexpr int kRounds = 120;
  constexpr std::uint32_t kLast = 9999;
  constexpr std::size_t kSize = 8192;
  std::vector<std::vector<std::uint8_t>> aborted, succeeded;
  auto readOnce = [&](std::vector<std::uint8_t>& in, int i, bool feed) {
    Io r;
    ReadFile(h, in.data(), kSize, nullptr, &r.ov);
    std::thread feeder([&, i, feed] {
      if (!feed) return;
      std::this_thread::sleep_for(std::chrono::microseconds(150 * (i % 7)));
      device->handler.QueueRead(Block(static_cast<std::uint32_t>(i), kSize));
    });
    if (feed) {
      WaitForSingleObject(r.ov.hEvent, static_cast<DWORD>(i % 3));
      CancelIo(h);
    } else {
      EXPECT_EQ(WaitForSingleObject(r.ov.hEvent, kBoundMs), WAIT_OBJECT_0);
    }
    DWORD n = 0;
    const BOOL ok = GetOverlappedResult(h, &r.ov, &n, TRUE);
    const DWORD error = GetLastError();
    feeder.join();
    if (ok) {
      EXPECT_EQ(n, kSize) << i;
    } else {
      EXPECT_EQ(error, ERROR_OPERATION_ABORTED) << i;
    }
    return ok;
  };
  for (int i = 0; i < kRounds; ++i) {
    std::vector<std::uint8_t> in(kSize, 0xCC);
    (readOnce(in, i, true) ? succeeded : aborted).push_back(std::move(in));
  }
  // Then reads take the blocks no cancelled read took, and the last one, with nothing cancelled.
  device->handler.QueueRead(Block(kLast, kSize));
  for (int i = 0; i <= kRounds; ++i) {
    std::vector<std::uint8_t> in(kSize, 0xCC);
    ASSERT_TRUE(readOnce(in, i, false));
    succeeded.push_back(std::move(in));
    if (StampOf(succeeded.back()) == kLast) break;
  }
  ASSERT_EQ(StampOf(succeeded.back()), kLast);
  for (const auto& in : aborted) EXPECT_TRUE(AllUntouched(in));
  EXPECT_GE(succeeded.size(), 2u);
  std::uint32_t previous = 0;
  for (std::size_t k = 0; k < succeeded.size(); ++k) {
    SCOPED_TRACE(k);
    const std::uint32_t stamp = StampOf(succeeded[k]);
    ASSERT_TRUE(stamp < static_cast<std::uint32_t>(kRounds) || stamp == kLast);
    EXPECT_EQ(succeeded[k], Block(stamp, kSize));  // whole, not pieced together from two answers
    if (k > 0) {
      EXPECT_GT(stamp, previous);  // each block reaches at most one read, in order
    }
    previous = stamp;
  }
}

// The handle is closed while another thread waits for its read (and reads the socket for it),
// sometimes as the answer streams in: the wait ends, and the buffer is whole or never written.
TEST_F(UsbSharedReadingTest, CloseRacingAWaiter) {
  CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
  constexpr int kRounds = 40;
  constexpr std::size_t kSize = 0x40000;
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    HANDLE file = OpenDevice(device->Path());
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::vector<std::uint8_t> in(kSize, 0xCC);
    Io r;
    DWORD waited = WAIT_FAILED, n = 0, error = 0;
    BOOL ok = FALSE;
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
      ReadFile(file, in.data(), kSize, nullptr, &r.ov);
      waiting = true;
      waited = WaitForSingleObject(r.ov.hEvent, kBoundMs);
      ok = GetOverlappedResult(file, &r.ov, &n, FALSE);
      error = GetLastError();
    });
    while (!waiting) std::this_thread::yield();
    if (i % 2 == 0) device->handler.QueueRead(Block(static_cast<std::uint32_t>(i), kSize));
    std::this_thread::sleep_for(std::chrono::microseconds(100 * (i % 5)));
    CloseHandle(file);
    waiter.join();
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    const std::vector<std::uint8_t> seen = in;
    if (ok) {
      // This round's block, or one an earlier round's aborted read left queued.
      EXPECT_EQ(n, kSize);
      EXPECT_LE(StampOf(in), static_cast<std::uint32_t>(i));
      EXPECT_EQ(in, Block(StampOf(in), kSize));
    } else {
      EXPECT_EQ(error, ERROR_OPERATION_ABORTED);
      EXPECT_TRUE(AllUntouched(in));
    }
    // Whatever the device still sends for this connection goes nowhere near the buffer.
    Sleep(5);
    EXPECT_EQ(in, seen);
  }
}

// A wait that ends for something else while its thread reads for it: the transfer goes on and
// completes with no one waiting, and a time-out is kept.
TEST_F(UsbSharedReadingTest, AWaitEndingForSomethingElseLeavesItsTransferToComplete) {
  struct Case {
    const char* name;
    enum { kOtherEvent, kMessage, kTimeOut } ends;
  };
  const Case cases[] = {{"another event", Case::kOtherEvent}, {"a message", Case::kMessage}, {"its time-out", Case::kTimeOut}};
  std::uint32_t stamp = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr std::size_t kSize = 3000;
    std::vector<std::uint8_t> in(kSize, 0xCC);
    Io r;
    HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> waiterId{0};
    DWORD waited = WAIT_FAILED;
    DWORD elapsedMs = 0;
    std::thread waiter([&] {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread has a queue before it is posted to
      ReadFile(h, in.data(), kSize, nullptr, &r.ov);
      waiterId = GetCurrentThreadId();
      const HANDLE waits[2] = {r.ov.hEvent, other};
      const DWORD start = GetTickCount();
      if (c.ends == Case::kMessage)
        waited = MsgWaitForMultipleObjects(1, waits, FALSE, kBoundMs, QS_ALLINPUT);
      else
        waited = WaitForMultipleObjects(2, waits, FALSE, c.ends == Case::kTimeOut ? 100 : kBoundMs);
      elapsedMs = GetTickCount() - start;
    });
    while (waiterId == 0) std::this_thread::yield();
    Sleep(30);  // the waiter is in its wait, reading for its read
    if (c.ends == Case::kOtherEvent) SetEvent(other);
    if (c.ends == Case::kMessage) PostThreadMessageW(waiterId, WM_USER, 0, 0);
    waiter.join();
    EXPECT_EQ(waited, c.ends == Case::kTimeOut ? WAIT_TIMEOUT : WAIT_OBJECT_0 + 1);
    if (c.ends == Case::kTimeOut) {
      EXPECT_GE(elapsedMs, 95u);
      EXPECT_LT(elapsedMs, 100u + 1000u);
    }
    const std::vector<std::uint8_t> expect = Block(++stamp, kSize);
    device->handler.QueueRead(expect);
    DWORD n = 0, error = 0;
    ASSERT_TRUE(CompletesUnwatched(h, &r.ov, &n, &error));
    EXPECT_EQ(error, ERROR_SUCCESS);
    EXPECT_EQ(n, kSize);
    EXPECT_EQ(in, expect);
    EXPECT_EQ(WaitForSingleObject(r.ov.hEvent, 0), WAIT_OBJECT_0);
    CloseHandle(other);
  }
}

// With nothing pending, a device that goes away is noticed without any transfer reading for it.
TEST_F(UsbSharedReadingTest, AnUnplugWhileIdleFailsTheNextTransferAtOnce) {
  // One exchange first, so the handle has been read by a waiter.
  std::uint8_t one = 7;
  Io w;
  WriteFile(h, &one, 1, nullptr, &w.ov);
  ASSERT_EQ(WaitForSingleObject(w.ov.hEvent, kBoundMs), WAIT_OBJECT_0);
  device->Unplug();
  Sleep(300);
  Io late;
  EXPECT_FALSE(WriteFile(h, &one, 1, nullptr, &late.ov));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

}  // namespace
