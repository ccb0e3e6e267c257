// The driver object built in this program: dispatch rules, session events, the shared open, the
// error result document and the named-object rules.
#include <cstring>
#include <map>
#include <optional>

#include "CScannerLLD.h"
#include "CDriverButtonThread.h"
#include "NestedScannerCalls.h"
#include "ScannerErrors.h"
#include "platform/named.h"
#include "platform/oleauto.h"
#include "platform/time.h"
#include "ProcessRecords.h"
#include "platform/test/clock.h"
#include "platform/test/daemon.h"
#include "testsupport/SimulatedScannerTest.h"
#include "testsupport/Text.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;

namespace {

class DriverObjectTest : public testsupport::SimulatedScannerTest {
 protected:
  // Calls the dispatcher directly, so the tests see the exact LLDError where the export would give
  // only true or false.
  LLDError Word(CScannerLLD& lld, DWORD word, const void* in, ULONGLONG inSize, void* out = nullptr,
                ULONGLONG* outSize = nullptr, BSTR* text = nullptr) {
    return lld.DoControlCode(word, nullptr, text, const_cast<void*>(in), inSize, out, outSize);
  }
  // A session event carries its code as a 4-byte input block.
  LLDError Session(CScannerLLD& lld, DWORD code) {
    return Word(lld, LLD_CC_SESSION_STATE_CHANGED, &code, sizeof code);
  }
  // Counts all control entries since the start of the engine's log. Tests compare the count before
  // and after a step to see whether that step reached the engine.
  std::size_t Inquiries() { return Engine().Log().Since(0, "control").size(); }
};

TEST_F(DriverObjectTest, ErrorResultDocument) {
  CScannerLLD lld(path_);
  struct Case {
    LLDError code;
    const char16_t* document;
  } cases[] = {
      {0, u"<Result><ErrorCode>0</ErrorCode><Description>OK</Description></Result>"},
      {0x8007, u"<Result><ErrorCode>32775</ErrorCode><Description>Wrong command sequence</Description></Result>"},
      {2, u"<Result><ErrorCode>2</ErrorCode><Description>An item is jammed in the scanner.</Description></Result>"},
      {75, u"<Result><ErrorCode>75</ErrorCode><Description>The ADF cable is not securely plugged into the base of "
           u"the scanner.</Description></Result>"},
      {3, u"<Result><ErrorCode>3</ErrorCode><Description>Device Not Ready</Description></Result>"},
      {200, u"<Result><ErrorCode>200</ErrorCode><Description>Unknown Error Code</Description></Result>"},
      {0x800C, u"<Result><ErrorCode>32780</ErrorCode><Description>The LLD accepted the settings but at least one "
               u"value was adjusted to an allowed value.</Description></Result>"},
      {0x80000000u, u"<Result><ErrorCode>-2147483648</ErrorCode><Description>Unknown Error Code</Description></Result>"},
  };
  // The code is printed as a signed 32-bit number: 0x8007 gives 32775, while 0x80000000 gives
  // -2147483648.
  for (const Case& c : cases) EXPECT_EQ(lld.GetLastError(c.code), c.document) << c.code;

  // The driver's own descriptions, the whole table; every other code is described with the command
  // layer's text (checked against its own table with the transport).
  const std::map<LLDError, std::u16string> own = {
      {2, u"An item is jammed in the scanner."},
      {75, u"The ADF cable is not securely plugged into the base of the scanner."},
      {0x8000, u"Cannot connect to the scanner."},
      {0x8001, u"The scanner did not respond within a specified time period."},
      {0x8002, u"The LLD has stopped responding or an unexpected error has occurred."},
      {0x8003, u"An invalid device handle has been passed to the LLD."},
      {0x8004, u"An invalid XML string has been passed to the LLD."},
      {0x8005, u"An LLD function has received an invalid parameter."},
      {0x8006, u"An XML string has an invalid value."},
      {0x8007, u"Wrong command sequence"},
      {0x8008, u"The scanner is in use by another application."},
      {0x8009, u"The LLD cannot allocate enough memory to complete the operation."},
      {0x800A, u"The requested function is not implemented in the LLD."},
      {0x800B, u"The scanner lamp is warming up."},
      {0x800C, u"The LLD accepted the settings but at least one value was adjusted to an allowed value."},
  };
  // Checks 0 to 100, then jumps to 0x7FFF and runs to 0x8010. That covers the driver's own range
  // 0x8000 to 0x800C together with codes just outside it on both sides.
  for (LLDError code = 0; code <= 0x8010; code = code == 100 ? 0x7FFF : code + 1) {
    const auto row = own.find(code);
    // A row of the driver's own table wins over the command layer's text, as for codes 2 and 75.
    const std::u16string description = row != own.end() ? row->second : std::u16string(GetScannerErrorText(code));
    EXPECT_EQ(lld.GetLastError(code), u"<Result><ErrorCode>" + testsupport::Utf16(std::to_string(code)) +
                                          u"</ErrorCode><Description>" + description + u"</Description></Result>")
        << code;
  }
}

TEST_F(DriverObjectTest, DispatchArgumentRulesAndUnbuiltWords) {
  CScannerLLD lld(path_);
  ASSERT_EQ(lld.OpenScanner(), LLDERR_OK);

  DWORD status = 0xABCD;
  // One byte less than the status word needs. The refusal must leave both the buffer and the size
  // as they were, unlike a refused open through the export, which sets the size to 0.
  ULONGLONG size = 3;
  EXPECT_EQ(Word(lld, LLD_CC_STATUS, nullptr, 0, &status, &size), LLDERR_INVALID_PARAMETER);
  EXPECT_EQ(status, 0xABCDu);
  EXPECT_EQ(size, 3u);

  DWORD page = 7;
  // A 3-byte input is refused before it takes effect, so the page number keeps the value 1 it has
  // after the open.
  EXPECT_EQ(Word(lld, LLD_CC_SET_PAGE_NUMBER, &page, 3), LLDERR_INVALID_PARAMETER);
  EXPECT_EQ(lld.GetPageNumber(), 1u);
  EXPECT_EQ(Word(lld, LLD_CC_SET_PAGE_NUMBER, &page, 4), LLDERR_OK);
  EXPECT_EQ(lld.GetPageNumber(), 7u);

  BYTE buffer[16];
  size = sizeof buffer;
  BSTR text = nullptr;
  // The arguments are well formed, so the refusal comes from the state of the object: nothing has
  // been scanned yet.
  EXPECT_EQ(Word(lld, LLD_CC_GET_BACKGROUND_DATA, nullptr, 0, buffer, &size, &text), LLDERR_WRONG_SEQUENCE);
  EXPECT_EQ(Word(lld, LLD_CC_RESERVED_27, nullptr, 0), LLDERR_NOT_IMPLEMENTED);
  EXPECT_EQ(Word(lld, 0x8000001Cu, nullptr, 0), LLDERR_NOT_IMPLEMENTED);

  EXPECT_EQ(Word(lld, LLD_CC_GET_FIRMWARE_VERSION, nullptr, 0, nullptr, nullptr, &text), LLDERR_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), testsupport::Utf16(profile_.revisionText));
  SysFreeString(text);

