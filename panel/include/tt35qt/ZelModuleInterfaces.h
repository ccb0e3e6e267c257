// The configuration host's module interfaces. The host casts the plug-in's module object to them
// through the meta-object (by interface name or by the identifiers declared below).
#pragma once

#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include "tt35qt/PanelExport.h"

class QWidget;

namespace platform {
struct IDispatch;
}

// The host's advanced views of a scanner module.
enum AdvancedUIID {
  AdvancedUI_Calibration = 0,
  AdvancedUI_Maintenance = 1,
};

class TT35QT_API IZelModuleBase {
 public:
  virtual ~IZelModuleBase() = default;
  virtual void setGuid(QString& identifier) = 0;
  virtual void setModule_Instance(platform::IDispatch* hal) = 0;
  virtual int getModelCount() = 0;
  virtual QStringList getModelList() = 0;
  virtual const QString& getModelName() = 0;
  // A new pixmap the caller owns.
  virtual QPixmap* getImage(unsigned index) const = 0;
  virtual bool isAvailable() = 0;
  virtual void notifyChanged() = 0;
  // Signals of the module: settings changed on the scanner, and a help request to the host.
  virtual void moduleSettingsHaveChanged(QObject* module) = 0;
  virtual void invokeGlobalHelpTopic(QString& strTopic, QString& strSubtopic) = 0;
  // The widget that hosts the module; whoever made the module deletes it after the module.
  virtual void setHostPointer(QWidget* host) = 0;
};

class TT35QT_API IZelModuleScanner {
 public:
  virtual ~IZelModuleScanner() = default;
  virtual const QString& getProductName() = 0;
  virtual const QString& getStyleSheet() = 0;
  virtual const QString& getFontFamily() = 0;
  virtual QString translateText(QString text) = 0;
  virtual void setScannerText(QString text) = 0;
  virtual QWidget* getAdvancedUI(AdvancedUIID id) const = 0;
  virtual QWidget* getScannerStatusUI() const = 0;
};

class TT35QT_API IZelModuleCfgPanel {
 public:
  virtual ~IZelModuleCfgPanel() = default;
  virtual QWidget* getCfgPanelUI(unsigned index) const = 0;
  virtual const QString& getCfgPanelTabName(unsigned index) const = 0;
};

class TT35QT_API IZelModuleDocPanel {
 public:
  virtual ~IZelModuleDocPanel() = default;
  virtual QWidget* getDocPanelUI(unsigned index) const = 0;
  virtual const QString& getDocPanelTabName(unsigned index) const = 0;
};

#define IZelModuleBase_iid "com.zendrel.ZelModuleBase/1.0"
#define IZelModuleScanner_iid "com.zendrel.ZelModuleScanner/1.0"
#define IZelModuleCfgPanel_iid "com.zendrel.ZelModuleCfgPanel/1.0"
#define IZelModuleDocPanel_iid "com.zendrel.ZelModuleDocPanel/1.0"

Q_DECLARE_INTERFACE(IZelModuleBase, IZelModuleBase_iid)
Q_DECLARE_INTERFACE(IZelModuleScanner, IZelModuleScanner_iid)
Q_DECLARE_INTERFACE(IZelModuleCfgPanel, IZelModuleCfgPanel_iid)
Q_DECLARE_INTERFACE(IZelModuleDocPanel, IZelModuleDocPanel_iid)
