// The device-settings page against a fake scanner object: what the user sees after the
// information read, what each action sends, and the failure boxes.
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QCheckBox>
#include <QElapsedTimer>

#include <map>
#include <string>

#include "PageTestFixture.h"
#include "platform/registry.h"
#include "ui_ZHScannerQTModuleConfigPanel.h"

using namespace paneltest;
using namespace platform;

namespace {

// `extra` goes in as the last child of the root, so Info(u"") gives a document with no ERPTimeout
// at all. Each counter has a number of its own, so a label filled from the wrong element shows up.
std::u16string Info(const std::u16string& extra = u"<ERPTimeout>15</ERPTimeout>") {
  return u"<QSNScanner><SerialNumber>ab12cd</SerialNumber><FirmwareVersion>1.0</FirmwareVersion>"
         u"<DriverVersion>1, 2, 3, 4</DriverVersion><TWAINDSVersion>5, 6, 7, 8</TWAINDSVersion>"
         u"<PowerSaveTimeout>15</PowerSaveTimeout><PowerOffTimeout>30</PowerOffTimeout>"
         u"<FrictionRollerCount>123456</FrictionRollerCount><RollerScanCount>120</RollerScanCount>"
         u"<ADFSimplexCount>7</ADFSimplexCount><ADFDuplexCount>8</ADFDuplexCount>"
         u"<ADFMultifeedCount>1</ADFMultifeedCount><ADFJamCount>2</ADFJamCount><CleanCounter>300</CleanCounter>" +
         extra + u"</QSNScanner>";
}

// Only the OffTimeout range varies between tests. SleepTimeout stays 1 to 60 and ERPTimeout 0 to
// 4320, and values set in the spin boxes by the tests have to fit these.
std::u16string Supported(int offMinimum, int offMaximum) {
  return u"<Scanner><HardwareSettings>"
         u"<SleepTimeout><Range><Value Minimum=\"1\" Maximum=\"60\" Step=\"1\" Default=\"15\">15</Value></Range>"
         u"</SleepTimeout><OffTimeout><Range><Value Minimum=\"" +
         std::u16string(QString::number(offMinimum).toStdU16String()) + u"\" Maximum=\"" +
         QString::number(offMaximum).toStdU16String() +
         u"\" Step=\"1\" Default=\"0\">0</Value></Range></OffTimeout>"
         u"<ERPTimeout><Range><Value Minimum=\"0\" Maximum=\"4320\" Step=\"1\" Default=\"15\">15</Value></Range>"
         u"</ERPTimeout></HardwareSettings></Scanner>";
}

// The element text is the setting in force and the Default attribute is what a Reset writes. The
// power-off default is 240 here, while Supported gives 0.
std::u16string Current(int sleep, int off) {
  return u"<Scanner><HardwareSettings><SleepTimeout><Range><Value Default=\"15\">" +
         QString::number(sleep).toStdU16String() +
         u"</Value></Range></SleepTimeout><OffTimeout><Range><Value Default=\"240\">" +
         QString::number(off).toStdU16String() +
         u"</Value></Range></OffTimeout><ERPTimeout><Range><Value Default=\"15\">15</Value></Range></ERPTimeout>"
         u"</HardwareSettings></Scanner>";
}

// The number a written current-settings document holds at an element's Value.
int Written(const std::u16string& xml, const char* element) {
  // A search by text is enough here: from the element's opening tag to the next Value, then the
  // characters between its '>' and the following '<'. For SleepTimeout, <Value
  // Default="15">60</Value> gives 60.
  const QString text = QString::fromStdU16String(xml);
  const int at = text.indexOf(QString("<%1>").arg(element));
  const int value = text.indexOf(QStringLiteral("<Value"), at);
  const int start = text.indexOf(QLatin1Char('>'), value) + 1;
  return text.mid(start, text.indexOf(QLatin1Char('<'), start) - start).toInt();
}

// Gives the fake scanner a full set of answers before any page exists. A test that needs other
// answers replaces them and then calls MakePage, because the page reads the device while it is
// being built.
class DevicePageTest : public PageTest {
 protected:
  void SetUp() override {
    // hal_ comes from the base fixture, so the base set-up has to run before answers are stored in
    // it.
    PageTest::SetUp();
    // Request 4 is the information read and 6 the supported ranges; further down, 7 reads the
    // current settings and 8 writes them.
    hal_->AnswerXml(4, Info());
    hal_->AnswerXml(6, Supported(0, 240));
  }
  // Looks the form up through module_ on each call, so after a second MakePage it gives the new
  // page's form. Call it only once a page has been made.
  Ui::ZHScannerQTModuleConfigPanel& Form() { return *module_->DeviceForm(); }
};

TEST_F(DevicePageTest, InformationReadShowsLabelsCountersAndRanges) {
  ZHScannerQTModule& page = MakePage(0);
  // The document has the serial number in lower case; the page shows it in upper case.
  EXPECT_EQ("AB12CD", Form().m_lblScnrCfgSerNumVal->text());
  EXPECT_EQ("1.0", Form().m_lblScnrCfgFwVersionVal->text());
  EXPECT_EQ("1, 2, 3, 4", Form().m_lblScnrCfgDrvVersionVal->text());
  EXPECT_EQ("5, 6, 7, 8", Form().m_lblScnrCfgTwainVersionVal->text());
  EXPECT_EQ("123456", Form().m_lblScnrCfgFricCtVal->text());
  EXPECT_EQ("300", Form().m_lblScnrCfgCleanedCtVal->text());
  // Every counter in its own row (the document gives each a different value).
  const std::pair<QLabel*, const char*> counters[] = {
      {Form().m_lblScnrCfgFricCtVal, "123456"},           {Form().m_lblScnrCfgRollerCtVal, "120"},
      {Form().m_lblScnrCfgScanHistorySimplexVal, "7"},   {Form().m_lblScnrCfgScanHistoryDuplexVal, "8"},
      {Form().m_lblScnrCfgMultifeedCtVal, "1"},          {Form().m_lblScnrCfgJamCtVal, "2"},
      {Form().m_lblScnrCfgCleanedCtVal, "300"},
  };
  for (const auto& [label, value] : counters) EXPECT_EQ(value, label->text()) << label->objectName().toStdString();
  EXPECT_EQ(15, Form().m_spnScnrCfgPwrSave->value());
  // The device's minimum is 0, but the box starts at 14: that lowest step stands for "never", and
  // 15 is the first real timeout.
  EXPECT_EQ(14, Form().m_spnScnrCfgPwrOff->minimum());
  EXPECT_EQ(240, Form().m_spnScnrCfgPwrOff->maximum());
  EXPECT_EQ(30, Form().m_spnScnrCfgPwrOff->value());
  EXPECT_TRUE(Form().m_btnScnrCfgOffTimeoutSet->isEnabled());
  // No default firmware version: the update button stays as the form made it.
  EXPECT_FALSE(Form().m_btnUpdateFirmware->isEnabled());
  // The first read checks the firmware box, which the sheet sees as a change.
  EXPECT_TRUE(Form().m_chkFW->isChecked());
  EXPECT_EQ(1, changes_);
  // The comparison covers order as well as content: ranges first, then information, with no lock
  // and no second read.
  EXPECT_EQ((std::vector<long>{6, 4}), hal_->Codes());
  (void)page;
}

TEST_F(DevicePageTest, PowerOffLowestValueFollowsTheRangeMinimum) {
  struct Case {
    int minimum;
    int lowest;
    bool never;
  };
  // A minimum of 0 allows "never", which adds the step 14 below 15. A minimum of 5 is raised to 15
  // with no "never" step, and 30 is already above 15 and is used as it is.
  for (const Case& c : {Case{0, 14, true}, Case{5, 15, false}, Case{30, 30, false}}) {
    SCOPED_TRACE(c.minimum);
    hal_->AnswerXml(6, Supported(c.minimum, 240));
    MakePage(0);
    EXPECT_EQ(c.lowest, Form().m_spnScnrCfgPwrOff->minimum());
    // Qt shows the special value text in place of the number when a spin box is at its minimum, so
    // an empty text means that the lowest value is shown as a plain number.
    EXPECT_EQ(c.never ? QString("Never") : QString(), Form().m_spnScnrCfgPwrOff->specialValueText());
  }
}

TEST_F(DevicePageTest, MissingUsbOffHidesItsRowAndDisabledPowerOffDisablesBoth) {
  // Without ERPTimeout in the information document the page hides that row's spin box and button,
  // while the power-off row stays.
  hal_->AnswerXml(4, Info(u""));
  MakePage(0);
  EXPECT_TRUE(Form().m_spnScnrCfgERP->isHidden());
  EXPECT_TRUE(Form().m_btnScnrCfgERPTimeoutSet->isHidden());
  EXPECT_FALSE(Form().m_spnScnrCfgPwrOff->isHidden());

  // The value is seeded between the two pages, so it is the second MakePage that meets it. The
  // full information document is put back first, so that the ERP row is there to be disabled.
  ASSERT_EQ(0, test::SeedRegistry({test::SeedDword(u"HKLM\\SOFTWARE\\Zendrel", u"DisablePowerOff", 1)}));
  hal_->AnswerXml(4, Info());
  MakePage(0);
  for (QSpinBox* spin : {Form().m_spnScnrCfgPwrOff, Form().m_spnScnrCfgERP}) {
    EXPECT_FALSE(spin->isEnabled());
    // A QSpinBox clamps what it is given to its range, so reading 0 here also shows that the usual
    // lower limit of 14 is not in force.
    EXPECT_EQ(0, spin->value());
  }
  EXPECT_FALSE(Form().m_btnScnrCfgOffTimeoutReset->isEnabled());
}

// Set writes the row's value and, where the rows are coupled, the other row's value too.
TEST_F(DevicePageTest, TimeoutSetWritesTheCoupledRow) {
  struct Case {
    const char* name;
    int sleep, off;  // current settings before
    bool sleepRow;   // which Set button
    int value;       // spin box value
    int wantSleep, wantOff;
  };
  // Sleep may not outlast power-off. Sleep 60 over power-off 30 raises power-off to 60, but a
  // power-off of 0 means never and stays 0. Power-off 20 under sleep 30 pulls sleep down to 20. A
  // box value of 14 is written as 0 and leaves sleep at 30.
  for (const Case& c : {Case{"sleep above power-off", 15, 30, true, 60, 60, 60},
                        Case{"sleep with power-off never", 15, 0, true, 60, 60, 0},
                        Case{"power-off below sleep", 30, 240, false, 20, 20, 20},
                        Case{"power-off never", 30, 240, false, 14, 30, 0}}) {
    SCOPED_TRACE(c.name);
    // Set starts from the current settings (request 7) and changes them, so the values before the
    // click come from this answer and not from the spin boxes.
    hal_->AnswerXml(7, Current(c.sleep, c.off));
    ModalBoxWatcher boxes;
    MakePage(0);
    // Drops the requests made while the page was built, so that the list checked below holds only
    // what the click sent.
    hal_->calls.clear();
    if (c.sleepRow) {
      Form().m_spnScnrCfgPwrSave->setValue(c.value);
      Form().m_btnScnrCfgTimeoutSet->click();
    } else {
      Form().m_spnScnrCfgPwrOff->setValue(c.value);
      Form().m_btnScnrCfgOffTimeoutSet->click();
    }
    EXPECT_TRUE(boxes.seen.empty());
    const std::u16string written = hal_->LastXml(8);
    // Stops the case when nothing was written, since Written would have no document to search.
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(c.wantSleep, Written(written, "SleepTimeout"));
    EXPECT_EQ(c.wantOff, Written(written, "OffTimeout"));
    // No lock around settings writes; a refresh follows the write.
    EXPECT_EQ((std::vector<long>{7, 8, 6, 4}), hal_->Codes());
  }
}

// Three clicks fail in three ways: the write gives 170, the write gives 12, and the read before
// the write returns a cut-off document. Only 170 gets the "in use" text; the other two end in the
// same "no connection" box.
TEST_F(DevicePageTest, TimeoutWriteAndResetFailuresShowTheirBoxes) {
  hal_->AnswerXml(7, Current(15, 30));
  MakePage(0);
  // Created after the page, so only boxes raised by the clicks are collected.
  ModalBoxWatcher boxes;
  hal_->Answer(8, 170);
  Form().m_btnScnrCfgTimeoutSet->click();
  hal_->Answer(8, 12);
  Form().m_btnScnrCfgOffTimeoutSet->click();
  hal_->AnswerXml(7, u"<Scanner><broken");
  Form().m_btnScnrCfgTimeoutReset->click();
  EXPECT_EQ((std::vector<QString>{"The scanner is in use by another application.", "No connection with device",
                                  "No connection with device"}),
            boxes.Texts());
  EXPECT_EQ("Error Occurred", boxes.seen.front().title);
  // A failed action must leave its buttons usable, so that the user can try again.
  EXPECT_TRUE(Form().m_btnScnrCfgTimeoutSet->isEnabled());
  EXPECT_TRUE(Form().m_btnScnrCfgTimeoutReset->isEnabled());
}

// Each row's Set writes its own spin box's value and its Reset its own item's default, leaving the
// other rows as they were (values that couple no rows).
TEST_F(DevicePageTest, EachTimeoutRowWritesItsOwnItem) {
  // Sleep stays below power-off with each value written here: at most 25 against at least 100. So
  // the coupling tested above never changes a second row, and a change in another row is an error.
  const std::u16string current =
      u"<Scanner><HardwareSettings><SleepTimeout><Range><Value Default=\"16\">20</Value></Range></SleepTimeout>"
      u"<OffTimeout><Range><Value Default=\"240\">200</Value></Range></OffTimeout>"
      u"<ERPTimeout><Range><Value Default=\"120\">300</Value></Range></ERPTimeout></HardwareSettings></Scanner>";
  struct Row {
    const char* element;
    // Pointers to members let the table be built before the page exists; each is applied to the
    // live form at the moment of the click.
    QSpinBox* Ui::ZHScannerQTModuleConfigPanel::*spin;
    QPushButton* Ui::ZHScannerQTModuleConfigPanel::*set;
    QPushButton* Ui::ZHScannerQTModuleConfigPanel::*reset;
    int value, defaultValue;
  };
  using F = Ui::ZHScannerQTModuleConfigPanel;
  const Row rows[] = {
      {"SleepTimeout", &F::m_spnScnrCfgPwrSave, &F::m_btnScnrCfgTimeoutSet, &F::m_btnScnrCfgTimeoutReset, 25, 16},
      {"OffTimeout", &F::m_spnScnrCfgPwrOff, &F::m_btnScnrCfgOffTimeoutSet, &F::m_btnScnrCfgOffTimeoutReset, 100, 240},
      {"ERPTimeout", &F::m_spnScnrCfgERP, &F::m_btnScnrCfgERPTimeoutSet, &F::m_btnScnrCfgERPTimeoutReset, 500, 120},
  };
  // The fake keeps giving the same answer to request 7 whatever was written, so each click starts
  // from these numbers and not from the result of the click before.
  const std::map<std::string, int> before{{"SleepTimeout", 20}, {"OffTimeout", 200}, {"ERPTimeout", 300}};
  hal_->AnswerXml(7, current);
  MakePage(0);
  ModalBoxWatcher boxes;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.element);
    for (const bool reset : {false, true}) {
      if (reset) {
        (Form().*row.reset)->click();
      } else {
        (Form().*row.spin)->setValue(row.value);
        (Form().*row.set)->click();
      }
      // For the SleepTimeout row this expects 25, 200, 300 after Set and 16, 200, 300 after Reset.
      std::map<std::string, int> want = before;
      want[row.element] = reset ? row.defaultValue : row.value;
      const std::u16string written = hal_->LastXml(8);
      ASSERT_FALSE(written.empty());
      for (const auto& [element, value] : want) EXPECT_EQ(value, Written(written, element.c_str())) << element;
    }
  }
  EXPECT_TRUE(boxes.seen.empty());
}

