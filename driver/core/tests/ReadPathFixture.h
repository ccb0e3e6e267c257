// The driver library loaded from its exports and opened on the simulated scanner: one Read per
// block with its bytes, Result document and boundary; settings requests; the engine's command log.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "enginesim/PageContent.h"
#include "platform/loader.h"
#include "platform/oleauto.h"
#include "testsupport/InstalledFiles.h"
#include "testsupport/JpegDecoding.h"
#include "testsupport/SettingsRequestText.h"
#include "testsupport/SimulatedScannerTest.h"
#include "testsupport/Text.h"
#include "tt35ld/LLDExports.h"
#include "tt35ld/LLD_CC.h"

namespace read_path_test {

using namespace platform;
using Bytes = std::vector<BYTE>;


struct Block {
  DWORD result = 0;  // 0, or the code of the failed call's error result
  DWORD boundary = 0;
  Bytes data;
  std::u16string metadata;
};

// The text of the first element `name` in a document ("" when there is none).
inline std::string Element(const std::u16string& doc, const std::string& name) {
  const std::string text = testsupport::Utf8(doc);
  const std::size_t start = text.find("<" + name + ">");
  if (start == std::string::npos) return "";
  const std::size_t from = start + name.size() + 2;
  return text.substr(from, text.find('<', from) - from);
}

// The stamp of a framed JPEG side: sheet and side from the engine's code band.
inline std::optional<enginesim::Stamp> DecodeSide(const Bytes& file) {
  // The header's height is the window's (both sides' lines); the code band lies in the first rows.
  const auto image = testsupport::DecodeJpeg(file, {.gray = true, .maxRows = 256});
  if (!image) return std::nullopt;
  return enginesim::ReadJpegBand(image->pixels.data(), image->width, image->height, 1);
}

// The ASCII text of a first-IFD entry of the Exif APP1 in a JPEG file ("" when absent).
inline std::string ExifText(const Bytes& file, std::uint16_t tag) {
  static const char kExif[] = "Exif\0\0";
  const auto at = std::search(file.begin(), file.end(), kExif, kExif + 6);
  if (at == file.end()) return "";
  const std::size_t tiff = static_cast<std::size_t>(at - file.begin()) + 6;
  if (tiff + 8 > file.size()) return "";
  const bool big = file[tiff] == 'M';
  auto u16 = [&](std::size_t o) -> std::uint32_t {
    return o + 2 > file.size() ? 0 : big ? (file[o] << 8 | file[o + 1]) : (file[o + 1] << 8 | file[o]);
  };
  auto u32 = [&](std::size_t o) -> std::uint32_t {
    return big ? (u16(o) << 16 | u16(o + 2)) : (u16(o + 2) << 16 | u16(o));
  };
  const std::size_t ifd = tiff + u32(tiff + 4);
  const std::uint32_t entries = u16(ifd);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    if (e + 12 > file.size()) return "";
    if (u16(e) != tag || u16(e + 2) != 2) continue;
    const std::uint32_t count = u32(e + 4);
    const std::size_t value = count <= 4 ? e + 8 : tiff + u32(e + 8);
    if (count == 0 || value + count > file.size()) return "";
    // A text written over a longer one keeps the entry's count: it ends at its first NUL.
    const std::string text(file.begin() + static_cast<std::ptrdiff_t>(value),
                           file.begin() + static_cast<std::ptrdiff_t>(value + count));
    return text.substr(0, text.find('\0'));
  }
  return "";
}

