// A settings request applied to the master document. A master that is its own text's parse takes
// the request in place, and every change is taken back when the request does not go through as a
// whole; any other master is merged through a working copy made from its text, which becomes the
// master only when the whole request went through.
#include "CScannerSettings_CX.h"
#include "CSettingsRequestMerge.h"
#include "SettingsRequestBounds.h"
#include "SettingsResult.h"
#include "common/FuncTraceHolder.h"

using platform::BStr;
using platform::DWORD;
using platform::LPCWSTR;

DWORD CScannerSettings_CX::SetCurrent(LPCWSTR request) {
  CFuncTraceHolder trace(m_logCX.Trace(u"SetCurrent"));
  DWORD result = kSettingsAccepted;
  if (trace) trace->SetReturnDword(&result);
  if (!SettingsRequestWithinBounds(request != nullptr ? request : u"")) {
    m_logCX.Error(u"SetCurrent refuses strSettings: larger than any settings request");
    return result = kSettingsInvalidXml;
  }

  const bool inPlace = m_Supported.SeekRootNode() && MasterIsItsParse() && m_Supported.BeginChanges();
  MSXML6StoreBSTR copy;
  if (!inPlace && !CopySupported(copy)) {
    m_logCX.Error(u"SetCurrent cannot parse strXML");
    result = kSettingsUnexpected;
    return result;
  }
  MSXML6StoreBSTR& working = inPlace ? m_Supported : copy;
  // A refused request leaves the master as it found it.
  auto refuse = [&](DWORD code) {
    result = code;
    if (inPlace && !m_Supported.UndoChanges()) {
      m_logCX.Error(u"SetCurrent cannot restore the supported settings");
      Reset();
      result = kSettingsUnexpected;
    }
    if (inPlace) m_Supported.ReleaseRemovedNodes();
    return result;
  };
  working.SeekRootNode();
  if (m_Supported.DocumentRevision() != m_uMasterWithoutModules) RemoveModuleNodes(working);

  MSXML6StoreBSTR requested;
  if (!requested.ParseXML(request != nullptr ? request : u"")) {
    m_logCX.Error(u"SetCurrent cannot parse strSettings");
    return refuse(kSettingsInvalidXml);
  }
  requested.SeekRootNode();

  CSettingsRequestMerge merge(*this, requested, working);
  const bool merged = merge.Run();
  if (!merged) return refuse(merge.Result());
  result = merge.Result();
  // The request's own elements are all that the merge can bring into the master.
  const bool requestHasModules = requested.SetContext(u"//*[@ModuleID]");

  BStr text;
  const bool committed = inPlace ? CommitMasterChanges(m_Supported.EndChanges(), &text) : CommitSupported(working, &text);
  if (!committed) {
    m_logCX.Error(u"SetCurrent failed to parse new settings - %s", text.IsNull() ? u"" : text.Get());
    Reset();
    result = kSettingsUnexpected;
    return result;
  }
  if (!requestHasModules) m_uMasterWithoutModules = m_Supported.DocumentRevision();
  if (!UpdateCurrent()) {
    m_logCX.Error(u"SetCurrent failed because UpdateCurrent() failed");
    result = kSettingsUnexpected;
  }
  return result;
}
