/*
 * Exercises the page base class against a fake scanner object, a seeded registry and a temporary
 * file root. Identify sets the identifier by which the device key is found, and the values of that
 * key then feed the sheet title, the settings folder and the updater's device name, so the tests
 * seed the registry first. Scanner edits fetch the supported document, change it and send it back
 * as the current one, with a notice to the host where asked. The later tests cover change
 * callbacks, privileges, widgets, interface casts and started programs.
 */
#include <gtest/gtest.h>

#include <QSpinBox>
#include <filesystem>
#include <string>
#include <vector>

#include "CZHScannerQTModuleBase.h"
#include "FakeScannerHal.h"
#include "PanelTestApp.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/test/process.h"
#include "platform/test/registry.h"
#include "platform/test/root.h"

using namespace platform;

namespace {

// Full path including the root name, as the seeding helpers take it. The module's own
// kImageClassKey is used together with HKEY_LOCAL_MACHINE instead; both must lead to the same key,
// or the module finds none of the seeds.
constexpr char16_t kClassKey[] =
    u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
// The case of the letters matters: the lookup test seeds the same identifier in lower case and
// expects it not to match.
constexpr char16_t kId[] = u"{AAAAAAAA-1111-2222-3333-444444444444}";

// The base with the page class's share of the host interface: records the settings notices.
class TestModule : public CZHScannerQTModuleBase {
 public:
  TestModule(void* userData, HWPropChangeCallback callback)
      : CZHScannerQTModuleBase(nullptr, nullptr, userData, 0, callback) {}
  // The cast gives the null a widget pointer type for overload resolution. A module built this way
  // has no callback, so user changes leave isChanged() false, and its pageId() is -1.
  TestModule() : CZHScannerQTModuleBase(static_cast<QWidget*>(nullptr)) {}

  void setModule_Instance(IDispatch* hal) override {
    // Let go of the previous object first: after a null argument the module then holds none, and
    // SendHALControl answers E_NOINTERFACE.
    m_pHAL = nullptr;
    if (hal) hal->QueryInterface(IID_IQSNHAL, m_pHAL.PpvArg());
  }
  void notifyChanged() override {}
  // Counts the notices raised by SetEnumSetting and by the queued edits, and checks that each one
  // names this module as its sender.
  void moduleSettingsHaveChanged(QObject* module) override {
    EXPECT_EQ(module, this);
    ++settingsNotices;
  }
  void invokeGlobalHelpTopic(QString&, QString&) override {}

  // Sets the identifier that is matched against HAL_CLSID. Tests that need a device key seed it
  // before this call.
  void Identify(const std::u16string& id) {
    QString text = QString::fromStdU16String(id);
    setGuid(text);
  }
  // Puts an edit straight into the queue; the tests then call OnSettingsChangedTimer themselves to
  // send it, without waiting for a timer. An empty attribute name means that the element's text is
  // set.
  void Queue(std::u16string xpath, std::u16string attribute, std::u16string value) {
    m_queSettings.push_back({std::move(xpath), std::move(attribute), std::move(value)});
  }
  using CZHScannerQTModuleBase::on_m_chkDriversLock_stateChanged;
  using CZHScannerQTModuleBase::on_m_cbxDriversProfile_currentIndexChanged;
  using CZHScannerQTModuleBase::OnSettingsChangedTimer;

  int settingsNotices = 0;
};

// Gives each test its own file root and fake scanner. The Qt application must exist before a
// module is built, because Qt does not allow widgets without one.
class ModuleBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paneltest::EnsureQtApp();
    hal_ = paneltest::FakeScannerHal::Make();
  }
  // An identity set by the privilege test would otherwise still be in force for the tests that run
  // after it in the same process.
  void TearDown() override { test::ResetProcessIdentity(); }

  static std::u16string Key(const char16_t* sub) { return std::u16string(kClassKey) + u"\\" + sub; }

  test::TempRoot root_;
  ComPtr<paneltest::FakeScannerHal> hal_;
};