class ReadPathTest : public testsupport::SimulatedScannerTest {
 protected:
  void SetUp() override {
    SimulatedScannerTest::SetUp();
    if (HasFatalFailure()) return;
    HMODULE module = testsupport::InstallAndLoad(root_, "TT35LD.dll", testsupport::kDriverLibraryPath);
    ASSERT_NE(module, nullptr);
    control_ = reinterpret_cast<LLD_CONTROL_PROC>(GetProcAddress(module, "Control"));
    read_ = reinterpret_cast<LLD_READ_PROC>(GetProcAddress(module, "Read"));
    ASSERT_NE(control_, nullptr);
    ASSERT_NE(read_, nullptr);
    unsigned char out[8] = {};
    ULONGLONG size = sizeof out;
    BSTR err = nullptr;
    const BOOL opened = control_(nullptr, LLD_CC_OPEN, path_.c_str(), nullptr, nullptr, 0, out, &size, &err);
    SysFreeString(err);
    ASSERT_TRUE(opened);
    std::memcpy(&handle_, out, sizeof handle_);
    const DWORD waitMs = 1000;
    ASSERT_TRUE(Run(LLD_CC_LOCK_SCANNER, nullptr, &waitMs, sizeof waitMs));
  }
  void TearDown() override {
    if (handle_ != nullptr) Run(LLD_CC_CLOSE);
    SimulatedScannerTest::TearDown();
  }

  BOOL Run(DWORD word, LPCWSTR text = nullptr, const void* in = nullptr, ULONGLONG inSize = 0) {
    BSTR err = nullptr;
    const BOOL r = control_(handle_, word, text, nullptr, const_cast<void*>(in), inSize, nullptr, nullptr, &err);
    error_ = err != nullptr ? std::u16string(err) : std::u16string();
    SysFreeString(err);
    return r;
  }

  // A settings request: front (and back) streams of the ADF; `stream` is "Color" or "Gray".
  // `autoSize` false: a fixed-size window (no crop and deskew).
  // `frameLength`: a fixed window's length in thousandths of an inch (0: the scanner's default).
  void Configure(const std::u16string& stream, bool duplex, bool jpeg, int dpi, bool autoSize = true,
                 int frameLength = 0) {
    Run(LLD_CC_SET_CURRENT, SettingsRequest(stream, duplex, jpeg, dpi, autoSize, ultrasonic_, frameLength).c_str());
  }

  // Read calls until the job ends or a call fails (a failed Read hands out its error result).
  std::vector<Block> Job(std::size_t bufferSize, std::size_t maxCalls = 2000) {
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < maxCalls; ++i) {
      Block b;
      b.data.assign(bufferSize, 0xA5);
      ULONGLONG size = bufferSize;
      BSTR meta = nullptr;
      DWORD boundary = 6;
      const BOOL ok = read_(handle_, b.data.data(), &size, &meta, &boundary);
      b.boundary = boundary;
      b.data.resize(ok ? static_cast<std::size_t>(size) : 0);
      if (meta != nullptr) b.metadata = meta;
      SysFreeString(meta);
      if (!ok) b.result = static_cast<DWORD>(std::stoul("0" + Element(b.metadata, "ErrorCode")));
      blocks.push_back(std::move(b));
      if (!ok || boundary >= 6) break;
    }
    return blocks;
  }
  std::vector<std::string> Commands(std::uint64_t since) {
    std::vector<std::string> out;
    for (const enginesim::LogEvent& e : Engine().Log().Since(since, "command")) out.push_back(e.text);
    return out;
  }
  // Modes of the release commands (E7) the engine received since `mark`.
  std::vector<int> Releases(std::uint64_t mark) {
    std::vector<int> modes;
    for (const enginesim::LogEvent& e : Engine().Log().Since(mark))
      if (e.bytes.size() == 12 && e.bytes[0] == 0xE7 && e.text.find("setup") != std::string::npos)
        modes.push_back(e.bytes[11]);
    return modes;
  }
  std::string Log() {
    std::string out;
    for (const enginesim::LogEvent& e : Engine().Log().Since(0)) out += enginesim::CommandLog::Line(e) + "\n";
    return out;
  }
  void LoadSheets(int n, enginesim::Sheet sheet = {}) {
    std::vector<enginesim::Sheet> sheets(n, sheet);
    Engine().LoadSheets(sheets);
  }

  bool ultrasonic_ = false;  // Configure switches double-feed detection on (its action stays "continue")
  LLD_CONTROL_PROC control_ = nullptr;
  LLD_READ_PROC read_ = nullptr;
  void* handle_ = nullptr;
  std::u16string error_;
};

}  // namespace read_path_test
