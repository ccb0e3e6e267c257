// IQSNHAL::Control of a client scanner against a driver-library double that records the command
// words it receives: the translation of every driver-backed code, the argument rules, results and
// the codes that act inside the service.
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "ScannerProcessState.h"
#include "ScannerTestSupport.h"
#include "outside/PipelineFramework.h"
#include "pipeline/PipelineClasses.h"
#include "platform/com.h"
#include "platform/mapping.h"
#include "platform/oleauto.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;
using namespace service_test;

namespace {

// Must equal the handle that the double answers to an open: OpenAndCloseForAClient compares the
// scanner's handle with it after a code 14.
void* const kOpenHandle = reinterpret_cast<void*>(0x5CA22E11);

std::vector<BYTE> Bytes(const void* p, size_t n) {
  const BYTE* b = static_cast<const BYTE*>(p);
  return std::vector<BYTE>(b, b + n);
}
// The bytes stand in memory order, lowest first: 0x01020304 gives 04 03 02 01.
std::vector<BYTE> U32(DWORD v) { return Bytes(&v, 4); }

Variant ByteArray(std::initializer_list<BYTE> bytes) {
  std::vector<BYTE> data(bytes);
  return Variant::FromBytes(data.data(), static_cast<ULONG>(data.size()));
}
// Sets the type tag and the member by hand; the two must agree, since the tag decides how the
// value is read.
Variant I8(LONGLONG value) {
  Variant v;
  v.vt = VT_I8;
  v.llVal = value;
  return v;
}

// Each test starts with a scanner that counts as opened and a double that records the commands
// reaching the driver. The tests send a code through Control and compare the recorded words,
// handles and buffers.
class ControlTest : public DoubleScannerTest {
 protected:
  void SetUp() override {
    DoubleScannerTest::SetUp();
    scanner_ = Make();
    ASSERT_NE(state_, nullptr);
    // Sets the handle without a command to the driver, so the record does not begin with an open.
    scanner_->SetOpened(kOpenHandle);
  }
  // Ends the session here as well, because a test that stops at a failed ASSERT would not reach
  // its own call and would leave the scanner busy for others.
  void TearDown() override { EndReadSessionOf(kReader); }

  HRESULT Control(LONG word, const char16_t* xmlIn, VARIANT* in, VARIANT* out) {
    // Cleared before each call, so a text left by the call before cannot pass for an answer to
    // this one.
    out_ = BStr();
    // A null xmlIn stays a null BSTR and does not become an empty one, so tests can send no text
    // at all.
    BStr text = xmlIn ? BStr(xmlIn) : BStr();
    return scanner_->raw_Control(word, text.Get(), out_.Out(), in, out);
  }
  HRESULT Control(LONG word, const char16_t* xmlIn = nullptr) {
    Variant in, out;
    return Control(word, xmlIn, &in, &out);
  }

