#include "ScanSession.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "HalControl.h"
#include "SaveChecks.h"
#include "SettingsAnswers.h"
#include "SettingsRequest.h"
#include "XmlAnswer.h"
#include "platform/guid.h"
#include "platform/oleauto.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/setupapi.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "tt35sdk/ImageClassKey.h"
#include "tt35sdk/LLDError.h"
#include "tt35sdk/MetadataRecord.h"
#include "tt35sdk/QSNHALCodes.h"
#include "tt35sdk/ResultElements.h"

using namespace platform;

namespace frontend {
namespace {

// The service's positive answer to settings it took with adjustments (the driver's code of a
// refused command, here meaning "adjusted").
constexpr HRESULT kAdjusted = QSNHAL_DRIVER_FAILED;
constexpr char kServiceFull[] =
    "the scanner cannot be opened: the scanner's service is full (its clients hold every connection it serves at "
    "once): scan again when fewer programs use it";
constexpr int kAutomaticSizeMaxDpi = 300;
constexpr LONG kMetaBufferSize = 0x200000;
// Reads in a row that deliver nothing and end nothing before the job counts as stuck.
constexpr int kIdleReadLimit = 3;
// A job is bounded by its progress, never by its length: it counts as stuck once it brought this
// many sides' worth of bytes, or more reads than a side has lines, without ending a side.
constexpr std::size_t kSidesWithoutEnd = 4;
// The longest frame the scanner scans, in inches, for a side whose lines are not known.
constexpr long kFrameInches = 14;

std::string HrText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The elements of a Result the front end reads, by the contract's names.
constexpr const char16_t* kErrorCode = resultelements::Name(resultelements::kErrorCode);
constexpr const char16_t* kDescription = resultelements::Name(resultelements::kDescription);
constexpr const char16_t* kEstimateLength = resultelements::Name(resultelements::kEstimateLength);

// The text of the last element `name` of the service's answer `doc` ("" when there is none, or
// when the answer cannot be read).
std::u16string AnswerText(const std::u16string& doc, const char16_t* name) {
  XmlAnswer answer;
  return answer.Read(doc) ? LastText(answer, name) : u"";
}

// The number an ErrorCode element holds; -1 when it holds no whole decimal number.
long CodeValue(const std::u16string& text) {
  const std::string narrow = ToUtf8(text);
  char* end = nullptr;
  const long value = std::strtol(narrow.c_str(), &end, 10);
  return narrow.empty() || *end != '\0' ? -1 : value;
}

// The serial of a still-image interface path "\\?\usb#vid_V&pid_P#SERIAL#{class}", in capitals as
// the scanner's label shows it (the machine keeps present paths in lower case).
std::string SerialOf(const std::u16string& path) {
  const std::size_t second = path.find(u'#', path.find(u'#') + 1);
  const std::size_t third = second == std::u16string::npos ? second : path.find(u'#', second + 1);
  std::string serial = ToUtf8(third == std::u16string::npos ? path : path.substr(second + 1, third - second - 1));
  for (char& c : serial)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return serial;
}

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

// The paths of the still-image interfaces present now.
std::vector<std::u16string> PresentInterfaces() {
  std::vector<std::u16string> paths;
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return paths;
  for (DWORD i = 0;; ++i) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_IMAGE, i, &data)) break;
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    std::vector<std::uint8_t> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr)) paths.push_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