// One enumeration with Off current and On not, and a Sensor item without text. The edit tests
// address these elements by path.
const std::u16string kSupported =
    u"<Scanner><Item Name=\"Paperweight\"><Enum>"
    u"<Value IsCurrent=\"true\">Off</Value><Value IsCurrent=\"false\">On</Value>"
    u"</Enum></Item><Item Name=\"Sensor\" Type=\"Media\"/></Scanner>";

// ---- The call path to the scanner ----

TEST_F(ModuleBaseTest, SendHALControlWithoutObjectAnswersNoInterface) {
  TestModule module;
  EXPECT_EQ(E_NOINTERFACE, module.SendHALControl(QSNHAL_CC_INFO, nullptr, nullptr, nullptr, nullptr));
}

// Results come back as they are, be it S_OK, the failure E_FAIL or the positive 12. By its sign 12
// counts as a success, so a caller that needs S_OK has to compare with S_OK itself.
TEST_F(ModuleBaseTest, SendHALControlPassesResultsBackUnchangedAndNeverThrows) {
  TestModule module;
  module.setModule_Instance(hal_.Get());
  const std::u16string info = u"<QSNScanner><SerialNumber>ab12</SerialNumber></QSNScanner>";
  hal_->AnswerXml(QSNHAL_CC_INFO, info);
  hal_->Answer(QSNHAL_CC_RESET_SCANNER_COUNTER, 12);
  hal_->Answer(QSNHAL_CC_RESET_HARDWARE, E_FAIL);

  BStr out;
  EXPECT_EQ(S_OK, module.SendHALControl(QSNHAL_CC_INFO, nullptr, out.Out(), nullptr, nullptr));
  EXPECT_EQ(info, out.Str());
  BStr in(u"<Counter/>");
  EXPECT_EQ(12, module.SendHALControl(QSNHAL_CC_RESET_SCANNER_COUNTER, in, nullptr, nullptr, nullptr));
  EXPECT_EQ(E_FAIL, module.SendHALControl(QSNHAL_CC_RESET_HARDWARE, nullptr, nullptr, nullptr, nullptr));
  // XML nobody asked for is freed (the sanitizer run checks that nothing leaks).
  EXPECT_EQ(S_OK, module.SendHALControl(QSNHAL_CC_INFO, nullptr, nullptr, nullptr, nullptr));

  // The four calls are info, counter, hardware and info again, so the counter call with its input
  // document is at index 1.
  ASSERT_EQ(4u, hal_->calls.size());
  EXPECT_EQ(u"<Counter/>", hal_->calls[1].xmlIn);
}

// ---- Device key ----

TEST_F(ModuleBaseTest, SetGuidFindsTheDeviceKeyByExactIdentifier) {
  // Subkey 0000 differs from the identifier only in letter case, 0001 has no HAL_CLSID at all, and
  // 0002 matches. The search has to pass over the first two and must not stop at the subkey that
  // lacks the value.
  ASSERT_EQ(0, test::SeedRegistry({
                   test::SeedSz(Key(u"0000"), u"HAL_CLSID", u"{aaaaaaaa-1111-2222-3333-444444444444}"),
                   test::SeedSz(Key(u"0000"), u"FriendlyName", u"Wrong case"),
                   test::SeedKey(Key(u"0001")),
                   test::SeedSz(Key(u"0002"), u"HAL_CLSID", kId),
                   test::SeedSz(Key(u"0002"), u"FriendlyName", u"Tolvin T35 #2"),
                   test::SeedSz(Key(u"0002"), u"HAL_MODEL", u"TT35"),
               }));
  TestModule module;
  module.Identify(kId);
  EXPECT_EQ(std::u16string(kImageClassKey) + u"\\0002", module.FindDeviceKey());
  EXPECT_EQ(u"Tolvin T35 #2", module.GetDeviceKeyValue(u"FriendlyName"));
  // SymbolicName was not seeded: a missing value reads as empty text, so callers get no separate
  // error for it.
  EXPECT_EQ(u"", module.GetDeviceKeyValue(u"SymbolicName"));
  EXPECT_EQ(QStringLiteral("Tolvin T35 #2 Properties"), module.sheetTitle());
  // HAL_MODEL supplies the last folder name. The path ends in a backslash, so a file name can be
  // appended directly.
  EXPECT_EQ(u"C:\\Program Files (x86)\\Zendrel\\TT35\\", module.settingsFolder());
}

