/*
 * Keeps the master settings document and derives the current settings from it. UpdateCurrent
 * copies the master without its non-current items and Limits elements, writes that copy as text
 * and passes it to the derived class's ConvertXmlToSettings. Document revisions tell whether the
 * master still equals the parse of its own text and whether the last pruned copy can serve again.
 * The commit methods keep a changed tree directly when it would reparse unchanged, and otherwise
 * rebuild the master from its text.
 */
#include "CQSNScannerSettingsBase.h"

#include "common/FuncTraceHolder.h"

using platform::BSTR;
using platform::BStr;
using platform::DWORD;
using platform::LONG;
using platform::LPCWSTR;

CQSNScannerSettingsBase::CQSNScannerSettingsBase() : CLogClient(u"QSN ScannerSettingsBase") {}

CQSNScannerSettingsBase::~CQSNScannerSettingsBase() = default;

// m_logBase is a log state of its own beside the CLogClient base, so both have to be bound.
void CQSNScannerSettingsBase::SetLogObject2(CLogInterfacePtr* logPtr) {
  CLogClient::SetLogObject2(logPtr);
  m_logBase.SetLogObject2(logPtr);
}

bool CQSNScannerSettingsBase::ApplyNetworkData(MSXML6StoreBSTR&) { return false; }

bool CQSNScannerSettingsBase::HasWideGammaTable() { return false; }

void CQSNScannerSettingsBase::SetIdentity(LPCWSTR productName, LPCWSTR vendorName, LPCWSTR modelName,
                                          DWORD productId, DWORD vendorId) {
  m_strProductName = productName != nullptr ? productName : u"";
  m_strVendorName = vendorName != nullptr ? vendorName : u"";
  m_strModelName = modelName != nullptr ? modelName : u"";
  m_dwProductID = productId;
  m_dwVendorID = vendorId;
}

void CQSNScannerSettingsBase::SetWindowGeometry(LONG overscanExtension, LONG autoOverscanMargin1,
                                                LONG autoOverscanMargin2) {
  m_lOverscanExtension = overscanExtension;
  m_lAutoOverscanMargin1 = autoOverscanMargin1;
  m_lAutoOverscanMargin2 = autoOverscanMargin2;
}

BSTR CQSNScannerSettingsBase::GetSupported() {
  CFuncTraceHolder trace(m_logBase.Trace(u"GetSupported"));
  if (!HasDeviceData()) return nullptr;
  BStr xml;
  if (!m_Supported.GetXML(xml)) return nullptr;
  return xml.Detach();
}

bool CQSNScannerSettingsBase::MasterIsItsParse() {
  const std::uint64_t revision = m_Supported.DocumentRevision();
  // Revision 0 never counts as known. A revision already checked skips ReparsesUnchanged, and a
  // successful check is remembered below for the next call.
  if (revision == 0 || (revision != m_uMasterAsParsed && !m_Supported.ReparsesUnchanged())) return false;
  m_uMasterAsParsed = revision;
  return true;
}

bool CQSNScannerSettingsBase::CopySupported(MSXML6StoreBSTR& into) {
  if (!m_Supported.SeekRootNode()) return false;
  if (MasterIsItsParse()) return into.CopyDocumentOf(m_Supported);
  BStr master;
  // This tree may differ from the parse of its text, so the copy is made through the text and not
  // node by node.
  if (!m_Supported.GetContextXML(master)) return false;
  return into.ParseXML(master.Get());
}

bool CQSNScannerSettingsBase::CommitSupported(MSXML6StoreBSTR& working, BStr* text) {
  // The same tree parses to the same master: it stays, and with it what was made of it.
  if (m_Supported.DocumentRevision() == m_uMasterAsParsed && m_Supported.SameDocumentAs(working)) return true;
  working.SeekRootNode();
  // TakeDocumentOf is tried only for a tree that reparses unchanged. The revision is noted after
  // the transfer, as it must be the master's own and not the working copy's.
  if (working.ReparsesUnchanged() && m_Supported.TakeDocumentOf(working)) {
    m_uMasterAsParsed = m_Supported.DocumentRevision();
    return true;
  }
  BStr merged;
  working.GetXML(merged);
  m_Supported.Uninitialize();
  m_Supported.Initialize();
  // A null text is parsed as an empty string. The old master is already gone here, so a failed
  // parse cannot bring it back.
  const bool parsed = m_Supported.ParseXML(merged.IsNull() ? u"" : merged.Get());
  if (text != nullptr) *text = std::move(merged);
  return parsed;
}

