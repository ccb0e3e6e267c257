#include "ScanSession.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HalControl.h"
#include "SettingsRequest.h"
#include "platform/guid.h"
#include "platform/oleauto.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/thread.h"

using namespace platform;

namespace frontend {
namespace {

constexpr char16_t kImageClassKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\";
constexpr LONG kGetScanners = 0;
constexpr LONG kSetCurrent = 8;
constexpr LONG kOpen = 14;
constexpr LONG kClose = 15;
// Positive answers of the service: settings taken with adjustments; scanner in use by another client.
constexpr HRESULT kAdjusted = 12;
constexpr HRESULT kInUse = 170;
constexpr int kAutomaticSizeMaxDpi = 300;
constexpr LONG kReadOnePage = 3;
constexpr LONG kMetaBufferSize = 0x200000;
constexpr std::size_t kRecordHeader = 40;
// Reads in a row that deliver nothing and end nothing before the job counts as stuck.
constexpr int kIdleReadLimit = 3;

std::string HrText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The text of the last element `name` in `doc` ("" when there is none).
std::u16string LastElement(const std::u16string& doc, const std::u16string& name) {
  const std::size_t start = doc.rfind(u"<" + name + u">");
  if (start == std::u16string::npos) return u"";
  const std::size_t from = start + name.size() + 2;
  const std::size_t end = doc.find(u'<', from);
  return doc.substr(from, end == std::u16string::npos ? std::u16string::npos : end - from);
}

// The text of the element whose opening tag `open` starts at `at`.
std::u16string Inner(const std::u16string& doc, std::size_t at, const std::u16string& open) {
  const std::size_t from = at + open.size();
  const std::size_t end = doc.find(u'<', from);
  return doc.substr(from, end == std::u16string::npos ? std::u16string::npos : end - from);
}

std::uint64_t Le64(const BYTE* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

ScanSession::ScanSession(ScanOptions options)
    : options_(std::move(options)), assembler_(options_.outFolder, options_.rasterFormat) {}

ScanSession::~ScanSession() = default;

bool ScanSession::Fail(const std::string& what) {
  if (error_.empty()) error_ = what;
  return false;
}

bool ScanSession::FailHr(const std::string& what, HRESULT hr, const std::u16string& detail) {
  return Fail(what + " (" + HrText(hr) + ")" + (detail.empty() ? "" : ": " + ToUtf8(detail)));
}

HRESULT ScanSession::Control(LONG code, const std::u16string& in, std::u16string* out) {
  return ControlWithText(hal_.Get(), code, in, out);
}

bool ScanSession::Open() {
  RegKey device;
  const std::u16string key = kImageClassKey + options_.instance;
  std::u16string inprocText, halText;
  if (device.Open(HKEY_LOCAL_MACHINE, key, KEY_READ) != ERROR_SUCCESS)
    return Fail("no device key HKLM\\" + ToUtf8(key) + ": is the scanner installed?");
  if (device.QueryString(u"INPROC_CLSID", &inprocText) != ERROR_SUCCESS ||
      device.QueryString(u"HAL_CLSID", &halText) != ERROR_SUCCESS)
    return Fail("the device key has no INPROC_CLSID or HAL_CLSID: the service has not registered");
  CLSID inproc{};
  if (FAILED(CLSIDFromString(inprocText.c_str(), &inproc))) return Fail("INPROC_CLSID is no class identifier");

  HRESULT hr = CoCreateInstance(inproc, nullptr, CLSCTX_ALL, IID_IQSNHAL, reinterpret_cast<void**>(hal_.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) return FailHr("cannot create the in-process server " + ToUtf8(inprocText), hr);

  if ((hr = Control(kGetScanners, u"", &scannerList_)) != S_OK) return FailHr("the scanner list (code 0) failed", hr);
  std::printf("Scanner list of the in-process server (code 0):\n%s\n", ToUtf8(scannerList_).c_str());

  // The service's class as the panel writes it; the in-process server starts the service from it.
  const std::u16string document = u"<HAL_CLSID>\r\n\t" + halText + u"\r\n</HAL_CLSID>";
  std::u16string answer;
  hr = Control(kOpen, document, &answer);
  if (hr == kInUse) return Fail("the scanner is in use by another application (code 14 answered 170)");
  if (hr != S_OK) return FailHr("the open (code 14) failed", hr, LastElement(answer, u"Description"));
  std::printf("Opened the scanner through the service class %s (code 14)\n", ToUtf8(halText).c_str());
  return true;
}

bool ScanSession::MakeBuffers() {
  HRESULT hr = CreateInstance(outside::CLSID_RasterBlocks, CLSCTX_INPROC_SERVER, &blocks_);
  if (FAILED(hr)) return FailHr("cannot create the raster blocks", hr);
  if (FAILED(hr = blocks_->Allocate(options_.blockSize, options_.blockCount)))
    return FailHr("cannot allocate the raster blocks", hr);
  if (FAILED(hr = blocks_.As(&descriptor_))) return FailHr("the raster blocks have no descriptor", hr);
  ComPtr<IUnknown> unknown;
  ComPtr<outside::IVBuffer> raster;
  if (FAILED(hr = blocks_->GetBuffer(unknown.ReleaseAndGetAddressOf())) || FAILED(hr = unknown.As(&raster)))
    return FailHr("the raster blocks have no buffer", hr);
  BSTR name = nullptr;
  if (FAILED(hr = raster->GetName(&name))) return FailHr("the raster buffer has no name", hr);
  rasterName_.assign(name, SysStringLen(name));
  SysFreeString(name);

  if (FAILED(hr = CreateInstance(outside::CLSID_VBuffer, CLSCTX_INPROC_SERVER, &meta_)) ||
      FAILED(hr = meta_->Create(kMetaBufferSize, u"Meta")))
    return FailHr("cannot create the metadata buffer", hr);
  name = nullptr;
  if (FAILED(hr = meta_->GetName(&name))) return FailHr("the metadata buffer has no name", hr);
  metaName_.assign(name, SysStringLen(name));
  SysFreeString(name);
  return true;
}

void ScanSession::ClearMetadataRecord() {
  BYTE* header = nullptr;
  if (SUCCEEDED(meta_->MapRegion(0, static_cast<LONG>(kRecordHeader), &header)) && header != nullptr) {
    std::memset(header, 0, kRecordHeader);
    meta_->UnmapRegion(header);
  }
}

// The Operation text of the last Read, taken only from a record that holds together.
std::u16string ScanSession::MetadataText() {
  BYTE* record = nullptr;
  if (FAILED(meta_->MapRegion(0, kMetaBufferSize, &record)) || record == nullptr) return u"";
  std::u16string text;
  const std::uint64_t offset = Le64(record), length = Le64(record + 8), dataOffset = Le64(record + 16),
                      dataLength = Le64(record + 24);
  if (offset == kRecordHeader && length >= 2 && length % 2 == 0 && dataOffset == kRecordHeader + length &&
      dataLength <= kMetaBufferSize && dataOffset + dataLength <= kMetaBufferSize) {
    text.resize(length / 2 - 1);
    std::memcpy(text.data(), record + offset, text.size() * 2);
  }
  meta_->UnmapRegion(record);
  return text;
}

bool ScanSession::DrainBlocks(bool* delivered) {
  for (;;) {
    LONG index = -1;
    HRESULT hr = blocks_->GetOldestFilled(&index);
    if (FAILED(hr)) return FailHr("cannot look for filled blocks", hr);
    if (hr == S_FALSE) return true;
    if (FAILED(hr = blocks_->SelectBlock(index))) return FailHr("cannot select a block", hr);
    BlockLayout layout;
    const std::pair<LONG, long*> properties[] = {
        {outside::kRasterCompression, &layout.compression}, {outside::kRasterPixels, &layout.pixels},
        {outside::kRasterInterleave, &layout.interleave},   {outside::kRasterLineOrder, &layout.lineOrder},
        {outside::kRasterPixelOrder, &layout.pixelOrder},   {outside::kRasterPixelGender, &layout.pixelGender},
        {outside::kRasterBitOrder, &layout.bitOrder},       {outside::kRasterSide, &layout.side},
        {outside::kRasterLinesPerSide, &layout.linesPerSide}, {outside::kRasterSideOrder, &layout.sideOrder},
        {outside::kRasterBytesPerLine, &layout.bytesPerLine}, {outside::kRasterBitsPerPixel, &layout.bitsPerPixel},
        {outside::kRasterWidth, &layout.width},             {outside::kRasterPage, &layout.page},
        {outside::kRasterLength, &layout.length},           {outside::kRasterXResolution, &layout.xResolution},
    };
    for (const auto& [property, field] : properties) {
      LONG value = 0;
      if (FAILED(hr = descriptor_->GetProperty(property, &value))) return FailHr("cannot read a block's layout", hr);
      *field = value;
    }
    LONG boundary = 0, errorCode = 0, used = 0;
    if (FAILED(hr = descriptor_->GetBoundary(&boundary)) || FAILED(hr = descriptor_->GetErrorCode(&errorCode)) ||
        FAILED(hr = blocks_->GetUsedBytes(&used)))
      return FailHr("cannot read a block's state", hr);
    layout.boundary = boundary;
    if (errorCode != 0) return Fail("the scanner reported error " + std::to_string(errorCode) + " for a block");
    BYTE* data = nullptr;
    if (used > 0) {
      if (FAILED(hr = blocks_->MapRegion(0, used, &data)) || data == nullptr)
        return FailHr("cannot map a filled block", FAILED(hr) ? hr : E_OUTOFMEMORY);
    }
    const bool added = assembler_.Add(layout, data, static_cast<std::size_t>(used));
    if (data != nullptr) blocks_->UnmapRegion(data);
    if (!added) return Fail(assembler_.Error());
    if (FAILED(hr = blocks_->FreeBlock(index))) return FailHr("cannot free a block", hr);
    if (used > 0 || boundary >= outside::kBoundarySideEnded) *delivered = true;
  }
}

void ScanSession::PrintSides(const std::vector<std::string>& conditions) {
  for (; printed_ < Sides().size(); ++printed_) {
    const SideWritten& s = Sides()[printed_];
    if (s.empty) {
      const std::string why = conditions.empty() ? "" : " (the scanner reported " + conditions.front() + ")";
      std::printf("  sheet %ld %s: no image%s\n", s.page, s.side == 1 ? "back" : "front", why.c_str());
      continue;
    }
    const double mbs = s.seconds > 0 ? static_cast<double>(s.bytes) / 1e6 / s.seconds : 0;
    std::printf("  sheet %ld %s: %zu bytes, %.1f MB/s, %ld x %ld -> %s\n", s.page, s.side == 1 ? "back" : "front",
                s.bytes, mbs, s.width, s.height, s.path.c_str());
  }
}

void ScanSession::PrintSummary() {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  std::size_t bytes = 0;
  std::vector<long> sheets;
  std::size_t sides = 0;
  for (const SideWritten& s : Sides()) {
    if (s.empty) continue;
    ++sides;
    bytes += s.bytes;
    if (std::find(sheets.begin(), sheets.end(), s.page) == sheets.end()) sheets.push_back(s.page);
  }
  std::printf("%s: %zu sheet(s), %zu side(s), %zu bytes in %.1f s (%.1f MB/s), files in %s\n",
              error_.empty() ? "Done" : "Stopped", sheets.size(), sides, bytes, seconds,
              seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0, options_.outFolder.c_str());
}

// Conditions the scanner reported with a page that still came (a double feed the job went on
// after, for one): each error code of the call's results with its description.
std::vector<std::string> ScanSession::Conditions(const std::u16string& operation) {
  const std::u16string open = u"<ErrorCode>";
  std::vector<std::string> shown;  // a call's results may repeat a page's condition
  for (std::size_t at = operation.find(open); at != std::u16string::npos; at = operation.find(open, at + 1)) {
    const std::u16string code = Inner(operation, at, open);
    if (code.empty() || code == u"0") continue;
    // The description of the same result.
    const std::size_t found = operation.rfind(u"<Result", at);
    const std::size_t begin = found == std::u16string::npos ? 0 : found;
    const std::size_t end = operation.find(u"</Result>", at);
    const std::u16string result = operation.substr(begin, end == std::u16string::npos ? end : end - begin);
    const std::size_t d = result.find(u"<Description>");
    const std::u16string description = d == std::u16string::npos ? u"" : Inner(result, d, u"<Description>");
    const std::string line = ToUtf8(code) + (description.empty() ? "" : ": " + ToUtf8(description));
    if (std::find(shown.begin(), shown.end(), line) != shown.end()) continue;
    shown.push_back(line);
  }
  return shown;
}

void ScanSession::ReportConditions(const std::u16string& operation) {
  for (const std::string& line : Conditions(operation)) {
    // The call's pages have been written by now: the condition is the last one's.
    if (Sides().empty())
      std::printf("  the scanner reported %s\n", line.c_str());
    else
      std::printf("  sheet %ld: the scanner reported %s\n", Sides().back().page, line.c_str());
  }
}

bool ScanSession::ReadJob() {
  BSTR raster = SysAllocString(rasterName_.c_str());
  BSTR meta = SysAllocString(metaName_.c_str());
  bool ok = true;
  int idle = 0;
  for (int reads = 0;; ++reads) {
    if (reads >= options_.maxReads) {
      ok = Fail("the job did not end within " + std::to_string(options_.maxReads) + " reads");
      break;
    }
    ClearMetadataRecord();
    const HRESULT hr = hal_->Read(raster, meta, kReadOnePage);
    if (FAILED(hr)) {
      const std::u16string operation = MetadataText();
      ok = FailHr("Read failed", hr, LastElement(operation, u"Description"));
      // Sides that ended before the failure are whole: they are written; a side it cut is not.
      bool delivered = false;
      DrainBlocks(&delivered);
      PrintSides();
      break;
    }
    const std::u16string operation = MetadataText();
    // The window's lines a side, from the call's results.
    assembler_.SetWholeSideLines(std::strtol(ToUtf8(LastElement(operation, u"EstimateLength")).c_str(), nullptr, 10));
    // Black and white comes as gray lines with the threshold that makes them black and white.
    if (options_.settings.mode == ColourMode::kBlackAndWhite) {
      const std::u16string threshold = LastElement(operation, u"ConvertToBWThreshold");
      if (!threshold.empty())
        assembler_.SetBlackAndWhiteThreshold(static_cast<int>(std::strtol(ToUtf8(threshold).c_str(), nullptr, 10)));
    }
    bool delivered = false;
    ok = DrainBlocks(&delivered);
    PrintSides(Conditions(operation));
    ReportConditions(operation);
    if (!ok) break;
    LONG job = 0;
    blocks_->GetJobBoundary(&job);
    if (job >= outside::kBoundaryJobEnded) break;
    if (delivered) {
      idle = 0;
    } else if (++idle >= kIdleReadLimit) {
      ok = Fail("Read delivers nothing and the job does not end");
      break;
    }
  }
  if (ok && !(ok = assembler_.Flush())) Fail(assembler_.Error());
  PrintSides();
  SysFreeString(raster);
  SysFreeString(meta);
  return ok;
}

bool ScanSession::Run() {
  bool ok = Open();
  const bool opened = ok;
  if (ok) {
    std::u16string answer;
    const HRESULT hr = Control(kSetCurrent, FeederSettingsRequest(options_.settings), &answer);
    if (hr != S_OK && hr != kAdjusted) ok = FailHr("the settings (code 8) were refused", hr, LastElement(answer, u"Description"));
    if (hr == kAdjusted) {
      const std::u16string why = LastElement(answer, u"Description");
      std::printf("The scanner adjusted the settings to what it offers%s%s\n", why.empty() ? "" : ": ",
                  ToUtf8(why).c_str());
    }
    // The scanner finds a sheet's edges up to 300 dpi; above, it scans the whole frame.
    if (ok && options_.settings.paper == PaperSize::kAutomatic && options_.settings.dpi > kAutomaticSizeMaxDpi)
      std::printf("Automatic size is had up to %d dpi: at %d dpi each side is the whole 8.5 x 14 in frame\n",
                  kAutomaticSizeMaxDpi, options_.settings.dpi);
  }
  if (ok) ok = MakeBuffers();
  bool locked = false;
  if (ok) {
    LONG status = 0;
    if (options_.beforeLock) options_.beforeLock();
    const HRESULT hr = hal_->LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, options_.lockTimeoutMs);
    if (hr == kInUse) ok = Fail("the scanner is in use by another application (the lock answered 170)");
    else if (hr != S_OK) ok = FailHr("the lock failed", hr);
    locked = ok;
    if (locked && options_.afterLock) options_.afterLock();
  }
  if (ok) {
    std::printf("Locked; reading page by page into %s:\n", options_.outFolder.c_str());
    started_ = std::chrono::steady_clock::now();
    ok = ReadJob();
  }
  if (locked) {
    LONG status = 0;
    const HRESULT hr = hal_->UnlockScanner(&status);
    if (hr != S_OK && ok) ok = FailHr("the unlock failed", hr);
  }
  if (opened) {
    const HRESULT hr = Control(kClose, u"", nullptr);
    if (hr != S_OK && ok) ok = FailHr("the close (code 15) failed", hr);
    else if (ok) std::printf("Unlocked and closed (code 15)\n");
  }
  if (locked) PrintSummary();
  descriptor_ = nullptr;
  blocks_ = nullptr;
  meta_ = nullptr;
  hal_ = nullptr;
  return ok;
}

}  // namespace frontend
