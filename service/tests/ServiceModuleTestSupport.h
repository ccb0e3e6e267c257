// A service module over a fresh machine root with the driver double installed, its device key
// laid out as registration leaves it, and helpers for client objects and control codes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CHALScannnerT.h"
#include "CQSNHALTT35ServiceModule.h"
#include "ScannerTestSupport.h"
#include "platform/oleauto.h"
#include "platform/registry.h"

namespace service_test {

inline constexpr char16_t kDeviceKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0001";
inline constexpr char16_t kProgramPath[] = u"C:\\Program Files\\Zendrel\\TT35\\TT35HS_0001_3.exe";
inline constexpr char16_t kInstanceId[] = u"ROOT\\IMAGE\\0001";

// The module with what a test needs to see of it: the recorded session codes and forwarded device
// events when recording is on, and a poll scanner put in place by the test.
class TestModule : public CQSNHALTT35ServiceModule {
 public:
  using CQSNHALTT35ServiceModule::SetPollScanner;

  struct Forwarded {
    DWORD eventType;
    std::u16string name;
  };

  void NotifyAllLLDs(DWORD code) override {
    codes.push_back(code);
    if (!recordOnly) CQSNHALTT35ServiceModule::NotifyAllLLDs(code);
  }
  void ForwardDeviceEvent(DWORD eventType, const std::u16string& name, platform::REFCLSID clsid) override {
    forwarded.push_back({eventType, name});
    if (!recordOnly) CQSNHALTT35ServiceModule::ForwardDeviceEvent(eventType, name, clsid);
  }

  bool recordOnly = false;
  std::vector<DWORD> codes;
  std::vector<Forwarded> forwarded;
};

// Control with a 32-bit unsigned process id (codes 33 and 35) or nothing (other codes).
inline platform::HRESULT ModuleControl(CQSNHALScannerBase* scanner, platform::LONG code, platform::DWORD pid = 0,
                                     bool withPid = false) {
  platform::BSTR out = nullptr;
  platform::VARIANT in, outBuffer;
  platform::VariantInit(&in);
  platform::VariantInit(&outBuffer);
  if (withPid) {
    in.vt = platform::VT_UI4;
    in.ulVal = pid;
  }
  const platform::HRESULT hr = scanner->raw_Control(code, nullptr, &out, &in, &outBuffer);
  platform::SysFreeString(out);
  platform::VariantClear(&outBuffer);
  return hr;
}

class ServiceModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::test::SetConsoleSession(1);
    InstallLibrary(root_, "ServiceLLDDouble.dll");
  }
  void TearDown() override {
    clients_.clear();
    module_.reset();
  }

  // Writes the device key's identity values.
  static void WriteDeviceKey() {
    platform::RegKey key;
    ASSERT_EQ(key.Create(platform::HKEY_LOCAL_MACHINE, kDeviceKey, platform::KEY_ALL_ACCESS), platform::ERROR_SUCCESS);
    key.SetString(u"SymbolicName", kSymbolicName);
    key.SetString(u"FriendlyName", u"Zendrel Tolvin T35");
    key.SetString(u"DeviceInstanceID", kInstanceId);
  }

  TestModule& Module(const char16_t* programPath = kProgramPath) {
    module_ = std::make_unique<TestModule>();
    EXPECT_EQ(module_->InitServiceModule(programPath), 0);
    return *module_;
  }

  // A client object whose scanner is listed, as after its FinalConstruct.
  CHALScannnerT& NewClient() {
    clients_.push_back(std::make_unique<CHALScannnerT>(module_.get()));
    EXPECT_EQ(clients_.back()->CreateScannerForComObject(), platform::S_OK);
    return *clients_.back();
  }

  bool Listed(CQSNHALScannerBase* scanner) {
    for (const auto& e : module_->ClientScanners())
      if (e.scanner.get() == scanner) return true;
    return false;
  }

  platform::test::TempRoot root_;
  std::unique_ptr<TestModule> module_;
  std::vector<std::unique_ptr<CHALScannnerT>> clients_;
};

}  // namespace service_test
