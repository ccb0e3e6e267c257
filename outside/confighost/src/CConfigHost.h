// The configuration host's run: plug-in metadata and instance, the four module interfaces, the
// device identifier and hardware-abstraction object handed over, the configuration panel shown with
// the module's signals connected, modal boxes dismissed; each step reported in one line.
#pragma once

#include <QObject>
#include <QString>
#include <fstream>
#include <string>

#include "platform/com.h"
#include "tt35sdk/IQSNHAL.h"

struct ConfigHostOptions {
  QString library;             // host path of TT35QT.dll
  std::string report;          // host path of the report
  QString deviceHalClsid;      // handed to setGuid
  bool recordingHal = true;    // hand a recording object to setModule_Instance
  QString screenshot;          // PNG of the shown panel, then go on
  QString objectClsid;         // hand this class's object (the in-process server), opened, instead
};

class CConfigHost : public QObject {
  Q_OBJECT

 public:
  explicit CConfigHost(ConfigHostOptions options);
  int Run();

 private Q_SLOTS:
  void OnModuleSettingsHaveChanged(QObject* module);

 private:
  void Line(const std::string& text);
  void DismissModalBoxes();
  platform::ComPtr<platform::IQSNHAL> OpenObject();

  ConfigHostOptions options_;
  std::ofstream report_;
};