// A connection to the control socket of the simulated scanner of `serial` in this machine root,
// or -1 when none runs here.
int SimulatorControl(const std::string& serial) {
  const std::string path = MachineRootHostPath() + "/devices/" + serial + ".ctl";
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Whether a simulated scanner of `serial` runs in this machine root: its control socket answers.
bool SimulatorRuns(const std::string& serial) {
  const int fd = SimulatorControl(serial);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// Whether the simulated scanner of `serial` runs here and holds its unit jammed: its control
// socket's state says so within a bounded wait.
bool SimulatorJammed(const std::string& serial) {
  const int fd = SimulatorControl(serial);
  if (fd < 0) return false;
  std::string answer;
  if (::send(fd, "state\n", 6, MSG_NOSIGNAL) == 6) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    char chunk[1024];
    while (answer.find("\n.\n") == std::string::npos && answer.size() < 65536) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      answer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer.rfind("ok\n", 0) == 0 && answer.find("\njammed 1\n") != std::string::npos;
}

// What a failed Read's driver error means to the user, with what to do, and the outcome it gives.
struct ReadError {
  long code;
  Outcome outcome;
  const char* words;
};
constexpr ReadError kReadErrors[] = {
    {LLDERR_NO_DOCUMENT, Outcome::kNoDocuments, "the feeder is empty: put the pages in the feeder and scan again"},
    {LLDERR_ADF_COVER_OPEN, Outcome::kCoverOpen, "the feeder's cover is open: close it and scan again"},
    {LLDERR_FLATBED_COVER_OPEN, Outcome::kCoverOpen, "the scanner's cover is open: close it and scan again"},
    {LLDERR_PAPER_JAM, Outcome::kJammed,
     "paper is jammed in the scanner: take the sheet out, then scan the pages not yet scanned"},
    {LLDERR_ITEM_JAMMED, Outcome::kJammed,
     "paper is jammed in the scanner: take the sheet out, then scan the pages not yet scanned"},
    {LLDERR_MISFEED, Outcome::kJammed,
     "a sheet was misfed: put it back in the feeder and scan the pages not yet scanned"},
    {LLDERR_MULTIFEED, Outcome::kJammed,
     "several sheets were fed at once (a double feed): the job stopped there; put them back "
     "and scan the pages not yet scanned"},
    {LLDERR_MULTIFEED_2, Outcome::kJammed,
     "several sheets were fed at once (a double feed): the job stopped there; put them back "
     "and scan the pages not yet scanned"},
    {LLDERR_STAPLE_DETECTED, Outcome::kJammed,
     "a stapled sheet was found: remove the staple and scan the pages not yet scanned"},
    {LLDERR_SCANNER_LOCKED, Outcome::kBusy, "the scanner is locked by another application: scan again when it is done"},
    {LLDERR_SCANNER_BUSY, Outcome::kBusy, "the scanner is busy: scan again when it is done"},
    {LLDERR_CANNOT_CONNECT, Outcome::kUnreachable,
     "the scanner cannot be reached: check that it is connected and scan again"},
};

}  // namespace

// The output folder, made when missing before the job opens it (FrontendMain makes it too, and
// says so when it cannot).
static const std::string& MadeFolder(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

bool InstanceInstalled(const std::u16string& instance) {
  RegKey device;
  return device.Open(HKEY_LOCAL_MACHINE, ImageDeviceKey(instance), KEY_READ) == ERROR_SUCCESS;
}

ScanSession::ScanSession(ScanOptions options)
    : options_(std::move(options)),
      assembler_(MadeFolder(options_.outFolder), options_.rasterFormat, options_.naming),
      wait_(std::chrono::milliseconds(options_.lockTimeoutMs)) {
  // A side of a fixed paper size ends at the paper's bottom edge. A side the scanner turns has that
  // edge elsewhere: it is written as it comes.
  if (options_.settings.rotation == u"0")
    assembler_.SetPaperLines(PaperLines(options_.settings.paper, options_.settings.dpi));
}

ScanSession::~ScanSession() = default;

bool ScanSession::Fail(const std::string& what, Outcome outcome) {
  if (error_.empty()) {
    error_ = what;
    outcome_ = outcome;
  }
  return false;
}

// The service's process ended under the call (or another process took its place and was refused).
constexpr const char* kServiceEnded =
    ": the scanner's service has ended: start it again (tt35-install start) and scan again";

bool ScanSession::FailHr(const std::string& what, HRESULT hr, const std::u16string& detail) {
  Verbose(what + " answered " + HrText(hr));
  if (hr == RPC_E_DISCONNECTED) return Fail(what + kServiceEnded, Outcome::kUnreachable);
  return Fail(what + (detail.empty() ? "" : ": " + ToUtf8(detail)));
}

void ScanSession::Verbose(const std::string& line) const {
  if (options_.verbose) std::printf("[verbose] %s\n", line.c_str());
}

Outcome ScanSession::Result() const {
  if (!error_.empty()) return outcome_;
  return problems_ > 0 ? Outcome::kDoneWithProblems : Outcome::kDone;
}

bool ScanSession::FailNotConnected() {
  RegKey device;
  std::u16string symbolic;
  if (device.Open(HKEY_LOCAL_MACHINE, ImageDeviceKey(options_.instance), KEY_READ) != ERROR_SUCCESS ||
      device.QueryString(u"SymbolicName", &symbolic) != ERROR_SUCCESS)
    return false;
  std::vector<std::string> others;
  for (const std::u16string& path : PresentInterfaces()) {
    if (Lower(path) == Lower(symbolic)) return false;  // connected: the failure lies elsewhere
    others.push_back(SerialOf(path));
  }
  const std::string serial = SerialOf(symbolic);
  std::string why = "the scanner " + serial + " is not connected";
  if (!others.empty()) {
    std::string list;
    for (const std::string& other : others) list += (list.empty() ? "" : ", ") + other;
    why += "; connected is " + list + ": to scan with it, install it (tt35-install install --serial " +
           others.front() + ") or start the simulated scanner with --serial " + serial;
  } else if (SimulatorRuns(serial)) {
    why += ": its simulated scanner runs unplugged; plug it in (tt35-engine-simctl --serial " + serial +
           " plug) and scan again";
  } else {
    why += ": connect it, or start its simulated scanner (tt35-engine-sim --serial " + serial + "), and scan again";
  }
  Fail(why, Outcome::kUnreachable);
  return true;
}

HRESULT ScanSession::Control(LONG code, const std::u16string& in, std::u16string* out) {
  return ControlWithText(hal_.Get(), code, in, out);
}

bool ScanSession::Open() {
  RegKey device;
  const std::u16string key = ImageDeviceKey(options_.instance);
  std::u16string inprocText, halText;
  if (device.Open(HKEY_LOCAL_MACHINE, key, KEY_READ) != ERROR_SUCCESS)
    return Fail("no scanner is installed as instance " + ToUtf8(options_.instance) + " (no device key HKLM\\" +
                    ToUtf8(key) + "): install it with tt35-install install",
                Outcome::kUnreachable);
  if (device.QueryString(u"INPROC_CLSID", &inprocText) != ERROR_SUCCESS ||
      device.QueryString(u"HAL_CLSID", &halText) != ERROR_SUCCESS)
    return Fail("the device key has no INPROC_CLSID or HAL_CLSID: the service has not registered");
  CLSID inproc{};
  if (FAILED(CLSIDFromString(inprocText.c_str(), &inproc))) return Fail("INPROC_CLSID is no class identifier");

  HRESULT hr = CoCreateInstance(inproc, nullptr, CLSCTX_ALL, IID_IQSNHAL, reinterpret_cast<void**>(hal_.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) return FailHr("cannot create the in-process server " + ToUtf8(inprocText), hr);

  if ((hr = Control(QSNHAL_CC_GET_SCANNERS, u"", &scannerList_)) != S_OK) return FailHr("the scanner list failed", hr);
  Verbose("scanner list of the in-process server (code 0): " + ToUtf8(scannerList_));

  // The service's class as the panel writes it; the in-process server starts the service from it.
  const std::u16string document = u"<HAL_CLSID>\r\n\t" + halText + u"\r\n</HAL_CLSID>";
  std::u16string answer;
  // Another client's job: its turn ends, asked again until the lock time-out.
  hr = wait_.Until([&] { return Control(QSNHAL_CC_OPEN_SCANNER, document, &answer); }, QSNHAL_SCANNER_BUSY);
  Verbose("the open (code 14) answered " + HrText(hr));
  if (hr == QSNHAL_SCANNER_BUSY)
    return Fail("the scanner is in use by another application: scan again when it is done", Outcome::kBusy);
  if (hr == HRESULT_FROM_WIN32(RPC_S_SERVER_TOO_BUSY))
    return Fail(kServiceFull);
  if (hr != S_OK) {
    if (FailNotConnected()) return false;
    const std::u16string description = AnswerText(answer, kDescription);
    return Fail("the scanner cannot be opened" + (description.empty() ? "" : ": " + ToUtf8(description)) +
                    ": check that it is connected and switched on, and scan again",
                Outcome::kUnreachable);
  }
  std::printf("Opened the scanner\n");
  Verbose("opened through the service class " + ToUtf8(halText));
  return true;
}

// The settings the scan asks for: a resolution the scanner does not offer is refused before
// anything is scanned; any other setting the scanner adjusts is named with what it became.
bool ScanSession::ApplySettings() {
  std::u16string supported;
  HRESULT hr = Control(QSNHAL_CC_GET_SUPPORTED, u"", &supported);
  Verbose("the supported settings (code 6) answered " + HrText(hr));
  if (hr == S_OK) {
    const std::vector<std::string> offered = OfferedResolutions(supported, options_.settings.mode);
    if (!offered.empty() &&
        std::find(offered.begin(), offered.end(), std::to_string(options_.settings.dpi)) == offered.end()) {
      std::string list;
      for (std::size_t i = 0; i < offered.size(); ++i)
        list += (i == 0 ? "" : i + 1 == offered.size() ? " or " : ", ") + offered[i];
      return Fail("the scanner does not offer " + std::to_string(options_.settings.dpi) + " dpi; it offers " + list +
                      " dpi",
                  Outcome::kRefused);
    }
  }
  std::u16string answer;
  hr = Control(QSNHAL_CC_SET_CURRENT, FeederSettingsRequest(options_.settings), &answer);
  Verbose("the settings (code 8) answered " + HrText(hr));
  if (hr != S_OK && hr != kAdjusted) {
    const std::u16string description = AnswerText(answer, kDescription);
    return Fail("the scanner refused the settings" + (description.empty() ? "" : ": " + ToUtf8(description)),
                Outcome::kRefused);
  }
  if (hr == kAdjusted) {
    std::u16string current;
    std::vector<std::string> changed;
    if (Control(QSNHAL_CC_GET_CURRENT, u"", &current) == S_OK) changed = Adjustments(options_.settings, current);
    if (changed.empty()) {
      const std::u16string why = AnswerText(answer, kDescription);
      std::printf("The scanner adjusted the settings to what it offers%s%s\n", why.empty() ? "" : ": ",
                  ToUtf8(why).c_str());
    }
    for (const std::string& line : changed) std::printf("The scanner adjusted a setting: %s\n", line.c_str());
  }
  return true;
}

bool ScanSession::FailRead(HRESULT hr, const std::u16string& operation) {
  Verbose("Read answered " + HrText(hr) + ": " + ToUtf8(operation));
  if (hr == RPC_E_DISCONNECTED) return Fail(std::string("the scan failed") + kServiceEnded, Outcome::kUnreachable);
  const long code = std::strtol(ToUtf8(AnswerText(operation, kErrorCode)).c_str(), nullptr, 10);
  for (const ReadError& e : kReadErrors) {
    if (e.code != code) continue;
    // The simulated scanner holds a jam until it is cleared by hand: the message says how.
    std::string words = e.words;
    if (code == LLDERR_PAPER_JAM || code == LLDERR_ITEM_JAMMED) {
      RegKey device;
      std::u16string symbolic;
      if (device.Open(HKEY_LOCAL_MACHINE, ImageDeviceKey(options_.instance), KEY_READ) == ERROR_SUCCESS &&
          device.QueryString(u"SymbolicName", &symbolic) == ERROR_SUCCESS && SimulatorJammed(SerialOf(symbolic)))
        words += "; the simulated scanner's sheet is taken out with tt35-engine-simctl --serial " + SerialOf(symbolic) +
                 " unit jammed=0";
    }
    return Fail(words, e.outcome);
  }
  const std::u16string description = AnswerText(operation, kDescription);
  return Fail("the scan failed" + (description.empty() ? "" : ": " + ToUtf8(description)));
}

bool ScanSession::MakeBuffers() {
  HRESULT hr = S_OK;
  BSTR name = nullptr;
  for (int i = 0; i < BlockWriter::kBuffers; ++i) {
    if (FAILED(hr = CreateInstance(outside::CLSID_RasterBlocks, CLSCTX_INPROC_SERVER, &blocks_[i])))
      return FailHr("cannot create the raster blocks", hr);
    if (FAILED(hr = blocks_[i]->Allocate(options_.blockSize, options_.blockCount)))
      return FailHr("cannot allocate the raster blocks", hr);
    if (FAILED(hr = blocks_[i].As(&descriptor_[i]))) return FailHr("the raster blocks have no descriptor", hr);
    ComPtr<IUnknown> unknown;
    ComPtr<outside::IVBuffer> raster;
    if (FAILED(hr = blocks_[i]->GetBuffer(unknown.ReleaseAndGetAddressOf())) || FAILED(hr = unknown.As(&raster)))
      return FailHr("the raster blocks have no buffer", hr);
    if (FAILED(hr = raster->GetName(&name))) return FailHr("the raster buffer has no name", hr);
    rasterName_[i].assign(name, SysStringLen(name));
    SysFreeString(name);
    name = nullptr;
  }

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
  if (SUCCEEDED(meta_->MapRegion(0, static_cast<LONG>(metadatarecord::kTextOffset), &header)) && header != nullptr) {
    std::memset(header, 0, metadatarecord::kTextOffset);
    meta_->UnmapRegion(header);
  }
}

// The Operation text of the last Read, taken only from a record that holds together.
std::u16string ScanSession::MetadataText() {
  BYTE* record = nullptr;
  if (FAILED(meta_->MapRegion(0, kMetaBufferSize, &record)) || record == nullptr) return u"";
  std::u16string text;
  if (std::optional<metadatarecord::Record> parsed = metadatarecord::Parse(record, kMetaBufferSize))
    text = std::move(parsed->text);
  meta_->UnmapRegion(record);
  return text;
}

// Hands the filled blocks to the batch where they lie and frees them, so that the next read into
// this buffer has them all; that read waits until the batch is written (BlockWriter::Fill), so the
// bytes stay as they are meanwhile. Their views go once written (GiveBack). A read fills at most every block of the buffer: more would be blocks given back again after
// they were freed, which would hold the drain for ever.
bool ScanSession::DrainBlocks(BlockWriter::Batch* batch, ReadProgress* progress) {
  const ComPtr<outside::IRasterBlocks>& blocks = blocks_[batch->buffer];
  const ComPtr<outside::IRasterBlockDescriptor>& descriptor = descriptor_[batch->buffer];
  for (LONG taken = 0;; ++taken) {
    LONG index = -1;
    HRESULT hr = blocks->GetOldestFilled(&index);
    if (FAILED(hr)) return FailHr("cannot look for filled blocks", hr);
    if (hr == S_FALSE) return true;
    if (taken >= options_.blockCount) return Fail("the image buffer hands out more filled blocks than it holds");
    if (FAILED(hr = blocks->SelectBlock(index))) return FailHr("cannot select a block", hr);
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
      if (FAILED(hr = descriptor->GetProperty(property, &value))) return FailHr("cannot read a block's layout", hr);
      *field = value;
    }
    LONG boundary = 0, errorCode = 0, used = 0;
    if (FAILED(hr = descriptor->GetBoundary(&boundary)) || FAILED(hr = descriptor->GetErrorCode(&errorCode)) ||
        FAILED(hr = blocks->GetUsedBytes(&used)))
      return FailHr("cannot read a block's state", hr);
    layout.boundary = boundary;
    if (errorCode != 0) return Fail("the scanner reported error " + std::to_string(errorCode) + " for a block");
    BYTE* data = nullptr;
    if (used > 0) {
      if (FAILED(hr = blocks->MapRegion(0, used, &data)) || data == nullptr)
        return FailHr("cannot map a filled block", FAILED(hr) ? hr : E_OUTOFMEMORY);
    }
    if (data != nullptr) held_[batch->buffer].push_back(data);
    BlockWriter::Block& block = batch->Add();
    block.layout = layout;
    block.data = data;
    block.size = data != nullptr ? static_cast<std::size_t>(used) : 0;
    if (FAILED(hr = blocks->FreeBlock(index))) return FailHr("cannot free a block", hr);
    if (used > 0 || boundary >= outside::kBoundarySideEnded) progress->delivered = true;
    if (boundary >= outside::kBoundarySideEnded) progress->sideEnded = true;
    if (boundary >= outside::kBoundaryPageEnded) progress->pageEnded = true;
    progress->bytes += static_cast<std::size_t>(std::max<LONG>(used, 0));
    progress->bytesPerLine = std::max(progress->bytesPerLine, layout.bytesPerLine);
    if (layout.page > lastPage_) lastPage_ = layout.page;
  }
}

void ScanSession::GiveBack(int buffer) {
  for (BYTE* data : held_[buffer]) blocks_[buffer]->UnmapRegion(data);
  held_[buffer].clear();
}

void ScanSession::PrintSides(const std::vector<std::string>& conditions) {
  if (printed_ < Sides().size()) ClearProgress();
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
  // Hundredths of a second for a short job; a rate only over a second, where it means something.
  char took[64];
  if (seconds < 1) std::snprintf(took, sizeof took, "%.2f s", seconds);
  else std::snprintf(took, sizeof took, seconds < 10 ? "%.2f s (%.1f MB/s)" : "%.1f s (%.1f MB/s)", seconds,
                     static_cast<double>(bytes) / 1e6 / seconds);
  std::printf("%s: %zu sheet(s), %zu side(s), %zu bytes in %s, files in %s\n",
              interrupted_ ? "Interrupted" : error_.empty() ? "Done" : "Stopped", sheets.size(), sides, bytes, took,
              options_.outFolder.c_str());
  if (error_.empty()) return;
  // What a job that did not end as it should leaves: every file it wrote is whole.
  PrintSheets();
  std::printf("Files written: %zu%s\n", Files().size(), Files().empty() ? "" : ":");
  for (const std::string& file : Files()) std::printf("  %s\n", file.c_str());
}

void ScanSession::PrintSheets() {
  const long sheets = lastPage_ + (drawnSheet_ ? 1 : 0);
  std::printf("Sheets that left the feeder: %ld\n", sheets);
  std::string again;
  for (long page = 1; page <= sheets; ++page) {
    bool saved = true;
    for (int side = 0; side < (options_.settings.duplex ? 2 : 1); ++side) {
      std::string fate = "not scanned";
      for (const SideWritten& s : Sides())
        if (s.page == page && s.side == side) fate = s.empty ? "not scanned (the scanner sent no image of it)" : "saved as " + s.path;
      for (const SideGivenUp& g : assembler_.GivenUp())
        if (g.page == page && g.side == side) fate = "given up: " + g.why;
      for (const SideUnderWay& u : abandoned_)
        if (u.page == page && u.side == side) fate = "given up: the job stopped before the side ended";
      if (fate.rfind("saved as ", 0) != 0) saved = false;
      std::printf("  sheet %ld %s: %s\n", page, side == 1 ? "back" : "front", fate.c_str());
    }
    if (!saved) again += (again.empty() ? "" : ", ") + std::to_string(page);
  }
  if (!again.empty()) std::printf("Not saved, to feed again: sheet %s\n", again.c_str());
}

// Conditions the scanner reported with a page that still came (a double feed the job went on
// after, for one): each error code of the call's results with its description.
std::vector<std::string> ScanSession::Conditions(const std::u16string& operation, const XmlAnswer& doc, bool readable) {
  std::vector<std::string> shown;  // a call's results may repeat a page's condition
  if (operation.empty()) return shown;
  if (!readable) {
    shown.push_back("the service's answer cannot be read: " + doc.why());
    return shown;
  }
  // The first Description of each Result (of the document, for a code outside any Result), found
  // in one pass so that a document of many results costs no more than its size.
  std::map<XmlAnswer::Node, std::u16string> descriptions;
  std::optional<std::u16string> documentDescription;
  for (const XmlAnswer::Node element : doc.Elements()) {
    if (XmlAnswer::Name(element) != kDescription) continue;
    if (!documentDescription) documentDescription = XmlAnswer::Text(element);
    for (XmlAnswer::Node up = XmlAnswer::Parent(element); up != nullptr; up = XmlAnswer::Parent(up))
      if (XmlAnswer::Name(up) == u"Result") descriptions.emplace(up, XmlAnswer::Text(element));
  }
  for (const XmlAnswer::Node element : doc.Elements()) {
    if (XmlAnswer::Name(element) != kErrorCode) continue;
    const std::u16string code = XmlAnswer::Text(element);
    if (code.empty() || CodeValue(code) == LLDERR_OK) continue;
    // The description of the same result: the first in the innermost Result that holds the code.
    XmlAnswer::Node result = XmlAnswer::Parent(element);
    while (result != nullptr && XmlAnswer::Name(result) != u"Result") result = XmlAnswer::Parent(result);
    std::u16string description;
    if (result == nullptr)
      description = documentDescription.value_or(u"");
    else if (const auto found = descriptions.find(result); found != descriptions.end())
      description = found->second;
    // A double feed the job went on after is named in words; any other condition by its description.
    const long value = CodeValue(code);
    const bool doubleFeed = value == LLDERR_MULTIFEED || value == LLDERR_MULTIFEED_2;
    const std::string line = doubleFeed             ? "a double feed (several sheets went through at once)"
                             : description.empty() ? "problem " + ToUtf8(code)
                                                   : ToUtf8(description);
    if (std::find(shown.begin(), shown.end(), line) != shown.end()) continue;
    shown.push_back(line);
  }
  return shown;
}

void ScanSession::AfterBatch(const BlockWriter::Batch& batch) {
  const std::size_t shown = printed_;
  PrintSides(batch.conditions);
  if (options_.progress) PrintWritten(shown);
  for (const std::string& line : batch.conditions) {
    ++problems_;
    // The call's pages have been written by now: the condition is the last one's.
    if (Sides().empty())
      std::printf("  the scanner reported %s\n", line.c_str());
    else
      std::printf("  sheet %ld: the scanner reported %s\n", Sides().back().page, line.c_str());
  }
  if (options_.progress) PrintProgress();
}

// One line for the sides under way: how much of each came (of a whole side's bytes, where known)
// and how fast, as the line before it, in place on a terminal.
void ScanSession::PrintProgress() {
  const std::vector<SideUnderWay> underWay = assembler_.UnderWay();
  if (underWay.empty()) return;
  std::string line;
  std::size_t bytes = 0;
  double seconds = 0;
  for (const SideUnderWay& u : underWay) {
    char part[96];
    if (u.wholeBytes > 0)
      std::snprintf(part, sizeof part, "%s%s %.0f%%", line.empty() ? "" : ", ", u.side == 1 ? "back" : "front",
                    std::min(100.0, 100.0 * static_cast<double>(u.bytes) / static_cast<double>(u.wholeBytes)));
    else
      std::snprintf(part, sizeof part, "%s%s %.1f MB", line.empty() ? "" : ", ", u.side == 1 ? "back" : "front",
                    static_cast<double>(u.bytes) / 1e6);
    line += part;
    bytes += u.bytes;
    seconds = std::max(seconds, u.seconds);
  }
  const bool terminal = ::isatty(2) != 0;
  std::fprintf(stderr, "%s  sheet %ld: %s, %.1f MB/s%s", terminal ? "\r\033[K" : "", underWay.front().page, line.c_str(),
               seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0, terminal ? "" : "\n");
  progressShown_ = terminal;
}

// Every side written ends its progress at 100 %, also one that came whole in a single read (a
// JPEG side does).
void ScanSession::PrintWritten(std::size_t from) {
  const bool terminal = ::isatty(2) != 0;
  for (std::size_t i = from; i < Sides().size(); ++i) {
    const SideWritten& s = Sides()[i];
    if (s.empty) continue;
    std::fprintf(stderr, "%s  sheet %ld: %s 100%%, %.1f MB/s%s", terminal ? "\r\033[K" : "", s.page,
                 s.side == 1 ? "back" : "front", s.seconds > 0 ? static_cast<double>(s.bytes) / 1e6 / s.seconds : 0.0,
                 terminal ? "" : "\n");
    progressShown_ = terminal;
  }
}

void ScanSession::ClearProgress() {
  if (!progressShown_) return;
  std::fputs("\r\033[K", stderr);
  progressShown_ = false;
}

const char* ScanSession::Extension() const {
  if (options_.settings.jpeg && options_.settings.mode != ColourMode::kBlackAndWhite) return "jpg";
  return options_.rasterFormat == RasterFileFormat::kPng ? "png" : "pnm";
}

void ScanSession::MeasureWritten() {
  for (; measured_ < Sides().size(); ++measured_) {
    const SideWritten& s = Sides()[measured_];
    if (s.empty) continue;
    struct stat st {};
    const std::string name = std::filesystem::path(s.path).filename();
    const std::uint64_t size = ::fstatat(assembler_.OutputFolder().Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                                   ? static_cast<std::uint64_t>(st.st_size)
                                   : 0;
    if (s.page != sheetBytesPage_) {
      sheetBytesPage_ = s.page;
      sheetBytes_ = 0;
    }
    sheetBytes_ += size;
    largestSheet_ = std::max(largestSheet_, sheetBytes_);
    largestSide_ = std::max(largestSide_, size);
  }
}

bool ScanSession::CheckBeforeSheet(long page) {
  MeasureWritten();
  const newfiles::Folder& folder = assembler_.OutputFolder();
  std::string why = CheckNamesFree(folder, assembler_.NextNames(page, options_.settings.duplex ? 2 : 1, Extension()));
  if (why.empty()) why = CheckRoom(folder, largestSheet_, largestSide_);
  if (why.empty()) return true;
  return Fail("sheet " + std::to_string(page) + " would not be saved: " + why + "; the feed stopped before it");
}

bool ScanSession::ReadJob() {
  BSTR raster[BlockWriter::kBuffers];
  for (int i = 0; i < BlockWriter::kBuffers; ++i) raster[i] = SysAllocString(rasterName_[i].c_str());
  BSTR meta = SysAllocString(metaName_.c_str());
  bool ok = true;
  int idle = 0;
  bool writing = true;
  long wholeSideLines = 0;
  // Since the last side ended.
  std::size_t bytesWithoutSide = 0;
  long readsWithoutSide = 0, bytesPerLine = 0;
  // The next read may feed a sheet (the first one's checks were made before the job).
  bool sheetNext = false;
  bool sideEnded = false;  // any side of the job
  // The last read ended a sheet, and the job goes on: the driver draws in the next sheet within
  // that read, so a job that stops here has fed one sheet more than it handed out.
  bool betweenSheets = false;
  bool first = true;
  {
    BlockWriter writer(&assembler_, [this](const BlockWriter::Batch& batch) { AfterBatch(batch); });
    for (;;) {
      // A sheet that left the tray and cannot be saved is lost: its names and room are looked at
      // first, with every side before it written.
      if (sheetNext) {
        if (!writer.Wait()) {
          writing = false;
          break;
        }
        if (!CheckBeforeSheet(lastPage_ + 1)) {
          ok = false;
          break;
        }
      }
      // The buffer this read fills, once what it held is written.
      BlockWriter::Batch& batch = writer.Fill();
      GiveBack(batch.buffer);
      ClearMetadataRecord();
      const HRESULT hr = hal_->Read(raster[batch.buffer], meta, QSNHAL_SESSION_PAGE);
      const std::u16string operation = MetadataText();
      ReadProgress progress;
      if (FAILED(hr)) {
        ok = FailRead(hr, operation);
        // Sides that ended before the failure are whole: they are written; a side it cut is not.
        const long pageBefore = lastPage_;
        DrainBlocks(&batch, &progress);
        // The sheet the read that ended the last page drew in, or a jam, misfeed or double feed at
        // the first sheet's start: that sheet left the tray without a byte of it handed out.
        betweenSheets = ((betweenSheets && outcome_ != Outcome::kNoDocuments) || (first && outcome_ == Outcome::kJammed)) &&
                        lastPage_ == pageBefore;
        batch.wholeSideLines = wholeSideLines;
        batch.threshold = threshold_;
        writer.Submit();
        break;
      }
      // The call's results, read once for all that is taken from them.
      XmlAnswer results;
      const bool readable = results.Read(operation);
      // The window's lines a side.
      wholeSideLines = readable ? std::strtol(ToUtf8(LastText(results, kEstimateLength)).c_str(), nullptr, 10) : 0;
      // Black and white comes as gray lines with the threshold that makes them black and white.
      if (readable && options_.settings.mode == ColourMode::kBlackAndWhite) {
        const std::u16string threshold = LastText(results, u"ConvertToBWThreshold");
        if (!threshold.empty()) threshold_ = static_cast<int>(std::strtol(ToUtf8(threshold).c_str(), nullptr, 10));
      }
      batch.wholeSideLines = wholeSideLines;
      batch.threshold = threshold_;
      batch.conditions = Conditions(operation, results, readable);
      ok = DrainBlocks(&batch, &progress);
      writer.Submit();
      if (!ok) break;
      LONG job = 0;
      blocks_[batch.buffer]->GetJobBoundary(&job);
      betweenSheets = progress.pageEnded && job < outside::kBoundaryJobEnded;
      // A write that fails stops the feed at once: the sides a read ended are written before the
      // next read, and so is every read until the first side is whole.
      const bool waitForWrites = progress.sideEnded || !sideEnded;
      sideEnded = sideEnded || progress.sideEnded;
      if (waitForWrites ? !writer.Wait() : writer.Failed()) {
        writing = false;
        break;
      }
      if (job >= outside::kBoundaryJobEnded) break;
      if (StopRequested()) {
        interrupted_ = true;
        break;
      }
      if (progress.delivered) {
        idle = 0;
      } else if (++idle >= kIdleReadLimit) {
        ok = Fail("Read delivers nothing and the job does not end");
        break;
      }
      if (progress.sideEnded) {
        bytesWithoutSide = 0;
        readsWithoutSide = 0;
      } else {
        bytesWithoutSide += progress.bytes;
        ++readsWithoutSide;
        bytesPerLine = std::max(bytesPerLine, progress.bytesPerLine);
        const long lines = wholeSideLines > 0 ? wholeSideLines : kFrameInches * options_.settings.dpi;
        const std::size_t sideBytes = std::size_t(lines) * std::size_t(std::max(bytesPerLine, 0L));
        if (readsWithoutSide > lines + kIdleReadLimit ||
            (sideBytes > 0 && bytesWithoutSide > kSidesWithoutEnd * 2 * sideBytes)) {
          ok = Fail("the scanner sent " + std::to_string(bytesWithoutSide) + " bytes in " +
                    std::to_string(readsWithoutSide) + " reads without ending a side: the job does not end");
          break;
        }
      }
      sheetNext = progress.pageEnded;
      first = false;
    }
    if (!writer.Wait()) writing = false;
    for (int i = 0; i < BlockWriter::kBuffers; ++i) GiveBack(i);
  }
  drawnSheet_ = betweenSheets;
  ClearProgress();
  if (!writing) ok = Fail(assembler_.Error());
  if (interrupted_) {
    abandoned_ = assembler_.Abandon();
    ok = Fail("stopped by a signal");
  }
  if (!ok) {
    // A side the job cut short is not whole: nothing of it stays.
    const std::vector<SideUnderWay> cut = assembler_.Abandon();
    abandoned_.insert(abandoned_.end(), cut.begin(), cut.end());
  } else if (!assembler_.Flush()) {
    ok = Fail(assembler_.Error());
  }
  const std::size_t shown = printed_;
  PrintSides();
  if (options_.progress) PrintWritten(shown);
  ClearProgress();
  for (BSTR name : raster) SysFreeString(name);
  SysFreeString(meta);
  return ok;
}

bool ScanSession::Run() {
  // Before the first sheet moves: a file can be made in the folder, and the first sheet's names are free.
  const newfiles::Folder& folder = assembler_.OutputFolder();
  std::string unsaved;
  if (!folder.IsOpen())
    unsaved = "the folder " + options_.outFolder + " cannot be opened: " + std::strerror(assembler_.OutputFolderError());
  if (unsaved.empty()) unsaved = CheckFileCanBeMade(folder);
  if (unsaved.empty())
    unsaved = CheckNamesFree(folder, assembler_.NextNames(1, options_.settings.duplex ? 2 : 1, Extension()));
  if (!unsaved.empty()) return Fail(unsaved + " (nothing was scanned)");
  bool ok = Open();
  const bool opened = ok;
  if (ok) ok = ApplySettings();
  // The scanner finds a sheet's edges up to 300 dpi; above, it scans the whole frame.
  if (ok && options_.settings.paper == PaperSize::kAutomatic && options_.settings.dpi > kAutomaticSizeMaxDpi)
    std::printf("The scanner finds a sheet's side edges up to %d dpi only: at %d dpi each side is as wide as its "
                "whole frame (and as long as its sheet)\n",
                kAutomaticSizeMaxDpi, options_.settings.dpi);
  if (ok) ok = MakeBuffers();
  bool locked = false;
  if (ok && StopRequested()) {
    interrupted_ = true;
    ok = Fail("stopped by a signal");
  }
  if (ok) {
    LONG status = 0;
    if (options_.beforeLock) options_.beforeLock();
    // Asked without a wait in the service, again until the lock time-out.
    const HRESULT hr = wait_.Until(
        [&] { return hal_->LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 0); }, QSNHAL_SCANNER_BUSY);
    Verbose("the lock answered " + HrText(hr));
    if (hr == QSNHAL_SCANNER_BUSY)
      ok = Fail("the scanner is in use by another application: scan again when it is done", Outcome::kBusy);
    else if (hr != S_OK) ok = FailHr("the scanner could not be locked for the scan", hr);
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
    if (hr != S_OK && ok) ok = FailHr("the scanner could not be unlocked after the scan", hr);
  }
  if (opened) {
    const HRESULT hr = Control(QSNHAL_CC_CLOSE_SCANNER, u"", nullptr);
    Verbose("the close (code 15) answered " + HrText(hr));
    if (hr != S_OK && ok) ok = FailHr("the scanner could not be closed after the scan", hr);
    else if (ok || interrupted_) std::printf("Unlocked and closed the scanner\n");
  }
  if (locked) PrintSummary();
  for (int i = 0; i < BlockWriter::kBuffers; ++i) {
    descriptor_[i] = nullptr;
    blocks_[i] = nullptr;
  }
  meta_ = nullptr;
  hal_ = nullptr;
  return ok;
}

}  // namespace frontend