  // The pointer still holds the address of the freed string. Without the reset the null check
  // below would pass even if the call wrote nothing.
  text = nullptr;
  EXPECT_EQ(Word(lld, LLD_CC_RESET_SETTINGS, nullptr, 0, nullptr, nullptr, &text), LLDERR_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::u16string(text).find(u"Scanner"), std::u16string::npos);
  SysFreeString(text);
  lld.CloseScanner();

  // A value that is not null and must never be read or freed. It shows that the call clears the
  // output even when it refuses the command.
  text = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(lld.ResetCurrentSettings(&text), LLDERR_WRONG_SEQUENCE);
  EXPECT_EQ(text, nullptr);
  DWORD wait = 100;
  EXPECT_EQ(lld.LockScanner(&wait, sizeof wait), LLDERR_WRONG_SEQUENCE) << "closed";
}

TEST_F(DriverObjectTest, SessionEventsCloseTheDeviceAndTheNextCommandReopensIt) {
  CScannerLLD lld(path_);
  ASSERT_EQ(lld.OpenScanner(), LLDERR_OK);
  ASSERT_TRUE(lld.IsUSBDeviceOpen());

  EXPECT_EQ(Session(lld, 0x8000), LLDERR_OK);
  EXPECT_FALSE(lld.IsUSBDeviceOpen());
  // A second event arrives while the device is closed. It goes through the same dispatcher as
  // other commands, yet must leave the device closed.
  EXPECT_EQ(Session(lld, 0x8024), LLDERR_OK) << "the session event never reopens";
  EXPECT_FALSE(lld.IsUSBDeviceOpen());
  // The status word describes the driver object and not the USB device: it stays 1, open and
  // unlocked, although the device is closed.
  EXPECT_EQ(lld.GetStatusWord(), 1u);

  DWORD wait = 1000;
  // The lock has to go through the dispatcher, the path on which the closed device is expected to
  // be reopened.
  EXPECT_EQ(Word(lld, LLD_CC_LOCK_SCANNER, &wait, sizeof wait), LLDERR_OK);
  EXPECT_TRUE(lld.IsUSBDeviceOpen());
  DWORD status = 0;
  ULONGLONG size = sizeof status;
  EXPECT_EQ(Word(lld, LLD_CC_STATUS, nullptr, 0, &status, &size), LLDERR_OK);
  EXPECT_EQ(status, 2u) << "the reopened device answers the readiness test";

  // Without this check the later one could pass just because the button thread had never run in
  // this process.
  ASSERT_TRUE(CDriverButtonThread::Process().RunsHere());
  EXPECT_EQ(Session(lld, 0x8004), LLDERR_OK);
  EXPECT_FALSE(lld.IsUSBDeviceOpen());
  EXPECT_FALSE(CDriverButtonThread::Process().RunsHere());
  test::NamedObjectInfo info;
  ASSERT_TRUE(test::FindNamedObject(ButtonEventName(), &info));
  EXPECT_TRUE(info.signalled) << "the right to run the thread went back";
  // The lock outlives the session event: the device is closed and the button thread has stopped,
  // but the object still counts as locked.
  EXPECT_EQ(lld.GetStatusWord(), 2u);
  lld.CloseScanner();
}

