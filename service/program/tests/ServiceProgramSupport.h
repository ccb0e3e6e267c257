// A fresh machine root laid out as the install step does: the service program under an instance
// name and the driver library in the model folder, the device key of instance 0001, and a
// simulated scanner of the model that can be plugged and unplugged.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "enginesim/SimulatedScanner.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/test/root.h"
#include "platform/test/system.h"
#include "platform/text.h"
#include "testsupport/InstalledFiles.h"
#include "testsupport/SimulatedScanner.h"

namespace serviceprog_test {

// Gives each test its own installation and simulated scanner, with helpers that run the program
// and read back what it left in the registry. SetUp installs the files, makes the scanner
// unplugged and then writes the device key from the scanner's profile; a test calls Plug itself
// when it wants the device present. The online event's name is built from that same profile, so
// the tests look for the event of the device they plugged.
inline constexpr char16_t kClassKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0001";
inline constexpr char16_t kProgram[] = u"C:\\Program Files\\Zendrel\\TT35\\TT35HS_0001_3.exe";
// Equals the file name in kProgram without its extension; the two must change together, because
// the tests expect the service under this name.
inline constexpr char16_t kServiceName[] = u"TT35HS_0001_3";
inline constexpr char16_t kAppId[] = u"{0B31D563-302F-43AB-9FF9-42C4C11F4BBD}";
inline constexpr char16_t kClsidText[] = u"{AD1AE2A2-F551-48DC-9B03-4B438F1B7002}";

class ServiceProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::test::SetConsoleSession(1);
    for (const char* file : {"TT35HS.exe", "TT35LD.dll"}) {
      // The comparison goes through std::string to compare the text; two plain char pointers would
      // compare addresses.
      const std::u16string target = file == std::string("TT35HS.exe") ? std::u16string(kProgram)
                                                                        : u"C:\\Program Files\\Zendrel\\TT35\\TT35LD.dll";
      testsupport::InstallFile(root_, std::filesystem::path(TT35_BIN_DIR) / file, target);
    }
    dir_ = testsupport::MakeTempFolder("tt35-serviceprog");
    // A failed assertion here ends SetUp and skips the test body, but TearDown still runs, then
    // with scanner_ null.
    ASSERT_FALSE(dir_.empty());
    scanner_ = testsupport::MakeScanner(profile_, dir_);
    path_ = platform::FromUtf8(profile_.InterfacePath());
    char instance[96];
    // The ids are padded to four upper-case hex digits: 0x12A gives VID_012A.
    std::snprintf(instance, sizeof instance, "USB\\VID_%04X&PID_%04X\\%s", profile_.vendorId, profile_.productId,
                  profile_.serial.c_str());
    instanceId_ = platform::FromUtf8(instance);
    platform::RegKey key;
    ASSERT_EQ(key.Create(platform::HKEY_LOCAL_MACHINE, kClassKey, platform::KEY_ALL_ACCESS), platform::ERROR_SUCCESS);
    key.SetString(u"SymbolicName", path_);
    key.SetString(u"FriendlyName", u"Zendrel Tolvin T35");
    key.SetString(u"HAL_MODEL", u"TT35");
    key.SetString(u"DeviceInstanceID", instanceId_);
    // What marks this installation as live for the clean-up on arrival.
    key.SetString(u"HAL_PATH", kProgram);
  }
  void TearDown() override {
    testsupport::EndScanner(scanner_);
    testsupport::RemoveFolder(dir_);
  }

  void Plug() {
    std::string why;
    // A failure leaves only this helper; the calling test goes on to its next statement.
    ASSERT_TRUE(scanner_->Plug(&why)) << why;
  }

  // Runs the program with a command line and answers its exit code (bounded).
  static platform::DWORD RunProgram(const std::u16string& arguments) {
    // Quoted because the path contains spaces, and held in a non-const string because
    // CreateProcessW may write to its command line.
    std::u16string line = u"\"" + std::u16string(kProgram) + u"\" " + arguments;
    platform::STARTUPINFOW si{};
    si.cb = sizeof si;
    platform::PROCESS_INFORMATION pi{};
    if (!platform::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return 0xFFFFFFF0u;
    // Stays when the wait fails. It differs from 0xFFFFFFF0 for a failed launch and from the
    // program's own -1, 0xFFFFFFFF, so a test's output tells the three apart.
    platform::DWORD code = 0xFFFFFFF1u;
    if (platform::WaitForSingleObject(pi.hProcess, 30000) == platform::WAIT_OBJECT_0) {
      platform::GetExitCodeProcess(pi.hProcess, &code);
    } else {
      platform::TerminateProcess(pi.hProcess, 1);
      // Termination is asynchronous, so the end is awaited before the handles are closed.
      platform::WaitForSingleObject(pi.hProcess, 10000);
    }
    platform::CloseHandle(pi.hProcess);
    platform::CloseHandle(pi.hThread);
    return code;
  }

  static bool KeyExists(platform::HKEY root, const std::u16string& path) {
    platform::RegKey key;
    return key.Open(root, path, platform::KEY_READ) == platform::ERROR_SUCCESS;
  }
  static std::u16string StringValue(platform::HKEY root, const std::u16string& path, const char16_t* name) {
    platform::RegKey key;
    std::u16string value;
    // A key that cannot be opened gives an empty string too, so comparing with u"" does not prove
    // that the key exists.
    if (key.Open(root, path, platform::KEY_READ) == platform::ERROR_SUCCESS) key.QueryString(name, &value);
    return value;
  }

  std::u16string OnlineEventName() const {
    char b[64];
    std::snprintf(b, sizeof b, "Global\\QSN_VID_%04X_PID_%04X#", profile_.vendorId, profile_.productId);
    std::u16string serial = platform::FromUtf8(profile_.serial);
    // Only the serial needs upper-casing, the ids already have it: serial "ab12" ends the name in
    // "#AB12_ON".
    for (char16_t& c : serial) c = platform::towupper(c);
    return platform::FromUtf8(b) + serial + u"_ON";
  }

  // Declared first, so it is destroyed last, after the scanner and the other members.
  platform::test::TempRoot root_;
  enginesim::Profile profile_;
  std::string dir_;
  std::unique_ptr<enginesim::SimulatedScanner> scanner_;
  std::u16string path_;
  std::u16string instanceId_;
};

}  // namespace serviceprog_test
