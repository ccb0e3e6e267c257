#include "CConfigHost.h"

#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPluginLoader>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "CRecordingHal.h"
#include "ZelModuleInterfaces.h"

using namespace platform;

CConfigHost::CConfigHost(ConfigHostOptions options) : options_(std::move(options)), report_(options_.report) {}

void CConfigHost::Line(const std::string& text) {
  report_ << text << "\n";
  report_.flush();
}

void CConfigHost::OnModuleSettingsHaveChanged(QObject*) { Line("settings changed"); }

// A module's message box would wait for a user: answer it with its default button.
void CConfigHost::DismissModalBoxes() {
  if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
    Line("box " + box->text().toStdString());
    box->done(box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::Ok);
  }
}

int CConfigHost::Run() {
  QTimer dismiss;
  connect(&dismiss, &QTimer::timeout, this, [this] { DismissModalBoxes(); });
  dismiss.start(20);

  QPluginLoader loader(options_.library);
  const QJsonObject meta = loader.metaData();
  Line("IID " + meta.value("IID").toString().toStdString());
  Line("className " + meta.value("className").toString().toStdString());
  Line(std::string("debug ") + (meta.value("debug").toBool() ? "true" : "false"));
  Line(std::string("MetaData ") + (meta.value("MetaData").isObject() && meta.value("MetaData").toObject().isEmpty()
                                       ? "empty object"
                                       : "other"));
  QObject* instance = loader.instance();
  if (!instance) {
    Line("instance none " + loader.errorString().toStdString());
    return 2;
  }
  Line(std::string("same instance ") + (loader.instance() == instance ? "yes" : "no"));
  auto* base = qobject_cast<IZelModuleBase*>(instance);
  auto* scanner = qobject_cast<IZelModuleScanner*>(instance);
  auto* cfg = qobject_cast<IZelModuleCfgPanel*>(instance);
  auto* doc = qobject_cast<IZelModuleDocPanel*>(instance);
  Line(std::string("interfaces ") + (base ? "1" : "0") + (scanner ? "1" : "0") + (cfg ? "1" : "0") + (doc ? "1" : "0"));
  if (!base || !scanner || !cfg || !doc) return 3;

  Line(std::string("signal connected ") +
       (connect(instance, SIGNAL(moduleSettingsHaveChanged(QObject*)), this, SLOT(OnModuleSettingsHaveChanged(QObject*)))
            ? "yes"
            : "no"));
  Line("model " + base->getModelName().toStdString() + " count " + std::to_string(base->getModelCount()));
  Line("product " + scanner->getProductName().toStdString());
  Line("tab " + cfg->getCfgPanelTabName(0).toStdString());

  QString guid = options_.deviceHalClsid;
  base->setGuid(guid);
  ComPtr<CRecordingHal> hal;
  if (options_.recordingHal) {
    CRecordingHal::Configure([this](const std::string& line) { Line(line); }, S_OK);
    hal = CRecordingHal::Make();
  }
  base->setModule_Instance(hal ? static_cast<IDispatch*>(hal.Get()) : nullptr);

  QWidget* panel = cfg->getCfgPanelUI(0);
  Line(std::string("panel ") + (panel ? "yes" : "no"));
  if (panel) {
    std::unique_ptr<QWidget> window(new QWidget);
    auto* module = qobject_cast<QWidget*>(instance);
    module->setParent(window.get());
    window->show();
    QApplication::processEvents();
    Line(std::string("shown ") + (panel->isVisible() ? "yes" : "no"));
    if (auto* serial = module->findChild<QLabel*>("m_lblScnrCfgSerNumVal"))
      Line("serial " + serial->text().toStdString());
    module->setParent(nullptr);
  }

  // The host deletes the module: the next instance is a new one.
  QPointer<QObject> old(instance);
  delete instance;
  QObject* again = loader.instance();
  Line(std::string("after delete ") + (again && old.isNull() ? "new instance" : "none"));
  delete again;
  hal = nullptr;
  dismiss.stop();
  Line("done");
  return 0;
}