  static constexpr DWORD kReader = 0x7E57;
  std::unique_ptr<TestScanner> scanner_;
  BStr out_;
};

// Each driver-backed code: exactly one driver command with the table's word, handle, text and
// buffers; the driver's text result reaches the caller.
TEST_F(ControlTest, EveryDriverCodeSendsItsOneCommand) {
  struct Case {
    LONG code;
    DWORD word;
    // True for code 0 alone: it goes out with a null handle even though the scanner is open.
    bool handleZero;
    const char16_t* xmlIn;        // what the client sends
    // False with a text in xmlIn means that the service must hold the text back, as for code 37.
    bool textPassed;              // the driver receives it as input text
    // A function rather than a value, so the loop builds a fresh VARIANT for each case.
    std::function<Variant()> in;  // pvBufIn
    // Empty although a value was sent means that the value is not passed on: code 32 with a VT_I4
    // and code 38 still reach the driver, but without an input buffer.
    std::vector<BYTE> bufferIn;   // what the driver receives as input buffer
    ULONGLONG outCapacity;        // 4 for a value out
    bool xmlOut;                  // the driver's text result reaches strXMLOut
  };
  const auto none = [] { return Variant(); };
  const auto ui4 = [] { return Variant::FromUI4(0x01020304); };
  const std::vector<Case> cases = {
      {0, LLD_CC_GET_SCANNERS, true, nullptr, false, none, {}, 0, true},
      {3, LLD_CC_STATUS, false, nullptr, false, none, {}, 4, false},
      {4, LLD_CC_INFO, false, nullptr, false, none, {}, 0, true},
      {5, LLD_CC_POLL_SENSOR, false, u"/Sensors/Paper", true, none, {}, 4, false},
      {6, LLD_CC_GET_SUPPORTED, false, nullptr, false, none, {}, 0, true},
      {7, LLD_CC_GET_CURRENT, false, nullptr, false, none, {}, 0, true},
      {8, LLD_CC_SET_CURRENT, false, u"<Scanner/>", true, none, {}, 0, true},
      {9, LLD_CC_RESET_SETTINGS, false, nullptr, false, none, {}, 0, true},
      {10, LLD_CC_RESET_HARDWARE, false, nullptr, false, none, {}, 0, false},
      {11, LLD_CC_CANCEL_OPERATION, false, nullptr, false, none, {}, 0, false},
      {12, LLD_CC_GET_FIRMWARE_VERSION, false, nullptr, false, none, {}, 0, true},
      {13, LLD_CC_WRITE_FIRMWARE, false, u"<Firmware/>", true, [] { return ByteArray({9, 8, 7}); }, {9, 8, 7}, 0, true},
      {18, LLD_CC_EXEC_CONTROL, false, u"<Control/>", true, ui4, U32(0x01020304), 0, true},
      {19, LLD_CC_RESET_SCANNER_COUNTER, false, u"/QSNScanner/ADFCount", true, [] { return Variant::FromUI4(0); },
       U32(0), 0, true},
      {22, LLD_CC_WRITE_DEFAULT_FIRMWARE, false, nullptr, false, none, {}, 0, false},
      {23, LLD_CC_START_CALIBRATION, false, nullptr, false, none, {}, 0, true},
      {24, LLD_CC_GET_CALIBRATION_STATUS, false, nullptr, false, ui4, U32(0x01020304), 4, true},
      {25, LLD_CC_START_CLEANING, false, nullptr, false, none, {}, 0, true},
      {26, LLD_CC_GET_CLEANING_STATUS, false, nullptr, false, ui4, U32(0x01020304), 4, true},
      {27, LLD_CC_LCD_SPLASH, false, nullptr, false, none, {}, 0, false},
      {28, LLD_CC_SET_LCD_COLORS, false, nullptr, false, [] { return I8(0x1122334455667788); },
       {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, 0, false},
      // The screen name travels as the driver's input text beside the picture bytes.
      {29, LLD_CC_WRITE_TO_LCD, false, u"F1N34", true, [] { return ByteArray({1, 2}); }, {1, 2}, 0, false},
      {31, LLD_CC_POLL_BUTTON, false, u"/Buttons/Button1", true, none, {}, 4, false},
      {32, LLD_CC_POLL_BUTTONS, false, nullptr, false, ui4, U32(0x01020304), 0, true},
      {32, LLD_CC_POLL_BUTTONS, false, nullptr, false, [] { return Variant::FromI4(5); }, {}, 0, true},
      {37, LLD_CC_SET_PAGE_NUMBER, false, u"ignored", false, ui4, U32(0x01020304), 0, false},
      {38, LLD_CC_RESERVED_27, false, u"<Reserved/>", true, ui4, {}, 0, false},
      {39, LLD_CC_GET_DFD_INFO, false, nullptr, false, none, {}, 0, true},
      // The whole VARIANT is the input buffer: compared with the one sent, below.
      {40, LLD_CC_SET_TRAY_HEIGHT, false, u"<Tray/>", true, [] { return Variant::FromI4(0x00330022); }, {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code);
    // The check for exactly one call below depends on dropping the calls of the case before.
    state_->Clear();
    lld_double::Reply reply;
    // The reply carries a text and a four-byte value for each code, even those that return
    // neither, so a code that wrongly hands them on is caught by the checks on out_ and out.
    reply.hasText = true;
    reply.text = u"<Answer/>";
    reply.out = U32(0xCAFE);
    state_->replies[c.word] = reply;
    Variant in = c.in();
    // Starts at 0, so a value the service did not write stays apart from 0xCAFE.
    Variant out = Variant::FromUI4(0);
    ASSERT_EQ(Control(c.code, c.xmlIn, &in, &out), S_OK);
    const std::vector<lld_double::Call> calls = state_->Calls();
    ASSERT_EQ(calls.size(), 1u);
    const lld_double::Call& call = calls[0];
    EXPECT_EQ(call.word, c.word);
    EXPECT_EQ(call.handle, c.handleZero ? nullptr : kOpenHandle);
    EXPECT_EQ(call.hasText, c.textPassed);
    if (c.textPassed) {
      EXPECT_EQ(call.text, c.xmlIn);
    }
    // For code 40 the expected bytes are those of the VARIANT itself, type tag included, so the
    // comparison needs the same object that was passed in.
    EXPECT_EQ(call.in, c.code == 40 ? Bytes(&in, sizeof(VARIANT)) : c.bufferIn);
    EXPECT_EQ(call.outCapacity, c.outCapacity);
    EXPECT_EQ(out_.Str(), c.xmlOut ? u"<Answer/>" : u"");
    EXPECT_EQ(out.vt, VT_UI4) << "the caller's type tag is left alone";
    // A code with room for four bytes delivers FE CA 00 00 from the reply as 0xCAFE; the others
    // must leave the 0 alone.
    EXPECT_EQ(out.ulVal, c.outCapacity == 4 ? 0xCAFEu : 0u);
  }
}

TEST_F(ControlTest, ControlWordArgumentsAndUnusedCodes) {
  Variant in, out;
  BStr text;
  // The three pointers are left out one after the other: the place for the text, the input VARIANT
  // and the output VARIANT. Each gives E_FAIL before the driver hears of it.
  EXPECT_EQ(scanner_->raw_Control(4, nullptr, nullptr, &in, &out), E_FAIL);
  EXPECT_EQ(scanner_->raw_Control(4, nullptr, text.Out(), nullptr, &out), E_FAIL);
  EXPECT_EQ(scanner_->raw_Control(1, nullptr, text.Out(), &in, nullptr), E_FAIL) << "even a code that uses none";
  // The highest bit makes the word negative, and it is refused although its low byte is 4, a code
  // in use.
  EXPECT_EQ(Control(static_cast<LONG>(0x80000004u)), E_NOTIMPL);
  EXPECT_TRUE(state_->Words().empty());

  // Value and flags are not looked at: code 4 stays code 4.
  EXPECT_EQ(Control(0x7F123404), S_OK);
  // 0x7F123404 has 0x04 in its low byte and its highest bit clear, so it was taken as code 4.
  EXPECT_EQ(state_->Words(), std::vector<DWORD>{LLD_CC_INFO});

  state_->Clear();
  // Codes without a task answer S_OK and touch nothing: the 99 placed in the output stays, and no
  // text comes back.
  for (LONG code : {1, 2, 41, 255}) {
    SCOPED_TRACE(code);
    Variant in2 = Variant::FromUI4(1), out2 = Variant::FromUI4(99);
    EXPECT_EQ(Control(code, u"<x/>", &in2, &out2), S_OK);
    EXPECT_EQ(out2.ulVal, 99u);
    EXPECT_TRUE(out_.IsNull());
  }
  EXPECT_TRUE(state_->Words().empty());
}

TEST_F(ControlTest, WrongVariantTypesRefusedWithoutDriverCall) {
  struct Case {
    LONG code;
    std::function<Variant()> in;
    // Matters to codes 5 and 31, which write their value into the output and refuse one that is
    // not tagged VT_UI4. Their answer is E_INVALIDARG, where a wrong input type gives E_FAIL.
    VARTYPE outType;
    HRESULT expected;
  };
  const auto bstr = [] { return Variant::FromText(u"7"); };
  // A signed 7 is refused where an unsigned one is wanted: the type tag must match, and the value
  // is not converted.
  const auto i4 = [] { return Variant::FromI4(7); };
  Variant twoDims;
  const std::vector<Case> cases = {
      {18, i4, VT_UI4, E_FAIL},   {19, i4, VT_UI4, E_FAIL},    {24, bstr, VT_UI4, E_FAIL},
      {26, i4, VT_UI4, E_FAIL},   {28, i4, VT_UI4, E_FAIL},    {29, bstr, VT_UI4, E_FAIL},
      {30, i4, VT_UI4, E_FAIL},   {33, i4, VT_UI4, E_FAIL},    {35, i4, VT_UI4, E_FAIL},
      {37, bstr, VT_UI4, E_FAIL}, {13, i4, VT_UI4, E_FAIL},
      {5, [] { return Variant(); }, VT_BSTR, E_INVALIDARG},
      {31, [] { return Variant(); }, VT_EMPTY, E_INVALIDARG},
      // A byte array must have one dimension of one-byte elements from index 0.
      {29, [] {
         Variant v = ByteArray({1, 2, 3});
         // Three good bytes, but counted from index 1, which is enough for a refusal.
         v.parray->rgsabound[0].lLbound = 1;
         return v;
       },
       VT_UI4, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code);
    Variant in = c.in();
    Variant out;
    out.vt = c.outType;
    // The text is a full header of three numbers, so code 30 cannot fail over its header and its
    // E_FAIL comes from the VARIANT type.
    EXPECT_EQ(Control(c.code, u"0x00000000 0x00000000 0x00000000 ", &in, &out), c.expected);
  }
  EXPECT_TRUE(state_->Words().empty());
}

TEST_F(ControlTest, DriverFailureResults) {
  struct Case {
    LONG code;
    DWORD word;
    // Not a plain yes or no: the last case answers 0x800A, which is not zero and still has to be
    // reported as a failure.
    BOOL driverResult;
    int errorCode;
    HRESULT expected;
  };
  const std::vector<Case> cases = {
      {4, LLD_CC_INFO, 0, 0x8008, QSNHAL_DRIVER_FAILED},  // busy means 170 only for 8, 14 and 40
      {8, LLD_CC_SET_CURRENT, 0, 0x8008, QSNHAL_SCANNER_BUSY},
      {8, LLD_CC_SET_CURRENT, 0, 0x800C, QSNHAL_DRIVER_FAILED},
      {40, LLD_CC_SET_TRAY_HEIGHT, 0, 0x8008, QSNHAL_SCANNER_BUSY},
      {18, LLD_CC_EXEC_CONTROL, 0, 0x8005, QSNHAL_DRIVER_FAILED},
      // The reset answers 0x800A at once, which is not success.
      {10, LLD_CC_RESET_HARDWARE, 0x800A, 0, QSNHAL_DRIVER_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " error " << c.errorCode);
    state_->Clear();
    lld_double::Reply reply;
    reply.result = c.driverResult;
    reply.error = ErrorResult(c.errorCode);
    state_->replies[c.word] = reply;
    // An unsigned input value, because code 18 would otherwise be refused for its type and never
    // reach the driver.
    Variant in = Variant::FromUI4(1), out;
    EXPECT_EQ(Control(c.code, u"<x/>", &in, &out), c.expected);
    // Exactly one word: a failed or busy command is not sent again.
    EXPECT_EQ(state_->Words(), std::vector<DWORD>{c.word});
  }
}

TEST_F(ControlTest, PollSensorFailureReturnsTheErrorResult) {
  lld_double::Reply reply;
  reply.result = 0;
  reply.error = ErrorResult(0x8005);
  state_->replies[LLD_CC_POLL_SENSOR] = reply;
  Variant in, out = Variant::FromUI4(0);
  EXPECT_EQ(Control(5, u"/Sensors/Paper", &in, &out), QSNHAL_DRIVER_FAILED);
  // On success code 5 gives back no text, but on failure the driver's error text must reach the
  // client.
  EXPECT_EQ(out_.Str(), ErrorResult(0x8005));
}

TEST_F(ControlTest, StatusOfAnUnopenedObject) {
  scanner_->SetOpened(nullptr);
  Variant in, out = Variant::FromUI4(0xFFFF);
  EXPECT_EQ(Control(3, nullptr, &in, &out), E_FAIL);
  // The preset 0xFFFF was overwritten with 0, so a client that ignores the result does not read a
  // stale status.
  EXPECT_EQ(out.ulVal, 0u);
  EXPECT_TRUE(state_->Words().empty());
  // Other codes go to the driver with a null handle, which refuses them.
  state_->replies[LLD_CC_INFO].result = 0;
  EXPECT_EQ(Control(4), QSNHAL_DRIVER_FAILED);
  // Must hold before the first call is indexed below.
  ASSERT_EQ(state_->Calls().size(), 1u);
  EXPECT_EQ(state_->Calls()[0].handle, nullptr);
}

TEST_F(ControlTest, CounterResetCopiesCountersOnlyOnSuccess) {
  scanner_->SetUpdateCounters(true);
  Variant in = Variant::FromUI4(0), out;
  EXPECT_EQ(Control(19, u"/QSNScanner/ADFCount", &in, &out), S_OK);
  // The order counts: the reset goes first, then the information is read again, so the copied
  // counters are those after the reset. In the table test above code 19 sends one command, as
  // updating is not switched on there.
  EXPECT_EQ(state_->Words(), (std::vector<DWORD>{LLD_CC_RESET_SCANNER_COUNTER, LLD_CC_INFO}));
  state_->Clear();
  state_->replies[LLD_CC_RESET_SCANNER_COUNTER].result = 0;
  EXPECT_EQ(Control(19, u"/QSNScanner/ADFCount", &in, &out), QSNHAL_DRIVER_FAILED);
  EXPECT_EQ(state_->Words(), std::vector<DWORD>{LLD_CC_RESET_SCANNER_COUNTER});
}

TEST_F(DoubleScannerTest, WithoutDriverLibraryOnlyServiceCodesWork) {
  // The new root hides the one holding the double, so the scanner made below finds no driver
  // library to load.
  test::TempRoot emptyRoot;  // no library installed
  test::SetConsoleSession(1);
  TestScanner scanner(nullptr, kSymbolicName, u"TT35LD.dll", u"", false);
  ASSERT_FALSE(scanner.IsLLDLoaded());
  for (LONG code : {0, 3, 4, 8, 10, 14, 30}) {
    SCOPED_TRACE(code);
    // A byte array, so code 30 is not turned down for its input type and the missing library is
    // the reason.
    Variant in = ByteArray({1}), out;
    BStr text;
    EXPECT_EQ(scanner.raw_Control(code, nullptr, text.Out(), &in, &out), E_FAIL);
  }
  Variant pid = Variant::FromUI4(4321), out;
  BStr text;
  EXPECT_EQ(scanner.raw_Control(35, nullptr, text.Out(), &pid, &out), S_OK);
  EXPECT_EQ(scanner.GetClientProcessId(), 4321u);
  // Taken from the console session set above; code 35 itself carries just a process id.
  EXPECT_EQ(scanner.GetClientSessionId(), 1u);
  EXPECT_EQ(scanner.raw_Control(34, nullptr, text.Out(), &pid, &out), S_OK);
  // Closing a scanner that was never opened counts as success.
  EXPECT_EQ(scanner.raw_Control(15, nullptr, text.Out(), &pid, &out), S_OK);
}

TEST_F(ControlTest, OpenAndCloseForAClient) {
  // Undoes the fixture's handle; with it in place code 14 would find the scanner open and send
  // nothing.
  scanner_->SetOpened(nullptr);
  ASSERT_EQ(Control(14), S_OK);
  std::vector<lld_double::Call> calls = state_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].word, LLD_CC_OPEN);
  EXPECT_EQ(calls[0].handle, nullptr);
  EXPECT_EQ(calls[0].text, kSymbolicName);
  // The handle comes back through the output buffer, which has room for eight bytes, the size of a
  // 64-bit pointer.
  EXPECT_EQ(calls[0].outCapacity, 8u);
  EXPECT_EQ(scanner_->GetDevHandle(), kOpenHandle);
  EXPECT_TRUE(scanner_->IsScannerOpened());

  // A second open keeps the one handle instead of leaving it unclosed.
  EXPECT_EQ(Control(14), S_OK);
  EXPECT_EQ(state_->Calls().size(), 1u);

  // Close: unlock when locked, then the close on the handle.
  scanner_->SetClientSession(1);
  LONG status = 0;
  // The lock is admitted because the client session was set first. It gives the close below
  // something to unlock.
  ASSERT_EQ(scanner_->raw_LockScanner(42, &status, 100), S_OK);
  // Drops what the lock sent, so the two calls counted below are those of the close.
  state_->Clear();
  EXPECT_EQ(Control(15), S_OK);
  calls = state_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The unlock has to come before the close, while the handle can still be used.
  EXPECT_EQ(calls[0].word, LLD_CC_UNLOCK_SCANNER);
  EXPECT_EQ(calls[1].word, LLD_CC_CLOSE);
  EXPECT_EQ(calls[1].handle, kOpenHandle);
  EXPECT_FALSE(scanner_->IsLocked());
  EXPECT_FALSE(scanner_->IsScannerOpened());
  EXPECT_EQ(scanner_->GetDevHandle(), nullptr);

  // A failed open leaves no handle; a failed close is reported.
  state_->Clear();
  state_->replies[LLD_CC_OPEN].result = 0;
  EXPECT_EQ(Control(14), E_FAIL);
  EXPECT_FALSE(scanner_->IsScannerOpened());
  // The failed open left no handle, so one is set by hand to give the close something to fail on.
  scanner_->SetOpened(kOpenHandle);
  state_->replies[LLD_CC_CLOSE].result = 0;
  EXPECT_EQ(Control(15), E_FAIL);
  // The handle is given up even when the driver reports that the close failed, so the scanner is
  // not left half open.
  EXPECT_EQ(scanner_->GetDevHandle(), nullptr);
}

TEST_F(ControlTest, OpenRefusedDuringAnotherClientsReadSession) {
  scanner_->SetOpened(nullptr);
  // Marks a read session of another process directly, without a real read.
  BeginReadSession(kReader);
  EXPECT_EQ(Control(14), QSNHAL_SCANNER_BUSY);
  // The open is turned down inside the service, so the driver is not disturbed during the other
  // client's read.
  EXPECT_TRUE(state_->Words().empty());
  EndReadSessionOf(kReader);
  EXPECT_EQ(Control(14), S_OK);
}

TEST_F(ControlTest, ClientNamedBuffers) {
  const char16_t* name = u"Global\\SvcTestPool1";
  // The test plays the client here: it makes the mapping and keeps it open, and the scanner merely
  // opens it by name.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
  ASSERT_NE(mapping, nullptr);
  const std::u16string open = std::u16string(u"<Parameters><MMFName>") + name + u"</MMFName><ReqSize>4096</ReqSize></Parameters>";
  const std::u16string close = std::u16string(u"<Parameters><MMFName>") + name + u"</MMFName></Parameters>";

  EXPECT_EQ(Control(20, open.c_str()), S_OK);
  // The same name cannot be open twice in one scanner. 0x80070050 is the HRESULT form of the Win32
  // error for a file that exists, and 0x80070002 below that for a file not found.
  EXPECT_EQ(Control(20, open.c_str()), static_cast<HRESULT>(0x80070050u));
  EXPECT_EQ(Control(21, close.c_str()), S_OK);
  EXPECT_EQ(Control(21, close.c_str()), static_cast<HRESULT>(0x80070002u));
  EXPECT_EQ(Control(20, u"<Parameters><MMFName>Global\\NoSuchPool</MMFName><ReqSize>1</ReqSize></Parameters>"),
            static_cast<HRESULT>(0x80070002u));

  // No text, text cut short, no elements, and a name without a size. The cast gives the list one
  // element type, as nullptr alone has none that fits.
  for (const char16_t* bad : {static_cast<const char16_t*>(nullptr), u"<Parameters>", u"<Parameters/>",
                              u"<Parameters><MMFName>x</MMFName></Parameters>"}) {
    SCOPED_TRACE(bad ? "text" : "null");
    EXPECT_EQ(Control(20, bad), E_INVALIDARG);
  }
  EXPECT_EQ(Control(21, u"<Parameters/>"), E_INVALIDARG);
  EXPECT_EQ(Control(21, u"not xml"), E_INVALIDARG);
  EXPECT_TRUE(state_->Words().empty());

  // A buffer left open is closed with the scanner object.
  EXPECT_EQ(Control(20, open.c_str()), S_OK);
  scanner_.reset();
  CloseHandle(mapping);
  // A named mapping lives as long as some handle to it. The test has closed its own, so the open
  // fails only if the scanner closed its handle when it was destroyed.
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name), nullptr);
}

