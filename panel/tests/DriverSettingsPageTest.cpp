// The driver-settings page: switches and the default preset in "HWProps.ini" [TWAIN], the preset
// list from the data source's folder, the WIA 1.0 confirmation and the privilege rules.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>

#include "CCmbBox.h"
#include "PageTestFixture.h"
#include "ui_DriversConfig.h"

using namespace paneltest;
using platform::HRESULT;
using platform::S_OK;

namespace {

// A preset the page accepts: a document source that holds an image source that holds a stream.
// "Broken.xml" below has an empty DocumentSources element and is left out of the list.
constexpr char kPreset[] =
    "<Scanner><DocumentSources><List><Item Name=\"DocumentSource\"><ImageSources><List>"
    "<Item Name=\"ImageSource\"><Streams><List><Item Name=\"Stream\"/></List></Streams></Item>"
    "</List></ImageSources></Item></List></DocumentSources></Scanner>";

class DriverSettingsPageTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // The generic data location follows the test's root.
    dataHome_ = QString::fromStdString(root_.HostPath()) + "/xdg";
    // The variable belongs to the whole process, so its old value is kept for TearDown. The new
    // one must be in place before a page loads, because the preset folder is looked up below it.
    previous_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome_.toUtf8());
    presets_ = dataHome_ + "/Zendrel/TWAIN/TT35";
  }
  void TearDown() override {
    PageTest::TearDown();
    qputenv("XDG_DATA_HOME", previous_);
  }

  void AddFile(const QString& name, const char* text) {
    QDir().mkpath(presets_);
    QFile f(presets_ + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  // Stored values and preset files must be written before this call, since the form is filled from
  // them here.
  ZHScannerQTModule& Load() {
    ZHScannerQTModule& page = MakePage(1);
    page.LoadDriverSettings();
    return page;
  }
  Ui::DriversConfig& Form() { return *module_->DriversForm(); }
  QStringList Items() {
    QStringList out;
    for (int i = 0; i < Form().m_cbxDriversProfile->count(); ++i) out << Form().m_cbxDriversProfile->itemText(i);
    return out;
  }

  QString dataHome_;
  QString presets_;
  QByteArray previous_;
};

TEST_F(DriverSettingsPageTest, PresetListAndStoredSelection) {
  // Of these five files two are listed: "Office" without its extension, and "Archive", which never
  // had one. "LastUsed.xml" is left out although its content is valid.
  AddFile("Office.xml", kPreset);
  AddFile("Archive", kPreset);
  AddFile("LastUsed.xml", kPreset);
  AddFile("Broken.xml", "<Scanner><DocumentSources/></Scanner>");
  AddFile("Garbage.xml", "not xml");
  struct Case {
    const char16_t* stored;  // null: no key
    const char* current;
  };
  // "_" selects the default item and a preset's name selects that preset. "Gone" has no file, so
  // the selection falls back to the last used settings.
  for (const Case& c : {Case{u"_", "Default settings"}, Case{u"Office", "Office"}, Case{u"Gone", "Last used settings"},
                        Case{nullptr, "Last used settings"}}) {
    SCOPED_TRACE(c.current);
    if (c.stored) WriteProfile(u"TWAIN", u"DriversProfile", c.stored);
    Load();
    QStringList items = Items();
    EXPECT_EQ((QStringList{"Default settings", "Last used settings"}), items.mid(0, 2));
    // The fixed items hold places 0 and 1. The presets are sorted here, so the test does not
    // depend on the order in which the folder is read.
    QStringList presets = items.mid(2);
    presets.sort();
    EXPECT_EQ((QStringList{"Archive", "Office"}), presets);
    EXPECT_EQ(c.current, Form().m_cbxDriversProfile->currentText());
  }
}

TEST_F(DriverSettingsPageTest, SaveStoresSwitchesAndTheFixedItemsByPlace) {
  // A preset named like a fixed item keeps its own name.
  AddFile("Default settings.xml", kPreset);
  WriteProfile(u"TWAIN", u"TWAIN_Topmost", u"1");
  Load();
  EXPECT_TRUE(Form().m_chkDriversTWAINTopmost->isChecked());
  EXPECT_FALSE(Form().m_chkDriversLock->isChecked());
  Form().m_chkDriversLock->setChecked(true);

  struct Case {
    int index;
    const char16_t* stored;
  };
  // Places 0 and 1 are stored as markers, the preset at place 2 by its name. Items 0 and 2 show
  // the same text, so a choice made by text would mix them up.
  for (const Case& c : {Case{0, u"_"}, Case{1, u"@Last@used@"}, Case{2, u"Default settings"}}) {
    Form().m_cbxDriversProfile->setCurrentIndex(c.index);
    EXPECT_EQ(1, module_->ApplyChanges());
    EXPECT_EQ(c.stored, ReadProfile(u"TWAIN", u"DriversProfile"));
  }
  EXPECT_EQ(u"1", ReadProfile(u"TWAIN", u"DriversSettingsLock"));
  EXPECT_EQ(u"1", ReadProfile(u"TWAIN", u"TWAIN_Topmost"));
  // This switch was not touched, yet the save leaves an explicit 0 for it.
  EXPECT_EQ(u"0", ReadProfile(u"TWAIN", u"EMULATE_WIA_1_0"));
}

TEST_F(DriverSettingsPageTest, WiaEmulationAsksBeforeAChange) {
  Load();
  // Taken after loading, so changes reported while the form is filled do not count.
  const int before = changes_;
  {
    ModalBoxWatcher boxes;
    // The answer has to be set before the click, because the click returns only once the modal box
    // is closed.
    boxes.Script({QMessageBox::No});
    Form().m_chkDriversWIA1->click();
    ASSERT_EQ(1u, boxes.seen.size());
    EXPECT_EQ("Attention!", boxes.seen[0].title);
    // After No the box is unchecked again and no change has been reported.
    EXPECT_FALSE(Form().m_chkDriversWIA1->isChecked());
    EXPECT_EQ(before, changes_);
  }
  {
    ModalBoxWatcher boxes;
    boxes.Script({QMessageBox::Yes});
    Form().m_chkDriversWIA1->click();
    EXPECT_TRUE(Form().m_chkDriversWIA1->isChecked());
    EXPECT_EQ(before + 1, changes_);
    // The written value differs from the loaded one: the scanner must be power cycled.
    module_->ApplyChanges();
    // The first box is the confirmation from the click, the second comes from ApplyChanges.
    ASSERT_EQ(2u, boxes.seen.size());
    EXPECT_EQ("Power cycle the scanner and click OK.", boxes.seen[1].text);
    EXPECT_EQ(u"1", ReadProfile(u"TWAIN", u"EMULATE_WIA_1_0"));
  }
}

TEST_F(DriverSettingsPageTest, AutoTransferFollowsTheMediaSensor) {
  struct Case {
    const char* name;
    HRESULT result;
    std::u16string xml;
    bool visible, enabled;
  };
  // A readable document without a media sensor hides the switch. If the answer is refused or
  // cannot be parsed, nothing is known about the sensor, so the switch stays visible but disabled.
  for (const Case& c :
       {Case{"media sensor", S_OK,
             u"<Scanner><Sensors><Item Name=\"Sensor\" ID=\"PaperPresentADF\" Type=\"Media\"/></Sensors></Scanner>",
             true, true},
        Case{"no media sensor", S_OK, u"<Scanner><Sensors/></Scanner>", false, false},
        Case{"refused", 12, u"", true, false}, Case{"unreadable", S_OK, u"<Scanner", true, false}}) {
    SCOPED_TRACE(c.name);
    // Set before Load, because the page asks the scanner while it loads.
    hal_->Answer(6, c.result, &c.xml);
    Load();
    EXPECT_EQ(c.visible, !Form().m_chkDriversTWAINAutoXfer->isHidden());
    EXPECT_EQ(c.enabled, Form().m_chkDriversTWAINAutoXfer->isEnabled());
    EXPECT_TRUE(Form().m_chkDriversTWAINFailOpenNotPresent->isHidden());
  }
}

TEST_F(DriverSettingsPageTest, NotElevatedDisablesEveryControl) {
  SetAdmin(false, false);
  Load();
  // The casts give the braced list a single element type; pointers to different widget classes
  // would not deduce one.
  for (QWidget* w : {static_cast<QWidget*>(Form().m_chkDriversLock), static_cast<QWidget*>(Form().m_cbxDriversProfile),
                     static_cast<QWidget*>(Form().m_chkDriversWIA1),
                     static_cast<QWidget*>(Form().m_chkDriversTWAINSuppressEnableDSFailure)}) {
    EXPECT_FALSE(w->isEnabled());
    EXPECT_EQ("You need administrative privileges to change this setting.", w->toolTip());
  }
}

}  // namespace
