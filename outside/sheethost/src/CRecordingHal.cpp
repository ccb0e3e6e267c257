/*
 * Turns lock, unlock, control and final release calls on a scanner object into lines of text for a
 * shared sink, and returns canned answers. Configure fills file-level state that existing and new
 * objects both read, while Register puts a class factory into the class table so that callers can
 * create the object by identifier.
 */
#include "sheethost/CRecordingHal.h"

#include "platform/oleauto.h"
#include "platform/test/com.h"
#include "platform/text.h"

using namespace platform;

namespace {

CRecordingHal::Sink g_sink;
HRESULT g_openResult = S_OK;

void Report(const std::string& line) {
  if (g_sink) g_sink(line);
}

// Keeps a report to one line: a tab in the text comes out as a backslash and a t. A null string
// gives "(null)", an empty one gives nothing.
std::string Escaped(BSTR text) {
  if (!text) return "(null)";
  std::string out;
  for (char c : ToUtf8(std::u16string_view(text, SysStringLen(text)))) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

constexpr char16_t kScannerInfo[] =
    u"<QSNScanner><SerialNumber>sn0042</SerialNumber><FirmwareVersion>1.10</FirmwareVersion>"
    u"<DefaultFirmwareVersion>1.10</DefaultFirmwareVersion><PowerSaveTimeout>15</PowerSaveTimeout>"
    u"<RollerScanCount>1234</RollerScanCount></QSNScanner>";

}  // namespace

void CRecordingHal::Configure(Sink sink, HRESULT openResult) {
  g_sink = std::move(sink);
  g_openResult = openResult;
}

DWORD CRecordingHal::Register(const CLSID& clsid) {
  ComPtr<atl::ClassFactory<CRecordingHal>> factory = atl::ClassFactory<CRecordingHal>::Make();
  return test::RegisterInprocClass(clsid, factory.Get());
}

HRESULT CRecordingHal::LockScanner(LONG, LONG* status, DWORD timeout) {
  Report("hal lock " + std::to_string(timeout));
  if (status) *status = 0;
  return S_OK;
}

HRESULT CRecordingHal::UnlockScanner(LONG* status) {
  Report("hal unlock");
  if (status) *status = 0;
  return S_OK;
}

HRESULT CRecordingHal::Control(LONG code, BSTR xmlIn, BSTR* xmlOut, VARIANT* bufIn, VARIANT* bufOut) {
  // A null VARIANT pointer is reported as type -1, which keeps it apart from an empty variant,
  // whose type is 0.
  Report("hal control " + std::to_string(code) + " " + Escaped(xmlIn) + " " +
         std::to_string(bufIn ? bufIn->vt : -1) + " " + std::to_string(bufOut ? bufOut->vt : -1));
  // Leaves before xmlOut is touched, so the open code hands back a result and no document.
  if (code == 14) return g_openResult;
  if (code == 4 && xmlOut) *xmlOut = SysAllocString(kScannerInfo);
  return S_OK;
}

HRESULT CRecordingHal::Read(BSTR, BSTR, LONG) { return E_NOTIMPL; }

void CRecordingHal::FinalRelease() { Report("hal released"); }
