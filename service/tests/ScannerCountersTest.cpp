// Usage counters copied to the registry, the device keys' references to installed files, and the
// registry utilities of the scanner object.
#include "ScannerTestSupport.h"
#include "common/LogInterface.h"
#include "common/LogInterfacePtr.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/test/registry.h"
#include "testsupport/Text.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;
using namespace service_test;

namespace {

// The Windows setup class for imaging devices. Its devices have numbered subkeys, such as the 0003
// made in the test below.
constexpr char16_t kImageClassKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

// Reads one counter back. A missing key or value gives 0xDEAD, so it cannot be mistaken for a
// counter that was written as 0, which the tests also expect.
DWORD CounterIn(const std::u16string& key, const char16_t* name) {
  RegKey k;
  DWORD v = 0xDEAD;
  if (k.Open(HKEY_LOCAL_MACHINE, key, KEY_READ) != ERROR_SUCCESS) return 0xDEAD;
  if (k.QueryDword(name, &v) != ERROR_SUCCESS) return 0xDEAD;
  return v;
}

// Follows the counters from the driver's information text into the registry: first below the
// serial number, then directly under Info, and last with a failing command.
TEST_F(DoubleScannerTest, CountersFromTheInformationTextUnderTheSerialNumber) {
  // CreateDirectoryW makes one level at a time, so the parent folder comes first in the list.
  for (const char16_t* folder : {u"C:\\Program Files (x86)\\Zendrel", u"C:\\Program Files (x86)\\Zendrel\\TT35"})
    CreateDirectoryW(folder, nullptr);
  // The setting has to be on disk before Make, because the new scanner is asked for it straight
  // away.
  ASSERT_TRUE(WriteWholeFile(u"C:\\Program Files (x86)\\Zendrel\\TT35\\HWProps.ini",
                             "[HAL]\r\nUpdateCountersInRegistry=1\r\n"));
  auto scanner = Make();
  EXPECT_TRUE(scanner->UpdatesCountersInRegistry());
  lld_double::Reply info;
  info.hasText = true;
  // The values cover the number rules: 12x counts as 12, and -3 is stored as the DWORD 4294967293.
  // SeparationRollerScanCount and FlatbedScanCount are left out on purpose of the checks below,
  // which expect them to be written as 0.
  info.text = u"<QSNScanner><SerialNumber><![CDATA[A1234]]></SerialNumber><PadScanCount>7</PadScanCount>"
              u"<RollerScanCount>1234</RollerScanCount><ADFCount>12x</ADFCount><ADFJamCount>-3</ADFJamCount>"
              u"</QSNScanner>";
  state_->replies[LLD_CC_INFO] = info;
  EXPECT_EQ(scanner->UpdateUsageCounters(reinterpret_cast<void*>(0x9)), 1u);
  const auto calls = state_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].word, LLD_CC_INFO);
  // The command carries a text argument, though an empty one; hasText tells this apart from a call
  // without text.
  EXPECT_TRUE(calls[0].hasText);
  EXPECT_EQ(calls[0].text, u"");

  const std::u16string key = u"Software\\Zendrel\\TT35\\Info\\A1234";
  EXPECT_EQ(CounterIn(key, u"PadScanCount"), 7u);
  EXPECT_EQ(CounterIn(key, u"RollerScanCount"), 1234u);
  EXPECT_EQ(CounterIn(key, u"SeparationRollerScanCount"), 0u);
  EXPECT_EQ(CounterIn(key, u"ADFCount"), 12u);
  EXPECT_EQ(CounterIn(key, u"ADFJamCount"), static_cast<DWORD>(-3));
  EXPECT_EQ(CounterIn(key, u"FlatbedScanCount"), 0u);

  // Without a serial number the counters go directly under Info; a failed command writes nothing.
  info.text = u"<QSNScanner><PadScanCount>5</PadScanCount></QSNScanner>";
  // The assignment stores a copy, so info has to be assigned again after each change before the
  // double answers with it.
  state_->replies[LLD_CC_INFO] = info;
  scanner->UpdateUsageCounters(nullptr);
  EXPECT_EQ(CounterIn(u"Software\\Zendrel\\TT35\\Info", u"PadScanCount"), 5u);
  // A result of 0 makes the command fail even though it still carries a text. The 99 in that text
  // must not reach the registry, so the 5 from the update before remains.
  info.result = 0;
  info.text = u"<QSNScanner><PadScanCount>99</PadScanCount></QSNScanner>";
  state_->replies[LLD_CC_INFO] = info;
  scanner->UpdateUsageCounters(nullptr);
  EXPECT_EQ(CounterIn(u"Software\\Zendrel\\TT35\\Info", u"PadScanCount"), 5u);
}