// Reset takes its number from the Default attribute in the current settings, 240 here. Sleep at 30
// is below that, so it is written back unchanged.
TEST_F(DevicePageTest, ResetWritesTheDefault) {
  hal_->AnswerXml(7, Current(30, 240));
  MakePage(0);
  Form().m_btnScnrCfgOffTimeoutReset->click();
  EXPECT_EQ(240, Written(hal_->LastXml(8), "OffTimeout"));
  EXPECT_EQ(30, Written(hal_->LastXml(8), "SleepTimeout"));
}

TEST_F(DevicePageTest, CounterResetIsFramedByTheLockAndRefreshesAfterTheUnlock) {
  MakePage(0);
  hal_->calls.clear();
  Form().m_btnScnrCfgCleanedCtReset->click();
  // -1 is the lock and -2 the unlock, with the reset request 19 between them. The reads 6 and 4
  // come after the unlock, so the refresh does not run while the scanner is locked.
  ASSERT_EQ((std::vector<long>{-1, 19, -2, 6, 4}), hal_->Codes());
  // Index 1 is the request between lock and unlock: it names the counter by its path in the
  // information document and sends an unsigned 0 as the new count.
  EXPECT_EQ(u"/QSNScanner/CleanCounter", hal_->calls[1].xmlIn);
  EXPECT_EQ(VT_UI4, hal_->calls[1].bufferType);
  EXPECT_EQ(0u, hal_->calls[1].bufferValue);

  ModalBoxWatcher boxes;
  hal_->calls.clear();
  // The reset itself goes through and only the unlock fails. The page then shows the box and skips
  // the refresh, so 6 and 4 are absent.
  hal_->unlockResult = E_FAIL;
  Form().m_btnScnrCfgRollerCtReset->click();
  EXPECT_EQ((std::vector<long>{-1, 19, -2}), hal_->Codes());
  EXPECT_EQ((std::vector<QString>{"No connection with device"}), boxes.Texts());
}

