// Session events of client and poll scanners, open with retries, close, the scanner thread, and the
// firmware-version check, against a driver-library double.
#include <cstring>

#include "ScannerTestSupport.h"
#include "platform/test/clock.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;
using namespace service_test;

namespace {

// Pairs each command with its 4-byte input. A call without such an input shows 0, which is why
// opens and closes appear as {word, 0} in the expected lists.
std::vector<std::pair<DWORD, DWORD>> WordsWithValues(lld_double::State* state) {
  std::vector<std::pair<DWORD, DWORD>> out;
  for (const auto& call : state->Calls()) {
    DWORD v = 0;
    if (call.in.size() == 4) std::memcpy(&v, call.in.data(), 4);
    out.emplace_back(call.word, v);
  }
  return out;
}

// A poll scanner running the base object's thread body (the service's object runs its button thread).
class BaseThreadScanner : public TestScanner {
 public:
  using TestScanner::TestScanner;
  // The qualified call goes straight to the base object's body and passes over the override in
  // TestScanner.
  DWORD ScannerThreadProc(void* argument) override { return CQSNHALScannerBase::ScannerThreadProc(argument); }
};

class ScannerSessionTest : public DoubleScannerTest {
 protected:
  void SetUp() override {
    DoubleScannerTest::SetUp();
    // Shortens the waits, such as those between open attempts. TearDown resets the clock so that
    // other tests run at normal speed.
    test::SetTimeScale(0.01);
  }
  void TearDown() override { test::ResetClock(); }
  std::unique_ptr<TestScanner> MakeWithBaseThread() {
    auto scanner = std::make_unique<BaseThreadScanner>(nullptr, kSymbolicName, u"TT35LD.dll", u"ZIRUREdaRI57.exe", true);
    // Fetched after the scanner is made, because its constructor loads the library that holds the
    // state.
    state_ = DoubleState();
    return scanner;
  }
};

// Without a handle the code is dropped and the answer is 0. With one it goes to the driver
// unchanged, and a refusal comes back as QSNHAL_DRIVER_FAILED; the refused call is still on
// record.
TEST_F(ScannerSessionTest, ClientScannerForwardsTheCodeOnlyWithAHandle) {
  auto scanner = Make();
  EXPECT_EQ(scanner->SessionStateChanged(5), 0u);
  EXPECT_TRUE(state_->Words().empty()) << "no handle, nothing sent";

  scanner->SetOpened(reinterpret_cast<void*>(0x51));
  EXPECT_EQ(scanner->SessionStateChanged(5), 0u);
  lld_double::Reply refused;
  refused.result = 0;
  state_->once[LLD_CC_SESSION_STATE_CHANGED].push_back(refused);
  EXPECT_EQ(scanner->SessionStateChanged(0x8004), static_cast<DWORD>(QSNHAL_DRIVER_FAILED));
  EXPECT_EQ(WordsWithValues(state_), (std::vector<std::pair<DWORD, DWORD>>{{LLD_CC_SESSION_STATE_CHANGED, 5},
                                                                          {LLD_CC_SESSION_STATE_CHANGED, 0x8004}}));
  // The handle is made up. Taking it back keeps the destructor from sending a close for it.
  scanner->SetOpened(nullptr);
}

// Walks one poll scanner through arrival, a second arrival, resume, an ignored code and removal.
// The state is cleared between steps, so each list shows only the commands of its own event.
TEST_F(ScannerSessionTest, PollScannerRunsItsThreadBetweenArrivalAndRemoval) {
  auto scanner = MakeWithBaseThread();
  ASSERT_EQ(scanner->SessionStateChanged(0x8000), 0u);
  EXPECT_TRUE(scanner->HasScannerThread());
  EXPECT_TRUE(scanner->IsThreadRunning());
  EXPECT_TRUE(scanner->IsScannerOpened());
  // The object's open, then the thread's own open.
  EXPECT_EQ(state_->Words(), (std::vector<DWORD>{LLD_CC_OPEN, LLD_CC_OPEN}));

  state_->Clear();
  EXPECT_EQ(scanner->SessionStateChanged(0x8000), 0u);
  EXPECT_TRUE(state_->Words().empty()) << "an arrival while the thread runs does nothing";
  EXPECT_EQ(scanner->SessionStateChanged(0x4006), 0u);
  EXPECT_EQ(WordsWithValues(state_), (std::vector<std::pair<DWORD, DWORD>>{{LLD_CC_SESSION_STATE_CHANGED, 0x4112}}))
      << "a resume while it runs only clears the button table";

  state_->Clear();
  EXPECT_EQ(scanner->SessionStateChanged(2), 0u);
  EXPECT_TRUE(state_->Words().empty()) << "the poll scanner forwards no code";
  EXPECT_EQ(scanner->SessionStateChanged(0x8004), 0u);
  EXPECT_FALSE(scanner->HasScannerThread());
  EXPECT_FALSE(scanner->IsScannerOpened());
  // The thread closes its own handle, then the object sends the close event before its close.
  EXPECT_EQ(WordsWithValues(state_), (std::vector<std::pair<DWORD, DWORD>>{{LLD_CC_CLOSE, 0},
                                                                          {LLD_CC_SESSION_STATE_CHANGED, 0x8024},
                                                                          {LLD_CC_CLOSE, 0}}));
  state_->Clear();
  scanner->CloseScanner();
  EXPECT_TRUE(state_->Words().empty()) << "without a handle a close sends nothing";
}

// Here 0x4012 finds no running thread, so it first does what an arrival does, with the opens of
// the object and the thread, and then sends 0x4112. Code 0 afterwards ends the thread.
TEST_F(ScannerSessionTest, ResumeOpensAndThenClearsTheButtonTable) {
  auto scanner = MakeWithBaseThread();
  ASSERT_EQ(scanner->SessionStateChanged(0x4012), 0u);
  EXPECT_EQ(WordsWithValues(state_), (std::vector<std::pair<DWORD, DWORD>>{
                                         {LLD_CC_OPEN, 0}, {LLD_CC_OPEN, 0}, {LLD_CC_SESSION_STATE_CHANGED, 0x4112}}));
  EXPECT_EQ(scanner->SessionStateChanged(0), 0u);
  EXPECT_FALSE(scanner->HasScannerThread());
}

// Two refusals need a third attempt, so 3 opens are counted. Ten refusals use up all attempts, so
// there is no eleventh open and the handle stays null.
TEST_F(ScannerSessionTest, OpenRetriesUpToTenTimes) {
  struct Case {
    int failures;
    bool opened;
    size_t opens;
  } cases[] = {{2, true, 3}, {10, false, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    auto scanner = Make(true);
    lld_double::Reply refused;
    refused.result = 0;
    // Each open takes one refusal from the queue; once it is empty the double accepts.
    for (int i = 0; i < c.failures; ++i) state_->once[LLD_CC_OPEN].push_back(refused);
    EXPECT_EQ(scanner->OpenScanner(), c.opened);
    EXPECT_EQ(state_->Words().size(), c.opens);
    for (const auto& call : state_->Calls()) EXPECT_EQ(call.text, kSymbolicName);
    EXPECT_EQ(scanner->GetDevHandle(), c.opened ? state_->nextHandle : nullptr);
    if (c.opened) {
      state_->Clear();
      EXPECT_TRUE(scanner->OpenScanner());
      EXPECT_TRUE(state_->Words().empty()) << "an opened object opens nothing more";
    }
    // Closes the opened handle before the next case makes its own scanner.
    scanner->CloseScanner();
  }
}

// The event itself answers 0 even though the device could not be opened.
TEST_F(ScannerSessionTest, FailedOpenStartsNoThread) {
  auto scanner = Make(true);
  lld_double::Reply refused;
  refused.result = 0;
  // Ten refusals match the ten attempts of one open, so none is left over for the thread started
  // further down.
  for (int i = 0; i < 10; ++i) state_->once[LLD_CC_OPEN].push_back(refused);
  EXPECT_EQ(scanner->SessionStateChanged(0x8000), 0u);
  EXPECT_FALSE(scanner->HasScannerThread()) << "no device, no thread";
  EXPECT_TRUE(scanner->IsLLDLoaded()) << "a failed open keeps the library";
  // Started directly, the thread does not depend on the object's own handle, which is still closed
  // at the end.
  scanner->StartScannerThread();
  EXPECT_TRUE(scanner->HasScannerThread());
  scanner->StopScannerThread();
  EXPECT_FALSE(scanner->HasScannerThread());
  EXPECT_FALSE(scanner->IsScannerOpened());
}

// Checks when the version in the device counts as older than the default one. Equal versions, an
// empty version on either side and a CanUpdateFirmware of 0 all give false.
TEST_F(ScannerSessionTest, FirmwareOlderThanTheDefaultVersion) {
  struct Case {
    const char16_t* firmware;
    const char16_t* defaultVersion;
    int canUpdate;
    bool update;
  } cases[] = {
      {u"1.10", u"1.9", 1, true},   {u"2a01", u"2.02", 1, true},  {u"2.02", u"2.02", 1, false},
      {u"T.5", u"0.6", 1, true},    {u"1.9", u"1.10", 1, false},  {u"1.0", u"1.0.1", 1, true},
      {u"", u"1.0", 1, false},      {u"1.0", u"", 1, false},      {u"1.0", u"2.0", 0, false},
  };
  auto scanner = Make();
  CQSNHALScannerBase& base = *scanner;  // the base check; the service's object answers false
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.firmware, c.firmware + std::char_traits<char16_t>::length(c.firmware)));
    // The list of commands is compared as a whole, so those of the case before have to go first.
    state_->Clear();
    lld_double::Reply supported;
    supported.hasText = true;
    supported.text = std::u16string(u"<Scanner><HardwareSettings><CanUpdateFirmware>") + (c.canUpdate ? u"1" : u"0") +
                     u"</CanUpdateFirmware><DefaultFirmwareVersion>" + c.defaultVersion +
                     u"</DefaultFirmwareVersion><FirmwareVersion>" + c.firmware +
                     u"</FirmwareVersion></HardwareSettings></Scanner>";
    state_->replies[LLD_CC_GET_SUPPORTED] = supported;
    EXPECT_EQ(base.CQSNHALScannerBase::IsFirmwareForUpdate(), c.update);
    // The three commands are the same in every case: even with CanUpdateFirmware at 0 the driver
    // is asked, and the handle is closed whatever the answer.
    EXPECT_EQ(state_->Words(), (std::vector<DWORD>{LLD_CC_OPEN, LLD_CC_GET_SUPPORTED, LLD_CC_CLOSE}))
        << "a temporary handle is opened and closed";
  }
  EXPECT_FALSE(scanner->IsFirmwareForUpdate());
}

}  // namespace
