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

// The power-off and ERP ranges: no lower bound in the three North American countries.
void ReadOffRange(MSXML6StoreBSTR& store, bool northAmerica, HardwareTimeoutRange& range) {
  range.wMinimum = northAmerica ? 0 : 15;
  range.wDefault = northAmerica ? 0 : 240;
  range.wMaximum = AttributeWord(store, u"Maximum", 4320);
}

}  // namespace

DWORD CQSNBaseLLD::InitHardwareTimeouts() {
  HardwareTimeouts& ranges = ProcessHardwareTimeouts();
  platform::BStr xml;
  if (!GetXMLfromResources(xml.Out(), IDR_XML_SUPPORTED_SETTINGS)) return 0;

  DWORD found = 0;
  MSXML6StoreBSTR store;
  if (store.Initialize() && store.ParseXML(xml.Get())) {
    const bool northAmerica = IsNorthAmericanGeo();
    if (store.SetContext(u"//HardwareSettings/OffTimeout/Range/Value")) {
      ReadOffRange(store, northAmerica, ranges.powerOff);
      found |= HWTO_POWER_OFF_FOUND;
    }
    if (store.SetContext(u"//HardwareSettings/ERPTimeout/Range/Value")) {
      ReadOffRange(store, northAmerica, ranges.erp);
      found |= HWTO_ERP_FOUND;
    }
    if (store.SetContext(u"//HardwareSettings/SleepTimeout/Range/Value")) {
      ranges.sleep.wMinimum = AttributeWord(store, u"Minimum", 0);
      ranges.sleep.wMaximum = AttributeWord(store, u"Maximum", 240);
      ranges.sleep.wDefault = AttributeWord(store, u"Default", 15);
      found |= HWTO_SLEEP_FOUND;
    }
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