TEST_F(ModuleBaseTest, DeviceKeyValuesThatDoNotFitOrAreNoTextAreMissing) {
  const std::u16string longName(600, u'n');  // 1200 bytes: more than the 1024-byte read
  ASSERT_EQ(0, test::SeedRegistry({test::SeedSz(Key(u"0000"), u"HAL_CLSID", kId),
                                   test::SeedSz(Key(u"0000"), u"FriendlyName", longName),
                                   test::SeedDword(Key(u"0000"), u"HAL_MODEL", 35)}));
  // Stored without a terminator: the text ends at the value's size.
  RegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, std::u16string(kImageClassKey) + u"\\0000", KEY_WRITE));
  // The size counts bytes: two UTF-16 units make 4, and 6 would take in the literal's terminator
  // as well.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), u"SymbolicName", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(u"ab"), 4));
  TestModule module;
  module.Identify(kId);
  EXPECT_EQ(u"", module.GetDeviceKeyValue(u"FriendlyName"));
  EXPECT_EQ(u"", module.GetDeviceKeyValue(u"HAL_MODEL"));
  EXPECT_EQ(u"ab", module.GetDeviceKeyValue(u"SymbolicName"));
  // FriendlyName is too long to be read, so only the fixed end of the title is left, with its
  // leading blank.
  EXPECT_EQ(QStringLiteral(" Properties"), module.sheetTitle());
}

// In case 2 the value sits under another identifier and must not count. In case 3 two keys carry
// the identifier and only the second has the value, so the search must go on after a match without
// one.
TEST_F(ModuleBaseTest, CombineWithCountsOnlyANonEmptyValueOfAMatchingKey) {
  struct Case {
    std::vector<test::RegistrySeed> seeds;
    bool expected;
  } cases[] = {
      {{test::SeedSz(Key(u"0000"), u"HAL_CLSID", kId)}, false},
      {{test::SeedSz(Key(u"0000"), u"HAL_CLSID", kId), test::SeedSz(Key(u"0000"), u"CombineWith", u"")}, false},
      {{test::SeedSz(Key(u"0000"), u"HAL_CLSID", u"{other}"), test::SeedSz(Key(u"0000"), u"CombineWith", u"x"),
        test::SeedSz(Key(u"0001"), u"HAL_CLSID", kId)},
       false},
      {{test::SeedSz(Key(u"0000"), u"HAL_CLSID", kId), test::SeedSz(Key(u"0001"), u"HAL_CLSID", kId),
        test::SeedSz(Key(u"0001"), u"CombineWith", u"TT36")},
       true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The cases share one registry. Without this, the "x" that case 2 stores under 0000 could
    // still be there in case 3, which would then be true for the wrong reason.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kImageClassKey);
    ASSERT_EQ(0, test::SeedRegistry(cases[i].seeds));
    TestModule module;
    module.Identify(kId);
    EXPECT_EQ(cases[i].expected, module.ReadCombineWith()) << "case " << i;
  }
}

// ---- Firmware updater setting ----

TEST_F(ModuleBaseTest, UpdaterDeviceNameDropsOnlyAnInstanceSuffix) {
  // The name is cut one character before the '#', which is normally the blank. In "Tolvin T35 #2"
  // the '#' is at index 11, so 10 characters stay; in "AB#1" it is at index 2 and only "A" stays.
  // At index 1 or 0 nothing would be left, so "A#1" and "#1 Tolvin" stay whole.
  const struct {
    const char16_t* friendly;
    const char16_t* expected;
  } cases[] = {
      {u"Tolvin T35 #2", u"Tolvin T35"},
      {u"Tolvin T35", u"Tolvin T35"},
      {u"#1 Tolvin", u"#1 Tolvin"},
      {u"A#1", u"A#1"},
      {u"AB#1", u"A"},
  };
  for (const auto& c : cases) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kImageClassKey);
    ASSERT_EQ(0, test::SeedRegistry({test::SeedSz(Key(u"0000"), u"HAL_CLSID", kId),
                                     test::SeedSz(Key(u"0000"), u"FriendlyName", c.friendly)}));
    TestModule module;
    module.Identify(kId);
    EXPECT_EQ(std::u16string(c.expected), module.GetFWUpdaterDeviceName());
  }
}