// The scanner object's error records.
class ErrorRecords : public CLogInterface {
 public:
  // The holder has to point at this object before the client receives the holder's address. The
  // flag word of the client's feature is then set to 1.
  explicit ErrorRecords(CLogClient& client) {
    holder_.Set(this);
    client.SetLogObject2(&holder_);
    client.GetLogObject();
    StoreFlagWord(GetFeatureFlag(client.GetFeatureName()), 1);
  }
  ~ErrorRecords() override { holder_.Set(nullptr); }
  // Keeps only level 1 records, so the counts in the test are not upset by messages of other
  // levels.
  void Write(DWORD level, DWORD, DWORD, LPCWSTR, LPCWSTR, LPCWSTR text) override {
    if (level == 1) texts.push_back(text);
  }
  std::vector<std::u16string> texts;

 private:
  CLogInterfacePtr holder_;
};

// A counter the registry refuses is logged and written again: by the same update when the refusal
// passes, else by the next update once writing works again.
TEST_F(DoubleScannerTest, ACounterTheRegistryRefusesIsLoggedAndWrittenOnceWritingWorks) {
  constexpr DWORD kDiskFull = 112;
  const std::u16string key = u"Software\\Zendrel\\TT35\\Info\\B77";
  struct Case {
    const char* name;
    const char* operation;
    int failures;  // -1: until cleared
    bool writtenAtOnce;
  };
  // With one failure the update gets past the refusal by itself and logs nothing. With -1 the
  // refusal outlasts the update, so one record is logged and the value waits for the next update.
  const Case cases[] = {
      {"one refused write", "RegSetValueExW", 1, true},
      {"every write refused", "RegSetValueExW", -1, false},
      {"the key cannot be made", "RegCreateKeyExW", -1, false},
  };
  DWORD count = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scanner = Make();
    // Turns the counters on directly, so this test needs no HWProps.ini.
    scanner->SetUpdateCounters(true);
    ErrorRecords errors(*scanner);
    lld_double::Reply info;
    info.hasText = true;
    // The count goes up with each case, to 41, 42 and 43, while the key stays the same. A value
    // left by an earlier case can therefore not pass for a new write.
    const std::string digits = std::to_string(++count);
    info.text = u"<QSNScanner><SerialNumber><![CDATA[B77]]></SerialNumber><PadScanCount>" +
                std::u16string(digits.begin(), digits.end()) + u"</PadScanCount></QSNScanner>";
    state_->replies[LLD_CC_INFO] = info;

    // The fault is tied to this one key and is lifted right after the update, so CounterIn and the
    // second update work on a healthy registry.
    test::FailKeyOperation(c.operation, u"HKEY_LOCAL_MACHINE\\" + key, kDiskFull, c.failures);
    scanner->UpdateUsageCounters(nullptr);
    test::ClearKeyFaults();
    if (c.writtenAtOnce) {
      EXPECT_EQ(CounterIn(key, u"PadScanCount"), count);
      EXPECT_TRUE(errors.texts.empty());
      continue;
    }
    EXPECT_NE(CounterIn(key, u"PadScanCount"), count);
    // Exactly one record for the whole failed update. The check is an ASSERT because the next line
    // reads the first record.
    ASSERT_EQ(errors.texts.size(), 1u);
    EXPECT_NE(errors.texts[0].find(u"error 112"), std::u16string::npos) << testsupport::Utf8(errors.texts[0]);
    // The driver's answer is the same as before, so this shows that an unchanged counter is still
    // written after a refusal. The second update adds no record.
    scanner->UpdateUsageCounters(nullptr);
    EXPECT_EQ(CounterIn(key, u"PadScanCount"), count);
    EXPECT_EQ(errors.texts.size(), 1u);
  }
}

// The scanner is made without the setting. The update still returns 1, as a successful one does,
// but no command goes to the driver.
TEST_F(DoubleScannerTest, CountersStayOutOfTheRegistryUnlessEnabled) {
  auto scanner = Make();
  EXPECT_FALSE(scanner->UpdatesCountersInRegistry());
  EXPECT_EQ(scanner->UpdateUsageCounters(nullptr), 1u);
  EXPECT_TRUE(state_->Words().empty());
}

