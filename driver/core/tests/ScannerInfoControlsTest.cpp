// The scanner information document, the settings texts, settings changes that reach the scanner's
// time-outs, and counter resets, through the built library's exports against the simulated engine.
#include <algorithm>
#include <string>

#include "LoadedDriverFixture.h"
#include "platform/registry.h"
#include "platform/test/clock.h"
#include "platform/test/daemon.h"
#include "testsupport/Text.h"

using namespace platform;
using driver_test::GetNvm16;
using driver_test::GetNvm32;
using driver_test::PutNvm16;
using driver_test::PutNvm32;

namespace {

// Runs driver commands on a loaded library and compares what the caller gets, a text or a code,
// with what the simulated engine saw and stored. A typical test plugs a scanner, with a chosen
// record where the values matter, opens it, takes a mark in the engine's log, runs a command and
// looks at the traffic after the mark. The scanner is shared through a named semaphore, which some
// tests take from a second process. Counter resets need a lock taken beforehand, while information
// queries and time-out changes take a temporary one and must give it back.
class ScannerInfoControlsTest : public driver_test::LoadedDriverTest {
 protected:
  // A record whose every counter, date and time-out differs, so that a field read from the wrong
  // offset shows.
  enginesim::Bytes DistinctNvm() {
    // The default record fills the bytes not set below, so the result is a complete record with
    // known values at the offsets the tests look at.
    enginesim::Bytes nvm = enginesim::DefaultNvm(profile_);
    PutNvm32(nvm, 0, 101);
    PutNvm32(nvm, 4, 202);
    PutNvm32(nvm, 8, 303);
    PutNvm32(nvm, 12, 404);
    // Each date is three 16-bit words in the order month, day, year: 7, 9 and 2021 at offsets 28,
    // 30 and 32 appear in the document as "2021 07 09", and 3, 14 and 2022 at 34, 36 and 38 as
    // "2022 03 14".
    PutNvm16(nvm, 28, 7);
    PutNvm16(nvm, 30, 9);
    PutNvm16(nvm, 32, 2021);
    PutNvm16(nvm, 34, 3);
    PutNvm16(nvm, 36, 14);
    PutNvm16(nvm, 38, 2022);
    PutNvm16(nvm, 70, 25);
    PutNvm32(nvm, 73, 505);
    PutNvm32(nvm, 77, 606);
    PutNvm32(nvm, 81, 707);
    PutNvm16(nvm, 122, 180);
    PutNvm32(nvm, 128, 808);
    PutNvm32(nvm, 132, 909);
    PutNvm16(nvm, 148, 120);
    PutNvm32(nvm, 154, 1111);
    PutNvm32(nvm, 163, 1212);
    return nvm;
  }
  std::string Element(const std::string& doc, const std::string& name) {
    // Matches the bare opening tag, so an element written with attributes counts as missing. The
    // content comes back raw: a CDATA element keeps its wrapper, while the plain numbers compare
    // directly.
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    const std::size_t start = doc.find(open);
    // The marker differs from an empty element, which gives an empty string.
    if (start == std::string::npos) return "<missing>";
    return doc.substr(start + open.size(), doc.find(close, start) - start - open.size());
  }
  static std::u16string TimeoutRequest(int sleep, int off, int erp) {
    auto n = [](int v) {
      const std::string s = std::to_string(v);
      return std::u16string(s.begin(), s.end());
    };
    // The three values go in as given, without any check, so a test can ask for a combination the
    // driver has to adjust, such as an off value below the sleep value.
    return u"<Scanner><HardwareSettings><SleepTimeout><Range><Value>" + n(sleep) +
           u"</Value></Range></SleepTimeout><OffTimeout><Range><Value>" + n(off) +
           u"</Value></Range></OffTimeout><ERPTimeout><Range><Value>" + n(erp) +
           u"</Value></Range></ERPTimeout></HardwareSettings></Scanner>";
  }
  static std::string Word6(unsigned v) {
    // The payload is four fixed bytes and then the value, high byte first: 1234 is 0x04D2 and ends
    // in 04 D2. The list form keeps the leading zero bytes, where a C string would end at the
    // first one.
    return std::string{0, 0, 0, 6, static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
  }
  static std::string AsString(const enginesim::Bytes& b) { return std::string(b.begin(), b.end()); }
  // The three time-outs a settings text holds ("sleep/off/erp").
  static std::string Timeouts(const std::string& settings) {
    std::string out;
    for (const char* name : {"SleepTimeout", "OffTimeout", "ERPTimeout"}) {
      const std::size_t at = settings.find(std::string("<") + name + ">");
      // The search for "<Value" leaves the tag open, so attributes on it do not matter; the number
      // starts after the next '>' and runs to the following '<'. A tag like <Value
      // Minimum="5">15</Value> therefore gives 15.
      const std::size_t value = settings.find('>', settings.find("<Value", at)) + 1;
      out += (out.empty() ? "" : "/") + settings.substr(value, settings.find('<', value) - value);
    }
    return out;
  }
};

TEST_F(ScannerInfoControlsTest, InformationDocumentCarriesTheEngineRecords) {
  // The record has to be in the engine before the open, because the driver already reads it there.
  Replug(profile_, DistinctNvm());
  Open();
  ASSERT_EQ(Status(), 1u);

  // Taken after the open, so the record reads made by the open do not count among the two expected
  // below.
  const std::uint64_t mark = Mark();
  const std::string doc = Text(LLD_CC_INFO);
  EXPECT_EQ(Code(), 0);
  EXPECT_TRUE(WakeupSignalled());
  EXPECT_EQ(Status(), 1u) << "the temporary lock is given back";
  // One record read takes two commands of this type, the header and then the body.
  EXPECT_EQ(TypedReads(mark), (std::vector<unsigned>{0x69, 0x69})) << "the record is read afresh";

  // The driver version is the file version of the library's own version block.
  const std::string driverVersion = TT35_VERSION_TEXT;
  // The whole text is compared, so the order of the elements, the TABs, the line ends and the
  // CDATA wrappers count as well as the values. RollerScanCount and ADFCount both show 505, the
  // counter at offset 73; the other counters each show a value of their own.
  const std::string expected =
      "<QSNScanner>\r\n"
      "\t<ProductName><![CDATA[Zendrel Tolvin T35]]></ProductName>\r\n"
      "\t<VendorName><![CDATA[Zendrel Incorporated]]></VendorName>\r\n"
      "\t<ModelID><![CDATA[0351]]></ModelID>\r\n"
      "\t<VendorID><![CDATA[1E7A]]></VendorID>\r\n"
      "\t<ScannerModel><![CDATA[TT35]]></ScannerModel>\r\n"
      "\t<SerialNumber><![CDATA[TT35A00001]]></SerialNumber>\r\n"
      "\t<FirmwareVersion><![CDATA[1.07]]></FirmwareVersion>\r\n"
      "\t<DriverVersion><![CDATA[" + driverVersion + "]]></DriverVersion>\r\n"
      "\t<TWAINDSVersion><![CDATA[X, X, X, X]]></TWAINDSVersion>\r\n"
      "\t<DateOfManufacture><![CDATA[2021 07 09]]></DateOfManufacture>\r\n"
      "\t<DateOfFirstScan><![CDATA[2022 03 14]]></DateOfFirstScan>\r\n"
      "\t<PowerSaveTimeout>25</PowerSaveTimeout>\r\n"
      "\t<PowerOffTimeout>180</PowerOffTimeout>\r\n"
      "\t<ERPTimeout>120</ERPTimeout>\r\n"
      "\t<PadScanCount>101</PadScanCount>\r\n"
      "\t<RollerScanCount>505</RollerScanCount>\r\n"
      "\t<ADFCount>505</ADFCount>\r\n"
      "\t<ADFSimplexCount>202</ADFSimplexCount>\r\n"
      "\t<ADFDuplexCount>303</ADFDuplexCount>\r\n"
      "\t<ADFMultifeedCount>606</ADFMultifeedCount>\r\n"
      "\t<ADFJamCount>707</ADFJamCount>\r\n"
      "\t<CleanCounter>1212</CleanCounter>\r\n"
      "\t<FlatbedScanCount>404</FlatbedScanCount>\r\n"
      "\t<ReverseRollerCount>808</ReverseRollerCount>\r\n"
      "\t<PickupRollerCount>909</PickupRollerCount>\r\n"
      "\t<FrictionRollerCount>1111</FrictionRollerCount>\r\n"
      "\t<CanUpdateFirmware>0</CanUpdateFirmware>\r\n"
      "\t<DefaultFirmwareVersion>0.12</DefaultFirmwareVersion>\r\n"
      "</QSNScanner>\r\n";
  EXPECT_EQ(doc, expected);
}

TEST_F(ScannerInfoControlsTest, TrayHeightAndImprinterInkJoinTheDocument) {
  enginesim::Profile profile = profile_;
  profile.b120 = 0x08;  // tray height
  // The bit is added to the profile's byte, so whatever else the byte already says stays as it
  // was.
  profile.b97 |= 0x04;  // post-imprinter
  Replug(profile);
  Open();
  Lock();

  // The height travels as a VARIANT: its 16-bit value at bytes 8-9.
  unsigned char variant[24] = {};
  // The low byte comes first here: D2 04 is 0x04D2, or 1234. The command to the engine carries the
  // same number high byte first, which is what Word6 builds.
  variant[0] = 2;  // VT_I2
  variant[8] = 0xD2;
  variant[9] = 0x04;
  const std::uint64_t mark = Mark();
  EXPECT_TRUE(Run(LLD_CC_SET_TRAY_HEIGHT, nullptr, nullptr, variant, sizeof variant)) << testsupport::Utf8(error_);
  const auto sends = Sends(mark);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].type, 0xD5u);
  EXPECT_EQ(AsString(sends[0].data), Word6(1234));
  EXPECT_EQ(Engine().TrayHeight(), 1234);