TEST_F(ControlTest, RasterBlocksInANewBuffer) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  pipeline::RegisterClassesInProcess();
  {
    // 10000 bytes hold two whole blocks of 4096, 8192 in all; the remaining 1808 do not make a
    // third, which the count below confirms.
    ASSERT_EQ(Control(16, u"<Allocate><MemSize>10000</MemSize><BlockSize>4096</BlockSize></Allocate>"), S_OK);
    const std::u16string answer = out_.Str();
    const std::u16string head = u"<Buffer><Name>", tail = u"</Name></Buffer>";
    // rfind with position 0 tests whether the answer begins with head. The subtraction below
    // relies on it.
    ASSERT_EQ(answer.rfind(head, 0), 0u) << std::string(answer.begin(), answer.end());
    const std::u16string name = answer.substr(head.size(), answer.size() - head.size() - tail.size());

    // A client finds two blocks of 4096 bytes under that name.
    ComPtr<outside::IVBuffer> buffer;
    ASSERT_EQ(S_OK, CreateInstance(outside::CLSID_VBuffer, CLSCTX_INPROC_SERVER, &buffer));
    ASSERT_EQ(S_OK, buffer->SetName(name.c_str()));
    ComPtr<outside::IRasterBlocks> blocks;
    ASSERT_EQ(S_OK, CreateInstance(outside::CLSID_RasterBlocks, CLSCTX_INPROC_SERVER, &blocks));
    // Attach gets nothing but the buffer, so block count and size must be written in the buffer
    // itself. A client therefore needs only the name.
    ASSERT_EQ(S_OK, blocks->Attach(buffer.Get()));
    LONG count = 0, size = 0;
    ASSERT_EQ(S_OK, blocks->GetBlockCount(&count));
    ASSERT_EQ(S_OK, blocks->GetBlockSize(&size));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(size, 4096);

    // Without a block size nothing is allocated and nothing is answered; bad XML is refused.
    EXPECT_EQ(Control(16, u"<Allocate><MemSize>10000</MemSize></Allocate>"), S_OK);
    EXPECT_TRUE(out_.IsNull());
    EXPECT_EQ(Control(16, u"<Allocate><MemSize>10000</MemSize><BlockSize>0</BlockSize></Allocate>"), S_OK);
    EXPECT_TRUE(out_.IsNull());
    EXPECT_EQ(Control(16, u"<Allocate>"), E_INVALIDARG);
    // Releases the buffer made by the first request; the second call shows that code 17 may be
    // repeated.
    EXPECT_EQ(Control(17), S_OK);
    EXPECT_EQ(Control(17), S_OK) << "nothing left to release";
    EXPECT_TRUE(state_->Words().empty());
  }
  // Comes after the inner block has released its interface pointers and before COM is closed, so
  // no object outlives its classes.
  scanner_.reset();
  pipeline::UnregisterClassesInProcess();
  CoUninitialize();
}

