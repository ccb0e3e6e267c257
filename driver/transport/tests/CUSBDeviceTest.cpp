// The device object against a test device: time-outs, retries with their recovery steps, the drain
// of the flushing open and path changes.
#include <gtest/gtest.h>

#include "CUSBDevice.h"
#include "platform/test/root.h"
#include "platform/time.h"
#include "platform/test/usb.h"
#include "usb_test_device.h"

using namespace platform;
using test::UsbFaultMode;
using test::UsbOperation;

namespace {

struct CUSBDeviceTest : ::testing::Test {
  void SetUp() override {
    device = std::make_unique<usbtest::TestDevice>(dir.Path(), 0x1e7a, 0x0351, "SN01");
    ASSERT_TRUE(device->Listening());
    usb.SetUniqueName(device->Path());
  }
  void TearDown() override {
    test::ClearUsbFaults();
    usb.Close();
  }
  void Fault(UsbOperation op, UsbFaultMode mode, DWORD error, int count) {
    test::UsbFault f;
    f.device = device->Path();
    f.operation = op;
    f.mode = mode;
    f.error = error;
    f.count = count;
    test::InjectUsbFault(f);
  }
  test::TempRoot root;
  usbtest::TempSocketDir dir;
  std::unique_ptr<usbtest::TestDevice> device;
  CUSBDevice usb;
};

TEST_F(CUSBDeviceTest, PathChangesAndTheProductId) {
  EXPECT_FALSE(usb.IsOpen());  // a path set on a closed device is only stored
  EXPECT_EQ(usb.GetUniqueName(), device->Path());
  EXPECT_EQ(usb.GetProductId(), 0x0351u);
  ASSERT_TRUE(usb.Open());
  HANDLE first = usb.GetHandle();
  usb.SetUniqueName(device->Path());  // the same path again: nothing happens
  EXPECT_EQ(usb.GetHandle(), first);
  usbtest::TestDevice other(dir.Path(), 0x1e7a, 0x0abc, "SN02");
  usb.SetUniqueName(other.Path());  // an open device reopens on the new path
  EXPECT_TRUE(usb.IsOpen());
  EXPECT_NE(usb.GetHandle(), first);
  EXPECT_EQ(usb.GetProductId(), 0x0abcu);
  EXPECT_EQ(usb.GetVendorId(), 0x1e7au);
}

TEST_F(CUSBDeviceTest, ReadTimeOutCancelsAndCompletesThePendingRead) {
  ASSERT_TRUE(usb.Open());
  usb.SetTimeout(100);
  BYTE buf[16];
  EXPECT_EQ(usb.Read(buf, sizeof buf, FALSE), 0u);
  EXPECT_EQ(usb.GetDeviceLastError(), WAIT_TIMEOUT);
  // The pending read was cancelled before Read returned: later data goes to the next read.
  for (int i = 0; i < 200 && device->handler.cancelled == 0; ++i) Sleep(10);
  EXPECT_EQ(device->handler.cancelled, 1);
  device->handler.QueueRead({7, 7});
  usb.SetTimeout(2000);
  EXPECT_EQ(usb.Read(buf, sizeof buf, FALSE), 2u);
  EXPECT_EQ(usb.GetDeviceLastError(), 0u);
}

// One failing transfer with the retry flag: what is repeated and which recovery runs.
struct RetryCase {
  const char* name;
  UsbOperation op;
  DWORD error;
  int failures;     // attempts that fail
  BOOL retry;
  DWORD expectBytes;
  DWORD expectError;
  std::vector<std::uint32_t> expectResets;
};

class CUSBDeviceRetryTest : public CUSBDeviceTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(CUSBDeviceRetryTest, Transfer) {
  const RetryCase& c = GetParam();
  ASSERT_TRUE(usb.Open());
  Fault(c.op, UsbFaultMode::kFailAtCompletion, c.error, c.failures);
  BYTE data[4] = {1, 2, 3, 4};
  device->handler.QueueRead({9, 9, 9, 9});
  DWORD n = c.op == UsbOperation::kWrite ? usb.Write(data, sizeof data, c.retry) : usb.Read(data, sizeof data, c.retry);
  EXPECT_EQ(n, c.expectBytes);
  EXPECT_EQ(usb.GetDeviceLastError(), c.expectError);
  EXPECT_EQ(device->handler.resets, c.expectResets);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CUSBDeviceRetryTest,
    ::testing::Values(
        RetryCase{"WriteAccessDeniedReopensOnce", UsbOperation::kWrite, ERROR_ACCESS_DENIED, 1, TRUE, 4, 0, {}},
        RetryCase{"WriteFailsTwiceNoThirdTry", UsbOperation::kWrite, ERROR_ACCESS_DENIED, 2, TRUE, 0,
                  ERROR_ACCESS_DENIED, {}},
        RetryCase{"ReadStallResetsPipeOne", UsbOperation::kRead, ERROR_GEN_FAILURE, 1, TRUE, 4, 0, {1}},
        RetryCase{"WriteStallResetsPipeTwo", UsbOperation::kWrite, ERROR_GEN_FAILURE, 1, TRUE, 4, 0, {2}},
        RetryCase{"NoRetryFlagNoRepeat", UsbOperation::kRead, ERROR_GEN_FAILURE, 1, FALSE, 0, ERROR_GEN_FAILURE, {}},
        RetryCase{"OtherErrorsNotRetried", UsbOperation::kRead, ERROR_OPERATION_ABORTED, 1, TRUE, 0,
                  ERROR_OPERATION_ABORTED, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CUSBDeviceTest, WriteFailingTwiceMadeExactlyTwoAttempts) {
  ASSERT_TRUE(usb.Open());
  Fault(UsbOperation::kWrite, UsbFaultMode::kFailAtCompletion, ERROR_ACCESS_DENIED, 3);
  BYTE b = 0;
  EXPECT_EQ(usb.Write(&b, 1, TRUE), 0u);
  // One fault left: the third write attempt would have used it.
  EXPECT_EQ(usb.Write(&b, 1, FALSE), 0u);
  EXPECT_EQ(usb.Write(&b, 1, FALSE), 1u);
}

TEST_F(CUSBDeviceTest, ControlRequestCompletingAfterAWaitIsTrue) {
  ASSERT_TRUE(usb.Open());
  test::UsbFault f;
  f.operation = UsbOperation::kControl;
  f.mode = UsbFaultMode::kDelay;
  f.delayMs = 150;
  test::InjectUsbFault(f);
  BYTE block[12] = {0x12};
  IO_BLOCK_EX io{0, 12, block, 0, 4, 0x40, 0, 0};
  DWORD returned = 0;
  EXPECT_TRUE(usb.DeviceIoControl(IOCTL_SEND_USB_REQUEST, &io, sizeof io, block, sizeof block, &returned, TRUE));
  EXPECT_EQ(returned, 12u);
}

TEST_F(CUSBDeviceTest, OpenAndFlush) {
  // Flag clear on an open device: TRUE, no pipe touched.
  ASSERT_TRUE(usb.Open());
  EXPECT_TRUE(usb.OpenAndFlush(FALSE));
  EXPECT_TRUE(device->handler.resets.empty());
  // With the flag: stale data drained, pipes reset before and after, time-out back to 10 s.
  device->handler.QueueRead(std::vector<std::uint8_t>(3000, 0xAB));
  EXPECT_TRUE(usb.OpenAndFlush(TRUE));
  EXPECT_EQ(device->handler.resets, (std::vector<std::uint32_t>{2, 1, 2, 1}));
  EXPECT_EQ(usb.GetTimeout(), 10000u);
  EXPECT_TRUE(usb.IsOpen());
  BYTE buf[8];
  usb.SetTimeout(100);
  EXPECT_EQ(usb.Read(buf, sizeof buf, FALSE), 0u);  // nothing left
}

TEST_F(CUSBDeviceTest, OpenOfAnAbsentDeviceKeepsTheError) {
  usb.SetUniqueName(u"\\\\?\\usb#vid_1e7a&pid_0351#NONE#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  EXPECT_FALSE(usb.OpenAndFlush(TRUE));
  EXPECT_EQ(usb.GetDeviceLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(device->handler.resets.empty());
}

}  // namespace
