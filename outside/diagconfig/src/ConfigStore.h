// The process-wide store of the configuration stand-in: the data read from the file that the
// environment variable TT35_DIAGCONFIG_FILE names, re-read by a watcher thread (multithreaded
// apartment) when the file changes, which then fires the configuration-changed event to every sink
// advised on any live configuration object.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DiagConfigData.h"
#include "platform/base.h"

namespace diagconfig {

class CZelDiagConfig;

class ConfigStore {
 public:
  static ConfigStore& Instance();

  // The data as last read (read now when it never was).
  std::shared_ptr<const ConfigData> Current();

  // Live objects are the event sources; the first one starts the watcher.
  void ObjectCreated(CZelDiagConfig* object);
  void ObjectDestroyed(CZelDiagConfig* object);
  platform::LONG LiveObjects();

  // Fires the event on the watcher thread as soon as it wakes.
  void RequestFire();

  // Ends the watcher (when the library goes).
  void StopWatcher();

 private:
  ConfigStore() = default;
  ~ConfigStore();
  static platform::DWORD WatcherThread(void* self);
  void Watch();
  // Reads the file again; true when the data changed since the last read.
  bool Reload();
  void FireAll();

  std::mutex m_lock;
  std::shared_ptr<const ConfigData> m_data;
  bool m_bLoaded = false;
  std::u16string m_strPath;
  std::string m_strBytes;
  std::vector<CZelDiagConfig*> m_objects;
  platform::HANDLE m_hThread = nullptr;
  platform::HANDLE m_hWake = nullptr;
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bFire{false};
};

}  // namespace diagconfig