TEST_F(ControlTest, PassThroughHeaderAndArrays) {
  lld_double::Reply reply;
  reply.out = {1, 2, 3, 4, 5, 6};  // the driver answers six bytes
  state_->replies[LLD_CC_PASS_THROUGH] = reply;
  Variant in = ByteArray({0xAA, 0xBB}), out;
  // The first number, 1, asks for output, and the third, 0x10, gives the driver room for 16 bytes.
  // The six bytes it answers make an array of six elements, not 16.
  ASSERT_EQ(Control(30, u"0x00000001 0x00000000 0x00000010 <Request/>", &in, &out), S_OK);
  ASSERT_EQ(out.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(out.parray->rgsabound[0].cElements, 6u);
  EXPECT_EQ(out.parray->fFeatures, FADF_FIXEDSIZE);
  EXPECT_EQ(Bytes(out.parray->pvData, 6), (std::vector<BYTE>{1, 2, 3, 4, 5, 6}));
  std::vector<lld_double::Call> calls = state_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].in, (std::vector<BYTE>{0xAA, 0xBB}));
  EXPECT_EQ(calls[0].outCapacity, 16u);
  // The header is not cut off: the driver gets the text just as the client sent it.
  EXPECT_EQ(calls[0].text, u"0x00000001 0x00000000 0x00000010 <Request/>");

  // Another flag: no output array.
  state_->Clear();
  Variant out2;
  ASSERT_EQ(Control(30, u"0x00000000 0x00000000 0x00000010 ", &in, &out2), S_OK);
  EXPECT_EQ(out2.vt, VT_EMPTY);
  // The third number still asks for 16, but without the flag the driver is given no room at all.
  EXPECT_EQ(state_->Calls()[0].outCapacity, 0u);

  // A header of two numbers: 12 and no driver call.
  state_->Clear();
  EXPECT_EQ(Control(30, u"0x00000001 0x00000000", &in, &out2), QSNHAL_DRIVER_FAILED);
  EXPECT_TRUE(state_->Words().empty());

  // An output size no reply could carry is refused before anything is allocated or sent.
  state_->Clear();
  Variant out3;
  EXPECT_EQ(Control(30, u"0xFFFFFFFF", &in, &out3), QSNHAL_DRIVER_FAILED);
  // The header is complete here, so the refusal is for the size; the call before has one number
  // and fails over its header.
  EXPECT_EQ(Control(30, u"0x00000001 0x00000000 0xFFFFFFFF ", &in, &out3), E_OUTOFMEMORY);
  EXPECT_EQ(out3.vt, VT_EMPTY);
  EXPECT_TRUE(state_->Words().empty());
}

