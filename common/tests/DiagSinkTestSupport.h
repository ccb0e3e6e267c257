// A machine root with the outside diagnostics stand-ins installed: the configuration component
// (registered under InprocServer32 or put into the class table), two copies of the emitter, the
// configuration file and the emitter's capture file.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/DiagSink.h"
#include "common/ZelDiagnosticConfigLib.h"
#include "platform/com.h"
#include "platform/env.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/loader.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/test/com.h"
#include "platform/test/root.h"
#include "platform/text.h"

inline constexpr char16_t kConfigLibrary[] = u"C:\\Zendrel\\Config\\ZelDiagConfig.dll";
// The emitters share one file name in two folders, so the folder part, EmitA or EmitB, is what
// tells their capture lines apart.
inline constexpr char16_t kEmitterA[] = u"C:\\Zendrel\\EmitA\\ZelEmitter.dll";
inline constexpr char16_t kEmitterB[] = u"C:\\Zendrel\\EmitB\\ZelEmitter.dll";
inline constexpr char16_t kConfigFile[] = u"C:\\Zendrel\\diag.cfg";
inline constexpr char16_t kCaptureFile[] = u"C:\\Zendrel\\capture.txt";

// Empty fields are kept, so the result has one field more than the line has tabs: "a", tab, tab,
// "b" gives "a", "" and "b", and an empty line gives one empty field.
inline std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    // For the last field `tab` is npos, and the length npos - start still covers the whole rest,
    // since substr cuts it at the end of the line.
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Gives each test its own machine root and COM set-up. Tests call WriteConfig and Register before
// StartDiagSink, and TearDown stops the sink even when a failed assertion left the test early.
class DiagSinkFixture : public ::testing::Test {
 protected:
  enum class Registration { kInprocServer32, kClassTable, kNone };

  void SetUp() override {
    ASSERT_TRUE(platform::SUCCEEDED(platform::CoInitializeEx(nullptr, platform::COINIT_MULTITHREADED)));
    // The libraries are looked up beside the test program, so the working directory does not
    // matter.
    std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    Install(bin / "ZelDiagConfig.dll", kConfigLibrary);
    Install(bin / "ZelEmitter.dll", kEmitterA);
    Install(bin / "emitter-copy" / "ZelEmitter.dll", kEmitterB);
    platform::SetEnvironmentVariableW(u"TT35_DIAGCONFIG_FILE", kConfigFile);
    platform::SetEnvironmentVariableW(u"TT35_EMITTER_CAPTURE", kCaptureFile);
  }

  // The sink stops first, while the component and COM are still there for its thread, and
  // CoUninitialize comes last to pair with SetUp. Tests often stop the sink themselves, so
  // StopDiagSink must bear a repeated call.
  void TearDown() override {
    StopDiagSink();
    platform::test::ClearFaults();
    if (classCookie_ != 0) platform::test::UnregisterInprocClass(classCookie_);
    platform::test::ResetComRuntime();
    platform::CoUninitialize();
  }

  void Install(const std::filesystem::path& from, const char16_t* to) {
    std::filesystem::path target = root_.HostPathOf(to);
    // A failed assertion leaves just this helper; its caller goes on, with the test marked as
    // failed.
    ASSERT_FALSE(target.empty());
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(from, target, std::filesystem::copy_options::overwrite_existing);
  }

  void Register(Registration how) {
    // Loaded for each kind of registration, kNone included, because LiveConfigObjects calls into
    // this library.
    library_.Reset(platform::LoadLibraryW(kConfigLibrary));
    ASSERT_TRUE(library_);
    liveObjects_ = library_.Proc<platform::LONG (*)()>("ZelDiagConfigLiveObjects");
    ASSERT_NE(liveObjects_, nullptr);
    if (how == Registration::kInprocServer32) {
      platform::RegKey key;
      ASSERT_EQ(key.Create(platform::HKEY_CLASSES_ROOT,
                           u"CLSID\\{45B835A2-13B9-4254-BD73-7B7607B19E19}\\InprocServer32",
                           platform::KEY_ALL_ACCESS),
                platform::ERROR_SUCCESS);
      ASSERT_EQ(key.SetString(u"", kConfigLibrary), platform::ERROR_SUCCESS);
      // With Both, COM creates the object in the apartment of the thread that asks for it, of
      // either kind.
      key.SetString(u"ThreadingModel", u"Both");
    } else if (how == Registration::kClassTable) {
      using GetClassObject = platform::HRESULT (*)(platform::REFCLSID, platform::REFIID, void**);
      // Takes the class factory straight from the library, so this way needs no registry key. The
      // cookie is kept for TearDown to remove the entry.
      auto get = library_.Proc<GetClassObject>("DllGetClassObject");
      ASSERT_NE(get, nullptr);
      platform::ComPtr<platform::IClassFactory> factory;
      ASSERT_EQ(get(CLSID_ZelDiagnosticConfig, platform::IID_IClassFactory, factory.PpvArg()),
                platform::S_OK);
      classCookie_ = platform::test::RegisterInprocClass(CLSID_ZelDiagnosticConfig, factory.Get());
    }
  }

  // Replaces the file in one step: the component's watcher polls it, and a file rewritten in place
  // reads empty for a moment (no emitter), which unbinds the emitter between two configurations.
  static void WriteConfig(const std::string& text) {
    // The new text is written beside the target so that the rename stays within one file system,
    // where it replaces the old file atomically. std::rename wants host paths, hence the mapping.
    const std::u16string next = std::u16string(kConfigFile) + u".next";
    ASSERT_TRUE(platform::WriteWholeFile(next, text));
    std::string from, to;
    platform::DWORD error = 0;
    ASSERT_TRUE(platform::MapWindowsPath(next, &from, &error));
    ASSERT_TRUE(platform::MapWindowsPath(kConfigFile, &to, &error));
    ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0);
  }

  // Every line of the capture file without its line feed.
  static std::vector<std::string> CaptureLines() {
    std::string bytes;
    std::vector<std::string> lines;
    // A missing capture file means that nothing was emitted yet and gives an empty list, not a
    // failure.
    if (!platform::ReadWholeFile(kCaptureFile, &bytes)) return lines;
    size_t start = 0;
    while (start < bytes.size()) {
      size_t end = bytes.find('\n', start);
      if (end == std::string::npos) break;  // a line still being written
      lines.push_back(bytes.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  // The records of the capture, split into their seven fields.
  static std::vector<std::vector<std::string>> CapturedRecords() {
    std::vector<std::vector<std::string>> records;
    // Lines that begin with # are marks such as #load and #unload and are no records.
    for (const std::string& line : CaptureLines())
      if (!line.empty() && line[0] != '#') records.push_back(SplitFields(line));
    return records;
  }

  // Gives -1 until Register has found the counter, so a missing registration is not mistaken for
  // zero objects.
  platform::LONG LiveConfigObjects() const { return liveObjects_ != nullptr ? liveObjects_() : -1; }

  // Declared first and so destroyed last: library_, loaded from a file under this root, goes
  // before it.
  platform::test::TempRoot root_;
  platform::Library library_;
  // Points into library_ and is valid only while that stays loaded.
  platform::LONG (*liveObjects_)() = nullptr;
  platform::DWORD classCookie_ = 0;
};
