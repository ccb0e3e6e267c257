/*
 * Runs driver commands through a real command object against a simulated engine and checks both
 * ends: the error, status and sense fields the object keeps, and the blocks and transfers that
 * went out. Each test calls StartEngine first, then arms a sense in the engine or injects a USB
 * fault beneath the device, and issues a command. Mark moves the start of the engine's event log
 * and empties the device's call list, so later checks see only what came after it. The new command
 * set is covered first and the old one in the last test.
 */
#include <thread>

#include "EngineFixture.h"
#include "EngineByteOrder.h"
#include "ScannerErrors.h"

// Packed record fields are compared by value (no reference to a misaligned field).
template <typename T>
T V(T value) {
  return value;
}

using namespace transport_test;
using platform::BYTE;
using platform::test::UsbFault;
using platform::test::UsbFaultMode;
using platform::test::UsbOperation;

namespace {

// Builds a fault that strikes once, after letting `skip` matching operations pass. A lamp-status
// command reads twice, data and then status, so kRead with skip 0 hits the data phase and with
// skip 1 the status phase.
UsbFault Fault(UsbOperation op, UsbFaultMode mode, int skip = 0, platform::DWORD error = 31) {
  UsbFault f;
  f.operation = op;
  f.mode = mode;
  f.error = error;
  f.skip = skip;
  f.count = 1;
  return f;
}

using Calls = std::vector<std::string>;

}  // namespace

TEST_F(EngineTest, CheckConditionFetchesTheSenseAndMapsIt) {
  StartEngine();
  PublishLog();
  enginesim::Sense jam = enginesim::Sense::Of(3, 0x80, 0x01);
  jam.info = 77;
  // The opcode and data type select the lamp-status read. The rule is armed for one match, so the
  // second read further down succeeds without disarming anything.
  ArmSense(0xA8, 0xA0, jam);
  Mark();
  BYTE status = 0xEE;
  EXPECT_FALSE(ci_.ReadLampStatusNew(&status));
  EXPECT_EQ(V(ci_.m_dwLastError), LLDERR_ITEM_JAMMED);
  EXPECT_EQ(V(ci_.m_bLastStatus), 2);
  EXPECT_EQ(ci_.m_SenseData.SenseKey & 0x0F, 3);
  EXPECT_EQ(V(ci_.m_SenseData.ASC), 0x80);
  EXPECT_EQ(V(ci_.m_SenseData.ASCQ), 0x01);
  EXPECT_EQ(V(ci_.m_SenseData.InfoBytes), 77u);
  // The count the data phase delivered before the check condition is kept with the sense.
  auto dataIn = Events("data-in");
  ASSERT_FALSE(dataIn.empty());
  EXPECT_EQ(corvex::SenseCommandInfo(ci_.m_SenseData), dataIn.front().length);
  // The read, then the collecting sense request (byte 11 = 0) inside the same command.
  auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1], (Bytes{0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 44, 0}));
  EXPECT_TRUE(log_.Has(1, u"Calling GetLastError(): An item is jammed in the scanner."));
  EXPECT_TRUE(log_.Has(2, u"Received a check condition status byte."));

  // The next command starts clean.
  Mark();
  // The error, status and sense left by the failed command must all be reset here, otherwise a
  // caller would see the old jam after a good read.
  EXPECT_TRUE(ci_.ReadLampStatusNew(&status));
  EXPECT_EQ(V(ci_.m_dwLastError), 0u);
  EXPECT_EQ(V(ci_.m_bLastStatus), 0);
  EXPECT_EQ(V(ci_.m_SenseData.ASC), 0);
}

TEST_F(EngineTest, NoSenseConditionLogsNoErrorText) {
  StartEngine();
  PublishLog();
  ArmSense(0xA8, 0xA0, enginesim::Sense::Of(0, 0x00, 0x00));
  BYTE status = 0;
  EXPECT_FALSE(ci_.ReadLampStatusNew(&status));
  EXPECT_EQ(V(ci_.m_dwLastError), LLDERR_NO_SENSE);
  for (const auto& r : log_.Records()) EXPECT_EQ(r.text.find(u"Calling GetLastError()"), std::u16string::npos);
}