TEST_F(ControlTest, ProcessIdAndClientRegistration) {
  // Notes which scanner and process id the registration codes hand to the parent, so the test
  // needs no service module.
  struct Parent : IHALScannerParent {
    void ReleaseScanner() override {}
    void SweepDeadClients() override {}
    void RegisterClient(CQSNHALScannerBase* s, DWORD pid) override {
      registered = s;
      registeredPid = pid;
    }
    void UnregisterClient(CQSNHALScannerBase* s) override { unregistered = s; }
    CQSNHALScannerBase* registered = nullptr;
    CQSNHALScannerBase* unregistered = nullptr;
    DWORD registeredPid = 0;
  } parent;
  // A scanner of its own, because the parent is given at construction and the fixture's scanner
  // does not have this one.
  TestScanner scanner(&parent, kSymbolicName, u"TT35LD.dll", u"", false);
  Variant pid = Variant::FromUI4(2468), out;
  BStr text;
  EXPECT_EQ(scanner.raw_Control(33, nullptr, text.Out(), &pid, &out), S_OK);
  EXPECT_EQ(parent.registered, &scanner);
  EXPECT_EQ(parent.registeredPid, 2468u) << "a direct call has no peer: its own value stands";
  EXPECT_EQ(scanner.raw_Control(34, nullptr, text.Out(), &pid, &out), S_OK);
  EXPECT_EQ(parent.unregistered, &scanner);

  // Changed before code 35 is sent, because that call records the console session of the moment.
  test::SetConsoleSession(3);
  EXPECT_EQ(scanner.raw_Control(35, nullptr, text.Out(), &pid, &out), S_OK);
  EXPECT_EQ(scanner.GetClientProcessId(), 2468u);
  EXPECT_EQ(scanner.GetClientSessionId(), 3u);
  LONG status = 0;
  EXPECT_EQ(scanner.raw_LockScanner(2468, &status, 100), S_OK) << "the recorded session admits the lock";
}

TEST_F(ControlTest, HelpExtractionAlwaysAnswersOk) {
  // No text, no XML, a missing destination, and a source the test never created: the client gets
  // S_OK for each and learns nothing of the failure.
  for (const char16_t* xml : {static_cast<const char16_t*>(nullptr), u"junk", u"<Parameters><Src>a</Src></Parameters>",
                              u"<Parameters><Src>C:\\a.chm</Src><Dst>C:\\out</Dst></Parameters>"}) {
    EXPECT_EQ(Control(36, xml), S_OK);
  }
  EXPECT_TRUE(state_->Words().empty());
}

}  // namespace
