// The hardware image-processing page: six switches of "HWProps.ini" [TWAIN].
#include <QCheckBox>

#include "PageTestFixture.h"
#include "ui_ZHScannerQTModuleConfigPanelHWIP.h"

using namespace paneltest;

namespace {

// Form() reads through module_, which is null until MakePage has run, so a test sets up the ini
// file and the rights first, makes page 2, and only then touches the boxes.
class HWIPPageTest : public PageTest {
 protected:
  Ui::ZHScannerQTModuleConfigPanelHWIP& Form() { return *module_->HWIPForm(); }
  std::vector<QCheckBox*> Boxes() {
    return {Form().m_chkDriverHWIP_Moire, Form().m_chkDriverHWIP_CropDeskew, Form().m_chkDriverHWIP_Rotate,
            Form().m_chkDriverHWIP_BPD,   Form().m_chkDriverHWIP_Filter,     Form().m_chkDriverHWIP_BDR};
  }
};

TEST_F(HWIPPageTest, MissingFileShowsEverySwitchOnWithoutAChangeNotice) {
  MakePage(2);
  for (QCheckBox* box : Boxes()) EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
  // isHidden() reports an explicit hide, so it can tell the boxes apart here; isVisible() would be
  // false for all of them, because the page itself is never shown.
  EXPECT_TRUE(Form().m_chkDriverHWIP_BDR->isHidden());
  EXPECT_FALSE(Form().m_chkDriverHWIP_Moire->isHidden());
  EXPECT_EQ(0, changes_);
  // The page never talks to the scanner.
  EXPECT_TRUE(hal_->calls.empty());
}

TEST_F(HWIPPageTest, ApplyWritesEverySwitchAndKeepsTheHiddenOne) {
  // Both keys must be in the file before MakePage, as the page takes its starting state from it;
  // the four keys left out start as on.
  WriteProfile(u"TWAIN", u"HWIP_BDR", u"0");
  WriteProfile(u"TWAIN", u"HWIP_Rotate", u"0");
  MakePage(2);
  EXPECT_FALSE(Form().m_chkDriverHWIP_Rotate->isChecked());
  EXPECT_EQ(1, module_->ApplyChanges());  // nothing changed yet: nothing written
  EXPECT_EQ(u"<none>", ReadProfile(u"TWAIN", u"HWIP_Moire"));

  Form().m_chkDriverHWIP_Moire->click();
  EXPECT_EQ(1, changes_);
  EXPECT_EQ(1, module_->ApplyChanges());
  struct Want {
    const char16_t* key;
    const char16_t* value;
  };
  // One click is enough to have all six keys written. Moire goes from on to "0", CropDeskew had no
  // key and gets "1", Rotate keeps its "0", and the hidden BDR keeps the "0" from the file instead
  // of falling back to the default.
  for (const Want& w : {Want{u"HWIP_Moire", u"0"}, Want{u"HWIP_CropDeskew", u"1"}, Want{u"HWIP_Rotate", u"0"},
                        Want{u"HWIP_BPD", u"1"}, Want{u"HWIP_Filter", u"1"}, Want{u"HWIP_BDR", u"0"}})
    EXPECT_EQ(w.value, ReadProfile(u"TWAIN", w.key)) << QString::fromStdU16String(w.key).toStdString();
}

TEST_F(HWIPPageTest, NotElevatedDisablesTheSwitchesWithTheReason) {
  struct Case {
    bool member;
    const char* tip;
  };
  for (const Case& c : {Case{true,
                             "This option can only be changed when the scanner properties windows are opened from "
                             "the Windows Control Panel"},
                        Case{false, "You need administrative privileges to change this setting."}}) {
    // The identity has to be set before the page is made. Boxes() is asked again in each round
    // because MakePage destroys the previous page together with its check boxes.
    SetAdmin(false, c.member);
    MakePage(2);
    for (QCheckBox* box : Boxes()) {
      EXPECT_FALSE(box->isEnabled());
      EXPECT_EQ(c.tip, box->toolTip());
    }
  }
}

}  // namespace
