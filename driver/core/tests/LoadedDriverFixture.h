// The built driver library loaded as the service loads it, one simulated scanner plugged, and
// helpers to run command words through the export and to read what the engine received.
#pragma once

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/loader.h"
#include "platform/oleauto.h"
#include "platform/named.h"
#include "platform/sync.h"
#include "testsupport/InstalledFiles.h"
#include "testsupport/SimulatedScannerTest.h"
#include "testsupport/Text.h"
#include "tt35ld/LLDExports.h"
#include "tt35ld/LLD_CC.h"

namespace driver_test {

// One typed send (AA) the engine received: its data type and its data bytes.
struct TypedSend {
  unsigned type;
  enginesim::Bytes data;
};

class LoadedDriverTest : public testsupport::SimulatedScannerTest {
 protected:
  void SetUp() override {
    SimulatedScannerTest::SetUp();
    if (HasFatalFailure()) return;
    // Kept loaded for the rest of the test program, as the service keeps it while its scanner lives.
    platform::HMODULE module = testsupport::InstallAndLoad(root_, "TT35LD.dll", testsupport::kDriverLibraryPath);
    ASSERT_NE(module, nullptr) << platform::GetLastError();
    control_ = reinterpret_cast<LLD_CONTROL_PROC>(platform::GetProcAddress(module, "Control"));
    ASSERT_NE(control_, nullptr);
  }
  void TearDown() override {
    if (handle_ != nullptr) Run(LLD_CC_CLOSE);
    handle_ = nullptr;
    if (wakeup_ != nullptr) platform::CloseHandle(wakeup_);
    wakeup_ = nullptr;
    SimulatedScannerTest::TearDown();
  }

  // Replaces the simulated scanner by one of the given profile that starts from the given
  // non-volatile record (wire form) or the profile's own (empty).
  void Replug(const enginesim::Profile& profile, const enginesim::Bytes& nvm = {}) {
    testsupport::EndScanner(scanner_);
    profile_ = profile;
    if (!nvm.empty()) {
      std::ofstream state(dir_ + "/" + profile_.serial + ".state", std::ios::trunc);
      state << "nvm " << enginesim::Hex(nvm) << "\nrevision " << profile_.revisionText << "\n";
    }
    scanner_ = testsupport::MakeScanner(profile_, dir_);
    std::string why;
    ASSERT_TRUE(scanner_->Plug(&why)) << why;
  }

  // One command word on the open handle (or another); answers the export's result and keeps the
  // error result document.
  platform::BOOL Run(platform::DWORD word, platform::LPCWSTR text = nullptr, platform::BSTR* out = nullptr,
                     const void* in = nullptr, platform::ULONGLONG inSize = 0, void* outBuf = nullptr,
                     platform::ULONGLONG* outSize = nullptr) {
    platform::BSTR err = nullptr;
    const platform::BOOL r =
        control_(handle_, word, text, out, const_cast<void*>(in), inSize, outBuf, outSize, &err);
    error_ = err != nullptr ? std::u16string(err) : std::u16string();
    platform::SysFreeString(err);
    return r;
  }
  // The command's code from the error result document (-1 when none was written).
  int Code() const {
    const std::size_t start = error_.find(u"<ErrorCode>");
    if (start == std::u16string::npos) return -1;
    return std::stoi(testsupport::Utf8(error_.substr(start + 11, error_.find(u'<', start + 11) - start - 11)));
  }
  // A text result as a narrow string ("<null>" when none).
  std::string Text(platform::DWORD word, platform::LPCWSTR in = nullptr) {
    platform::BSTR out = nullptr;
    Run(word, in, &out);
    std::string text = out != nullptr ? testsupport::Utf8(out) : std::string("<null>");
    platform::SysFreeString(out);
    return text;
  }