TEST_F(DriverObjectTest, OpenWhileAnotherProcessHoldsTheScanner) {
  // The opens wait the whole command time-out for the held scanner.
  test::SetTimeScale(0.02);
  g_bSettingsLoaded = false;  // as in a process that never read the engine
  test::ForeignProcess other;
  // Initial count 0 of at most 1 creates the semaphore already taken, before any driver object of
  // this process opens it.
  HANDLE held = other.CreateSemaphoreW(0, 1, SemaphoreName().c_str());
  ASSERT_NE(held, nullptr);

  // This process never read the engine: it cannot open.
  {
    CScannerLLD first(path_);
    // The count is taken after construction, so only the open itself is measured.
    const std::size_t before = Inquiries();
    EXPECT_EQ(first.OpenScanner(), LLDERR_IN_USE);
    // Status 0 means that the object never became open, in contrast to the 1 that an open but
    // unlocked object reports.
    EXPECT_EQ(first.GetStatusWord(), 0u);
    EXPECT_EQ(Inquiries(), before) << "nothing reached the engine";
  }

  // After an exclusive open of this process, a second object opens without touching the engine.
  ASSERT_TRUE(ReleaseSemaphore(held, 1, nullptr));
  CScannerLLD exclusive(path_);
  ASSERT_EQ(exclusive.OpenScanner(), LLDERR_OK);
  // Takes the semaphore for the other process again, so the next open meets a held scanner just as
  // the first one did.
  ASSERT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0) << "the open gave the scanner back";
  CScannerLLD shared(path_);
  const std::size_t before = Inquiries();
  // The same call failed with LLDERR_IN_USE at the start of the test; what has changed is that
  // this process has since completed an exclusive open.
  EXPECT_EQ(shared.OpenScanner(), LLDERR_OK);
  EXPECT_EQ(Inquiries(), before);
  EXPECT_EQ(shared.GetStatusWord(), 1u);
  shared.CloseScanner();
  exclusive.CloseScanner();
}

