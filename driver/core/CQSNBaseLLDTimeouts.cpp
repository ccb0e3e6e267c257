// The hardware time-out ranges from the supported-settings description, the machine's country and
// the model's "SleepTime" key.
#include "CQSNBaseLLD.h"
#include "common/MSXML6StoreBSTR.h"
#include "common/SystemQueries.h"
#include "platform/registry.h"

using namespace platform;

namespace {

WORD AttributeWord(MSXML6StoreBSTR& store, LPCWSTR name, WORD fallback) {
  return static_cast<WORD>(store.GetAttributeInt(name, fallback));
}

// What the supported-settings description says of the time-outs. The description is built into
// the library, so it is read once for the process, not parsed whole again at every open.
struct DescribedTimeouts {
  bool loaded = false;  // the description was there
  DWORD found = 0;
  WORD offMaximum = 0, erpMaximum = 0;
  HardwareTimeoutRange sleep{};
};

DescribedTimeouts ReadDescribedTimeouts(CQSNBaseLLD& lld) {
  DescribedTimeouts described;
  platform::BStr xml;
  if (!lld.GetXMLfromResources(xml.Out(), IDR_XML_SUPPORTED_SETTINGS)) return described;
  described.loaded = true;
  MSXML6StoreBSTR store;
  if (!store.Initialize() || !store.ParseXML(xml.Get())) return described;
  if (store.SetContext(u"//HardwareSettings/OffTimeout/Range/Value")) {
    described.offMaximum = AttributeWord(store, u"Maximum", 4320);
    described.found |= HWTO_POWER_OFF_FOUND;
  }
  if (store.SetContext(u"//HardwareSettings/ERPTimeout/Range/Value")) {
    described.erpMaximum = AttributeWord(store, u"Maximum", 4320);
    described.found |= HWTO_ERP_FOUND;
  }
  if (store.SetContext(u"//HardwareSettings/SleepTimeout/Range/Value")) {
    described.sleep.wMinimum = AttributeWord(store, u"Minimum", 0);
    described.sleep.wMaximum = AttributeWord(store, u"Maximum", 240);
    described.sleep.wDefault = AttributeWord(store, u"Default", 15);
    described.found |= HWTO_SLEEP_FOUND;
  }
  return described;
}

// The power-off and ERP ranges: no lower bound in the three North American countries.
void SetOffRange(WORD maximum, bool northAmerica, HardwareTimeoutRange& range) {
  range.wMinimum = northAmerica ? 0 : 15;
  range.wDefault = northAmerica ? 0 : 240;
  range.wMaximum = maximum;
}

}  // namespace

DWORD CQSNBaseLLD::InitHardwareTimeouts() {
  HardwareTimeouts& ranges = ProcessHardwareTimeouts();
  static const DescribedTimeouts described = ReadDescribedTimeouts(*this);
  if (!described.loaded) return 0;

  const DWORD found = described.found;
  if (found != 0) {
    const bool northAmerica = IsNorthAmericanGeo();
    if (found & HWTO_POWER_OFF_FOUND) SetOffRange(described.offMaximum, northAmerica, ranges.powerOff);
    if (found & HWTO_ERP_FOUND) SetOffRange(described.erpMaximum, northAmerica, ranges.erp);
    if (found & HWTO_SLEEP_FOUND) ranges.sleep = described.sleep;
  }

  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, u"Software\\Zendrel\\" + m_strModelName + u"\\SleepTime\\",
               KEY_WOW64_32KEY | KEY_QUERY_VALUE) == ERROR_SUCCESS) {
    DWORD maximum = 0, minimum = 0;
    if (key.QueryDword(u"Max", &maximum) != ERROR_SUCCESS) maximum = 0;
    const bool haveMin = key.QueryDword(u"Min", &minimum) == ERROR_SUCCESS;
    if (haveMin && minimum <= maximum) {
      ranges.sleep.wMinimum = static_cast<WORD>(minimum);
      ranges.sleep.wMaximum = static_cast<WORD>(maximum);
    }
  }
  if (ranges.sleep.wDefault < ranges.sleep.wMinimum) ranges.sleep.wDefault = ranges.sleep.wMinimum;
  if (ranges.sleep.wDefault > ranges.sleep.wMaximum) ranges.sleep.wDefault = ranges.sleep.wMaximum;
  return found;
}