TEST_F(ModuleBaseTest, NotAskingIsFalseOnlyForTwo) {
  ASSERT_EQ(0, test::SeedRegistry({test::SeedSz(Key(u"0000"), u"HAL_CLSID", kId),
                                   test::SeedSz(Key(u"0000"), u"FriendlyName", u"Tolvin T35 #1")}));
  TestModule module;
  module.Identify(kId);
  // Nothing is stored yet, and a missing setting reads as true.
  EXPECT_TRUE(module.getNotAsking());
  // The run both enters and leaves 2, and ends on it, so that the stored number can be checked
  // below.
  for (LONG value : {2, 0, 1, 2}) {
    module.setNotAsking(value);
    EXPECT_EQ(value != 2, module.getNotAsking() != FALSE) << value;
  }
  RegKey key;
  // The setting is kept per user under the updater's device name. The "#1" is gone from the path,
  // so devices whose names differ only in that suffix share one setting.
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_CURRENT_USER, u"Software\\Zendrel\\FWUpdater\\Tolvin T35", KEY_READ));
  DWORD stored = 0;
  ASSERT_EQ(ERROR_SUCCESS, key.QueryDword(u"NotAsking", &stored));
  EXPECT_EQ(2u, stored);
}

// ---- "HWProps.ini" ----

TEST_F(ModuleBaseTest, FirstWriteCreatesAUnicodeProfile) {
  ASSERT_EQ(0, test::SeedRegistry({test::SeedSz(Key(u"0000"), u"HAL_CLSID", kId),
                                   test::SeedSz(Key(u"0000"), u"HAL_MODEL", u"TT35")}));
  // CreateDirectoryW makes one level at a time, so the outer folder has to come first.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Program Files (x86)\\Zendrel", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Program Files (x86)\\Zendrel\\TT35", nullptr));
  TestModule module;
  module.Identify(kId);
  const std::u16string path = u"C:\\Program Files (x86)\\Zendrel\\TT35\\HWProps.ini";
  ASSERT_EQ(path, module.HWPropsPath());
  ASSERT_TRUE(WriteWholeFile(path, ""));  // an empty file counts as missing

  // With nothing stored, both reads answer the default they were given.
  EXPECT_EQ(1, module.GetHWPropsInt(u"HWIP_Moire", 1, u"TWAIN"));
  EXPECT_EQ(u"@Last@used@", module.GetHWPropsString(u"DriversProfile", u"@Last@used@", u"TWAIN"));
  EXPECT_TRUE(module.SetHWPropsString(u"DriversProfile", u"Bureau \u00e9t\u00e9", u"TWAIN"));
  // No section is passed here, yet the value is read back from TWAIN below: that is the section
  // the setter uses by default.
  EXPECT_TRUE(module.SetHWPropsInt(u"HWIP_Moire", 0));
  EXPECT_TRUE(module.SetHWPropsInt(u"MaintenanceWarning", -3));

  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(path, &bytes));
  ASSERT_GE(bytes.size(), 2u);
  // FF FE is the UTF-16 little-endian byte order mark, by which the profile functions know the
  // file as Unicode; without it the accented letters would depend on the code page. Three writes
  // have gone in by now, so a mark added on each write would turn up again further on.
  EXPECT_EQ("\xFF\xFE", bytes.substr(0, 2));
  EXPECT_EQ(bytes.find("\xFF\xFE", 2), std::string::npos);  // only once
  EXPECT_EQ(u"Bureau \u00e9t\u00e9", module.GetHWPropsString(u"DriversProfile", u"_", u"TWAIN"));
  EXPECT_EQ(0, module.GetHWPropsInt(u"HWIP_Moire", 1, u"TWAIN"));
  // The number was stored as signed decimal text, so it can be read as a string too.
  EXPECT_EQ(u"-3", module.GetHWPropsString(u"MaintenanceWarning", u"", u"TWAIN"));
}

