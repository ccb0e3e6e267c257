// A simulated engine in a temporary folder, reached through the real USB device file, with a command
// object on it; a recording device that notes every transfer and pipe request the command layer makes;
// a log object that keeps the records.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CCorvexInterface.h"
#include "CUSBDevice.h"
#include "common/LogInterface.h"
#include "common/LogInterfacePtr.h"
#include "enginesim/SimulatedScanner.h"
#include "platform/test/usb.h"
#include "testsupport/SimulatedScanner.h"
#include "testsupport/Text.h"

namespace transport_test {

using Bytes = std::vector<platform::BYTE>;

class RecordingLog : public CLogInterface {
 public:
  void Write(platform::DWORD level, platform::DWORD, platform::DWORD, platform::LPCWSTR, platform::LPCWSTR feature,
             platform::LPCWSTR text) override {
    std::lock_guard<std::mutex> guard(lock_);
    records_.push_back({level, feature, text});
  }
  struct Record {
    platform::DWORD level;
    std::u16string feature, text;
  };
  std::vector<Record> Records() {
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
  }
  bool Has(platform::DWORD level, const std::u16string& text) {
    for (const Record& r : Records())
      if (r.level == level && r.text == text) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    records_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<Record> records_;
};

// The transfers and pipe requests in the order the command layer made them.
class RecordingUSBDevice : public CUSBDevice {
 public:
  BOOL DeviceIoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                       BOOL retry) override {
    if (code == platform::IOCTL_CANCEL_IO) Note("cancel " + std::to_string(*static_cast<DWORD*>(in)));
    if (code == platform::IOCTL_RESET_PIPE) Note("reset " + std::to_string(*static_cast<DWORD*>(in)));
    if (code == platform::IOCTL_SEND_USB_REQUEST) Note("control");
    return CUSBDevice::DeviceIoControl(code, in, inSize, out, outSize, returned, retry);
  }
  DWORD Read(BYTE* buffer, DWORD count, BOOL retry) override {
    Note("read " + std::to_string(count));
    return CUSBDevice::Read(buffer, count, retry);
  }
  DWORD Write(const BYTE* buffer, DWORD count, BOOL retry) override {
    Note("write " + std::to_string(count));
    return CUSBDevice::Write(buffer, count, retry);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::move(calls_);
  }

 private:
  void Note(std::string call) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(std::move(call));
  }
  std::mutex lock_;
  std::vector<std::string> calls_;
};

class EngineTest : public testing::Test {
 protected:
  void StartEngine(enginesim::Profile profile = {}) {
    dir_ = testsupport::MakeTempFolder("tt35-transport");
    ASSERT_FALSE(dir_.empty());
    socket_ = dir_ + "/dev.usb";
    profile_ = profile;
    scanner_ = testsupport::MakeScanner(profile, dir_);
    std::string why;
    ASSERT_TRUE(scanner_->Plug(&why)) << why;
    path_ = testsupport::Utf16(profile.InterfacePath());
    platform::test::AttachUsbDevice(path_, socket_);
    device_.SetUniqueName(path_);
    ASSERT_TRUE(device_.Open());
    ci_.m_bNewCommandSet = profile.variant == enginesim::Variant::kNewSet ? 1 : 0;
    ASSERT_TRUE(ci_.SetDeviceObject(&device_, DEVICE_KIND_USB));
    device_.Take();
    mark_ = Engine().Log().Mark();
  }
  void TearDown() override {
    platform::test::ClearUsbFaults();
    GetProcessLogObjectPtr()->Set(nullptr);
    device_.Close();
    if (!path_.empty()) platform::test::DetachUsbDevice(path_);
    testsupport::EndScanner(scanner_);
    testsupport::RemoveFolder(dir_);
  }

  enginesim::Engine& Engine() { return scanner_->GetEngine(); }

  // Engine events of a kind since the last call.
  std::vector<enginesim::LogEvent> Events(const std::string& kind) {
    auto events = Engine().Log().Since(mark_, kind);
    return events;
  }
  void Mark() {
    mark_ = Engine().Log().Mark();
    device_.Take();
  }
  // The command blocks the engine received since the mark (12-byte control data or 10-byte bulk-out).
  std::vector<Bytes> Blocks() {
    std::vector<Bytes> out;
    for (const auto& e : Engine().Log().Since(mark_))
      if (e.kind == "control" || (e.kind == "bulk-out" && e.text == "command block")) out.push_back(e.bytes);
    return out;
  }
  std::vector<Bytes> DataOut() {
    std::vector<Bytes> out;
    for (const auto& e : Engine().Log().Since(mark_, "data-out")) out.push_back(e.bytes);
    return out;
  }

  void PublishLog() {
    GetProcessLogObjectPtr()->Set(&log_);
    CLogInterface::StoreFlagWord(log_.GetFeatureFlag(u"Corvex Device"), 7);
    CLogInterface::StoreFlagWord(log_.GetFeatureFlag(u"Corvex Device.Data"), 7);
  }

  // Arms a sense for the next matching command of the engine.
  // `dataBytes`: the data-in the failing command still hands over (0: one byte).
  void ArmSense(int opcode, int dataType, enginesim::Sense sense, int times = 1, std::uint32_t dataBytes = 0) {
    enginesim::FaultRule rule;
    rule.value = dataBytes;
    rule.opcode = opcode;
    rule.dataType = dataType;
    rule.phase = enginesim::Phase::kCommand;
    rule.action = enginesim::FaultAction::kSense;
    rule.sense = sense;
    rule.times = times;
    Engine().Faults().Add(rule);
  }

  std::string dir_, socket_;
  std::u16string path_;
  enginesim::Profile profile_;
  std::unique_ptr<enginesim::SimulatedScanner> scanner_;
  RecordingLog log_;
  RecordingUSBDevice device_;
  CCorvexInterface ci_;
  std::uint64_t mark_ = 0;
};

}  // namespace transport_test