TEST_F(EngineTest, FailedPhasesRecoverThePipesInOrder) {
  // `calls` fixes the recovery order. After a failed data or status phase, the pipe that failed is
  // cancelled and reset first, then the other: a failed write starts with pipe 2, a failed read
  // with pipe 1. A failed command phase only cancels pipe 2. The error depends on how the transfer
  // ended: a failed completion gives CANNOT_CONNECT whatever its system code, too few bytes give
  // UNKNOWN_ERROR, and no completion gives TIMEOUT.
  struct Case {
    const char* what;
    UsbFault fault;
    bool read;  // a read command, else a write command
    LLDError error;
    Calls calls;
  } cases[] = {
      {"command phase", Fault(UsbOperation::kControl, UsbFaultMode::kFailAtCompletion, 0, 1167), true,
       LLDERR_CANNOT_CONNECT, {"control", "cancel 2"}},
      {"write data phase", Fault(UsbOperation::kWrite, UsbFaultMode::kFailAtCompletion, 0, 5), false,
       LLDERR_CANNOT_CONNECT, {"control", "write 6", "cancel 2", "reset 2", "cancel 1", "reset 1"}},
      {"read data phase", Fault(UsbOperation::kRead, UsbFaultMode::kFailAtCompletion, 0, 31), true,
       LLDERR_CANNOT_CONNECT, {"control", "read 5", "cancel 1", "reset 1", "cancel 2", "reset 2"}},
      {"read data phase of zero bytes", Fault(UsbOperation::kRead, UsbFaultMode::kZeroBytes), true,
       LLDERR_UNKNOWN_ERROR, {"control", "read 5", "cancel 1", "reset 1", "cancel 2", "reset 2"}},
      {"read data phase time-out", Fault(UsbOperation::kRead, UsbFaultMode::kNeverComplete), true, LLDERR_TIMEOUT,
       {"control", "read 5", "cancel 1", "reset 1", "cancel 2", "reset 2"}},
      {"status phase", Fault(UsbOperation::kRead, UsbFaultMode::kFailAtCompletion, 1, 995), true,
       LLDERR_CANNOT_CONNECT, {"control", "read 5", "read 3", "cancel 1", "reset 1", "cancel 2", "reset 2"}},
      {"short status", [] { UsbFault f = Fault(UsbOperation::kRead, UsbFaultMode::kShort, 1); f.bytes = 1; return f; }(),
       true, LLDERR_UNKNOWN_ERROR, {"control", "read 5", "read 3", "cancel 1", "reset 1", "cancel 2", "reset 2"}},
      {"status time-out", Fault(UsbOperation::kRead, UsbFaultMode::kNeverComplete, 1), true, LLDERR_TIMEOUT,
       {"control", "read 5", "read 3", "cancel 1", "reset 1", "cancel 2", "reset 2"}},
  };
  StartEngine();
  // The rows that never complete wait out this time-out, so it is kept short.
  ci_.SetTimeout(300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::test::InjectUsbFault(c.fault);
    // Drops the transfers of the previous row's follow-up command, which would otherwise stand
    // before this row's expected calls.
    device_.Take();
    BYTE status = 0;
    const platform::BOOL result = c.read ? ci_.ReadLampStatusNew(&status) : ci_.SendTrayHeight(30);
    EXPECT_FALSE(result);
    EXPECT_EQ(V(ci_.m_dwLastError), V(c.error));
    EXPECT_EQ(device_.Take(), V(c.calls));
    platform::test::ClearUsbFaults();
    // The next command runs on clean pipes.
    EXPECT_TRUE(ci_.ReadLampStatusNew(&status));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(V(ci_.m_dwLastError), 0u);
  }
}