TEST_F(ModuleBaseTest, WriteIntoAMissingFolderFails) {
  TestModule module;
  module.Identify(kId);  // no device key: the folder has an empty model part and does not exist
  EXPECT_FALSE(module.SetHWPropsInt(u"HWIP_Moire", 1));
}

// ---- Enumeration settings ----

TEST_F(ModuleBaseTest, SetEnumSettingMarksTheValuesAndSendsTheDocument) {
  TestModule module;
  module.setModule_Instance(hal_.Get());
  hal_->AnswerXml(QSNHAL_CC_GET_SUPPORTED, kSupported);
  // The map goes from the text of a Value element to its new IsCurrent mark. The last argument
  // decides whether the host is told through moduleSettingsHaveChanged.
  ASSERT_EQ(S_OK, module.SetEnumSetting(u"/.//Item[@Name='Paperweight']", {{"On", true}, {"Off", false}}, true));
  // The supported document is fetched first and then goes back, edited, as the current settings.
  EXPECT_EQ((std::vector<long>{QSNHAL_CC_GET_SUPPORTED, QSNHAL_CC_SET_CURRENT}), hal_->Codes());
  const std::u16string sent = hal_->LastXml(QSNHAL_CC_SET_CURRENT);
  EXPECT_NE(std::u16string::npos, sent.find(u"<Value IsCurrent=\"false\">Off</Value>")) << std::string(sent.begin(), sent.end());
  EXPECT_NE(std::u16string::npos, sent.find(u"<Value IsCurrent=\"true\">On</Value>"));
  EXPECT_EQ(1, module.settingsNotices);

  // With the last argument false the call still succeeds but the count stays at 1. The map names
  // only Off, so it need not cover every Value of the item.
  ASSERT_EQ(S_OK, module.SetEnumSetting(u"/.//Item[@Name='Paperweight']", {{"Off", true}}, false));
  EXPECT_EQ(1, module.settingsNotices);
}

TEST_F(ModuleBaseTest, SetEnumSettingSendsNothingWhenTheDocumentDoesNotServe) {
  // "Maybe" matches no Value. "Sideways" is unknown although "On" is found, so one bad name stops
  // the whole edit. The 12 is handed back even though a usable document came with it. Malformed
  // and empty documents both end in E_FAIL.
  const struct {
    HRESULT supportedResult;
    std::u16string supported;
    QMap<QString, bool> values;
    HRESULT expected;
  } cases[] = {
      {S_OK, kSupported, {{"Maybe", true}}, E_FAIL},
      {S_OK, kSupported, {{"On", true}, {"Sideways", false}}, E_FAIL},
      {12, kSupported, {{"On", true}}, 12},
      {S_OK, u"<Scanner><Item", {{"On", true}}, E_FAIL},
      {S_OK, u"", {{"On", true}}, E_FAIL},
  };
  for (const auto& c : cases) {
    // A new fake has no recorded calls, so the zero count below belongs to this row alone.
    hal_ = paneltest::FakeScannerHal::Make();
    TestModule module;
    module.setModule_Instance(hal_.Get());
    hal_->Answer(QSNHAL_CC_GET_SUPPORTED, c.supportedResult, &c.supported);
    EXPECT_EQ(c.expected, module.SetEnumSetting(u"/.//Item[@Name='Paperweight']", c.values, true));
    EXPECT_EQ(0, hal_->Count(QSNHAL_CC_SET_CURRENT));
    EXPECT_EQ(0, module.settingsNotices);
  }
}