TEST_F(DevicePageTest, LockRefusalsSendNoRequest) {
  struct Case {
    HRESULT lock;
    const char* text;
  };
  MakePage(0);
  // A lock result of 170 gets the "in use" text; other failures, an HRESULT or a plain number such
  // as 12, get the "no connection" text.
  for (const Case& c : {Case{170, "The scanner is in use by another application."},
                        Case{E_FAIL, "No connection with device"}, Case{12, "No connection with device"}}) {
    ModalBoxWatcher boxes;
    hal_->calls.clear();
    hal_->lockResult = c.lock;
    Form().m_btnScnrCfgFricCtReset->click();
    Form().m_btnScnrCfgResetDevice->click();
    // Two clicks give two lock attempts and nothing else: no request is sent, and a lock that was
    // not obtained is not released.
    EXPECT_EQ((std::vector<long>{-1, -1}), hal_->Codes());
    EXPECT_EQ((std::vector<QString>{c.text, c.text}), boxes.Texts());
  }
}

TEST_F(DevicePageTest, ActionsWithoutAScannerObjectSayNoConnection) {
  // The second argument leaves the page without a scanner object. The four clicks below cover a
  // settings write, a settings reset, the lamp and a counter reset, and each has to end in one
  // box.
  MakePage(0, false);
  ModalBoxWatcher boxes;
  Form().m_btnScnrCfgTimeoutSet->click();
  Form().m_btnScnrCfgOffTimeoutReset->click();
  Form().m_btnScnrCfgWake->click();
  Form().m_btnScnrCfgJamCtReset->click();
  EXPECT_EQ(4u, boxes.seen.size());
  for (const SeenBox& b : boxes.seen) EXPECT_EQ("No connection with device", b.text);
  EXPECT_FALSE(module_->GetScannerInfo());
}