TEST_F(EngineTest, FailureAfterACheckConditionIsNotTakenForAnother) {
  StartEngine();
  ci_.SetTimeout(300);
  ArmSense(0xA8, 0xA0, enginesim::Sense::Of(2, 0x04, 0x01));
  BYTE status = 0;
  EXPECT_FALSE(ci_.ReadLampStatusNew(&status));
  EXPECT_EQ(V(ci_.m_bLastStatus), 2);
  // This command never reaches its status phase: no sense request, its own time-out stays.
  platform::test::InjectUsbFault(Fault(UsbOperation::kRead, UsbFaultMode::kNeverComplete));
  Mark();
  EXPECT_FALSE(ci_.ReadLampStatusNew(&status));
  EXPECT_EQ(V(ci_.m_dwLastError), LLDERR_TIMEOUT);
  // The 2 from the first command has to be cleared before the new one runs. If it stayed, this
  // time-out would look like a check condition and a second block, the sense request, would go
  // out.
  EXPECT_EQ(V(ci_.m_bLastStatus), 0);
  EXPECT_EQ(Blocks().size(), 1u);
  EXPECT_EQ(V(ci_.m_SenseData.ASC), 0);
}

TEST_F(EngineTest, ClosedDeviceAnswersCannotConnect) {
  StartEngine();
  device_.Close();
  BYTE status = 0;
  EXPECT_FALSE(ci_.ReadLampStatusNew(&status));
  EXPECT_EQ(V(ci_.m_dwLastError), LLDERR_CANNOT_CONNECT);
  // An object that was never given a device must answer as one whose device was closed.
  CCorvexInterface detached;
  EXPECT_FALSE(detached.ResetFWNew());
  EXPECT_EQ(V(detached.m_dwLastError), LLDERR_CANNOT_CONNECT);
}

TEST_F(EngineTest, BlocksArePaddedToTheirSetsLength) {
  StartEngine();
  const BYTE six[6] = {0xE7, 1, 2, 3, 4, 5};
  ci_.DoSCSICommand(six, sizeof six, nullptr, 0, SCSI_DIR_NONE);
  auto blocks = Blocks();
  // Only the first block matters: the command's result is ignored, and a sense request may follow
  // it.
  ASSERT_GE(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], (Bytes{0xE7, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0}));
}

TEST_F(EngineTest, ReadinessPollNewSet) {
  StartEngine();
  // More busy answers than the poll has tries, so all ten are used up and the result stays busy.
  Engine().SetUnit([](enginesim::UnitState& u) { u.busyPolls = 100; });
  ci_.SetTimeout(1234);
  Mark();
  EXPECT_EQ(ci_.WaitForUnitReady(), LLDERR_SCANNER_BUSY);
  EXPECT_EQ(V(ci_.Timeout()), 1234u);
  auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 10u);
  for (const Bytes& b : blocks) EXPECT_EQ(b, (Bytes{0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 44, 1}));
  EXPECT_EQ(device_.GetTimeout(), 3000u);  // each poll ran under the readiness time-out

  // Two busy answers and then a ready one make three blocks.
  Engine().SetUnit([](enginesim::UnitState& u) { u.busyPolls = 2; });
  Mark();
  EXPECT_EQ(ci_.WaitForUnitReady(), LLDERR_OK);
  EXPECT_EQ(Blocks().size(), 3u);

  // A silent engine: the new set counts every failed poll as 0x8000 and tries ten times.
  ci_.SetTimeout(5000);
  UsbFault f = Fault(UsbOperation::kControl, UsbFaultMode::kFailAtOnce, 0, 1167);
  // A count of -1 keeps the fault in force for every poll instead of the first alone.
  f.count = -1;
  platform::test::InjectUsbFault(f);
  device_.Take();
  EXPECT_EQ(ci_.WaitForUnitReady(), LLDERR_CANNOT_CONNECT);
  EXPECT_EQ(device_.Take().size(), 20u);  // ten control requests, each with its pipe cancel
  EXPECT_EQ(V(ci_.Timeout()), 5000u);
}