TEST_F(ModuleBaseTest, QueuedEditsAreAppliedToEveryMatchAndSentOnce) {
  TestModule module;
  module.setModule_Instance(hal_.Get());
  hal_->AnswerXml(QSNHAL_CC_GET_SUPPORTED, kSupported);
  // The path has no filter, so both the Off and the On element are changed.
  module.Queue(u"/.//Value", u"IsCurrent", u"maybe");
  // This path matches nothing. It must not hold up the queue: the edit after it still has to
  // arrive.
  module.Queue(u"/.//Missing", u"", u"x");
  module.Queue(u"/.//Item[@Name='Sensor']", u"", u"present");
  module.OnSettingsChangedTimer();
  // All edits leave in one document, followed by one notice, however many were queued.
  ASSERT_EQ(1, hal_->Count(QSNHAL_CC_SET_CURRENT));
  const std::u16string sent = hal_->LastXml(QSNHAL_CC_SET_CURRENT);
  EXPECT_NE(std::u16string::npos, sent.find(u"<Value IsCurrent=\"maybe\">Off</Value><Value IsCurrent=\"maybe\">On</Value>"));
  EXPECT_NE(std::u16string::npos, sent.find(u">present</Item>"));
  EXPECT_EQ(1, module.settingsNotices);

  // Nothing queued: nothing sent.
  module.OnSettingsChangedTimer();
  // The count is still 1, so the first run also emptied the queue; edits left in it would be sent
  // again.
  EXPECT_EQ(1, hal_->Count(QSNHAL_CC_SET_CURRENT));
}

// ---- Change notification ----

TEST_F(ModuleBaseTest, UserChangesReachTheSheetOnlyThroughItsCallback) {
  struct Record {
    int calls = 0;
    int code = 0;
  } record;
  // The lambda captures nothing, so the record reaches it through userData, which the page hands
  // back on each call.
  auto callback = [](void* userData, int code) {
    auto* r = static_cast<Record*>(userData);
    ++r->calls;
    r->code = code;
  };
  TestModule page(&record, callback);
  EXPECT_FALSE(page.isChanged());
  page.on_m_chkDriversLock_stateChanged(Qt::Checked);
  page.on_m_cbxDriversProfile_currentIndexChanged(1);
  // One call for each of the two slots; the code seen last is 1.
  EXPECT_EQ(2, record.calls);
  EXPECT_EQ(1, record.code);
  EXPECT_TRUE(page.isChanged());

  // Without a callback the same slot has nobody to tell, and the module does not mark itself as
  // changed.
  TestModule hostModule;
  hostModule.on_m_chkDriversLock_stateChanged(Qt::Checked);
  EXPECT_FALSE(hostModule.isChanged());
  EXPECT_EQ(-1, hostModule.pageId());
}

// ---- Privileges ----

TEST_F(ModuleBaseTest, AdministratorChecksSeparateElevationFromMembership) {
  // "running" follows the elevation of the process and "account" the group membership. The middle
  // row is an administrator whose process is not elevated: he is told apart from a plain user only
  // by the second check.
  const struct {
    bool elevated;
    bool member;
    BOOL running;
    BOOL account;
  } cases[] = {
      {true, true, TRUE, TRUE},
      {false, true, FALSE, TRUE},
      {false, false, FALSE, FALSE},
  };
  TestModule module;
  for (const auto& c : cases) {
    // Starts from the present identity, so the fields that are not under test keep their values.
    test::ProcessIdentity id = test::GetProcessIdentity();
    id.elevated = c.elevated;
    id.adminMember = c.member;
    test::SetProcessIdentity(id);
    EXPECT_EQ(c.running, module.IsRunningAsAdmin()) << c.elevated << c.member;
    EXPECT_EQ(c.account, module.IsAdminAccount()) << c.elevated << c.member;
  }
}

// ---- Widgets ----

