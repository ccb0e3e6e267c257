/*
 * Answers from the registry first and turns to live sources only when needed. The SID lookup
 * prefers a recorded value and otherwise asks a COM launcher in the console session, but only if
 * the shell test passes. That test compares the Winlogon Shell value with the names of running
 * processes. No result is kept here, so a later call can see a changed user.
 */
#include "ConsoleUser.h"

#include "BoundedRegistryText.h"
#include "common/ConsoleSession.h"
#include "outside/ProgramLauncher.h"
#include "platform/com.h"
#include "platform/oleauto.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "platform/text.h"

using namespace platform;

namespace {

constexpr char16_t kQsnKey[] = u"SOFTWARE\\Zendrel\\QSN";
constexpr char16_t kWinlogonKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr DWORD kSidBytes = 520;
constexpr DWORD kShellBytes = 256;

std::u16string Upper(std::u16string text) {
  for (auto& c : text) c = towupper(c);
  return text;
}

// A COM failure and a null answer both become an empty string, so the caller has one form of
// unknown to test.
std::u16string SidFromLauncher() {
  ComPtr<outside::IProgramLauncher> launcher;
  if (FAILED(CreateInstanceInConsoleSession(outside::CLSID_ProgramLauncher, outside::IID_IProgramLauncher,
                                            launcher.PpvArg())) ||
      !launcher)
    return {};
  ComPtr<outside::IProgramLauncherValues> values;
  if (FAILED(launcher->QueryInterface(outside::IID_IProgramLauncherValues, values.PpvArg())) || !values) return {};
  BStr name(outside::kLauncherUserSid);
  BStr answer;
  if (FAILED(values->GetValue(name, answer.Out())) || answer.IsNull()) return {};
  return answer.Str();
}

}  // namespace

std::u16string GetConsoleUserSid() {
  auto recorded = ReadBoundedRegistryText(HKEY_LOCAL_MACHINE, kQsnKey, KEY_WOW64_64KEY, u"CurrentUserSID", kSidBytes,
                                          true);
  if (recorded && !recorded->empty()) return *recorded;
  if (IsShellRunning()) return SidFromLauncher();
  return {};
}

bool IsShellRunning() {
  std::optional<std::u16string> shell;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT)
    shell = ReadBoundedRegistryText(HKEY_LOCAL_MACHINE, kWinlogonKey, 0, u"Shell", kShellBytes, false);
  // Also taken when the version query fails, since shell then stays unset.
  if (!shell || shell->empty()) return true;
  // Upper case on both sides lets explorer.exe match Explorer.EXE.
  std::u16string wanted = Upper(*shell);

  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is filled in first.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    entry.szExeFile[MAX_PATH - 1] = u'\0';
    if (Upper(entry.szExeFile) == wanted) return true;
  }
  return false;
}