  const std::string doc = Text(LLD_CC_INFO);
  EXPECT_EQ(Element(doc, "TrayHeight"), "1234") << "read back from the engine";
  const std::size_t tail = doc.find("\t<DefaultFirmwareVersion>");
  // Stops the test here if the line is absent, since substr with npos would throw.
  ASSERT_NE(tail, std::string::npos);
  // The ink line alone has no TAB.
  EXPECT_EQ(doc.substr(tail),
            "\t<DefaultFirmwareVersion>0.12</DefaultFirmwareVersion>\r\n"
            "\t<FrontPostImprinter>1</FrontPostImprinter>\r\n"
            "<ImprInkRemaining>80.5</ImprInkRemaining>\r\n"
            "</QSNScanner>\r\n");
}

TEST_F(ScannerInfoControlsTest, InformationFromTheKeptRecordWhileAnotherProcessHoldsTheScanner) {
  Replug(profile_, DistinctNvm());
  Open();
  test::ForeignProcess other;
  HANDLE held = other.OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, SemaphoreName().c_str());
  ASSERT_NE(held, nullptr);
  // A wait of zero succeeds only if the semaphore is free, so this shows that the open driver
  // holds no lock between commands. From here on the driver cannot get it.
  ASSERT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0);

  const std::uint64_t mark = Mark();
  const std::string doc = Text(LLD_CC_INFO);
  EXPECT_EQ(Code(), 0);
  // 707 is the value planted at offset 81. With the scanner held elsewhere the query still
  // succeeds, so a caller cannot tell from the code whether the numbers are fresh.
  EXPECT_EQ(Element(doc, "ADFJamCount"), "707") << "the record read at open";
  EXPECT_TRUE(Blocks(mark).empty()) << "no engine command without the scanner";
  EXPECT_EQ(Status(), 1u);
  ReleaseSemaphore(held, 1, nullptr);
}

