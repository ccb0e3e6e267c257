/*
 * Builds the generated forms on bare widgets, without the module behind them, and checks what
 * setupUi and retranslateUi leave there: texts, ranges, buddies, focus order, context-menu policy
 * and slot connections. Each test makes its own widgets, while the application object, and so any
 * installed translator, is shared by the whole process. The fixture therefore takes its German
 * translator out again after the test. The expected strings are compared exactly, so a changed
 * form text has to be changed here as well.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTranslator>
#include <memory>

#include "PanelTestApp.h"
#include "ui_DriversConfig.h"
#include "ui_ZHScannerQTModuleConfigPanel.h"
#include "ui_ZHScannerQTModuleConfigPanelHWIP.h"

namespace {

class PanelFormsTest : public ::testing::Test {
 protected:
  void SetUp() override { paneltest::EnsureQtApp(); }
  void TearDown() override {
    // The application outlives the test, so a translator left installed would turn the English
    // texts of later tests German. It is null in tests that never call InstallGerman.
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
  }
  // The translator must stay alive while it is installed, hence the member. An ASSERT that fails
  // here ends this helper, not the calling test.
  void InstallGerman() {
    translator_ = std::make_unique<QTranslator>();
    ASSERT_TRUE(translator_->load(":/translations/scannerqz_de"));
    ASSERT_TRUE(QCoreApplication::installTranslator(translator_.get()));
  }

  std::unique_ptr<QTranslator> translator_;
};

// Widgets named `names`, in that order, must follow one another in the focus chain.
void ExpectTabOrder(QWidget& form, const QStringList& names) {
  // The focus chain is a ring, so the walk starts at the first name and ends after a full circle
  // or once as many matches as names are found. Widgets not listed are skipped: with names a, b, c
  // the ring a, x, b, c passes, while a, c, b gives another order and fails. A misspelled name
  // leaves the list short after one circle, which fails too.
  QList<QWidget*> chain;
  QWidget* first = form.findChild<QWidget*>(names.front());
  ASSERT_NE(nullptr, first);
  QWidget* w = first;
  // The test comes at the end because w equals first at the start; a plain while loop would stop
  // before its first step.
  do {
    if (names.contains(w->objectName())) chain << w;
    w = w->nextInFocusChain();
  } while (w != first && chain.size() < names.size());
  QStringList seen;
  for (QWidget* c : chain) seen << c->objectName();
  EXPECT_EQ(names, seen);
}

TEST_F(PanelFormsTest, DeviceFormRetranslatesInItsContextAndKeepsItsTitle) {
  QWidget form;
  Ui::ZHScannerQTModuleConfigPanel ui;
  ui.setupUi(&form);
  EXPECT_EQ(QStringLiteral("Firmware version:"), ui.m_lblScnrCfgFwVersionHdr->text());
  EXPECT_EQ(QStringLiteral(" minute(s)"), ui.m_spnScnrCfgPwrSave->suffix());

  InstallGerman();
  // Installing a translator does not change texts already set on a plain QWidget; they are looked
  // up again only by this call.
  ui.retranslateUi(&form);
  EXPECT_EQ(QStringLiteral("Firmware-Version:"), ui.m_lblScnrCfgFwVersionHdr->text());
  EXPECT_EQ(QStringLiteral("Lampe a&usschalten"), ui.m_btnScnrCfgSleep->text());
  EXPECT_EQ(QStringLiteral(" Minute(n)"), ui.m_spnScnrCfgPwrSave->suffix());
  // The title is the same as in English even with the German file installed.
  EXPECT_EQ(QStringLiteral("Scanner Config Panel"), form.windowTitle());
  // Set and Reset buttons carry icons only.
  EXPECT_TRUE(ui.m_btnScnrCfgTimeoutSet->text().isEmpty());
  EXPECT_FALSE(ui.m_btnScnrCfgTimeoutSet->icon().isNull());
  EXPECT_FALSE(ui.m_btnScnrCfgJamCtReset->icon().isNull());
}

TEST_F(PanelFormsTest, FormsNameOnlyAnUnnamedWidget) {
  QWidget unnamed;
  QWidget named;
  named.setObjectName("hostPage");
  Ui::ZHScannerQTModuleConfigPanelHWIP a;
  Ui::ZHScannerQTModuleConfigPanelHWIP b;
  // setupUi sets the object name only where it is empty: the unnamed widget takes the form's name,
  // the other keeps "hostPage". A host can thus name its page before the set-up.
  a.setupUi(&unnamed);
  b.setupUi(&named);
  EXPECT_EQ(QStringLiteral("ZHScannerQTModuleConfigPanelHWIP"), unnamed.objectName());
  EXPECT_EQ(QStringLiteral("hostPage"), named.objectName());

  QWidget drivers;
  Ui::DriversConfig d;
  d.setupUi(&drivers);
  EXPECT_EQ(QStringLiteral("DriversConfig"), drivers.objectName());
  EXPECT_EQ(QStringLiteral("Form"), drivers.windowTitle());
}

TEST_F(PanelFormsTest, EveryWidgetRefusesContextMenus) {
  QWidget device, hwip, drivers;
  Ui::ZHScannerQTModuleConfigPanel a;
  Ui::ZHScannerQTModuleConfigPanelHWIP b;
  Ui::DriversConfig c;
  a.setupUi(&device);
  b.setupUi(&hwip);
  c.setupUi(&drivers);
  for (QWidget* form : {&device, &hwip, &drivers}) {
    EXPECT_EQ(Qt::NoContextMenu, form->contextMenuPolicy()) << form->objectName().toStdString();
    // findChildren goes down through all levels, so widgets inside group boxes are checked as
    // well.
    for (QWidget* w : form->findChildren<QWidget*>()) {
      // Qt's own inner widgets (spin-box editors, combo views) are not the form's.
      if (w->objectName().isEmpty() || w->objectName().startsWith("qt_")) continue;
      EXPECT_EQ(Qt::NoContextMenu, w->contextMenuPolicy()) << w->objectName().toStdString();
    }
  }
}

TEST_F(PanelFormsTest, DeviceFormValuesBuddiesAndTabOrder) {
  QWidget form;
  Ui::ZHScannerQTModuleConfigPanel ui;
  ui.setupUi(&form);
  // A spin box clamps its value into its range, so the three numbers depend on each other: 15 lies
  // within 1 to 60, and the 0 of the other two is allowed only because their minimum is 0.
  const struct {
    QSpinBox* spin;
    int minimum, maximum, value;
  } spins[] = {{ui.m_spnScnrCfgPwrSave, 1, 60, 15}, {ui.m_spnScnrCfgPwrOff, 0, 4320, 0}, {ui.m_spnScnrCfgERP, 0, 4320, 0}};
  for (const auto& s : spins) {
    EXPECT_EQ(s.minimum, s.spin->minimum()) << s.spin->objectName().toStdString();
    EXPECT_EQ(s.maximum, s.spin->maximum());
    EXPECT_EQ(s.value, s.spin->value());
    EXPECT_TRUE(s.spin->isAccelerated());
  }
  // The last row expects no buddy: buddy() gives null for a label that was never tied to a widget.
  const struct {
    QLabel* label;
    QWidget* buddy;
  } buddies[] = {
      {ui.m_lblScnrCfgPwrSave, ui.m_spnScnrCfgPwrSave},
      {ui.m_lblScnrCfgERP, ui.m_spnScnrCfgERP},
      {ui.m_lblScnrCfgRollerCtVal, ui.m_btnScnrCfgRollerCtReset},
      {ui.m_lblScnrCfgScanHistoryDuplexVal, ui.m_btnScnrCfgScanHistoryDuplexReset},
      {ui.m_lblScnrCfgFricCtVal, nullptr},
  };
  for (const auto& b : buddies) EXPECT_EQ(b.buddy, b.label->buddy()) << b.label->objectName().toStdString();
  EXPECT_FALSE(ui.m_btnUpdateFirmware->isEnabled());
  EXPECT_TRUE(ui.m_lblScnrCfgPwrOff->wordWrap());
  EXPECT_FALSE(ui.m_lblScnrCfgPwrSave->wordWrap());

  // The update button is disabled at this point but still counts, as nextInFocusChain() does not
  // skip disabled widgets.
  ExpectTabOrder(form, {"m_spnScnrCfgPwrSave", "m_btnScnrCfgTimeoutSet", "m_btnScnrCfgTimeoutReset",
                        "m_spnScnrCfgPwrOff", "m_btnScnrCfgOffTimeoutSet", "m_btnScnrCfgOffTimeoutReset",
                        "m_spnScnrCfgERP", "m_btnScnrCfgERPTimeoutSet", "m_btnScnrCfgERPTimeoutReset",
                        "m_btnScnrCfgSleep", "m_btnScnrCfgWake", "m_btnScnrCfgResetDevice", "m_btnScnrCfgFricCtReset",
                        "m_btnScnrCfgRollerCtReset", "m_btnScnrCfgCleanedCtReset",
                        "m_btnScnrCfgScanHistorySimplexReset", "m_btnScnrCfgScanHistoryDuplexReset",
                        "m_btnScnrCfgMultifeedCtReset", "m_btnScnrCfgJamCtReset", "m_chkFW", "m_btnUpdateFirmware"});
}

TEST_F(PanelFormsTest, DriverFormTextsAndTabOrder) {
  QWidget form;
  Ui::DriversConfig ui;
  ui.setupUi(&form);
  // The blank at the end belongs to the text and is compared too.
  EXPECT_EQ(QStringLiteral("Always show the TWAIN interface in front of all other open windows. "),
            ui.m_chkDriversTWAINTopmost->toolTip());
  EXPECT_EQ(200, ui.m_cbxDriversProfile->minimumWidth());
  EXPECT_FALSE(ui.m_cbxDriversProfile->sheetFlag());
  ExpectTabOrder(form, {"m_chkDriversLock", "m_cbxDriversProfile", "m_chkDriversTWAINAutoXfer",
                        "m_chkDriversTWAINAutoClose", "m_chkDriversTWAINForceUILess",
                        "m_chkDriversTWAINProfileOverrides", "m_chkDriversTWAINFailOpenNotPresent",
                        "m_chkDriversTWAINEndUserCompression", "m_chkDriversTWAINRememberCompression",
                        "m_chkDriversTWAINUnsupportedErr", "m_chkDriversTWAINTopmost",
                        "m_chkDriversTWAINSuppressEnableDSFailure", "m_chkDriversDefaultWIAUI", "m_chkDriversWIA1"});

  QWidget hwipForm;
  Ui::ZHScannerQTModuleConfigPanelHWIP hwip;
  hwip.setupUi(&hwipForm);
  // text() returns the raw string, so the doubled ampersand stays; on screen it shows as a single
  // one and makes no accelerator.
  EXPECT_EQ(QStringLiteral("Crop to original && Straighten image"), hwip.m_chkDriverHWIP_CropDeskew->text());
  EXPECT_EQ(QString::fromUtf8("Reduce moir\u00e9"), hwip.m_chkDriverHWIP_Moire->text());
}

// The owner's slots are reached by object name.
class SlotOwner : public QWidget {
  Q_OBJECT
 public:
  int sleeps = 0;
 public Q_SLOTS:
  // The name must follow the pattern on_, object name, _, signal name, and the parameters must
  // match the signal. Renaming the button or this slot still compiles but breaks the connection,
  // which shows only at run time.
  void on_m_btnScnrCfgSleep_clicked(bool) { ++sleeps; }
};

TEST_F(PanelFormsTest, SetUpConnectsTheOwnersSlotsByName) {
  SlotOwner owner;
  Ui::ZHScannerQTModuleConfigPanel ui;
  // The connections are made from the slots of the widget passed in, so the owner itself has to be
  // the form.
  ui.setupUi(&owner);
  ui.m_btnScnrCfgSleep->click();
  EXPECT_EQ(1, owner.sleeps);
}

}  // namespace

#include "PanelFormsTest.moc"