// Two objects of one scanner on one thread, as a process that runs several clients' calls nested on
// one thread has them: a reservation cannot outlast the call or the wait it runs inside.
TEST_F(DriverObjectTest, AReservationNestedInTheHoldersCallOrInAnotherWaitEndsWithoutHoldingThemUp) {
  // Measured in ticks, which follow the time scale of the waits.
  CScannerLLD holder(path_);
  CScannerLLD nested(path_);
  // The holder keeps the scanner through all cases, so each nested reservation has to fail; the
  // cases differ only in how long that takes.
  ASSERT_EQ(holder.ReserveScannerSemaphore(1000), LLDERR_OK);
  ASSERT_TRUE(holder.HoldsScanner());
  struct Case {
    const char* name;
    // True when a call of the holding object is still running further down the same thread's
    // stack. The holder cannot release until that call returns, so waiting for it is pointless.
    bool holderCallBelow;
    DWORD outerWaitMs;  // 0: none
    DWORD timeoutMs;
    long long atLeastMs, belowMs;  // the bounds of the wait (orders of magnitude above)
  };
  // The lower bounds sit slightly under the nominal waits: 290 for 300 and 350 for 400. In the
  // third case the outer wait of 400 cuts the nested time-out of 5000 short. In the last one the
  // holder's call decides, so the answer comes in under 200 without using up the outer 400.
  const Case cases[] = {
      {"nothing below: it waits its own time-out", false, 0, 300, 290, 5000},
      {"a call of the holder below: in use at once", true, 0, 5000, 0, 2000},
      {"inside another reservation wait: it ends with that", false, 400, 5000, 350, 2500},
      {"both", true, 400, 5000, 0, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The optionals build the frame and the outer wait only for the cases that ask for them, keep
    // them alive during the nested reservation, and remove them at the end of each pass so that
    // nothing carries over to the next case.
    std::optional<CScannerCallFrame> frame;
    if (c.holderCallBelow) frame.emplace(&holder);
    std::optional<CReservationWait> outer;
    if (c.outerWaitMs != 0) outer.emplace(c.outerWaitMs);
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(nested.ReserveScannerSemaphore(c.timeoutMs), LLDERR_IN_USE);
    const auto ms = static_cast<long long>(GetTickCount64() - start);
    EXPECT_GE(ms, c.atLeastMs);
    EXPECT_LT(ms, c.belowMs);
    EXPECT_FALSE(nested.HoldsScanner());
  }

  // A call of an object that gave the scanner back holds nothing up.
  holder.ReleaseScannerSemaphore();
  EXPECT_FALSE(holder.HoldsScanner());
  {
    // Same frame as in the second case, but now the reservation succeeds because the semaphore is
    // free.
    const CScannerCallFrame frame(&holder);
    EXPECT_EQ(nested.ReserveScannerSemaphore(5000), LLDERR_OK);
    EXPECT_TRUE(nested.HoldsScanner());
  }
  // The reservation is given back before the handles are closed, since closing a semaphore handle
  // does not restore its count.
  nested.ReleaseScannerSemaphore();
  holder.CloseScannerSemaphore();
  nested.CloseScannerSemaphore();
}

TEST_F(DriverObjectTest, APathWithoutAnInstanceSegmentCreatesNoSemaphore) {
  // Only the ids stand between usb# and the GUID; the part that names the instance, such as a1 in
  // a full path, is absent.
  const std::u16string odd = u"\\\\?\\usb#vid_1e7a#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  CScannerLLD lld(odd);
  EXPECT_EQ(lld.OpenScanner(), LLDERR_NO_MEMORY);
  std::vector<test::NamedObjectInfo> objects;
  // Searches all named objects by the driver's prefix instead of looking up one name, so an object
  // created under a malformed name would be found too.
  ASSERT_TRUE(test::ListNamedObjects(&objects));
  for (const auto& o : objects) EXPECT_EQ(o.name.find(u"Global\\TT35LLD_"), std::u16string::npos);
}

}  // namespace
