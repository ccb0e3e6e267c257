// The framework settings model of one opened device: the master document (the supported settings
// with their current marks), the current settings derived from it, and the document operations that
// the whole settings model and the driver core use.
#pragma once

#include <cstdint>
#include <string>

#include "SettingsLogState.h"
#include "WindowRecordSet.h"
#include "common/LogClient.h"
#include "common/MSXML6StoreBSTR.h"
#include "platform/base.h"
#include "platform/oleauto.h"

class CQSNScannerSettingsBase : public CLogClient {
 public:
  CQSNScannerSettingsBase();
  ~CQSNScannerSettingsBase() override;

  CQSNScannerSettingsBase(const CQSNScannerSettingsBase&) = delete;
  CQSNScannerSettingsBase& operator=(const CQSNScannerSettingsBase&) = delete;

  // Binds every level's log state to the log object holder.
  void SetLogObject2(CLogInterfacePtr* logPtr) override;

  virtual bool HasDeviceData() = 0;
  // Derives the engine structures from the current-settings text.
  virtual bool ConvertXmlToSettings(platform::LPCWSTR currentSettings) = 0;
  // No network data in this system: false at every level.
  virtual bool ApplyNetworkData(MSXML6StoreBSTR& store);
  virtual void SetPowerSavingTime(platform::WORD value) = 0;
  virtual void SetPowerOffTime(platform::WORD value) = 0;
  virtual void SetERPTime(platform::WORD value) = 0;
  virtual bool ApplyNvData() = 0;
  virtual bool HasWideGammaTable();

  // The current settings from the master: non-current values, items and elements and every Limits
  // element dropped, then converted; the text is replaced only when the conversion succeeds.
  bool UpdateCurrent();
  // A new BSTR with the whole master document, or null without device data. The caller frees it.
  platform::BSTR GetSupported();
  // A new BSTR copy of the current-settings text (null until the first successful UpdateCurrent).
  platform::BSTR GetCurrent() const { return m_bstrCurrent.Copy(); }

  // Removes, below the store's current node, every List/Enum child that is not current, set or a
  // setup item, and every container that is left empty by that. `emptied` (optional) reports that
  // the current node lost all it held.
  bool RemoveNonCurrentItems(MSXML6StoreBSTR& store, bool* emptied = nullptr);
  // That removal below the document element as a rule for a pruned copy of a whole document.
  static const XmlPruneRule& CurrentItemsRule();
  // The absolute path of the store's current node, with ID and DependsOnValue predicates (values as
  // XPath literals). A new BSTR the caller frees.
  platform::BSTR BuildNodeXPath(MSXML6StoreBSTR& store);
  // The last segment of that path: the current node's name with its predicates; false on the
  // document node or when the store has no current node.
  static bool NodeXPathSegment(MSXML6StoreBSTR& store, std::u16string& segment);
  // Removes every element that carries a ModuleID attribute.
  bool RemoveModuleNodes(MSXML6StoreBSTR& store);

  // Identity, set by the driver object after construction.
  void SetIdentity(platform::LPCWSTR productName, platform::LPCWSTR vendorName, platform::LPCWSTR modelName,
                   platform::DWORD productId, platform::DWORD vendorId);
  // Window geometry constants: the overscan extension and the two automatic overscan margins.
  void SetWindowGeometry(platform::LONG overscanExtension, platform::LONG autoOverscanMargin1,
                         platform::LONG autoOverscanMargin2);

  // Gamma table and matrix texts into engine bytes (false with a record; the output is then untouched).
  bool ParseGamma(platform::LPCWSTR text, platform::BYTE* pbyData);
  bool ParseMatrix(platform::LPCWSTR text, platform::BYTE* pMatrix);
  // The record set of the window being scanned: the second when it is selected, else the first.
  void GetGammaTable(platform::BYTE** ppbyRed, platform::BYTE** ppbyGreen, platform::BYTE** ppbyBlue,
                     platform::WORD* pwSize);
  ColorMatrix GetMartix();
  platform::BYTE* GetWindowDescription();
  std::u16string GetImageSourceID();
  // Set by the driver core when it scans from the second source; cleared by every conversion.
  void SetSecondSelected(bool selected) { m_bSecondSelected = selected; }
  bool IsSecondSelected() const { return m_bSecondSelected; }
  bool HasSecondRecordSet() const { return m_bHasSecond; }
  const WindowRecordSet& GetRecordSet(int index) const { return m_Records[index]; }

