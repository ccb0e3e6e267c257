#include <gtest/gtest.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/faults.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "platform/test/root.h"
#include "platform/test/usb.h"
#include "platform/usb.h"
#include "usb_test_device.h"
#include "usbdev/SocketIo.h"
#include "usbdev/UsbWire.h"

using namespace platform;
using usbtest::Io;
using usbtest::OpenDevice;
using usbtest::TestDevice;

namespace {

struct UsbDeviceFileTest : ::testing::Test {
  void SetUp() override {
    device = std::make_unique<TestDevice>(dir.Path(), 0x1234, 0x00ab, "SN01");
    ASSERT_TRUE(device->Listening());
    h = OpenDevice(device->Path());
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    test::ClearUsbFaults();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    device.reset();
  }
  test::TempRoot root;  // the presence table consulted for absent paths is this root's
  usbtest::TempSocketDir dir;
  std::unique_ptr<TestDevice> device;
  HANDLE h = INVALID_HANDLE_VALUE;
};

TEST(UsbDeviceFileOpen, AbsentInterfaceAndUnsupportedArguments) {
  test::TempRoot root;
  usbtest::TempSocketDir dir;
  TestDevice device(dir.Path(), 0x1234, 0x00ab, "SN02");
  ASSERT_TRUE(device.Listening());

  SetLastError(0);
  EXPECT_EQ(OpenDevice(u"\\\\?\\usb#vid_1234&pid_00ab#NOPE#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // Without the overlapped flag, or with another disposition: refused, not silently accepted.
  EXPECT_EQ(CreateFileW(device.Path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileW(device.Path().c_str(), GENERIC_READ, 0, nullptr, 2, FILE_FLAG_OVERLAPPED, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // The lookup ignores letter case, as device notifications spell the path in upper case.
  std::u16string upper = device.Path();
  for (auto& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  HANDLE a = OpenDevice(upper);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  HANDLE b = OpenDevice(device.Path());
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  EXPECT_NE(a, b);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(UsbDeviceFileOpen, InjectedOpenFailures) {
  test::TempRoot root;
  usbtest::TempSocketDir dir;
  TestDevice device(dir.Path(), 0x1234, 0x00ab, "SN03");
  for (DWORD err : {ERROR_ACCESS_DENIED, ERROR_DEVICE_NOT_CONNECTED, ERROR_NO_SUCH_DEVICE}) {
    test::InjectFault({"CreateFileW", device.Path(), err, 0, 1});
    EXPECT_EQ(OpenDevice(device.Path()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), err);
  }
  test::ClearFaults();
  HANDLE ok = OpenDevice(device.Path());
  EXPECT_NE(ok, INVALID_HANDLE_VALUE);
  CloseHandle(ok);
}

TEST_F(UsbDeviceFileTest, WriteAndReadCompleteThroughTheEvent) {
  const std::uint8_t out[5] = {1, 2, 3, 4, 5};
  Io w;
  EXPECT_FALSE(WriteFile(h, out, sizeof out, nullptr, &w.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(w.WaitDone());
  EXPECT_EQ(w.Result(h, FALSE), std::make_tuple(TRUE, ERROR_SUCCESS, DWORD{5}));
  EXPECT_EQ(device->handler.written, std::vector<std::uint8_t>(out, out + 5));

  // A read with nothing to deliver stays incomplete; data completes it with a short count.
  std::uint8_t in[64] = {};
  Io r;
  EXPECT_FALSE(ReadFile(h, in, sizeof in, nullptr, &r.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(r.WaitDone(50));
  EXPECT_EQ(std::get<1>(r.Result(h, FALSE)), ERROR_IO_INCOMPLETE);
  device->handler.QueueRead({9, 8, 7});
  ASSERT_TRUE(r.WaitDone());
  EXPECT_EQ(r.Result(h, FALSE), std::make_tuple(TRUE, ERROR_SUCCESS, DWORD{3}));
  EXPECT_EQ(in[0], 9);
  EXPECT_EQ(in[2], 7);
}

// A byte of a long test stream that shows where it belongs.
std::uint8_t StreamByte(std::size_t i) { return static_cast<std::uint8_t>(i * 131 + (i >> 9)); }

TEST_F(UsbDeviceFileTest, ReadsDeliverEveryByteInOrderAndNothingBeyondTheirCount) {
  constexpr std::size_t kBlock = 0x40000;
  std::vector<std::uint8_t> stream(kBlock + 3);
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = StreamByte(i);
  device->handler.QueueRead(stream);
  device->handler.QueueRead({0x42});
  struct Step {
    DWORD asked;
    std::size_t from;  // where in the stream the read's bytes start; SIZE_MAX: the single byte
    DWORD got;
  };
  const Step steps[] = {
      {kBlock, 0, kBlock},    // a whole image block
      {kBlock, kBlock, 3},    // the rest of that transfer, short
      {16, SIZE_MAX, 1},      // the next transfer
  };
  std::vector<std::uint8_t> in(kBlock + 16);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.asked);
    std::fill(in.begin(), in.end(), 0xCC);
    Io r;
    ReadFile(h, in.data(), step.asked, nullptr, &r.ov);
    ASSERT_TRUE(r.WaitDone());
    ASSERT_EQ(r.Result(h, FALSE), std::make_tuple(TRUE, ERROR_SUCCESS, step.got));
    if (step.from == SIZE_MAX) {
      EXPECT_EQ(in[0], 0x42);
    } else {
      EXPECT_TRUE(std::equal(in.begin(), in.begin() + step.got, stream.begin() + static_cast<std::ptrdiff_t>(step.from)));
    }
    EXPECT_TRUE(std::all_of(in.begin() + step.got, in.end(), [](std::uint8_t b) { return b == 0xCC; }));
  }
}

TEST_F(UsbDeviceFileTest, ControlRequestsBothDirectionsAndStall) {
  std::uint8_t data[12] = {0x11, 0x22, 0x33};
  IO_BLOCK_EX block{};
  block.uOffset = 0;
  block.uLength = 12;
  block.pbyData = data;
  block.uIndex = 0;
  block.bRequest = 4;
  block.bmRequestType = 0x40;
  Io c;
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_SEND_USB_REQUEST, &block, sizeof block, data, sizeof data, nullptr,
                               &c.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(c.WaitDone());
  EXPECT_EQ(c.Result(h, TRUE), std::make_tuple(TRUE, ERROR_SUCCESS, DWORD{12}));
  ASSERT_EQ(device->handler.controlData.size(), 12u);
  EXPECT_EQ(device->handler.controlData[1], 0x22);
  EXPECT_EQ(device->handler.requests.back().setup.bRequest, 4);
  EXPECT_EQ(device->handler.requests.back().setup.bmRequestType, 0x40);

  std::uint8_t back[4] = {};
  IO_BLOCK_EX inBlock{2, 4, nullptr, 7, 5, 0xC0, 1, 0};
  Io ci;
  DeviceIoControl(h, IOCTL_SEND_USB_REQUEST, &inBlock, sizeof inBlock, back, sizeof back, nullptr, &ci.ov);
  ASSERT_TRUE(ci.WaitDone());
  EXPECT_EQ(ci.Result(h, FALSE), std::make_tuple(TRUE, ERROR_SUCCESS, DWORD{4}));
  EXPECT_EQ(back[3], 0xA3);
  EXPECT_EQ(device->handler.requests.back().setup.wValue, 2);
  EXPECT_EQ(device->handler.requests.back().setup.wIndex, 7);

  block.bRequest = usbtest::kStallRequest;
  Io s;
  DeviceIoControl(h, IOCTL_SEND_USB_REQUEST, &block, sizeof block, data, sizeof data, nullptr, &s.ov);
  ASSERT_TRUE(s.WaitDone());
  EXPECT_EQ(std::get<1>(s.Result(h, FALSE)), ERROR_GEN_FAILURE);

  // Codes and inputs the driver never uses are refused.
  DWORD pipe = 3;
  EXPECT_FALSE(DeviceIoControl(h, 0x80002000, &pipe, 4, nullptr, 0, nullptr, &s.ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_RESET_PIPE, &pipe, 4, nullptr, 0, nullptr, &s.ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_SEND_USB_REQUEST, &block, 8, nullptr, 0, nullptr, &s.ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(UsbDeviceFileTest, TimedOutReadIsCancelledOnlyByItsOwnThread) {
  std::uint8_t in[16];
  Io r;
  ReadFile(h, in, sizeof in, nullptr, &r.ov);
  // The caller's time-out passes; another thread's cancel does not touch this thread's read.
  EXPECT_EQ(WaitForSingleObject(r.ov.hEvent, 100), WAIT_TIMEOUT);
  std::thread([&] { EXPECT_TRUE(CancelIo(h)); }).join();
  EXPECT_EQ(std::get<1>(r.Result(h, FALSE)), ERROR_IO_INCOMPLETE);
  EXPECT_TRUE(CancelIo(h));
  EXPECT_EQ(r.Result(h, TRUE), std::make_tuple(FALSE, ERROR_OPERATION_ABORTED, DWORD{0}));
  EXPECT_TRUE(r.WaitDone(0));
  // Once the device has dropped the cancelled read, later data goes to the next read, not into the
  // cancelled one's buffer.
  for (int i = 0; i < 200 && device->handler.cancelled == 0; ++i) Sleep(10);
  ASSERT_EQ(device->handler.cancelled, 1);
  device->handler.QueueRead({42});
  std::uint8_t next[4] = {};
  Io r2;
  ReadFile(h, next, sizeof next, nullptr, &r2.ov);
  ASSERT_TRUE(r2.WaitDone());
  EXPECT_EQ(r2.Result(h, FALSE), std::make_tuple(TRUE, ERROR_SUCCESS, DWORD{1}));
  EXPECT_EQ(next[0], 42);
}

TEST_F(UsbDeviceFileTest, ClosingTheHandleAbortsPendingTransfers) {
  std::uint8_t in[16], report[16];
  Io r, e;
  ReadFile(h, in, sizeof in, nullptr, &r.ov);
  DeviceIoControl(h, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, report, sizeof report, nullptr, &e.ov);
  HANDLE closed = h;
  h = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(CloseHandle(closed));
  ASSERT_TRUE(r.WaitDone());
  ASSERT_TRUE(e.WaitDone());
  EXPECT_EQ(std::get<1>(r.Result(closed, TRUE)), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(std::get<1>(e.Result(closed, TRUE)), ERROR_OPERATION_ABORTED);
  // The closed value is dead, not reused.
  Io late;
  EXPECT_FALSE(ReadFile(closed, in, sizeof in, nullptr, &late.ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CancelIo(closed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(UsbDeviceFileTest, PipeResetAndPipeCancel) {
  DWORD pipe = WRITE_DATA_PIPE;
  Io reset;
  DeviceIoControl(h, IOCTL_RESET_PIPE, &pipe, sizeof pipe, nullptr, 0, nullptr, &reset.ov);
  ASSERT_TRUE(reset.WaitDone());
  EXPECT_EQ(std::get<0>(reset.Result(h, FALSE)), TRUE);
  ASSERT_EQ(device->handler.resets, std::vector<std::uint32_t>{WRITE_DATA_PIPE});

  // Cancelling the read pipe ends a read pending there, whichever thread issued it.
  std::uint8_t in[8];
  Io r;
  std::thread([&] { ReadFile(h, in, sizeof in, nullptr, &r.ov); }).join();
  ASSERT_TRUE(device->handler.WaitRequests(2));
  pipe = READ_DATA_PIPE;
  Io cancel;
  DeviceIoControl(h, IOCTL_CANCEL_IO, &pipe, sizeof pipe, nullptr, 0, nullptr, &cancel.ov);
  ASSERT_TRUE(cancel.WaitDone());
  ASSERT_TRUE(r.WaitDone());
  EXPECT_EQ(std::get<1>(r.Result(h, FALSE)), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(std::get<0>(cancel.Result(h, FALSE)), TRUE);
}

TEST_F(UsbDeviceFileTest, InterruptReportOnASecondHandle) {
  HANDLE h2 = OpenDevice(device->Path());
  ASSERT_NE(h2, INVALID_HANDLE_VALUE);
  std::uint8_t report[16] = {};
  Io e;
  EXPECT_FALSE(DeviceIoControl(h2, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, report, sizeof report, nullptr,
                               &e.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(device->handler.WaitRequests(1));
  std::vector<std::uint8_t> sent(16, 0);
  sent[0] = 0x81;
  sent[6] = 3;
  ASSERT_TRUE(device->handler.SendReport(sent));
  ASSERT_TRUE(e.WaitDone());
  EXPECT_EQ(e.Result(h2, FALSE), std::make_tuple(TRUE, ERROR_SUCCESS, DWORD{16}));
  EXPECT_EQ(report[0], 0x81);
  EXPECT_EQ(report[6], 3);
  CloseHandle(h2);
}

TEST_F(UsbDeviceFileTest, UnplugFailsPendingAndLaterTransfersAndOpens) {
  std::uint8_t in[8];
  Io r;
  ReadFile(h, in, sizeof in, nullptr, &r.ov);
  ASSERT_TRUE(device->handler.WaitRequests(1));
  device->Unplug();
  ASSERT_TRUE(r.WaitDone());
  EXPECT_EQ(std::get<1>(r.Result(h, FALSE)), ERROR_DEVICE_NOT_CONNECTED);
  Io w;
  EXPECT_FALSE(WriteFile(h, in, 1, nullptr, &w.ov));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(OpenDevice(device->Path()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Each injected fault, as the transport sees it on a read of 8 bytes with 8 bytes queued.
struct FaultCase {
  const char* name;
  test::UsbFaultMode mode;
  DWORD error, bytes, delayMs;
  BOOL callResult;       // what ReadFile answers
  DWORD callError;       // its last error
  BOOL completes;        // whether it completes without a cancel
  DWORD finalError;      // outcome of GetOverlappedResult
  DWORD finalBytes;
};

class UsbFaultTest : public UsbDeviceFileTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UsbFaultTest, ReadUnderFault) {
  const FaultCase& c = GetParam();
  test::UsbFault f;
  f.device = device->Path();
  f.operation = test::UsbOperation::kRead;
  f.mode = c.mode;
  f.error = c.error;
  f.bytes = c.bytes;
  f.delayMs = c.delayMs;
  test::InjectUsbFault(f);
  device->handler.QueueRead({1, 2, 3, 4, 5, 6, 7, 8});

  std::uint8_t in[8] = {};
  Io r;
  BOOL ok = ReadFile(h, in, sizeof in, nullptr, &r.ov);
  EXPECT_EQ(ok, c.callResult);
  EXPECT_EQ(GetLastError(), c.callError);
  if (c.callResult == FALSE && c.callError != ERROR_IO_PENDING) return;  // failed at once
  if (c.delayMs) {
    EXPECT_FALSE(r.WaitDone(c.delayMs / 4));
  }
  if (c.completes) {
    ASSERT_TRUE(r.WaitDone());
  } else {
    EXPECT_FALSE(r.WaitDone(100));
    CancelIo(h);
  }
  auto [res, err, n] = r.Result(h, TRUE);
  EXPECT_EQ(err, c.finalError);
  EXPECT_EQ(n, c.finalBytes);
  EXPECT_EQ(res, c.finalError == 0 ? TRUE : FALSE);
  if (c.finalBytes) {
    EXPECT_EQ(in[0], 1);
  }

  // The fault was used up: the next read is normal and gets the data left over.
  std::uint8_t again[8] = {};
  Io r2;
  ReadFile(h, again, sizeof again, nullptr, &r2.ov);
  device->handler.QueueRead({0xEE});
  ASSERT_TRUE(r2.WaitDone());
  EXPECT_EQ(std::get<0>(r2.Result(h, FALSE)), TRUE);
}

using M = test::UsbFaultMode;
INSTANTIATE_TEST_SUITE_P(
    Modes, UsbFaultTest,
    ::testing::Values(
        FaultCase{"FailAtOnce", M::kFailAtOnce, ERROR_ACCESS_DENIED, 0, 0, FALSE, ERROR_ACCESS_DENIED, TRUE, 0, 0},
        FaultCase{"FailAtCompletion", M::kFailAtCompletion, ERROR_GEN_FAILURE, 0, 0, FALSE, ERROR_IO_PENDING,
                  TRUE, ERROR_GEN_FAILURE, 0},
        FaultCase{"Short", M::kShort, 0, 3, 0, FALSE, ERROR_IO_PENDING, TRUE, 0, 3},
        FaultCase{"ZeroBytes", M::kZeroBytes, 0, 0, 0, FALSE, ERROR_IO_PENDING, TRUE, 0, 0},
        FaultCase{"Delay", M::kDelay, 0, 0, 300, FALSE, ERROR_IO_PENDING, TRUE, 0, 8},
        FaultCase{"NeverComplete", M::kNeverComplete, 0, 0, 0, FALSE, ERROR_IO_PENDING, FALSE,
                  ERROR_OPERATION_ABORTED, 0},
        FaultCase{"Immediate", M::kImmediate, 0, 0, 0, TRUE, ERROR_SUCCESS, TRUE, 0, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbDeviceFileTest, FaultsAimAtOneKindOneDeviceAndACount) {
  usbtest::TempSocketDir otherDir;
  TestDevice other(otherDir.Path(), 0x1234, 0x00ab, "SN09");
  HANDLE h2 = OpenDevice(other.Path());
  ASSERT_NE(h2, INVALID_HANDLE_VALUE);
  test::UsbFault f;
  f.device = device->Path();
  f.operation = test::UsbOperation::kWrite;
  f.error = ERROR_GEN_FAILURE;
  f.skip = 1;
  f.count = 2;
  test::InjectUsbFault(f);
  std::uint8_t b = 0;
  auto write = [&](HANDLE on) {
    Io w;
    if (WriteFile(on, &b, 1, nullptr, &w.ov) || GetLastError() != ERROR_IO_PENDING) return GetLastError();
    w.WaitDone();
    return std::get<1>(w.Result(on, TRUE));
  };
  EXPECT_EQ(write(h2), ERROR_SUCCESS);  // another device
  EXPECT_EQ(write(h), ERROR_SUCCESS);   // skipped
  EXPECT_EQ(write(h), ERROR_GEN_FAILURE);
  EXPECT_EQ(write(h), ERROR_GEN_FAILURE);
  EXPECT_EQ(write(h), ERROR_SUCCESS);   // used up
  std::uint8_t in[4];
  Io r;  // other kinds unaffected
  EXPECT_FALSE(ReadFile(h, in, sizeof in, nullptr, &r.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  CancelIo(h);
  r.Result(h, TRUE);
  CloseHandle(h2);
}

// Accepts the host's connection on a raw socket and introduces the device as `instance`; -1 when
// no host came within three seconds.
int AcceptWithHello(int listenFd, const char* instance) {
  pollfd p{listenFd, POLLIN, 0};
  if (::poll(&p, 1, 3000) != 1) return -1;
  int fd = ::accept(listenFd, nullptr, nullptr);
  usbdev::Hello hello;
  hello.idVendor = 0x1234;
  hello.idProduct = 0x00ab;
  hello.instance = instance;
  hello.path = usbtest::InterfacePathUtf8(0x1234, 0x00ab, instance);
  auto f = usbdev::EncodeFrame(usbdev::kKindHello, 0, usbdev::HelloPayload(hello));
  usbdev::WriteAll(fd, f.data(), f.size());
  return fd;
}

// A device on a raw socket that answers the host's first request, a bulk-in, with `data` in two
// halves: after the first it calls `between`, and sends the rest only when that answers true (else
// it hangs up), then calls `sent`. Then it drains the host until the host hangs up.
std::thread HalfAnsweringDevice(int listenFd, const char* instance, const std::vector<std::uint8_t>& data,
                                std::function<bool()> between, std::function<void()> sent = [] {}) {
  return std::thread([listenFd, instance, &data, between = std::move(between), sent = std::move(sent)] {
    int fd = AcceptWithHello(listenFd, instance);
    if (fd < 0) return;
    usbdev::FrameHeader hdr;
    std::vector<std::uint8_t> payload;
    if (usbdev::ReadFrame(fd, hdr, payload, 3000) == usbdev::ReadResult::kFrame) {
      auto f = usbdev::EncodeFrame(usbdev::kKindBulkIn | usbdev::kAnswerBit, hdr.id,
                                   usbdev::AnswerPayload(0, static_cast<std::uint32_t>(data.size()), data.data(),
                                                         data.size()));
      const std::size_t half = usbdev::kHeaderSize + 8 + data.size() / 2;
      usbdev::WriteAll(fd, f.data(), half);
      if (!between()) {
        ::close(fd);
        return;
      }
      usbdev::WriteAll(fd, f.data() + half, f.size() - half);
      sent();
    }
    char b;
    while (::recv(fd, &b, 1, 0) > 0) {
    }
    ::close(fd);
  });
}

// A read cancelled by its thread while its answer is still arriving: once the caller has the
// read's outcome, nothing more is written into its buffer, and a read that succeeded holds all
// of its bytes.
TEST(UsbDeviceFileRaw, ReadCancelledWhileItsAnswerArrivesLeavesTheBufferAlone) {
  test::TempRoot root;
  usbtest::TempSocketDir dir;
  std::string sock = dir.Path() + "/slow.sock";
  std::string err;
  int listenFd = usbdev::ListenUnix(sock, &err);
  ASSERT_GE(listenFd, 0) << err;
  std::u16string path = FromUtf8(usbtest::InterfacePathUtf8(0x1234, 0x00ab, "SLOW"));
  test::AttachUsbDevice(path, sock);
  constexpr std::size_t kSize = 4096;
  std::vector<std::uint8_t> data(kSize);
  for (std::size_t i = 0; i < kSize; ++i) data[i] = StreamByte(i);
  std::atomic<bool> halfSent{false}, cancelling{false}, allSent{false};

  std::thread device = HalfAnsweringDevice(listenFd, "SLOW", data, [&] {
    halfSent = true;
    for (int i = 0; i < 300 && !cancelling; ++i) Sleep(10);
    Sleep(100);  // the cancel is under way
    return true;
  }, [&] { allSent = true; });

  HANDLE h = OpenDevice(path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  std::vector<std::uint8_t> in(kSize, 0xCC);
  Io r;
  ReadFile(h, in.data(), kSize, nullptr, &r.ov);
  for (int i = 0; i < 300 && !halfSent; ++i) Sleep(10);
  ASSERT_TRUE(halfSent);
  Sleep(50);  // the first half is taken in
  cancelling = true;
  CancelIo(h);
  auto [ok, error, count] = r.Result(h, TRUE);
  const std::vector<std::uint8_t> seen = in;
  for (int i = 0; i < 300 && !allSent; ++i) Sleep(10);
  ASSERT_TRUE(allSent);
  Sleep(100);  // whatever the host does with the rest, it has done
  EXPECT_EQ(in, seen);
  if (ok) {
    EXPECT_EQ(count, kSize);
    EXPECT_EQ(in, data);
  } else {
    EXPECT_EQ(error, ERROR_OPERATION_ABORTED);
  }
  CloseHandle(h);
  device.join();
  ::close(listenFd);
  test::DetachUsbDevice(path);
}

// An answer that stalls half way while the thread waiting for it (with a time-out, as the transport
// waits) is the one reading it: the wait and the cancel after it end within the stall, the read
// holds all of its bytes or fails, and nothing is written into its buffer once it has the outcome.
TEST(UsbDeviceFileRaw, AnAnswerStallingHalfWayUnderItsWaiter) {
  struct Case {
    const char* name;
    bool hangUp;  // the device hangs up instead of sending the rest
  };
  for (const Case& c : {Case{"the rest follows", false}, Case{"the device hangs up", true}}) {
    SCOPED_TRACE(c.name);
    test::TempRoot root;
    usbtest::TempSocketDir dir;
    std::string sock = dir.Path() + "/stall.sock";
    std::string err;
    int listenFd = usbdev::ListenUnix(sock, &err);
    ASSERT_GE(listenFd, 0) << err;
    std::u16string path = FromUtf8(usbtest::InterfacePathUtf8(0x1234, 0x00ab, "STALL"));
    test::AttachUsbDevice(path, sock);
    constexpr std::size_t kSize = 0x40000;
    constexpr int kStallMs = 400;
    std::vector<std::uint8_t> data(kSize);
    for (std::size_t i = 0; i < kSize; ++i) data[i] = StreamByte(i);

    std::thread device = HalfAnsweringDevice(listenFd, "STALL", data, [&] {
      Sleep(kStallMs);
      return !c.hangUp;
    });

    HANDLE h = OpenDevice(path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<std::uint8_t> in(kSize, 0xCC);
    Io r;
    const DWORD start = GetTickCount();
    ReadFile(h, in.data(), kSize, nullptr, &r.ov);
    if (WaitForSingleObject(r.ov.hEvent, 100) != WAIT_OBJECT_0) CancelIo(h);
    auto [ok, error, count] = r.Result(h, TRUE);
    const DWORD elapsed = GetTickCount() - start;
    const std::vector<std::uint8_t> seen = in;
    EXPECT_LT(elapsed, static_cast<DWORD>(kStallMs + 2000));
    if (c.hangUp) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_OPERATION_ABORTED) << error;
    } else {
      EXPECT_EQ(std::make_tuple(ok, error, count), std::make_tuple(TRUE, ERROR_SUCCESS, static_cast<DWORD>(kSize)));
      EXPECT_EQ(in, data);
    }
    Sleep(50);  // whatever the host does with the rest, it has done
    EXPECT_EQ(in, seen);
    CloseHandle(h);
    device.join();
    ::close(listenFd);
    test::DetachUsbDevice(path);
  }
}

// An answer no one waited for is being read by the handle's reader thread when it stalls half way,
// and a thread then waits for it: the waiter must leave the socket to the reader until the frame is
// whole (two readers would split it between them), and its wait ends with the whole answer.
TEST(UsbDeviceFileRaw, AWaiterArrivingWhileTheReaderThreadIsHalfWayThroughAnAnswer) {
  struct Case {
    const char* name;
    std::size_t size;
  };
  for (const Case& c : {Case{"large", 0x40000}, Case{"small", 600}}) {
    SCOPED_TRACE(c.name);
    test::TempRoot root;
    usbtest::TempSocketDir dir;
    std::string sock = dir.Path() + "/half.sock";
    std::string err;
    int listenFd = usbdev::ListenUnix(sock, &err);
    ASSERT_GE(listenFd, 0) << err;
    std::u16string path = FromUtf8(usbtest::InterfacePathUtf8(0x1234, 0x00ab, "HALF"));
    test::AttachUsbDevice(path, sock);
    std::vector<std::uint8_t> data(c.size);
    for (std::size_t i = 0; i < c.size; ++i) data[i] = StreamByte(i);
    std::atomic<bool> halfTaken{false}, waiterThere{false};

    std::thread device([&] {
      int fd = AcceptWithHello(listenFd, "HALF");
      if (fd < 0) return;
      usbdev::FrameHeader hdr;
      std::vector<std::uint8_t> payload;
      if (usbdev::ReadFrame(fd, hdr, payload, 3000) == usbdev::ReadResult::kFrame) {
        auto f = usbdev::EncodeFrame(usbdev::kKindBulkIn | usbdev::kAnswerBit, hdr.id,
                                     usbdev::AnswerPayload(0, static_cast<std::uint32_t>(c.size), data.data(), data.size()));
        const std::size_t half = usbdev::kHeaderSize + 8 + c.size / 2;
        usbdev::WriteAll(fd, f.data(), half);
        // No one waits yet: only the reader thread takes these bytes off the socket.
        for (int i = 0; i < 5000; ++i) {
          int queued = 0;
          if (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0) break;
          Sleep(1);
        }
        halfTaken = true;
        for (int i = 0; i < 5000 && !waiterThere; ++i) Sleep(1);
        Sleep(100);  // the waiter is inside its wait by now
        usbdev::WriteAll(fd, f.data() + half, f.size() - half);
      }
      char b;
      while (::recv(fd, &b, 1, 0) > 0) {
      }
      ::close(fd);
    });

    HANDLE h = OpenDevice(path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<std::uint8_t> in(c.size, 0xCC);
    Io r;
    ReadFile(h, in.data(), static_cast<DWORD>(c.size), nullptr, &r.ov);
    for (int i = 0; i < 5000 && !halfTaken; ++i) Sleep(1);
    ASSERT_TRUE(halfTaken) << "the reader thread never read the first half";
    waiterThere = true;
    EXPECT_EQ(WaitForSingleObject(r.ov.hEvent, 5000), WAIT_OBJECT_0);
    auto [ok, error, count] = r.Result(h, TRUE);
    EXPECT_EQ(std::make_tuple(ok, error, count), std::make_tuple(TRUE, ERROR_SUCCESS, static_cast<DWORD>(c.size)));
    EXPECT_TRUE(in == data) << "the answer's bytes in order";
    CloseHandle(h);
    device.join();
    ::close(listenFd);
    test::DetachUsbDevice(path);
  }
}

// A "device" that answers with whatever a case writes: the host must fail the transfer, not crash.
struct GarbageCase {
  const char* name;
  std::vector<std::uint8_t> (*frame)(std::uint32_t readId);
  bool endsStream = false;  // the device then stops sending
};

std::vector<std::uint8_t> UnknownId(std::uint32_t id) {
  return usbdev::EncodeFrame(usbdev::kKindBulkIn | usbdev::kAnswerBit, id + 100,
                             usbdev::AnswerPayload(0, 1, reinterpret_cast<const std::uint8_t*>("x"), 1));
}
std::vector<std::uint8_t> TooMuchData(std::uint32_t id) {
  std::vector<std::uint8_t> big(64, 0x55);
  return usbdev::EncodeFrame(usbdev::kKindBulkIn | usbdev::kAnswerBit, id,
                             usbdev::AnswerPayload(0, 64, big.data(), big.size()));
}
std::vector<std::uint8_t> CountMismatch(std::uint32_t id) {
  return usbdev::EncodeFrame(usbdev::kKindBulkIn | usbdev::kAnswerBit, id, usbdev::AnswerPayload(0, 5, nullptr, 0));
}
std::vector<std::uint8_t> WrongKind(std::uint32_t id) {
  return usbdev::EncodeFrame(usbdev::kKindControl | usbdev::kAnswerBit, id, usbdev::AnswerPayload(0, 0, nullptr, 0));
}
std::vector<std::uint8_t> BadMagic(std::uint32_t id) {
  auto f = usbdev::EncodeFrame(usbdev::kKindBulkIn | usbdev::kAnswerBit, id, usbdev::AnswerPayload(0, 0, nullptr, 0));
  f[0] ^= 0xFF;
  return f;
}
std::vector<std::uint8_t> HugeLength(std::uint32_t id) {
  auto f = usbdev::EncodeFrame(usbdev::kKindBulkIn | usbdev::kAnswerBit, id, {});
  usbdev::PutLe32(f.data() + 12, 0xFFFFFFF0u);
  return f;
}
// An answer whose data stops half way, as the device's stream ends.
std::vector<std::uint8_t> DataCutShort(std::uint32_t id) {
  std::vector<std::uint8_t> data(8, 0x77);
  auto f = usbdev::EncodeFrame(usbdev::kKindBulkIn | usbdev::kAnswerBit, id,
                               usbdev::AnswerPayload(0, 8, data.data(), data.size()));
  f.resize(f.size() - 4);
  return f;
}
std::vector<std::uint8_t> Truncated(std::uint32_t id) {
  auto f = usbdev::EncodeFrame(usbdev::kKindBulkIn | usbdev::kAnswerBit, id, usbdev::AnswerPayload(0, 0, nullptr, 0));
  f.resize(10);
  return f;
}

class UsbGarbageTest : public ::testing::TestWithParam<GarbageCase> {};

TEST_P(UsbGarbageTest, PendingReadFailsAsDeviceGone) {
  test::TempRoot root;
  usbtest::TempSocketDir dir;
  std::string sock = dir.Path() + "/raw.sock";
  std::string err;
  int listenFd = usbdev::ListenUnix(sock, &err);
  ASSERT_GE(listenFd, 0) << err;
  std::u16string path = FromUtf8(usbtest::InterfacePathUtf8(0x1234, 0x00ab, "RAW"));
  test::AttachUsbDevice(path, sock);

  std::thread device([&] {
    int fd = AcceptWithHello(listenFd, "RAW");
    if (fd < 0) return;
    usbdev::FrameHeader hdr;
    std::vector<std::uint8_t> payload;
    if (usbdev::ReadFrame(fd, hdr, payload, 3000) == usbdev::ReadResult::kFrame) {
      auto g = GetParam().frame(hdr.id);
      usbdev::WriteAll(fd, g.data(), g.size());
    }
    if (GetParam().endsStream) ::shutdown(fd, SHUT_WR);
    // Keep the connection until the host lets go.
    char b;
    while (::recv(fd, &b, 1, 0) > 0) {
    }
    ::close(fd);
  });

  HANDLE h = OpenDevice(path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  std::uint8_t in[8];
  Io r;
  ReadFile(h, in, sizeof in, nullptr, &r.ov);
  ASSERT_TRUE(r.WaitDone(3000));
  EXPECT_EQ(std::get<1>(r.Result(h, FALSE)), ERROR_DEVICE_NOT_CONNECTED);
  CloseHandle(h);
  device.join();
  ::close(listenFd);
  test::DetachUsbDevice(path);
}

INSTANTIATE_TEST_SUITE_P(Frames, UsbGarbageTest,
                         ::testing::Values(GarbageCase{"UnknownId", UnknownId}, GarbageCase{"TooMuchData", TooMuchData},
                                           GarbageCase{"CountMismatch", CountMismatch},
                                           GarbageCase{"WrongKind", WrongKind}, GarbageCase{"BadMagic", BadMagic},
                                           GarbageCase{"HugeLength", HugeLength},
                                           GarbageCase{"Truncated", Truncated, true},
                                           GarbageCase{"DataCutShort", DataCutShort, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UsbDeviceFileOpen, DeviceThatIntroducesItselfWronglyIsRefused) {
  test::TempRoot root;
  usbtest::TempSocketDir dir;
  std::string sock = dir.Path() + "/liar.sock";
  usbdev::Hello h;
  h.idVendor = 0x1234;
  h.idProduct = 0x00ab;
  h.instance = "OTHER";
  h.path = usbtest::InterfacePathUtf8(0x1234, 0x00ab, "OTHER");
  usbtest::TestDeviceHandler handler;
  usbdev::UsbDeviceServer server(h, handler);
  std::string err;
  ASSERT_TRUE(server.Listen(sock, &err));
  std::u16string path = FromUtf8(usbtest::InterfacePathUtf8(0x1234, 0x00ab, "LIAR"));
  test::AttachUsbDevice(path, sock);
  EXPECT_EQ(OpenDevice(path), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  test::DetachUsbDevice(path);
  server.Unplug();
}

}  // namespace