// An information query whose record read fails gives its temporary lock back: another process
// takes the scanner at once, and the next query reads the record from the engine again.
TEST_F(ScannerInfoControlsTest, FailedInformationReadLeavesTheScannerFree) {
  Replug(profile_, DistinctNvm());
  Open();
  struct Case {
    const char* what;
    enginesim::Sense sense;
    int nth;  // the record's header read, or its body
  } const cases[] = {
      {"header refused", enginesim::cond::InvalidField(), 1},
      {"body refused", enginesim::cond::InvalidParameter(), 2},
      {"not ready", enginesim::cond::NotReady(), 1},
  };
  // A successful query sends two reads of type 0x69, so nth 1 makes the first one fail and nth 2
  // lets the header through and fails the body. Both leave the query after it has taken the
  // temporary lock.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    enginesim::FaultRule refuse;
    refuse.opcode = 0xA8;
    refuse.dataType = 0x69;
    refuse.nth = c.nth;
    refuse.sense = c.sense;
    const int rule = Engine().Faults().Add(refuse);
    EXPECT_EQ(Text(LLD_CC_INFO), "<null>");
    EXPECT_NE(Code(), 0);
    // The rule goes before the second query, which has to succeed against a healthy engine.
    Engine().Faults().Remove(rule);
    EXPECT_EQ(Status(), 1u) << "the temporary lock is given back";

    test::ForeignProcess other;
    HANDLE lock = other.OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, SemaphoreName().c_str());
    ASSERT_NE(lock, nullptr);
    // With a wait of zero, a lock the driver failed to give back shows up as a time-out rather
    // than a delay.
    EXPECT_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0) << "another process takes the scanner at once";
    // Must come before the next query: while another process holds the semaphore, the driver
    // answers from its kept record and sends no read at all.
    ReleaseSemaphore(lock, 1, nullptr);

    const std::uint64_t mark = Mark();
    const std::string doc = Text(LLD_CC_INFO);
    EXPECT_EQ(Code(), 0);
    EXPECT_EQ(Element(doc, "ADFJamCount"), "707");
    const std::vector<unsigned> reads = TypedReads(mark);
    // Looks for at least one such read. The right value alone would prove little, as the record
    // kept from the open also holds 707.
    EXPECT_NE(std::find(reads.begin(), reads.end(), 0x69u), reads.end()) << "the record is read again";
    EXPECT_EQ(Status(), 1u);
  }
}

