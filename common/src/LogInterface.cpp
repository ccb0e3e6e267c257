#include "common/LogInterface.h"

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>

#include "LogFormat.h"
#include "platform/format.h"
#include "platform/time.h"

using namespace platform;

namespace {

// The feature map and its list live for the process, and so does the log lock that guards them:
// flag-word addresses handed out stay valid, and a lookup racing the last log object's destruction
// never meets a deleted lock.
struct FeatureMap {
  std::mutex lock;
  std::map<std::u16string, DWORD> flags;
  std::vector<std::u16string> order;
};

FeatureMap& Features() {
  static FeatureMap* map = new FeatureMap;  // never destroyed: records may be written during exit
  return *map;
}

}  // namespace

CLogInterface::CLogInterface() = default;
CLogInterface::~CLogInterface() = default;

DWORD* CLogInterface::GetFeatureFlag(std::u16string featureName) {
  FeatureMap& map = Features();
  std::lock_guard<std::mutex> guard(map.lock);
  auto [it, inserted] = map.flags.try_emplace(featureName, 0u);
  if (inserted) map.order.push_back(std::move(featureName));
  return &it->second;
}

std::vector<std::u16string> CLogInterface::GetFeatureList() {
  FeatureMap& map = Features();
  std::lock_guard<std::mutex> guard(map.lock);
  return map.order;
}

std::u16string CLogInterface::FormatText(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = FormatTextV(format, args);
  va_end(args);
  return text;
}

std::u16string CLogInterface::FormatTextV(LPCWSTR format, va_list args) {
  std::u16string text;
  logfmt::FormatV(format, args, &text);
  return text;
}

std::u16string CLogInterface::GetTimeText() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  std::tm tm{};
  tm.tm_year = now.wYear - 1900;
  tm.tm_mon = now.wMonth - 1;
  tm.tm_mday = now.wDay;
  tm.tm_hour = now.wHour;
  tm.tm_min = now.wMinute;
  tm.tm_sec = now.wSecond;
  tm.tm_wday = now.wDayOfWeek;
  WCHAR buffer[40];
  size_t length = wcsftime(buffer, 40, u"%Y-%m-%d %H:%M:%S", &tm);
  std::u16string text(buffer, length);
  unsigned ms = now.wMilliseconds % 1000u;
  text += u':';
  text += static_cast<char16_t>(u'0' + ms / 100);
  text += static_cast<char16_t>(u'0' + ms / 10 % 10);
  text += static_cast<char16_t>(u'0' + ms % 10);
  return text;
}

DWORD CLogInterface::ReadFlagWord(const DWORD* word) {
  return std::atomic_ref<DWORD>(*const_cast<DWORD*>(word)).load(std::memory_order_relaxed);
}

void CLogInterface::StoreFlagWord(DWORD* word, DWORD value) {
  std::atomic_ref<DWORD>(*word).store(value, std::memory_order_relaxed);
}
