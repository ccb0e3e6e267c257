/*
 * Loads a Qt plug-in, checks its metadata and interfaces, gives it a device identifier and
 * possibly a COM object, shows its configuration panel and takes everything down again. Run goes
 * through these steps in order and writes a report line for most of them through Line. Meanwhile a
 * 20 ms timer calls DismissModalBoxes, so a message box does not stop an unattended run. Run
 * returns 2 when there is no instance, 3 when an interface is missing and 0 at the end.
 */
#include "CConfigHost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPluginLoader>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "platform/guid.h"
#include "platform/oleauto.h"
#include "sheethost/CRecordingHal.h"
#include "tt35qt/ZelModuleInterfaces.h"

using namespace platform;

// The report is opened from options_ and not from the parameter, which has been moved from by
// then. This needs options_ to be declared before report_ in the class.
CConfigHost::CConfigHost(ConfigHostOptions options) : options_(std::move(options)), report_(options_.report) {}

void CConfigHost::Line(const std::string& text) {
  report_ << text << "\n";
  // Flushing each line keeps the report complete up to the last step if the process dies inside
  // the module.
  report_.flush();
}

void CConfigHost::OnModuleSettingsHaveChanged(QObject*) { Line("settings changed"); }

// A module's message box would wait for a user: answer it with its default button.
void CConfigHost::DismissModalBoxes() {
  if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
    Line("box " + box->text().toStdString());
    // The value passed to done becomes the result of the box's exec; without a default button it
    // is Ok.
    box->done(box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::Ok);
  }
}

// The window as the screen shows it, once it has been drawn.
static bool SaveScreenshot(QWidget* window, const QString& path) {
  // Half a second of event handling lets layout and painting finish before the screen is grabbed.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 500) QApplication::processEvents(QEventLoop::AllEvents, 20);
  QScreen* screen = window->windowHandle() ? window->windowHandle()->screen() : QGuiApplication::primaryScreen();
  if (!screen) return false;
  const QPixmap shot = screen->grabWindow(window->winId());
  return !shot.isNull() && shot.save(path, "PNG");
}

// The hardware-abstraction object of that class (the in-process server), opened for the device as
// the panel's pages open it.
ComPtr<IQSNHAL> CConfigHost::OpenObject() {
  CLSID clsid{};
  const std::u16string text = options_.objectClsid.toStdU16String();
  ComPtr<IQSNHAL> object;
  HRESULT hr = CLSIDFromString(text.c_str(), &clsid);
  // A bad class string skips the creation, so both failures end in the same report line with their
  // HRESULT.
  if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IQSNHAL, reinterpret_cast<void**>(object.ReleaseAndGetAddressOf()));
  if (FAILED(hr) || !object) {
    Line("object none " + std::to_string(hr));
    return nullptr;
  }
  BStr in(u"<HAL_CLSID>\r\n\t" + options_.deviceHalClsid.toStdU16String() + u"\r\n</HAL_CLSID>");
  BStr out;
  Variant bufIn, bufOut;
  hr = object->Control(14, in.Get(), out.Out(), &bufIn, &bufOut);
  Line("object open " + std::to_string(hr));
  // Only S_OK counts as open; any other success code also gives null. Run then hands the module a
  // null object and does not fall back to the recording one.
  return hr == S_OK ? object : nullptr;
}

int CConfigHost::Run() {
  QTimer dismiss;
  connect(&dismiss, &QTimer::timeout, this, [this] { DismissModalBoxes(); });
  // The timer starts before the plug-in is loaded because a box may appear at any later call, and
  // the box's own event loop keeps the timer firing.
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
  // The digits stand for base, scanner, configuration panel and document panel in this order, so
  // 1101 would mean that only the configuration panel is missing.
  Line(std::string("interfaces ") + (base ? "1" : "0") + (scanner ? "1" : "0") + (cfg ? "1" : "0") + (doc ? "1" : "0"));
  if (!base || !scanner || !cfg || !doc) return 3;

  // A connection by signal and slot text is checked only at run time, so its outcome is reported.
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
  ComPtr<IQSNHAL> object;
  if (!options_.objectClsid.isEmpty()) {
    object = OpenObject();
  } else if (options_.recordingHal) {
    CRecordingHal::Configure([this](const std::string& line) { Line(line); }, S_OK);
    hal = CRecordingHal::Make();
  }
  // The identifier and the object are handed over before the panel is requested below. An opened
  // object comes first, then the recording one, then null.
  base->setModule_Instance(object ? static_cast<IDispatch*>(object.Get())
                                  : hal ? static_cast<IDispatch*>(hal.Get()) : nullptr);

  QWidget* panel = cfg->getCfgPanelUI(0);
  Line(std::string("panel ") + (panel ? "yes" : "no"));
  if (panel) {
    std::unique_ptr<QWidget> window(new QWidget);
    auto* module = qobject_cast<QWidget*>(instance);
    module->setParent(window.get());
    QString tab = cfg->getCfgPanelTabName(0);
    // The ampersand marks a keyboard shortcut in the tab name; without it "&TT35" reads "TT35" in
    // the title.
    window->setWindowTitle(scanner->getProductName() + QStringLiteral(" - ") + tab.remove(QLatin1Char('&')));
    // The panel in the window's own layout, which gives it the room its texts need; it goes back to
    // its place in the module before the module is let go.
    QWidget* panelParent = panel->parentWidget();
    const QRect panelPlace = panel->geometry();
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(panel);
    module->hide();
    window->show();
    QApplication::processEvents();
    Line(std::string("shown ") + (panel->isVisible() ? "yes" : "no"));
    if (auto* serial = window->findChild<QLabel*>("m_lblScnrCfgSerNumVal"))
      Line("serial " + serial->text().toStdString());
    if (!options_.screenshot.isEmpty()) {
      Line(std::string("screenshot ") + (SaveScreenshot(window.get(), options_.screenshot) ? "saved" : "failed"));
    } else if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
      // A person's run: the window stays until it is closed, and its boxes wait for their answer.
      dismiss.stop();
      QApplication::exec();
      // The teardown below runs unattended again, so boxes have to be answered from here on.
      dismiss.start(20);
    }
    layout->removeWidget(panel);
    // Changing the parent hides a widget and the layout has resized it, so the old geometry is set
    // and show is called afterwards.
    panel->setParent(panelParent);
    panel->setGeometry(panelPlace);
    panel->show();
    // The module must leave the window before the window is destroyed at the end of this block; as
    // a child it would be deleted with it, and then again below.
    module->setParent(nullptr);
  }

  // The host deletes the module: the next instance is a new one.
  QPointer<QObject> old(instance);
  delete instance;
  QObject* again = loader.instance();
  Line(std::string("after delete ") + (again && old.isNull() ? "new instance" : "none"));
  delete again;
  // The objects are released only after the module is gone, so it can still use them in its
  // destructor. An opened object is first closed with control 15, the counterpart of the 14 in
  // OpenObject.
  hal = nullptr;
  if (object) {
    BStr out;
    Variant in, buf;
    Line("object close " + std::to_string(object->Control(15, nullptr, out.Out(), &in, &buf)));
    object = nullptr;
  }
  dismiss.stop();
  Line("done");
  return 0;
}
