// tt35-lld-scan OUT_DIR [--library WINDOWS_PATH] [--dpi N] [--simplex]
//
// Scans the pages in the first present scanner's feeder through TT35LD.dll's exports, as the
// service drives them: open, lock, the settings request, Read block by block to the end of the job,
// unlock and close. Each side's framed JPEG stream goes to OUT_DIR as page-NNN-front.jpg or
// page-NNN-back.jpg. The device-online event that the service keeps set while the scanner is present
// is held for the run.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/NewFiles.h"
#include "common/ToolCommandLine.h"
#include "platform/loader.h"
#include "platform/oleauto.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "tt35ld/LLDExports.h"
#include "tt35ld/LLD_CC.h"
#include "tt35sdk/ImageClassKey.h"
#include "tt35sdk/LLDReadBoundary.h"
#include "tt35sdk/SettingsRequest.h"

using namespace platform;

namespace {

// The text of the first element `name` ("" when there is none).
std::u16string Element(const std::u16string& doc, const std::u16string& name) {
  const std::size_t start = doc.find(u"<" + name + u">");
  if (start == std::u16string::npos) return u"";
  const std::size_t from = start + name.size() + 2;
  return doc.substr(from, doc.find(u'<', from) - from);
}

// The driver's stream header declares the window's lines (both sides' for a two-sided window);
// the file gets the lines the side carries, so that viewers show the side and no grey padding.
void SetFrameHeight(std::vector<BYTE>& jpeg, long lines) {
  if (lines < 1 || lines > 0xFFFF) return;
  for (std::size_t at = 2; at + 9 <= jpeg.size() && jpeg[at] == 0xFF;) {
    const BYTE marker = jpeg[at + 1];
    if (marker == 0xDA || marker == 0xD9) return;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      jpeg[at + 5] = static_cast<BYTE>(lines >> 8);
      jpeg[at + 6] = static_cast<BYTE>(lines);
      return;
    }
    at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
  }
}

// "Global\QSN_" + the upper-cased path from "VID_" up to the class marker, "&" made "_", + "_ON".
std::u16string OnlineEventName(const std::u16string& path) {
  std::u16string upper;
  for (char16_t c : path) upper.push_back(towupper(c));
  const std::size_t from = upper.find(u"VID_"), to = upper.find(kImageClassPathMarker);
  if (from == std::u16string::npos || to == std::u16string::npos || to < from) return u"";
  std::u16string name = upper.substr(from, to - from);
  for (char16_t& c : name)
    if (c == u'&') c = u'_';
  return u"Global\\QSN_" + name + u"_ON";
}

// A settings request for the feeder: colour JPEG on the front, and on the back unless simplex.
std::u16string SettingsRequest(int dpi, bool duplex) {
  settingsrequest::Feeder request;
  request.backSide = duplex;
  request.dpi = dpi;
  return settingsrequest::Text(request);
}

class Driver {
 public:
  Driver(LLD_CONTROL_PROC control, LLD_READ_PROC read) : control_(control), read_(read) {}

  // Runs one command word; false with the error result kept.
  bool Run(void* handle, DWORD word, LPCWSTR text = nullptr, BSTR* result = nullptr, const void* in = nullptr,
           ULONGLONG inSize = 0, void* out = nullptr, ULONGLONG* outSize = nullptr) {
    BSTR error = nullptr;
    const BOOL ok = control_(handle, word, text, result, const_cast<void*>(in), inSize, out, outSize, &error);
    error_ = error != nullptr ? std::u16string(error) : std::u16string();
    SysFreeString(error);
    return ok != FALSE;
  }
  const std::u16string& Error() const { return error_; }
  LLD_READ_PROC Read() const { return read_; }

 private:
  LLD_CONTROL_PROC control_;
  LLD_READ_PROC read_;
  std::u16string error_;
};

constexpr char kHelp[] =
    "usage: tt35-lld-scan OUT_DIR [--library WINDOWS_PATH] [--dpi N] [--simplex]\n"
    "Scans the pages in the first present scanner's feeder through the driver library's exports, as\n"
    "the service drives them, into OUT_DIR: one JPEG file per side, page-NNN-front.jpg and\n"
    "page-NNN-back.jpg.\n"
    "\n"
    "  --library PATH    the driver library, a Windows path of the machine root\n"
    "                    (default C:\\Program Files\\Zendrel\\TT35\\TT35LD.dll)\n"
    "  --dpi N           resolution in dots per inch (default 150)\n"
    "  --simplex         the front only (default: both sides)\n"
    "  --help            this text\n"
    "  --version         the version of the build\n";

