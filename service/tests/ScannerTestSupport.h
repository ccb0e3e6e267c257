// A fresh machine root per test with a driver library installed under the driver's file name, and
// a scanner object whose protected state the tests may set.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CQSNHALScanner.h"
#include "fixtures/LLDDouble.h"
#include "platform/loader.h"
#include "platform/test/root.h"
#include "platform/test/system.h"
#include "testsupport/InstalledFiles.h"

namespace service_test {

// The device interface path of a scanner of the model.
inline constexpr char16_t kSymbolicName[] =
    u"\\\\?\\usb#vid_1d6b&pid_0f35#TT35A00001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

class TestScanner : public CQSNHALScanner {
 public:
  using CQSNHALScanner::CQSNHALScanner;
  void SetClientSession(DWORD session) { m_dwClientSession = session; }
  void SetClientPID(DWORD pid) { m_dwClientPID = pid; }
  void SetOpened(void* handle) {
    m_pvDevHandle = handle;
    m_bScannerOpened = handle != nullptr;
  }
  void AddMapping(const std::u16string& name, HANDLE handle) { m_mapMMFiles[name] = handle; }
  void SetUpdateCounters(bool on) { m_bUpdateCountersInRegistry = on; }
};

// Copies a built library into the root's system folder as "TT35LD.dll".
inline void InstallLibrary(platform::test::TempRoot& root, const char* builtName) {
  testsupport::InstallFile(root, std::filesystem::path(TT35_BIN_DIR) / builtName, u"C:\\Windows\\System32\\TT35LD.dll");
}

// The state of the double the scanner object loaded.
inline lld_double::State* DoubleState() {
  platform::HMODULE module = platform::GetModuleHandleW(u"TT35LD.dll");
  if (module == nullptr) return nullptr;
  auto get = reinterpret_cast<lld_double::GetStateProc>(platform::GetProcAddress(module, "LLDDoubleState"));
  return get ? get() : nullptr;
}

inline std::u16string ErrorResult(int code) {
  const std::string digits = std::to_string(code);
  return u"<Result><ErrorCode>" + std::u16string(digits.begin(), digits.end()) +
         u"</ErrorCode><Description>failed</Description></Result>";
}

class DoubleScannerTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::test::SetConsoleSession(1);
    InstallLibrary(root_, "ServiceLLDDouble.dll");
  }
  std::unique_ptr<TestScanner> Make(bool keepOpen = false) {
    auto scanner = std::make_unique<TestScanner>(nullptr, kSymbolicName, u"TT35LD.dll", u"ZIRUREdaRI57.exe", keepOpen);
    state_ = DoubleState();
    return scanner;
  }

  platform::test::TempRoot root_;
  lld_double::State* state_ = nullptr;
};

}  // namespace service_test