  void Open() {
    unsigned char out[8] = {};
    platform::ULONGLONG size = sizeof out;
    platform::BSTR err = nullptr;
    const platform::BOOL ok = control_(nullptr, LLD_CC_OPEN, path_.c_str(), nullptr, nullptr, 0, out, &size, &err);
    platform::SysFreeString(err);
    ASSERT_TRUE(ok);
    std::memcpy(&handle_, out, sizeof handle_);
    wakeup_ = platform::OpenEventW(platform::SYNCHRONIZE | platform::EVENT_MODIFY_STATE, FALSE,
                                   u"Global\\TT35LLD_WakeupTransactionZendrel Tolvin T35");
    ASSERT_NE(wakeup_, nullptr);
    WakeupSignalled();  // the open signals it once
  }
  void Lock() {
    const platform::DWORD waitMs = 1000;
    ASSERT_TRUE(Run(LLD_CC_LOCK_SCANNER, nullptr, nullptr, &waitMs, sizeof waitMs)) << testsupport::Utf8(error_);
  }
  platform::DWORD Status() {
    platform::DWORD status = 0xFFFF;
    platform::ULONGLONG size = sizeof status;
    EXPECT_TRUE(Run(LLD_CC_STATUS, nullptr, nullptr, nullptr, 0, &status, &size));
    return status;
  }
  // Whether the "WakeupTransaction" event was set since the last look (it resets itself).
  bool WakeupSignalled() { return platform::WaitForSingleObject(wakeup_, 0) == platform::WAIT_OBJECT_0; }

  // The engine log from here on.
  std::uint64_t Mark() { return Engine().Log().Mark(); }
  // Command blocks (new set) the engine received since a mark.
  std::vector<enginesim::Bytes> Blocks(std::uint64_t since) {
    std::vector<enginesim::Bytes> blocks;
    for (const enginesim::LogEvent& e : Engine().Log().Since(since, "control"))
      if (e.bytes.size() == 12) blocks.push_back(e.bytes);
    return blocks;
  }
  // The typed sends since a mark, each with the data phase that followed its block.
  std::vector<TypedSend> Sends(std::uint64_t since) {
    std::vector<TypedSend> sends;
    bool expectData = false;
    for (const enginesim::LogEvent& e : Engine().Log().Since(since)) {
      if (e.kind == "control" && e.bytes.size() == 12) {
        expectData = e.bytes[0] == 0xAA;
        if (expectData) sends.push_back({static_cast<unsigned>(e.bytes[3] << 8 | e.bytes[4]), {}});
      } else if (e.kind == "data-out" && expectData) {
        sends.back().data = e.bytes;
        expectData = false;
      }
    }
    return sends;
  }
  // The typed reads (A8) since a mark, by data type.
  std::vector<unsigned> TypedReads(std::uint64_t since) {
    std::vector<unsigned> types;
    for (const enginesim::Bytes& b : Blocks(since))
      if (b[0] == 0xA8) types.push_back(static_cast<unsigned>(b[3] << 8 | b[4]));
    return types;
  }

  LLD_CONTROL_PROC control_ = nullptr;
  void* handle_ = nullptr;
  platform::HANDLE wakeup_ = nullptr;
  std::u16string error_;
};

// Big-endian fields of the engine's wire-form non-volatile record.
inline void PutNvm32(enginesim::Bytes& nvm, std::size_t offset, std::uint32_t v) { enginesim::PutBe32(&nvm[offset], v); }
inline void PutNvm16(enginesim::Bytes& nvm, std::size_t offset, std::uint32_t v) { enginesim::PutBe16(&nvm[offset], v); }
inline std::uint32_t GetNvm32(const enginesim::Bytes& nvm, std::size_t offset) {
  return std::uint32_t{nvm[offset]} << 24 | std::uint32_t{nvm[offset + 1]} << 16 | std::uint32_t{nvm[offset + 2]} << 8 |
         nvm[offset + 3];
}
inline std::uint32_t GetNvm16(const enginesim::Bytes& nvm, std::size_t offset) {
  return std::uint32_t{nvm[offset]} << 8 | nvm[offset + 1];
}

}  // namespace driver_test