int Fail(const char* what, const std::u16string& detail = u"") {
  std::fprintf(stderr, "tt35-lld-scan: %s %s\n", what, ToUtf8(detail).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (tt35tool::AnswerHelpOrVersion(argc, argv, "tt35-lld-scan", kHelp)) return 0;
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: tt35-lld-scan OUT_DIR [--library WINDOWS_PATH] [--dpi N] [--simplex]\n");
    return 2;
  }
  const std::string outDir = argv[1];
  std::u16string library = u"C:\\Program Files\\Zendrel\\TT35\\TT35LD.dll";
  int dpi = 150;
  bool duplex = true;
  tt35tool::Arguments arguments(argc, argv, 2);
  while (arguments.Next()) {
    const std::string a = arguments.Name();
    std::string value;
    if (a == "--library" && arguments.Value(&value)) library = FromUtf8(value);
    else if (a == "--dpi" && arguments.Value(&value)) dpi = std::atoi(value.c_str());
    else if (a == "--simplex" && !arguments.HasAttachedValue()) duplex = false;
    else return Fail("unknown argument or missing value", FromUtf8(a));
  }

  // Every side is made in the folder named now, never through a link, never over a file already there.
  newfiles::Folder folder;
  if (const int e = folder.Open(outDir)) return Fail("cannot open the folder", FromUtf8(outDir + ": " + std::strerror(e)));

  Library lld(library.c_str());
  if (!lld) return Fail("cannot load", library);
  auto control = lld.Proc<LLD_CONTROL_PROC>("Control");
  auto read = lld.Proc<LLD_READ_PROC>("Read");
  if (control == nullptr || read == nullptr) return Fail("the library lacks Control or Read");
  Driver driver(control, read);

  BSTR list = nullptr;
  if (!driver.Run(nullptr, LLD_CC_GET_SCANNERS, nullptr, &list)) return Fail("device list failed", driver.Error());
  const std::u16string devices = list != nullptr ? std::u16string(list) : std::u16string();
  SysFreeString(list);
  const std::size_t cdata = devices.find(u"<![CDATA[");
  if (cdata == std::u16string::npos) return Fail("no scanner present");
  const std::size_t from = cdata + 9;
  const std::u16string path = devices.substr(from, devices.find(u"]]>", from) - from);

  // Stands for the service, which keeps this event set while the scanner is present.
  UniqueHandle online(CreateEventW(nullptr, TRUE, TRUE, OnlineEventName(path).c_str()));
  if (!online) return Fail("cannot create the device-online event for", path);

  unsigned char handleBytes[8] = {};
  ULONGLONG handleSize = sizeof handleBytes;
  if (!driver.Run(nullptr, LLD_CC_OPEN, path.c_str(), nullptr, nullptr, 0, handleBytes, &handleSize))
    return Fail("open failed", driver.Error());
  void* handle = nullptr;
  std::memcpy(&handle, handleBytes, sizeof handle);

  int status = 0;
  const DWORD lockMs = 5000;
  if (!driver.Run(handle, LLD_CC_LOCK_SCANNER, nullptr, nullptr, &lockMs, sizeof lockMs)) {
    status = Fail("lock failed", driver.Error());
  } else {
    driver.Run(handle, LLD_CC_SET_CURRENT, SettingsRequest(dpi, duplex).c_str());
    if (Element(driver.Error(), u"ErrorCode") != u"0" && Element(driver.Error(), u"ErrorCode") != u"32780")
      std::fprintf(stderr, "tt35-lld-scan: settings: %s\n", ToUtf8(driver.Error()).c_str());

    std::vector<BYTE> buffer(1 << 20);
    std::vector<BYTE> sides[2];
    int files = 0;
    for (int calls = 0; calls < 100000; ++calls) {
      ULONGLONG size = buffer.size();
      BSTR meta = nullptr;
      DWORD boundary = LLD_BOUNDARY_JOB_ENDED;
      const BOOL ok = driver.Read()(handle, buffer.data(), &size, &meta, &boundary);
      const std::u16string metadata = meta != nullptr ? std::u16string(meta) : std::u16string();
      SysFreeString(meta);
      if (!ok) {
        status = Fail("read failed", metadata);
        break;
      }
      const int side = Element(metadata, u"Side") == u"Back" ? 1 : 0;
      if (size >= 2 && buffer[0] == 0xFF && buffer[1] == 0xD8) sides[side].clear();
      sides[side].insert(sides[side].end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
      if (boundary >= LLD_BOUNDARY_SIDE_ENDED && !sides[side].empty()) {
        SetFrameHeight(sides[side], std::atol(ToUtf8(Element(metadata, u"EstimateLength")).c_str()));
        char name[64];
        std::snprintf(name, sizeof name, "page-%03d-%s.jpg", std::atoi(ToUtf8(Element(metadata, u"Page")).c_str()),
                      side == 1 ? "back" : "front");
        const std::string path = outDir + "/" + name;
        const int e = newfiles::WriteWhole(folder, name, sides[side].data(), sides[side].size(), newfiles::Existing::kKeep);
        if (e == 0) {
          std::printf("%s (%zu bytes)\n", path.c_str(), sides[side].size());
          ++files;
        } else {
          status = Fail(e == EEXIST ? "already exists, kept; this side is not written:" : "cannot write",
                        FromUtf8(path + (e == EEXIST ? "" : std::string(": ") + std::strerror(e))));
        }
        sides[side].clear();
      }
      if (boundary >= LLD_BOUNDARY_JOB_ENDED) break;
    }
    std::printf("%d image file(s) written\n", files);
    driver.Run(handle, LLD_CC_UNLOCK_SCANNER);
  }
  driver.Run(handle, LLD_CC_CLOSE);
  return status;
}