  MSXML6StoreBSTR& GetSupportedStore() { return m_Supported; }
  const std::u16string& GetModelName() const { return m_strModelName; }
  const std::u16string& GetProductName() const { return m_strProductName; }
  const std::u16string& GetVendorName() const { return m_strVendorName; }
  platform::DWORD GetProductID() const { return m_dwProductID; }
  platform::DWORD GetVendorID() const { return m_dwVendorID; }
  bool IsFeederAndFlatbed() const { return m_bFeederAndFlatbed; }

 protected:
  CSettingsLogState m_logBase{u"QSN ScannerSettingsBase"};

  // Identity.
  std::u16string m_strProductName;
  std::u16string m_strVendorName;
  std::u16string m_strModelName;
  platform::DWORD m_dwProductID = 0;
  platform::DWORD m_dwVendorID = 0;

  // Window geometry constants.
  platform::LONG m_lOverscanExtension = 500;
  platform::LONG m_lAutoOverscanMargin1 = 400;
  platform::LONG m_lAutoOverscanMargin2 = 200;

  // The master document (what was worked out of it holds while its revision stays).
  MSXML6StoreBSTR m_Supported;
  // The current-settings text; null until the first successful UpdateCurrent.
  platform::BStr m_bstrCurrent;

  // Loads into a working copy of the master exactly what parsing the master's text gives: a copy
  // in memory while the master's tree is what its text parses to (known by its revision once
  // checked), else the text's parse.
  bool CopySupported(MSXML6StoreBSTR& into);
  // Whether the master's tree is what its text parses to (known by its revision once checked).
  bool MasterIsItsParse();
  // The master's revision at which it was last known to hold no module elements.
  std::uint64_t m_uMasterWithoutModules = 0;
  // Makes `working` the master. A copy equal to the master leaves the master as it is; a tree that
  // parses back unchanged from its text becomes the master as it is; any other goes through its
  // text, as the master always did. False when that text does not parse (the master is then
  // empty); `text` (optional) receives it.
  bool CommitSupported(MSXML6StoreBSTR& working, platform::BStr* text);
  // Keeps what a request changed in the master itself, its series of changes ended (`unchanged`:
  // it came back to the same tree, which then stays with what was made of it). A changed tree
  // that parses back unchanged from its text stays as it is; any other goes through its text.
  // False when that text does not parse (the master is then empty); `text` (optional) receives it.
  bool CommitMasterChanges(bool unchanged, platform::BStr* text);

  // While UpdateCurrent converts its current-settings text it hands over the store that text was
  // made from (only when parsing the text gives that same tree), so the conversion need not parse
  // it again. Null for any other text.
  MSXML6StoreBSTR* HandedOverParse(platform::LPCWSTR text) const {
    return text != nullptr && text == m_HandedOver.text ? m_HandedOver.store : nullptr;
  }

  std::u16string m_strDriverVersion = u"X, X, X, X";
  std::u16string m_strDSVersion = u"X, X, X, X";
  bool m_bFeederAndFlatbed = false;

  // The first two record sets, the second's presence flag and its selection flag.
  WindowRecordSet m_Records[2];
  bool m_bHasSecond = false;
  bool m_bSecondSelected = false;

 private:
  // The master's revision at which its tree was last found to be what its text parses to.
  std::uint64_t m_uMasterAsParsed = 0;
  // The current settings last made from the master: kept, with the pruned store their text was
  // written from, while the master and that store stay at the revisions they had then.
  struct CurrentMade {
    std::uint64_t master = 0;
    std::uint64_t store = 0;
    bool asParsed = false;
    platform::BStr text;
    MSXML6StoreBSTR pruned;
  } m_CurrentMade;
  struct HandedOver {
    platform::LPCWSTR text = nullptr;
    MSXML6StoreBSTR* store = nullptr;
  } m_HandedOver;

  bool RemoveNonCurrentChildren(MSXML6StoreBSTR& store, bool* emptied);
  bool PruneListOrEnum(MSXML6StoreBSTR& store, bool& removedItself);
};