// The sleep range the model's registry key names is the one the supported settings offer (where the
// settings panel reads it): both values, only a minimum (a range of 0 to 0), or one that is refused.
TEST_F(ScannerInfoControlsTest, SleepRangeOfTheModelKeyIsOffered) {
  const char16_t* const kSleepKey = u"Software\\Zendrel\\TT35\\SleepTime";
  // "Minimum/Maximum" of the sleep time-out's value in the supported settings.
  auto offered = [&] {
    const std::string text = Text(LLD_CC_GET_SUPPORTED);
    const std::size_t at = text.find("<Value", text.find("<SleepTimeout"));
    const std::string value = text.substr(at, text.find('>', at) - at);
    auto attribute = [&](const std::string& name) {
      // The leading space keeps the name from matching the end of a longer attribute name. The
      // value starts 3 characters past the name's length, for the space, the equals sign and the
      // quote: in ' Minimum="5"' that is 7 + 3 = 10, the position of the 5.
      const std::size_t a = value.find(" " + name + "=\"");
      if (a == std::string::npos) return std::string("<missing>");
      const std::size_t from = a + name.size() + 3;
      return value.substr(from, value.find('"', from) - from);
    };
    return attribute("Minimum") + "/" + attribute("Maximum");
  };
  Open();
  // Read before the test writes the key, as the refused cases must fall back to exactly this
  // range.
  const std::string shipped = offered();
  struct Case {
    const char* what;
    int min, max;  // -1: not written
    std::string range;
  } const cases[] = {
      {"both", 5, 120, "5/120"},
      {"a minimum alone", 0, -1, "0/0"},
      {"minimum above maximum", 30, 20, shipped},
      {"a maximum alone", -1, 90, shipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the values of the case before. Without it "a minimum alone" would still find the
    // maximum of 120 written by "both". The result is ignored because the key need not exist yet.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSleepKey, KEY_WOW64_32KEY, 0);
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kSleepKey, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
    if (c.min >= 0) key.SetDword(u"Min", static_cast<DWORD>(c.min));
    if (c.max >= 0) key.SetDword(u"Max", static_cast<DWORD>(c.max));
    key.Close();
    Run(LLD_CC_CLOSE);
    handle_ = nullptr;
    Open();  // the ranges are read at each open
    EXPECT_EQ(offered(), c.range);
  }
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSleepKey, KEY_WOW64_32KEY, 0);
}