bool CQSNScannerSettingsBase::CommitMasterChanges(bool unchanged, BStr* text) {
  // Nodes the request replaced or removed are of no use to anyone now.
  m_Supported.ReleaseRemovedNodes();
  if (unchanged) return true;
  // The changes were made in the master itself, so a tree that reparses unchanged only needs its
  // new revision noted.
  if (m_Supported.ReparsesUnchanged()) {
    m_uMasterAsParsed = m_Supported.DocumentRevision();
    return true;
  }
  BStr merged;
  m_Supported.GetXML(merged);
  m_Supported.Uninitialize();
  m_Supported.Initialize();
  const bool parsed = m_Supported.ParseXML(merged.IsNull() ? u"" : merged.Get());
  if (text != nullptr) *text = std::move(merged);
  return parsed;
}

const XmlPruneRule& CQSNScannerSettingsBase::CurrentItemsRule() {
  // Names the same containers and keep marks that PruneListOrEnum tests. The two must change
  // together, because UpdateCurrent may take either route to the same result.
  static const XmlPruneRule rule{{"List", "Enum"}, {{"IsCurrent", "true"}, {"Usage", "Setup"}, {"IsSet", "true"}}};
  return rule;
}

bool CQSNScannerSettingsBase::UpdateCurrent() {
  CFuncTraceHolder trace(m_logBase.Trace(u"UpdateCurrent"));
  bool result = false;
  if (trace) trace->SetReturnBool(&result);
  if (!HasDeviceData()) return result;

  // The same master gives the same current settings: they are made again only when it changed.
  CurrentMade& made = m_CurrentMade;
  const std::uint64_t master = m_Supported.DocumentRevision();
  // Reuse also requires the pruned store to be at its recorded revision, since text and store are
  // handed to the conversion as a pair. The conversion below runs even when both are reused.
  if (master != 0 && master == made.master && made.pruned.DocumentRevision() == made.store) {
    m_Supported.SeekRootNode();
  } else {
    // Cleared before the rebuild and set again only once the text is written, so a failure on the
    // way cannot leave a half-made copy that a later call would reuse.
    made.master = 0;
    MSXML6StoreBSTR& current = made.pruned;
    // A master that is its own text's parse is copied without what the pruning would remove; any
    // other is copied whole (from its text) and pruned.
    const bool prunedCopy = m_Supported.SeekRootNode() && MasterIsItsParse() &&
                            current.CopyPrunedDocumentOf(m_Supported, CurrentItemsRule());
    if (!prunedCopy) {
      if (!CopySupported(current)) {
        m_logBase.Error(u"UpdateCurrent failed because the supported settings cannot be copied");
        return result;
      }
      current.SeekRootNode();
      if (!RemoveNonCurrentItems(current)) return result;
    }
    // Searches the document afresh after each removal, until no Limits element is left.
    while (current.SetContext(u"//Limits")) {
      if (!current.RemoveCurrentNode()) break;
    }
    current.SeekRootNode();
    if (!current.GetXML(made.text)) {
      m_logBase.Error(u"UpdateCurrent failed because ConvertXmlToSettings failed");
      return result;
    }
    made.asParsed = current.ReparsesUnchanged();
    made.master = master;
    made.store = current.DocumentRevision();
  }

  const LPCWSTR currentText = made.text.View().empty() ? u"" : made.text.Get();
  // HandedOverParse compares addresses, not contents, so the conversion must receive this same
  // pointer to find the store.
  m_HandedOver = {currentText, made.asParsed ? &made.pruned : nullptr};
  const bool converted = ConvertXmlToSettings(currentText);
  // Cleared on success and failure alike; otherwise a later text at the same address could be
  // matched with this store.
  m_HandedOver = {};
  if (!converted) {
    m_logBase.Error(u"UpdateCurrent failed because ConvertXmlToSettings failed");
    return result;
  }
  m_bstrCurrent = made.text;
  result = true;
  return result;
}
