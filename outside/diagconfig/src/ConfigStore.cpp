/*
 * Keeps the parsed configuration file in one shared store and tells connected sinks when it
 * changes. A watcher thread, started with the first object, calls Reload at each wake-up or poll
 * and FireAll when the content changed or a notification was requested. m_lock guards the data,
 * the object list and the handles, while the stop and fire flags are also used outside it. File
 * reads and sink calls are made without the lock.
 */
#include "ConfigStore.h"

#include "ZelDiagConfig.h"
#include "platform/com.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/thread.h"

using namespace platform;

namespace diagconfig {

namespace {

constexpr DWORD kPollMilliseconds = 50;

std::u16string ConfigFilePath() {
  WCHAR path[1024];
  DWORD length = GetEnvironmentVariableW(u"TT35_DIAGCONFIG_FILE", path, 1024);
  // A length of 0 means unset or empty, and 1024 or more means the value did not fit. Both give an
  // empty path, which Reload treats as an empty configuration.
  if (length == 0 || length >= 1024) return {};
  return std::u16string(path, length);
}

}  // namespace

ConfigStore& ConfigStore::Instance() {
  static ConfigStore store;
  return store;
}

// The watcher ends before the store's data goes with the library.
ConfigStore::~ConfigStore() { StopWatcher(); }

std::shared_ptr<const ConfigData> ConfigStore::Current() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bLoaded) return m_data;
  }
  // Reload takes the same lock, so it must be free here. If two threads arrive together, the
  // second finds the same bytes and changes nothing.
  Reload();
  std::lock_guard<std::mutex> guard(m_lock);
  return m_data;
}

bool ConfigStore::Reload() {
  std::u16string path = ConfigFilePath();
  std::string bytes;
  if (path.empty() || !ReadWholeFile(path, &bytes)) bytes.clear();
  std::lock_guard<std::mutex> guard(m_lock);
  // Comparing contents means that a file saved again without a change fires nothing.
  if (m_bLoaded && path == m_strPath && bytes == m_strBytes) return false;
  bool wasLoaded = m_bLoaded;
  m_data = std::make_shared<const ConfigData>(ParseConfig(bytes));
  m_strPath = std::move(path);
  m_strBytes = std::move(bytes);
  m_bLoaded = true;
  // The first load is not reported as a change.
  return wasLoaded;
}

void ConfigStore::ObjectCreated(CZelDiagConfig* object) {
  // A new object sees the file as it is now; sources already live hear of a change.
  if (Reload()) RequestFire();
  std::lock_guard<std::mutex> guard(m_lock);
  m_objects.push_back(object);
  // After StopWatcher no new thread is started.
  if (m_hThread == nullptr && !m_bStop) {
    if (m_hWake == nullptr) m_hWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_hWake != nullptr) m_hThread = CreateThread(nullptr, 0, &WatcherThread, this, 0, nullptr);
  }
}

void ConfigStore::ObjectDestroyed(CZelDiagConfig* object) {
  std::lock_guard<std::mutex> guard(m_lock);
  std::erase(m_objects, object);
}

LONG ConfigStore::LiveObjects() {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<LONG>(m_objects.size());
}

void ConfigStore::RequestFire() {
  // The flag is set before the event, so the woken watcher finds it; with no watcher yet, it waits
  // for the first pass.
  m_bFire = true;
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_hWake != nullptr) SetEvent(m_hWake);
}

void ConfigStore::StopWatcher() {
  HANDLE thread;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bStop = true;
    thread = m_hThread;
    m_hThread = nullptr;
    if (m_hWake != nullptr) SetEvent(m_hWake);
  }
  // The wait is outside the lock because the watcher needs the lock to finish its pass.
  if (thread != nullptr) {
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
  }
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_hWake != nullptr) CloseHandle(m_hWake);
  m_hWake = nullptr;
}

DWORD ConfigStore::WatcherThread(void* self) {
  static_cast<ConfigStore*>(self)->Watch();
  return 0;
}

void ConfigStore::Watch() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HANDLE wake;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    wake = m_hWake;
  }
  while (!m_bStop) {
    WaitForSingleObject(wake, kPollMilliseconds);
    if (m_bStop) break;
    bool changed = Reload();
    // Requests made since the last pass merge into one notification.
    bool fire = m_bFire.exchange(false);
    if (changed || fire) FireAll();
  }
  if (SUCCEEDED(hr)) CoUninitialize();
}

void ConfigStore::FireAll() {
  std::vector<ComPtr<IDispatch>> sinks;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The collected references keep the sinks alive after the lock is released.
    for (CZelDiagConfig* object : m_objects) object->CollectSinks(&sinks);
  }
  // No lock is held while the sinks run: a sink may call back or tear its connection down.
  for (const ComPtr<IDispatch>& sink : sinks) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // The result is ignored, so one failing sink does not keep the others from being called.
    sink->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
  }
}

}  // namespace diagconfig
