// The documents the export layer answers without a driver object.
#include "CScannerEnum.h"
#include "ExportLayer.h"
#include "ModelIds.h"
#include "common/FormatC.h"

using namespace platform;

namespace {

// Paired by index with kSchemaIds: QSNTypes at index 1 is answered from resource 121. A new entry
// needs its id at the same index and a higher limit in both loops over 4.
constexpr const char16_t* kNamespaces[] = {
    u"http://www.zendrel.com/xmlschemas/1.0/Scanner",
    u"http://www.zendrel.com/xmlschemas/1.0/QSNTypes",
    u"http://www.zendrel.com/xmlschemas/1.0/Transform",
    u"http://www.zendrel.com/xmlschemas/1.0/Document",
};
constexpr WORD kSchemaIds[] = {126, 121, 123, 125};

}  // namespace

std::u16string BuildDeviceList() {
  CScannerEnum scanners;
  scanners.SetVendorId(TT35_VENDOR_ID);
  scanners.SetProductId(TT35_PRODUCT_ID);
  scanners.FindScanners();
  std::u16string doc = u"<DeviceList ScannerModel=\"TT35\">\r\n";
  unsigned index = 0;
  for (const std::u16string& path : scanners.Paths()) {
    // CDATA lets the & characters of a device path stand unescaped. The ID is the position in this
    // one search, counted from 0, so it can change when scanners come or go.
    doc += u"\t<DeviceID ID=\"" + FormatStringC(u"%u", index++) + u"\"><![CDATA[" + path +
           u"]]></DeviceID>\r\n";
  }
  doc += u"</DeviceList>";
  return doc;
}

std::u16string BuildNamespaceList() {
  const std::u16string nine(9, u' ');
  std::u16string doc = u"<NamespaceList>";
  for (std::size_t i = 0; i < 4; ++i)
    doc += nine + u"<Namespace>" + kNamespaces[i] + u"</Namespace>";
  doc += std::u16string(7, u' ') + u"</NamespaceList>";
  return doc;
}

LLDError GetNamespaceSchema(LPCWSTR ns, BSTR* textResult) {
  if (ns == nullptr) return LLDERR_INVALID_PARAMETER;
  for (std::size_t i = 0; i < 4; ++i) {
    // The comparison is exact, including case.
    if (std::u16string_view(ns) != kNamespaces[i]) continue;
    if (textResult == nullptr) return LLDERR_UNEXPECTED;
    BSTR schema = LoadXmlResource(kSchemaIds[i]);
    // *textResult is written only on success; a missing resource leaves it untouched.
    if (schema == nullptr) return LLDERR_UNEXPECTED;
    *textResult = schema;
    return LLDERR_OK;
  }
  return LLDERR_INVALID_PARAMETER;
}
