// The master document built from the description and the device data: identity, counters, dates,
// time-outs, the model's button rules, disabled document sources and the image-processing switches.
#include <iterator>
#include <string>

#include "SettingsFixture.h"
#include "platform/files.h"
#include "platform/registry.h"

using platform::BStr;
using settings_test::CountIn;
using settings_test::SettingsTest;

namespace {

constexpr char16_t kFolder[] = u"C:\\Program Files (x86)\\Zendrel\\TT35";
constexpr char16_t kIni[] = u"C:\\Program Files (x86)\\Zendrel\\TT35\\HWProps.ini";

// CreateDirectoryW makes one level at a time, so the parent comes first, and the profile call
// needs the folder to exist. The directory results are ignored because a second switch in the same
// test finds both folders already there. A failed ASSERT here leaves this helper but not the
// calling test.
void WriteSwitch(platform::LPCWSTR key, platform::LPCWSTR value) {
  platform::CreateDirectoryW(u"C:\\Program Files (x86)\\Zendrel", nullptr);
  platform::CreateDirectoryW(kFolder, nullptr);
  ASSERT_TRUE(platform::WritePrivateProfileStringW(u"TWAIN", key, value, kIni));
}

// Writes to the 32-bit registry view whatever the bitness of the test program, so the value is
// found only by a reader that opens the same view. Create also opens a key that already exists,
// which lets a test change the value between two inits.
void WriteDisableButtons(platform::DWORD value) {
  platform::RegKey key;
  ASSERT_EQ(key.Create(platform::HKEY_LOCAL_MACHINE, u"Software\\Zendrel\\TT35",
                       platform::KEY_WOW64_32KEY | platform::KEY_ALL_ACCESS),
            platform::ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword(u"DisableButtons", value), platform::ERROR_SUCCESS);
}

using DeviceDataTest = SettingsTest;

TEST_F(DeviceDataTest, HardwareSettingsCarryTheDevicesIdentityCountersAndDates) {
  // Fills the whole field, so the expected text of exactly 24 characters shows that reading stops
  // at the field's end and not at a zero byte.
  std::memcpy(nvm.SerialNumber, "ABCDEFGHIJKLMNOPQRSTUVWX", 24);  // no terminating zero
  // Set before the init, because the init is what writes the flag into the master as
  // CanUpdateFirmware.
  settings.SetCanUpdateFirmware(true);
  ASSERT_TRUE(InitSettings());
  EXPECT_TRUE(g_bSettingsLoaded);

  struct Case {
    platform::LPCWSTR element;
    platform::LPCWSTR text;
  };
  // The identifiers appear in decimal: 309 is 0x0135 and 2587 is 0x0A1B. DateOfFirstScan and
  // DatOfFirstScan are separate elements: the first takes the device's date, while the second
  // keeps the description's own 2010 12 28. Dates are padded to two digits, so month 3 becomes
  // "03".
  const Case cases[] = {
      {u"ProductName", u"Zendrel Tolvin T35"},
      {u"VendorName", u"Zendrel Incorporated"},
      {u"ModelID", u"309"},
      {u"VendorID", u"2587"},
      {u"ScannerModel", u"TT35"},
      {u"SerialNumber", u"ABCDEFGHIJKLMNOPQRSTUVWX"},
      {u"FirmwareVersion", u"1.23"},
      {u"DriverVersion", u"3, 1, 0, 7"},
      {u"TWAINDSVersion", u"2, 0, 0, 1"},
      {u"DateOfManufacture", u"2011 03 07"},
      {u"DateOfFirstScan", u"2012 11 09"},
      {u"DatOfFirstScan", u"2010 12 28"},
      {u"SeparationRollerScanCount", u"11"},
      {u"RollerScanCount", u"55"},
      {u"ADFSimplexCount", u"22"},
      {u"ADFDuplexCount", u"33"},
      {u"ADFMultifeedCount", u"66"},
      {u"ADFJamCount", u"77"},
      {u"CanUpdateFirmware", u"1"},
      {u"SleepTimeout/Range/Value", u"20"},
      {u"SleepTimeout/Range/Value/@Minimum", u"5"},
      {u"SleepTimeout/Range/Value/@Maximum", u"120"},
      {u"OffTimeout/Range/Value", u"240"},
      {u"ERPTimeout/Range/Value", u"0"},
      {u"ERPTimeout/Range/Value/@Default", u"0"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::u16string path = std::u16string(u"//HardwareSettings/") + cases[i].element;
    EXPECT_EQ(Master(path.c_str()), cases[i].text) << "case " << i;
  }
  // Counters the description lacks are not added.
  EXPECT_EQ(MasterCount(u"//PadScanCount | //ADFCount | //FlatbedScanCount"), 0);
  // One init hands the master to the driver's EmptySlot exactly once.
  EXPECT_EQ(driver.emptySlotCalls, 1);
}

TEST_F(DeviceDataTest, WithoutDeviceDataNothingIsBuilt) {
  struct Case {
    platform::BYTE qualifier;
    platform::WORD bornDay;
  };
  // Each case zeroes one field and gives the other a usable value, so either zero is shown to be
  // enough to refuse the init. After a refusal both documents are null, the loaded flag is off and
  // UpdateCurrent fails too.
  for (const Case c : {Case{0, 7}, Case{6, 0}}) {
    inquiry.ProductQualifier = c.qualifier;
    nvm.BornDay = c.bornDay;
    EXPECT_FALSE(InitSettings());
    EXPECT_FALSE(g_bSettingsLoaded);
    EXPECT_EQ(settings.GetSupported(), nullptr);
    EXPECT_EQ(settings.GetCurrent(), nullptr);
    EXPECT_FALSE(settings.UpdateCurrent());
  }
}

TEST_F(DeviceDataTest, AMissingDescriptionFailsTheInit) {
  // First the driver cannot deliver the description, then it delivers one with unclosed elements.
  // The flag is reset in between so that the second failure can come only from the text.
  driver.failResource = true;
  EXPECT_FALSE(InitSettings());
  EXPECT_FALSE(g_bSettingsLoaded);
  driver.failResource = false;
  driver.description = u"<Scanner><HardwareSettings>";
  EXPECT_FALSE(InitSettings());
}

TEST_F(DeviceDataTest, WideGammaTablesFollowTheShadingTableType) {
  const std::pair<platform::BYTE, bool> cases[] = {{0x80, false}, {0x81, false}, {0x82, true}, {0x00, true}};
  for (const auto& [type, wide] : cases) {
    // Writes the process-wide inquiry copy without an init: HasWideGammaTable looks at that copy
    // when it is called, not at something stored by an earlier open. Of the types tried, 0x80 and
    // 0x81 give the narrow table, while 0x82 and 0x00 give the wide one.
    g_CorvexInq.ASICShadingTableType = type;
    EXPECT_EQ(settings.HasWideGammaTable(), wide) << int(type);
  }
}

TEST_F(DeviceDataTest, WithoutDoubleFeedButtonsTheFeederStopsOnADoubleFeed) {
  // 0x7F sets every bit except 0x80, so the missing top bit alone decides the outcome. Buttons 7
  // and 8 go, and the Ultrasonic action moves from StopAndContinue to Stop as both current and
  // default value.
  inquiry.AbilityEx8 = 0x7F;
  ASSERT_TRUE(InitSettings());
  EXPECT_EQ(MasterCount(u"//Item[@ID='Button7'] | //Item[@ID='Button8']"), 0);
  EXPECT_EQ(MasterCount(u"//Item[@ID='Button9']"), 1);
  EXPECT_EQ(Master(u"//Item[@ID='Ultrasonic']/Action/Enum/Value[@IsCurrent='true'][@IsDefault='true']"), u"Stop");
  // The predicate tests for the attributes themselves, so the old value must have lost its marks
  // and not merely had them set to 'false'.
  EXPECT_EQ(MasterCount(u"//Item[@ID='Ultrasonic']/Action/Enum/Value[.='StopAndContinue'][@IsCurrent or @IsDefault]"), 0);
  EXPECT_TRUE(settings.HasDFDButtons());  // button 9 still has the double-feed subtype

  // With the bit back, a new init restores what the previous one removed, since it starts from the
  // description and not from the reduced master.
  inquiry.AbilityEx8 = 0x80;
  ASSERT_TRUE(InitSettings());
  EXPECT_EQ(MasterCount(u"//Item[@SubType='DFD3Button']"), 3);
  EXPECT_EQ(Master(u"//Item[@ID='Ultrasonic']/Action/Enum/Value[@IsCurrent='true']"), u"StopAndContinue");
}

TEST_F(DeviceDataTest, AnErpTimeMarksTheInquiryCopy) {
  nvm.ERPTime = 30;
  ASSERT_TRUE(InitSettings());
  // The mask looks at one bit, so other bits of Ext164 do not affect the check. The init sets it
  // in the process copy when the device reports an ERP time other than 0, here 30.
  EXPECT_EQ(g_CorvexInq.Ext164 & 0x08, 0x08);
  EXPECT_EQ(Master(u"//ERPTimeout/Range/Value"), u"30");
}

TEST_F(DeviceDataTest, WithoutHWPropsEveryFeatureStays) {
  ASSERT_TRUE(InitSettings());
  // With no HWProps.ini present, each switch reads as on. The counts below are also the baseline
  // for the next test: AutoCrop, OverScan and Blur do occur in the shipped description, so a count
  // of 0 there means removal and not absence.
  for (int i = 0; i < HWIP_Count; ++i) EXPECT_TRUE(settings.GetHWIPSwitch(static_cast<HWIPSwitch>(i))) << i;
  EXPECT_EQ(MasterCount(u"//AutoCrop"), 2);
  EXPECT_EQ(MasterCount(u"//*[@OverScan='Auto']"), 24);
  EXPECT_EQ(MasterCount(u"//Blur"), 6);
}

// Each switch turned off removes its elements everywhere and nothing else.
TEST_F(DeviceDataTest, SwitchedOffFeaturesLeaveTheDocument) {
  struct Case {
    platform::LPCWSTR key;
    platform::LPCWSTR removed;  // nothing of it remains
    platform::LPCWSTR kept;     // still there
  };
  // Most switches delete whole elements. HWIP_CropDeskew also strips the OverScan attribute but
  // leaves the Frame elements that carried it, and HWIP_Filter keeps ImageFilters with its list
  // cut down to 'None' as the current value. Paths match whole names, so //Blur does not count
  // BlurRadius.
  const Case cases[] = {
      {u"HWIP_ACD", u"//AutoColor", u"//Rotations"},
      {u"HWIP_BPD", u"//DiscardBlankPages", u"//BlankPageThreshold"},
      {u"HWIP_CropDeskew", u"//AutoCrop | //Straighten | //*[@OverScan]", u"//Frame/Top"},
      {u"HWIP_Despeckle", u"//Despeckle", u"//Blur"},
      {u"HWIP_Rotate", u"//Rotations", u"//AutoCrop"},
      {u"HWIP_TextEnhancement", u"//TextEnhanced", u"//Blur"},
      {u"HWIP_Moire", u"//Blur", u"//BlurRadius"},
      {u"HWIP_Filter", u"//ImageFilters/Enum/Value[.!='None']", u"//ImageFilters/Enum/Value[.='None'][@IsCurrent='true']"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each case needs its own root, because a switch written by an earlier case would otherwise
    // still be off. HWIP_CropDeskew removes AutoCrop, for example, and the later HWIP_Rotate case
    // expects AutoCrop to be there.
    platform::test::TempRoot caseRoot;
    WriteSwitch(cases[i].key, u"0");
    ASSERT_TRUE(InitSettings()) << i;
    EXPECT_EQ(MasterCount(cases[i].removed), 0) << "case " << i;
    EXPECT_GT(MasterCount(cases[i].kept), 0) << "case " << i;
  }
}

TEST_F(DeviceDataTest, ReducedValueListsKeepOnlyTheNeutralValue) {
  // A description of another model: the switches' value lists have more than the neutral value.
  driver.description =
      u"<Scanner><HardwareSettings><SleepTimeout><Range><Value Minimum='1' Maximum='60' Step='1' Default='15'>15"
      u"</Value></Range></SleepTimeout><OffTimeout><Range><Value>0</Value></Range></OffTimeout>"
      u"<ERPTimeout><Range><Value>0</Value></Range></ERPTimeout></HardwareSettings>"
      u"<DocumentSources><List><Item Name='DocumentSource' ID='ADF' Type='ADF' IsSet='true'>"
      u"<Q ID='A'><BitDepthReductions><Enum><Value IsCurrent='true' IsDefault='true'>Dither</Value>"
      u"<Value>Threshold</Value></Enum></BitDepthReductions></Q>"
      u"<Q ID='B'><BitDepthReductions><Enum><Value>Threshold</Value><Value IsCurrent='true'>Diffusion</Value>"
      u"<Value IsDefault='true'>Dither</Value></Enum></BitDepthReductions>"
      u"<Filters><Enum><Value IsCurrent='true' IsDefault='true'>Red</Value><Value>None</Value></Enum></Filters></Q>"
      u"</Item></List></DocumentSources></Scanner>";
  // HWIP_BDR reduces both BitDepthReductions lists to Threshold, and HWIP_ColorDropout reduces
  // Filters to None. The lists differ on purpose: in A one value holds both marks, while in B
  // Diffusion is current and Dither is default. The surviving value must take both marks in either
  // case.
  WriteSwitch(u"HWIP_BDR", u"0");
  WriteSwitch(u"HWIP_ColorDropout", u"0");
  ASSERT_TRUE(InitSettings());
  EXPECT_EQ(MasterCount(u"//BitDepthReductions/Enum/Value"), 2);
  // Two values in total and two that carry both marks mean one fully marked Threshold in each
  // list.
  EXPECT_EQ(MasterCount(u"//BitDepthReductions/Enum/Value[.='Threshold'][@IsCurrent='true'][@IsDefault='true']"), 2);
  EXPECT_EQ(MasterCount(u"//Filters/Enum/Value"), 1);
  EXPECT_EQ(Master(u"//Filters/Enum/Value[@IsCurrent='true'][@IsDefault='true']"), u"None");
}

TEST_F(DeviceDataTest, ASwitchReadsAnyNonZeroValueAsOn) {
  WriteSwitch(u"HWIP_Moire", u"7");
  WriteSwitch(u"HWIP_ACD", u"0");
  ASSERT_TRUE(InitSettings());
  EXPECT_TRUE(settings.GetHWIPSwitch(HWIP_Moire));
  EXPECT_FALSE(settings.GetHWIPSwitch(HWIP_ACD));
  // A key missing from an existing file reads as 1, the same answer as with no file at all, so a
  // feature is switched off only by an explicit 0.
  EXPECT_EQ(settings.ReadHWPropsSwitch(u"TWAIN", u"HWIP_Missing"), 1u);
}

// A description with both a feeder and a flatbed, and with the multi-source mode current and
// default, so that removing either source also has a mode to correct.
constexpr char16_t kTwoSources[] =
    u"<Scanner><DocumentSourceModes><Enum><Value IsCurrent='true' IsDefault='true'>FixedMultiSource</Value>"
    u"<Value>SingleSource</Value></Enum></DocumentSourceModes>"
    u"<HardwareSettings><SleepTimeout><Range><Value>15</Value></Range></SleepTimeout>"
    u"<OffTimeout><Range><Value>0</Value></Range></OffTimeout><ERPTimeout><Range><Value>0</Value></Range>"
    u"</ERPTimeout></HardwareSettings><DocumentSources><List>"
    u"<Item Name='DocumentSource' ID='ADF' Type='ADF' IsSet='true'/>"
    u"<Item Name='DocumentSource' ID='Flatbed' Type='Flatbed' IsSet='true'/>"
    u"</List></DocumentSources></Scanner>";

TEST_F(DeviceDataTest, DisabledFeederSourceGoesOnlyWhenAnotherSourceStays) {
  // Bit 0x8000 disables the feeder. Reading masks the two low bits away, so 0x8003 comes back as
  // 0x8000.
  WriteDisableButtons(0x8003);  // the low bits belong to the service
  EXPECT_EQ(settings.ReadDisableButtons(), 0x8000u);
  ASSERT_TRUE(InitSettings());
  EXPECT_EQ(MasterCount(u"//Item[@Name='DocumentSource']"), 1);  // a single source is never removed

  // The registry value is unchanged; only the description now has a second source. With the feeder
  // gone FixedMultiSource no longer applies, so it is deleted and SingleSource inherits both
  // marks.
  driver.description = kTwoSources;
  ASSERT_TRUE(InitSettings());
  EXPECT_EQ(MasterCount(u"//Item[@Name='DocumentSource'][@Type='ADF']"), 0);
  EXPECT_EQ(MasterCount(u"//Item[@Name='DocumentSource'][@Type='Flatbed']"), 1);
  EXPECT_EQ(MasterCount(u"//DocumentSourceModes//Value[.='FixedMultiSource']"), 0);
  EXPECT_EQ(Master(u"//DocumentSourceModes//Value[@IsCurrent='true'][@IsDefault='true']"), u"SingleSource");
  EXPECT_FALSE(settings.IsFeederAndFlatbed());
}

TEST_F(DeviceDataTest, DisabledFlatbedSourceGoesAndTheFeederStays) {
  driver.description = kTwoSources;
  // Run before any value is written, to show that both sources are present and that the count of 0
  // below comes from bit 0x4000, which disables the flatbed.
  ASSERT_TRUE(InitSettings());
  EXPECT_TRUE(settings.IsFeederAndFlatbed());

  WriteDisableButtons(0x4000);
  EXPECT_EQ(settings.ReadDisableButtons(), 0x4000u);
  ASSERT_TRUE(InitSettings());
  EXPECT_EQ(MasterCount(u"//Item[@Name='DocumentSource'][@Type='Flatbed']"), 0);
  EXPECT_EQ(MasterCount(u"//Item[@Name='DocumentSource'][@Type='ADF']"), 1);
}

// Each open starts from the whole description, however the last open's master was changed, and a
// description that changed is the one read.
TEST_F(DeviceDataTest, EachOpenStartsFromTheDescriptionAsItStands) {
  driver.description = kTwoSources;
  ASSERT_TRUE(InitSettings());
  // Kept across two further inits that rebuild the master, then compared character by character
  // with the last one. The counts in between would miss a leftover mark or mode; the full text
  // does not.
  BStr first(settings.GetSupported());
  ASSERT_FALSE(first.IsNull());

  WriteDisableButtons(0x4000);
  ASSERT_TRUE(InitSettings());
  EXPECT_EQ(MasterCount(u"//Item[@Name='DocumentSource'][@Type='Flatbed']"), 0);

  // Writing 0 clears the disabling bit, so the third init must bring the flatbed back although the
  // second one removed it.
  WriteDisableButtons(0);
  ASSERT_TRUE(InitSettings());
  EXPECT_EQ(MasterCount(u"//Item[@Name='DocumentSource'][@Type='Flatbed']"), 1);
  EXPECT_TRUE(settings.IsFeederAndFlatbed());
  BStr again(settings.GetSupported());
  ASSERT_FALSE(again.IsNull());
  EXPECT_EQ(std::u16string(again.Get()), std::u16string(first.Get()));

  // The shipped description is one an open copies instead of parsing it again.
  driver.description.clear();
  MSXML6StoreBSTR shipped;
  ASSERT_TRUE(shipped.Initialize());
  ASSERT_TRUE(shipped.ParseXML(settings_test::Description().c_str()));
  ASSERT_TRUE(shipped.SeekRootNode());
  EXPECT_TRUE(shipped.ReparsesUnchanged());
  driver.description = kTwoSources;

  std::u16string changed = kTwoSources;
  // The 12 characters are exactly ID='Flatbed'. Type='Flatbed' stays, so the new text differs from
  // the last one in a single attribute, and an init that reused the earlier parse would still show
  // the old ID.
  changed.replace(changed.find(u"ID='Flatbed'"), 12, u"ID='Glass'");
  driver.description = changed;
  ASSERT_TRUE(InitSettings());
  EXPECT_EQ(MasterCount(u"//Item[@ID='Glass']"), 1);
  EXPECT_EQ(MasterCount(u"//Item[@ID='Flatbed']"), 0);
}

TEST_F(DeviceDataTest, TimeoutsAndImprinterRecordsGoToTheProcessCopies) {
  ASSERT_TRUE(InitSettings());
  // The setters write straight into the process-wide NVM copy after the init; no new init is
  // needed for the values to appear there.
  settings.SetPowerSavingTime(33);
  settings.SetPowerOffTime(44);
  settings.SetERPTime(55);
  EXPECT_EQ(g_CorvexNVMData.PowerSavingTime, 33);
  EXPECT_EQ(g_CorvexNVMData.PowerOffTime, 44);
  EXPECT_EQ(g_CorvexNVMData.ERPTime, 55);

  // Each record gets its own fill byte, so copying one into another's place would show. Bytes 70
  // and 520 are checked instead of the first ones to show that the copy reaches that far into the
  // record.
  platform::BYTE inquiryRecord[kImprInquirySize], info[kImprInfoSize], nvData[kImprNVMDataSize];
  std::memset(inquiryRecord, 1, sizeof(inquiryRecord));
  std::memset(info, 2, sizeof(info));
  std::memset(nvData, 3, sizeof(nvData));
  EXPECT_TRUE(settings.InitImprInquiry(inquiryRecord, info, nvData));
  EXPECT_EQ(g_ImprInquiry[70], 1);
  EXPECT_EQ(g_ImprInfo[0], 2);
  EXPECT_EQ(g_ImprNVMData[520], 3);
}

}  // namespace