TEST_F(EngineTest, SetDeviceStoredRecordAndNonScanner) {
  enginesim::Profile p;
  p.inquiryPatch[5] = 3;  // not a scanner
  StartEngine(p);
  CorvexInq stored{};
  stored.ProductQualifier = 6;
  stored.ADFMaxWidth = 0x1234;
  Mark();
  // A stored inquiry record is taken over as it is, without a single command to the engine.
  EXPECT_TRUE(ci_.SetDevice(&device_, &stored, 0));
  EXPECT_EQ(V(ci_.m_Inquiry.ADFMaxWidth), 0x1234);
  EXPECT_TRUE(Blocks().empty());

  Mark();
  EXPECT_FALSE(ci_.SetDevice(&device_, nullptr, 0));
  int inquiries = 0;
  // Counts only the 0xE2 blocks whose byte 10 is 5, so other commands sent by SetDevice do not
  // affect the result.
  for (const Bytes& b : Blocks()) inquiries += b[0] == 0xE2 && b[10] == 5;
  EXPECT_EQ(inquiries, 2);
}

TEST_F(EngineTest, TransportLockSerialisesThreads) {
  StartEngine();
  // Several command objects on several threads, one device handle each through the same engine:
  // the engine flags any command that starts while another one's phases are open.
  constexpr int kThreads = 4, kCommands = 25;
  std::vector<std::unique_ptr<RecordingUSBDevice>> devices;
  // Declared after `devices` so that the command objects, which were handed raw device pointers,
  // are destroyed first.
  std::vector<std::unique_ptr<CCorvexInterface>> objects;
  for (int i = 0; i < kThreads; ++i) {
    devices.push_back(std::make_unique<RecordingUSBDevice>());
    devices.back()->SetUniqueName(path_);
    ASSERT_TRUE(devices.back()->Open());
    objects.push_back(std::make_unique<CCorvexInterface>());
    objects.back()->m_bNewCommandSet = 1;
    ASSERT_TRUE(objects.back()->SetDeviceObject(devices.back().get(), DEVICE_KIND_USB));
  }
  // Set after all the handles are open, so the block count below holds only the threads' commands.
  Mark();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < kCommands; ++n) {
        BYTE status = 0;
        if (!objects[i]->ReadLampStatusNew(&status)) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(Events("violation").empty());
  // 4 threads times 25 commands give exactly 100 blocks; a sense request or a repeated command
  // would raise the number.
  EXPECT_EQ(Blocks().size(), std::size_t{kThreads * kCommands});
  for (auto& d : devices) d->Close();
}

TEST_F(EngineTest, OldSetTransportAndCheckCondition) {
  enginesim::Profile p;
  p.variant = enginesim::Variant::kOldFamily;
  StartEngine(p);
  // Selects the 32-byte sense, which shows as the 32 in byte 4 of the sense request below.
  ci_.m_bOldSetFormat = 1;
  Mark();
  EXPECT_TRUE(ci_.TestUnitReady());
  auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 1u);
  // The parentheses matter: Bytes(10, 0) is ten zero bytes, while braces would make the two bytes
  // 10 and 0.
  EXPECT_EQ(blocks[0], Bytes(10, 0));  // a 6-byte block goes out as 10
  // The old set sends its block as a bulk write, with no control request, and reads a status of
  // one byte where the new set reads three.
  EXPECT_EQ(device_.Take(), (Calls{"write 10", "read 1"}));

  enginesim::Sense cover = enginesim::Sense::Of(2, 0x80, 0x02);
  ArmSense(0x00, -1, cover);
  Mark();
  EXPECT_FALSE(ci_.TestUnitReady());
  EXPECT_EQ(V(ci_.m_dwLastError), LLDERR_ADF_COVER_OPEN);
  EXPECT_EQ(V(ci_.m_bLastStatus), 2);
  blocks = Blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1], (Bytes{0x03, 0, 0, 0, 32, 0, 0, 0, 0, 0}));

  // A time-out on the old set ends the readiness poll at once, with the time-out restored.
  ci_.SetTimeout(700);
  UsbFault f = Fault(UsbOperation::kRead, UsbFaultMode::kNeverComplete);
  // The fault would hit further polls too, so the single block below shows that the poll itself
  // stopped, where the new set goes on to ten tries.
  f.count = -1;
  platform::test::InjectUsbFault(f);
  Mark();
  EXPECT_EQ(ci_.WaitForUnitReady(), LLDERR_TIMEOUT);
  EXPECT_EQ(Blocks().size(), 1u);
  EXPECT_EQ(V(ci_.Timeout()), 700u);
}