TEST_F(ScannerInfoControlsTest, SettingsTextsAreCopiesOfTheSettingsModel) {
  Open();
  const std::string supported = Text(LLD_CC_GET_SUPPORTED);
  // rfind with position 0 can match only at the start, so this tests the beginning of the text
  // without searching the rest.
  EXPECT_EQ(supported.rfind("<Scanner", 0), 0u) << supported.substr(0, 80);
  EXPECT_NE(supported.find("<DocumentSources"), std::string::npos);
  const std::string current = Text(LLD_CC_GET_CURRENT);
  EXPECT_EQ(current.rfind("<Scanner", 0), 0u);
  EXPECT_NE(current, supported) << "the current settings hold only current values";
}

TEST_F(ScannerInfoControlsTest, TimeoutChangeReachesTheScanner) {
  Open();
  const std::uint64_t mark = Mark();
  // The power-off time-out below the sleep time-out is raised to it: accepted with an adjustment.
  EXPECT_FALSE(Run(LLD_CC_SET_CURRENT, TimeoutRequest(30, 10, 60).c_str()));
  // The command returns FALSE although the values are taken, so a caller has to read the code to
  // tell an adjustment from a refusal. Here 30/10/60 becomes 30/30/60.
  EXPECT_EQ(Code(), 0x800C);
  EXPECT_TRUE(WakeupSignalled());
  EXPECT_EQ(Status(), 1u) << "the temporary lock is given back";

  const auto sends = Sends(mark);
  // Each changed time-out is a command of its own, in the order sleep, off, ERP. The second
  // carries 30, the adjusted value, not the 10 that was asked for.
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(sends[0].type, 0x105u);
  EXPECT_EQ(AsString(sends[0].data), Word6(30));
  EXPECT_EQ(sends[1].type, 0x106u);
  EXPECT_EQ(AsString(sends[1].data), Word6(30));
  EXPECT_EQ(sends[2].type, 0x10Fu);
  EXPECT_EQ(AsString(sends[2].data), Word6(60));
  const enginesim::Bytes nvm = Engine().Nvm();
  EXPECT_EQ(GetNvm16(nvm, 70), 30u);
  EXPECT_EQ(GetNvm16(nvm, 122), 30u);
  EXPECT_EQ(GetNvm16(nvm, 148), 60u);

  // The same values again change nothing in the scanner.
  const std::uint64_t again = Mark();
  // The request is adjusted to 30/30/60 again, hence the same code, but those values are already
  // in force and nothing is sent.
  EXPECT_FALSE(Run(LLD_CC_SET_CURRENT, TimeoutRequest(30, 10, 60).c_str()));
  EXPECT_EQ(Code(), 0x800C);
  EXPECT_TRUE(Sends(again).empty());

  // A request without a time-out word answers the settings model and leaves the scanner alone.
  const std::uint64_t plain = Mark();
  // The result is dropped on purpose: it clears a signal left by the earlier requests, so that the
  // check below speaks for this request alone.
  WakeupSignalled();
  EXPECT_TRUE(Run(LLD_CC_SET_CURRENT, u"<Scanner/>")) << testsupport::Utf8(error_);
  EXPECT_TRUE(Blocks(plain).empty());
  EXPECT_FALSE(WakeupSignalled());
}

// A megabyte of attributes on one element is answered as a malformed request without being parsed,
// and the settings take the next request.
TEST_F(ScannerInfoControlsTest, OversizedSettingsRequestIsRefusedAndTheNextIsTaken) {
  Open();
  const std::string before = Text(LLD_CC_GET_CURRENT);
  std::u16string huge = u"<Scanner";
  // The names a0 to a99999 are all different, so the text is well-formed XML of about 1.09 million
  // characters, and the refusal comes from its size and not from a duplicate attribute.
  for (int i = 0; i < 100000; ++i) {
    const std::string n = std::to_string(i);
    huge += u" a" + std::u16string(n.begin(), n.end()) + u"=\"1\"";
  }
  huge += u"/>";
  EXPECT_FALSE(Run(LLD_CC_SET_CURRENT, huge.c_str()));
  EXPECT_EQ(Code(), 0x8004);
  EXPECT_EQ(Text(LLD_CC_GET_CURRENT), before);
  // The off value is not below the sleep value, so no adjustment is needed and the command returns
  // TRUE.
  EXPECT_TRUE(Run(LLD_CC_SET_CURRENT, TimeoutRequest(15, 240, 240).c_str())) << testsupport::Utf8(error_);
}