TEST_F(DevicePageTest, LampSendsTheLampItemBetweenLockAndUnlock) {
  MakePage(0);
  hal_->calls.clear();
  Form().m_btnScnrCfgSleep->click();
  // Unlike a counter reset, the lamp request is not followed by a refresh.
  ASSERT_EQ((std::vector<long>{-1, 18, -2}), hal_->Codes());
  EXPECT_EQ(u"//Item[@ID='Lamp1']", hal_->calls[1].xmlIn);
  // The sleep button sends 0 for the lamp item.
  EXPECT_EQ(0u, hal_->calls[1].bufferValue);
}

TEST_F(DevicePageTest, NonElevatedAdministratorGetsCounterResetsDisabledButTheCleanedOne) {
  // The rights are set before the page is made, so that it is built with them.
  SetAdmin(false, true);
  MakePage(0);
  EXPECT_FALSE(Form().m_btnScnrCfgFricCtReset->isEnabled());
  EXPECT_FALSE(Form().m_btnScnrCfgRollerCtReset->isEnabled());
  EXPECT_FALSE(Form().m_chkFW->isEnabled());
  EXPECT_EQ("You need administrative privileges to reset this counter", Form().m_btnScnrCfgJamCtReset->toolTip());
  EXPECT_TRUE(Form().m_btnScnrCfgCleanedCtReset->isEnabled());
}