TEST_F(ModuleBaseTest, SpinBoxPrefixPadsTwoBlanksPerMissingDigit) {
  // 4320 has four digits and 60 has two: two are missing, which makes 4 blanks. Between 999999999
  // and 9 there are eight missing digits, so 16 blanks. If the target has as many digits or more,
  // its prefix is left alone.
  const struct {
    int referenceMax;
    int targetMax;
    const char* prefix;
  } cases[] = {
      {4320, 60, "    "}, {4320, 4320, "old"}, {60, 4320, "old"}, {999999999, 9, "                "},
  };
  TestModule module;
  for (const auto& c : cases) {
    QSpinBox reference;
    QSpinBox target;
    reference.setMaximum(c.referenceMax);
    target.setMaximum(c.targetMax);
    // Starting from a visible prefix tells "left alone" apart from "set to empty text".
    target.setPrefix("old");
    module.AlignSpinBoxPrefix(reference, target);
    EXPECT_EQ(QString::fromLatin1(c.prefix), target.prefix()) << c.referenceMax << " " << c.targetMax;
  }
}

TEST_F(ModuleBaseTest, HostInterfaceAnswers) {
  TestModule module;
  EXPECT_EQ(1, module.getModelCount());
  EXPECT_TRUE(module.isAvailable());
  EXPECT_EQ(QStringLiteral("unchanged"), module.translateText(QStringLiteral("unchanged")));
  EXPECT_EQ(nullptr, module.getAdvancedUI(AdvancedUI_Calibration));
  EXPECT_EQ(nullptr, module.getScannerStatusUI());
  // The casts the host makes through the meta-object.
  EXPECT_EQ(static_cast<IZelModuleBase*>(&module), qobject_cast<IZelModuleBase*>(&module));
  EXPECT_EQ(static_cast<IZelModuleScanner*>(&module), qobject_cast<IZelModuleScanner*>(&module));
  // Each interface base can lie at its own address within the object, so the untyped pointer must
  // equal the address of that base and not simply that of the module. A wrong one would break
  // calls made through the interface.
  EXPECT_EQ(static_cast<void*>(static_cast<IZelModuleBase*>(&module)), module.qt_metacast("IZelModuleBase"));
  EXPECT_EQ(static_cast<void*>(&module), module.qt_metacast("CZHScannerQTModuleBase"));
  // The caller owns the returned pixmap, hence the unique_ptr. Index 0 yields an empty pixmap
  // object rather than a null pointer, so the result can be used without a null check.
  std::unique_ptr<QPixmap> missing(module.getImage(0));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->isNull());
}

// ---- Programs ----

#ifdef FWUPDATER_PROGRAM
TEST_F(ModuleBaseTest, RunProgramAndWaitBuildsTheCommandLineAndAnswersTheExitCode) {
  const std::u16string folder = u"C:\\Tools";
  const std::u16string program = folder + u"\\ZIRUREdaRI57.exe";
  std::filesystem::create_directories(root_.HostPathOf(folder));
  std::filesystem::copy_file(FWUPDATER_PROGRAM, root_.HostPathOf(program));
  // The started program inherits these variables: they tell it where to write its record and which
  // exit code to end with.
  ASSERT_TRUE(SetEnvironmentVariableW(u"TT35_FWUPDATER_RECORD", u"C:\\record.txt"));
  ASSERT_TRUE(SetEnvironmentVariableW(u"TT35_FWUPDATER_EXIT_CODE", u"7"));
  // A blank is put between program name and arguments only where the arguments do not begin with
  // one, and none is added when they are empty.
  const struct {
    const char16_t* arguments;
    const char* commandLine;
  } cases[] = {
      {u" -x", "ZIRUREdaRI57.exe -x"},
      {u"-x", "ZIRUREdaRI57.exe -x"},
      {u"", "ZIRUREdaRI57.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(7u, RunProgramAndWait(program, folder, c.arguments, 0, 30));
    std::string record;
    ASSERT_TRUE(ReadWholeFile(u"C:\\record.txt", &record));
    // The record holds the command line and then the working directory, which is the folder
    // argument. The exact match also shows that the record does not grow from run to run.
    EXPECT_EQ(std::string(c.commandLine) + "\nC:\\Tools\n", record);
  }
  // A program that cannot be found gives 2, the Win32 code for a missing file, through the same
  // return value as an exit code.
  EXPECT_EQ(2u, RunProgramAndWait(folder + u"\\Missing.exe", folder, u"", 0, 30));
}
#endif

}  // namespace