TEST_F(ScannerInfoControlsTest, FailedTimeoutUpdateRestoresTheSettings) {
  Open();
  const std::string before = Text(LLD_CC_GET_CURRENT);
  // Pins the starting values, so the later comparison cannot pass on two empty results.
  ASSERT_EQ(Timeouts(before), "15/240/240");
  enginesim::FaultRule refuse;
  refuse.opcode = 0xAA;
  // Type 0x106 is the off time-out, the second of the three commands. The sleep value has been
  // handled by then, so the settings have to take back the whole request and not just the refused
  // value.
  refuse.dataType = 0x106;
  refuse.sense = enginesim::cond::InvalidParameter();
  Engine().Faults().Add(refuse);

  EXPECT_FALSE(Run(LLD_CC_SET_CURRENT, TimeoutRequest(20, 60, 60).c_str()));
  EXPECT_EQ(Code(), 12) << "the engine's refusal";
  EXPECT_EQ(Timeouts(Text(LLD_CC_GET_CURRENT)), Timeouts(before));
  const std::string doc = Text(LLD_CC_INFO);
  EXPECT_EQ(Element(doc, "PowerOffTimeout"), "240");
}

TEST_F(ScannerInfoControlsTest, RefusedTemporaryLockKeepsNoUnsentTimeout) {
  Open();
  const std::string before = Text(LLD_CC_GET_CURRENT);
  test::ForeignProcess other;
  HANDLE held = other.OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, SemaphoreName().c_str());
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0);
  const double scale = test::GetTimeScale();
  // Shortens the wait for the held semaphore: at a scale of 1 the 1500 ms become about 75 ms for
  // each request.
  test::SetTimeScale(scale * 0.05);  // the temporary lock waits 1500 ms

  // Only the ERP time-out differs in the second case: it must not stay in the settings unsent.
  const std::u16string requests[] = {TimeoutRequest(30, 240, 240), TimeoutRequest(15, 240, 90)};
  for (const std::u16string& request : requests) {
    const std::uint64_t mark = Mark();
    EXPECT_FALSE(Run(LLD_CC_SET_CURRENT, request.c_str()));
    EXPECT_EQ(Code(), 0x8008);
    EXPECT_TRUE(Blocks(mark).empty());
    EXPECT_EQ(Timeouts(Text(LLD_CC_GET_CURRENT)), Timeouts(before));
    const std::string doc = Text(LLD_CC_INFO);  // from the kept record: the scanner is held
    // The settings and the kept record are separate places, and neither may show a value that was
    // not sent.
    EXPECT_EQ(Element(doc, "PowerSaveTimeout") + "/" + Element(doc, "ERPTimeout"), "15/240");
  }
  // The checks in the loop do not end the test when they fail, so the scale is put back even after
  // a mismatch.
  test::SetTimeScale(scale);
  ReleaseSemaphore(held, 1, nullptr);
}

