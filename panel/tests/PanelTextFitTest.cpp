// Every page of the panel shows its texts whole in every language it ships: no label, button, check
// box, combo box item or group title is wider than the room its widget gives it. The pages are made
// the way the property sheet makes them (the page shown before its lists are filled) and measured
// with the font metrics of the widgets' own fonts.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QTranslator>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

#include "CPropPageManager.h"
#include "PageTestFixture.h"

using namespace paneltest;

namespace {

// Every language the panel ships (the union of its catalogues; a catalogue without the language
// shows its English texts there).
const char* const kLanguages[] = {"en", "cn", "de", "es", "fr", "it", "ko", "pt", "ru", "tr", "tw"};

QString Shown(QString text) {
  text.replace(QLatin1String("&&"), QLatin1String("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  return text;
}

// The width the text's widest line takes as the widgets lay their texts out.
int Widest(const QFontMetrics& metrics, const QString& text) {
  int widest = 0;
  for (const QString& line : text.split(QLatin1Char('\n')))
    widest = std::max(widest, metrics.boundingRect(QRect(0, 0, 1 << 20, 1 << 10), Qt::AlignLeft, line).width());
  return widest;
}

// Each text of `page`'s visible widgets that does not fit, as "name: "text" needs N px, has M".
std::vector<std::string> Clipped(QWidget* page) {
  std::vector<std::string> found;
  auto report = [&](QWidget* w, const QString& text, int needs, int has) {
    if (needs > has)
      found.push_back(w->objectName().toStdString() + ": \"" + text.toStdString() + "\" needs " +
                      std::to_string(needs) + " px, has " + std::to_string(has));
  };
  for (QWidget* w : page->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(page) || w->width() <= 0) continue;
    const QFontMetrics metrics(w->font());
    if (auto* label = qobject_cast<QLabel*>(w)) {
      const QString text = label->text();
      if (text.isEmpty() || Qt::mightBeRichText(text) || label->textFormat() == Qt::RichText) continue;
      const int room = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
      if (label->wordWrap()) {
        report(w, text, label->heightForWidth(label->width()), label->height());
      } else {
        report(w, text, Widest(metrics, Shown(text)), room);
      }
    } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
      QStyleOptionButton option;
      option.initFrom(check);
      const QRect room = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
      report(w, check->text(), Widest(metrics, Shown(check->text())), room.width());
    } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
      QStyleOptionButton option;
      option.initFrom(radio);
      const QRect room = radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
      report(w, radio->text(), Widest(metrics, Shown(radio->text())), room.width());
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      if (button->text().isEmpty()) continue;
      QStyleOptionButton option;
      option.initFrom(button);
      const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
      const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
      report(w, button->text(), Widest(metrics, Shown(button->text())) + margin, room.width());
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      QStyleOptionComboBox option;
      option.initFrom(combo);
      option.editable = combo->isEditable();
      const QRect room =
          combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
      for (int i = 0; i < combo->count(); ++i)
        report(w, combo->itemText(i), Widest(metrics, combo->itemText(i)), room.width());
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      if (!group->title().isEmpty())
        report(w, group->title(), Widest(metrics, Shown(group->title())), group->width());
    }
  }
  return found;
}

class PanelTextFitTest : public PageTest, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    hal_->AnswerXml(4, u"<QSNScanner><SerialNumber>ab12cd</SerialNumber><FirmwareVersion>1.0</FirmwareVersion>"
                       u"<DriverVersion>1, 2, 3, 4</DriverVersion><TWAINDSVersion>5, 6, 7, 8</TWAINDSVersion>"
                       u"</QSNScanner>");
    // A page that goes away takes the driver settings' translation tree with it.
    RegisterTranslationResources();
    for (const char* catalogue : {"scannerqz", "qsndriverconfigui"}) {
      auto translator = std::make_unique<QTranslator>();
      // Every language has the driver settings' catalogue; one without the panel's shows its
      // English texts there.
      const bool loaded = translator->load(QStringLiteral(":/translations/%1_%2").arg(catalogue, GetParam()));
      if (std::string(catalogue) == "qsndriverconfigui") {
        ASSERT_TRUE(loaded) << catalogue << "_" << GetParam();
      }
      if (!loaded) continue;
      QCoreApplication::installTranslator(translator.get());
      translators_.push_back(std::move(translator));
    }
  }
  void TearDown() override {
    for (auto& t : translators_) QCoreApplication::removeTranslator(t.get());
    translators_.clear();
    host_.reset();
    PageTest::TearDown();
  }

  // A page as the property sheet makes it: the page's host shown, then the scanner object handed
  // over and the driver settings read, then the page shown.
  QWidget* ShowPage(int pageId) {
    host_ = std::make_unique<QWidget>();
    module_ = std::make_unique<ZHScannerQTModule>(nullptr, host_.get(), this, pageId, &PageTest::Changed);
    module_->move(0, 0);
    host_->show();
    QString id = QString::fromStdU16String(kModuleId);
    module_->setGuid(id);
    module_->setModule_Instance(hal_.Get());
    if (module_->DriversForm()) module_->LoadDriverSettings();
    host_->resize(module_->size());
    module_->show();
    QApplication::processEvents();
    return module_.get();
  }

  std::vector<std::unique_ptr<QTranslator>> translators_;
  std::unique_ptr<QWidget> host_;
};

TEST_P(PanelTextFitTest, EveryPageShowsItsTextsWhole) {
  for (int pageId : {0, 1, 2}) {
    SCOPED_TRACE("page " + std::to_string(pageId));
    QWidget* page = ShowPage(pageId);
    for (const std::string& clipped : Clipped(page)) ADD_FAILURE() << GetParam() << ": " << clipped;
    module_.reset();
    host_.reset();
  }
}

// The configuration panel as its host shows it: in a window of its own, laid out there.
TEST_P(PanelTextFitTest, TheConfigurationPanelShowsItsTextsWhole) {
  auto module = std::make_unique<ZHScannerQTModule>();
  module->setModule_Instance(hal_.Get());
  QWidget* panel = module->getCfgPanelUI(0);
  ASSERT_NE(panel, nullptr);
  QWidget* home = panel->parentWidget();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(panel);
  module->hide();
  window.show();
  QApplication::processEvents();
  for (const std::string& clipped : Clipped(panel)) ADD_FAILURE() << GetParam() << ": " << clipped;
  layout->removeWidget(panel);
  panel->setParent(home);
}

INSTANTIATE_TEST_SUITE_P(Languages, PanelTextFitTest, testing::ValuesIn(kLanguages),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