// Bad documents from the service leave the page as it was and never crash it.
TEST_F(DevicePageTest, BadDocumentsAreRefused) {
  // A document cut off in the middle, an empty one, plain text, and a well-formed one that
  // declares an entity in a DOCTYPE; the last is refused as well.
  for (const std::u16string& bad :
       {std::u16string(u"<QSNScanner><SerialNumber>x"), std::u16string(u""), std::u16string(u"not xml at all"),
        std::u16string(u"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><QSNScanner>&e;</QSNScanner>")}) {
    hal_->AnswerXml(4, bad);
    hal_->AnswerXml(6, bad);
    MakePage(0);
    // This is the label's text before any successful read, so it shows that nothing from the bad
    // document reached the page.
    EXPECT_EQ("XXXXXXXXXXXXXXXXXXXXXXX", Form().m_lblScnrCfgSerNumVal->text());
    EXPECT_FALSE(module_->GetScannerInfo());
  }
}

// Reminders: which boxes a page shows for the counts at or above their limits.
TEST_F(DevicePageTest, RemindersNameTheCountersAtTheirLimits) {
  struct Case {
    const char* name;
    const char16_t* clean;
    const char16_t* roller;
    const char16_t* friction;
    std::vector<QString> titles;
  };
  // The limits are written before any page is made and hold for all three cases: 100 for the
  // roller, 50 for the friction roller and 10 for cleaning.
  WriteProfile(u"Counters", u"MaxRollerCount", u"100");
  WriteProfile(u"Counters", u"MaxFrictionRollerCount", u"50");
  WriteProfile(u"Counters", u"MaxCleanCount", u"10");
  const QString replace = "The rollers need to be replaced";
  // A clean count of 10 reaches its limit and its box is shown alone, although both rollers are at
  // theirs. With 9 the roller boxes appear, one each for 100 and 50. With 99 and 51 only the
  // friction roller is due.
  for (const Case& c : {Case{"all at limit", u"10", u"100", u"50", {"The rollers need to be cleaned"}},
                        Case{"both rollers", u"9", u"100", u"50", {replace, replace}},
                        Case{"friction only", u"9", u"99", u"51", {replace}}}) {
    SCOPED_TRACE(c.name);
    hal_->AnswerXml(4, u"<QSNScanner><CleanCounter>" + std::u16string(c.clean) + u"</CleanCounter><RollerScanCount>" +
                           c.roller + u"</RollerScanCount><FrictionRollerCount>" + c.friction +
                           u"</FrictionRollerCount></QSNScanner>");
    ModalBoxWatcher boxes;
    MakePage(0);
    // The reminders are switched on after the page is built and before the read that is to raise
    // them.
    Form().m_chkScnrCfgWarning->setChecked(true);
    ASSERT_TRUE(module_->GetScannerInfo());
    // The boxes come up from the event loop and not inside GetScannerInfo, so the test pumps
    // events until the expected number has appeared or five seconds have passed.
    QElapsedTimer timer;
    timer.start();
    while (boxes.seen.size() < c.titles.size() && timer.elapsed() < 5000) QApplication::processEvents();
    // No further box once one was shown, however often the page is read again.
    module_->GetScannerInfo();
    module_->GetScannerInfo();
    // Another 700 ms of events gives a surplus box time to appear; without it the comparison below
    // could pass too early.
    const qint64 settle = timer.elapsed() + 700;
    while (timer.elapsed() < settle) QApplication::processEvents();
    std::vector<QString> titles;
    for (const SeenBox& b : boxes.seen) titles.push_back(b.title);
    EXPECT_EQ(c.titles, titles);
    // Checks both sizes before indexing, because a failed EXPECT above does not end the test. The
    // feed roller's box has to come before the friction roller's.
    if (c.titles.size() == 2 && boxes.seen.size() == 2) {
      EXPECT_TRUE(boxes.seen[0].text.contains("\"Feed roller count\""));
      EXPECT_TRUE(boxes.seen[1].text.contains("\"Friction roller count\""));
    }
  }
}

TEST_F(DevicePageTest, ApplyStoresTheFirmwareOfferAndTheReminderSwitch) {
  MakePage(0);
  // The first read has left this box checked, so clearing it is a real change for ApplyChanges to
  // store.
  Form().m_chkFW->setChecked(false);
  Form().m_chkScnrCfgWarning->setChecked(true);
  EXPECT_EQ(1, module_->ApplyChanges());
  EXPECT_EQ(u"1", ReadProfile(u"TWAIN", u"MaintenanceWarning"));
  EXPECT_FALSE(module_->getNotAsking());
}

}  // namespace