TEST_F(ScannerInfoControlsTest, CounterResetWritesOneFieldOfTheRecord) {
  Replug(profile_, DistinctNvm());
  Open();
  Lock();
  struct Case {
    const char16_t* path;
    std::uint32_t value;
    std::size_t offset;
  } cases[] = {
      {u"/QSNScanner/ADFJamCount", 0, 81},
      {u"//PadScanCount", 7, 0},
      {u"//RollerScanCount", 0, 73},
      {u"//ADFSimplexCount", 1, 4},
      {u"//ADFDuplexCount", 2, 8},
      {u"//ADFMultifeedCount", 0xFFFFFFFFu, 77},
      {u"//FlatbedScanCount", 3, 12},
      {u"//ReverseRollerCount", 4, 128},
      {u"//PickupRollerCount", 5, 132},
      {u"//FrictionRollerCount", 6, 154},
      {u"//CleanCounter", 8, 163},
  };
  // The expected record is taken from the engine afresh in each round, so the changes of earlier
  // rounds are part of it. Comparing all its bytes catches a write to a neighbouring field.
  for (const Case& c : cases) {
    SCOPED_TRACE(testsupport::Utf8(c.path));
    enginesim::Bytes expected = Engine().Nvm();
    PutNvm32(expected, c.offset, c.value);
    const std::uint64_t mark = Mark();
    EXPECT_TRUE(Run(LLD_CC_RESET_SCANNER_COUNTER, c.path, nullptr, &c.value, sizeof c.value))
        << testsupport::Utf8(error_);
    EXPECT_TRUE(WakeupSignalled());
    EXPECT_EQ(Engine().Nvm(), expected) << "only the named counter changes";
    const auto sends = Sends(mark);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].type, 0x85u);
    // The whole record goes back to the engine for a single counter, which is why the other fields
    // must be carried over unchanged.
    EXPECT_EQ(sends[0].data.size(), 174u);
  }

  // The record survives the engine's restart.
  Run(LLD_CC_CLOSE);
  handle_ = nullptr;
  // No record is passed this time, so the engine starts from what it stored itself. Jam count 0
  // and clean counter 8 are the values reset above, not the 707 and 1212 planted at the start.
  Replug(profile_);
  EXPECT_EQ(GetNvm32(Engine().Nvm(), 81), 0u);
  EXPECT_EQ(GetNvm32(Engine().Nvm(), 163), 8u);
  Open();
  EXPECT_EQ(Element(Text(LLD_CC_INFO), "CleanCounter"), "8");
}

TEST_F(ScannerInfoControlsTest, CounterResetRefusals) {
  Open();
  const DWORD zero = 0;
  // Path and size are valid here, so the missing lock is the sole reason for the refusal.
  EXPECT_FALSE(Run(LLD_CC_RESET_SCANNER_COUNTER, u"//ADFJamCount", nullptr, &zero, sizeof zero));
  EXPECT_EQ(Code(), 0x8007) << "not locked";
  Lock();

  struct Case {
    const char16_t* path;
    ULONGLONG size;
    int code;
    bool engineTouched;
  } cases[] = {
      {u"//ADFJamCount", 3, 0x8005, false},
      {u"//ADFCount", 4, 0x8006, true},
      {u"//PowerSaveTimeout", 4, 0x8006, true},
      {u"//SeparationRollerScanCount", 4, 0x8006, true},  // not an element of the document
      {u"//NoSuchCounter[", 4, 0x8006, true},
  };
  // A wrong size is refused before any command is sent. A path is judged after the information has
  // been read, and an element that is shown but cannot be reset, such as ADFCount, gets the same
  // code as an unknown name or a malformed path.
  for (const Case& c : cases) {
    SCOPED_TRACE(testsupport::Utf8(c.path));
    const enginesim::Bytes nvm = Engine().Nvm();
    const std::uint64_t mark = Mark();
    EXPECT_FALSE(Run(LLD_CC_RESET_SCANNER_COUNTER, c.path, nullptr, &zero, c.size));
    EXPECT_EQ(Code(), c.code);
    EXPECT_EQ(!Blocks(mark).empty(), c.engineTouched) << "only the information reads";
    EXPECT_TRUE(Sends(mark).empty());
    EXPECT_EQ(Engine().Nvm(), nvm);
  }

  enginesim::FaultRule refuse;
  refuse.opcode = 0xAA;
  refuse.dataType = 0x85;
  refuse.sense = enginesim::cond::NvmWriteFailed();
  Engine().Faults().Add(refuse);
  // The request is one that otherwise succeeds, so code 35 comes from the engine's refusal of the
  // record write.
  EXPECT_FALSE(Run(LLD_CC_RESET_SCANNER_COUNTER, u"//ADFJamCount", nullptr, &zero, sizeof zero));
  EXPECT_EQ(Code(), 35);
}

}  // namespace
