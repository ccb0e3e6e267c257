// The firmware updater stand-in. Driven by the Windows environment block it inherits:
//   TT35_FWUPDATER_RECORD     a Windows path; the command line and the working folder are written
//                             there as two UTF-8 lines
//   TT35_FWUPDATER_DELAY_MS   milliseconds to run before ending (platform time, so the test time
//                             scale shortens it); default 0
//   TT35_FWUPDATER_EXIT_CODE  the 32-bit exit code, decimal or 0x hexadecimal; default 0
#include <string>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/time.h"

using namespace platform;

namespace {

std::u16string Variable(const char16_t* name) {
  WCHAR value[1024];
  DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n == 0 || n >= 1024 ? std::u16string() : std::u16string(value, n);
}

DWORD Number(const char16_t* name) {
  std::u16string text = Variable(name);
  if (text.empty()) return 0;
  return static_cast<DWORD>(wcstoul(text.c_str(), nullptr, 0));
}

int Run(LPWSTR commandLine) {
  std::u16string record = Variable(u"TT35_FWUPDATER_RECORD");
  if (!record.empty()) {
    WCHAR folder[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, folder);
    std::string lines = ToUtf8(commandLine ? commandLine : u"");
    lines += '\n';
    lines += ToUtf8(std::u16string_view(folder, n < MAX_PATH ? n : 0));
    lines += '\n';
    WriteWholeFile(record, lines);
  }
  Sleep(Number(u"TT35_FWUPDATER_DELAY_MS"));
  return static_cast<int>(Number(u"TT35_FWUPDATER_EXIT_CODE"));
}

}  // namespace

int main() { return RunProgram(&Run); }