TEST(DeviceReferenceTest, ValuesNamingAFileMatchWithoutCaseAndExpanded) {
  test::TempRoot root;
  // Needed by the two cases with %TT35ROOT%. The same text matches as REG_EXPAND_SZ, where the
  // variable is replaced, and does not match as REG_SZ, where it is taken literally.
  SetEnvironmentVariableW(u"TT35ROOT", u"C:\\Program Files");
  const std::u16string file = u"C:\\Program Files\\Zendrel\\TT35\\TT35HS_0000_0.exe";
  struct Case {
    const char* name;
    std::u16string value;
    DWORD type;
    bool referenced;
  } cases[] = {
      {"same text", file, REG_SZ, true},
      {"other case", u"c:\\program files\\zendrel\\tt35\\tt35hs_0000_0.EXE", REG_SZ, true},
      {"environment variable", u"%TT35ROOT%\\Zendrel\\TT35\\TT35HS_0000_0.exe", REG_EXPAND_SZ, true},
      {"unexpanded text in a plain string", u"%TT35ROOT%\\Zendrel\\TT35\\TT35HS_0000_0.exe", REG_SZ, false},
      {"another file", u"C:\\Program Files\\Zendrel\\TT35\\TT35HS_0001_0.exe", REG_SZ, false},
      {"longer than a path", std::u16string(300, u'x'), REG_SZ, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the key of the case before, so a match can only come from the value written in this
    // turn.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kImageClassKey);
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, std::u16string(kImageClassKey) + u"\\0003", KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    key.SetString(u"HAL_PATH", c.value, c.type);
    EXPECT_EQ(CQSNHALScannerBase::IsReferencedByImageDevice(u"HAL_PATH", file), c.referenced);
    // TWAIN_DS_PATH is not written, so the answer is false even where HAL_PATH names the file: the
    // value name counts, not just the content.
    EXPECT_FALSE(CQSNHALScannerBase::IsReferencedByImageDevice(u"TWAIN_DS_PATH", file));
  }
}

TEST(ScannerRegistryTest, DisableButtonsAndSleepRangeFromTheModelKey) {
  test::TempRoot root;
  InstallLibrary(root, "ServiceLLDDouble.dll");
  TestScanner scanner(nullptr, kSymbolicName, u"TT35LD.dll", u"", false);
  EXPECT_EQ(scanner.GetModelShortName(), u"TT35");
  EXPECT_EQ(scanner.GetDisableButtons(u"TT35"), 0u) << "no key";
  RegKey model;
  // The key is made in the 32-bit registry view, which is where the scanner looks for it, whatever
  // the bitness of the test.
  ASSERT_EQ(model.Create(HKEY_LOCAL_MACHINE, u"Software\\Zendrel\\TT35", KEY_ALL_ACCESS | KEY_WOW64_32KEY),
            ERROR_SUCCESS);
  model.SetDword(u"DisableButtons", 3);
  EXPECT_EQ(scanner.GetDisableButtons(u"TT35"), 3u);

  // The answer is true for an extended time of 30 with equal limits of 60. It is false when the
  // minimum is 5, and also when the extended time is 0.
  struct Case {
    DWORD ext, max, min;
    bool answer;
  } cases[] = {{30, 60, 60, true}, {30, 60, 5, false}, {0, 60, 60, false}};
  for (const Case& c : cases) {
    RegKey sleep;
    ASSERT_EQ(sleep.Create(HKEY_LOCAL_MACHINE, u"Software\\Zendrel\\TT35\\SleepTime", KEY_ALL_ACCESS | KEY_WOW64_32KEY),
              ERROR_SUCCESS);
    sleep.SetDword(u"ExtendedSleepTime", c.ext);
    sleep.SetDword(u"Max", c.max);
    sleep.SetDword(u"Min", c.min);
    // The start values differ from what is expected, so both outputs must really be written. On a
    // false answer ext becomes 0, while max is still reported as 60.
    DWORD ext = 1, max = 0;
    EXPECT_EQ(scanner.GetSleepTimeRange(u"TT35", &ext, &max), c.answer);
    EXPECT_EQ(ext, c.answer ? c.ext : 0u);
    EXPECT_EQ(max, c.max);
  }
  // A second model name keeps this apart from the TT35 key above. The value exists in the 64-bit
  // view alone, and the answer has to be the same 0 as for a missing key.
  RegKey native;
  ASSERT_EQ(native.Create(HKEY_LOCAL_MACHINE, u"Software\\Zendrel\\TT36", KEY_ALL_ACCESS | KEY_WOW64_64KEY),
            ERROR_SUCCESS);
  native.SetDword(u"DisableButtons", 1);
  EXPECT_EQ(scanner.GetDisableButtons(u"TT36"), 0u) << "only the 32-bit view is read";
}

}  // namespace
