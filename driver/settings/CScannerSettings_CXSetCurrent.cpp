// A settings request applied to the master document: merged into a working copy, which becomes the
// master only when the whole request went through.
#include "CScannerSettings_CX.h"
#include "CSettingsRequestMerge.h"
#include "SettingsResult.h"
#include "common/FuncTraceHolder.h"

using platform::BStr;
using platform::DWORD;
using platform::LPCWSTR;

DWORD CScannerSettings_CX::SetCurrent(LPCWSTR request) {
  CFuncTraceHolder trace(m_logCX.Trace(u"SetCurrent"));
  DWORD result = kSettingsAccepted;
  if (trace) trace->SetReturnDword(&result);

  MSXML6StoreBSTR working;
  if (!CopySupported(working)) {
    m_logCX.Error(u"SetCurrent cannot parse strXML");
    result = kSettingsUnexpected;
    return result;
  }
  working.SeekRootNode();
  if (m_Supported.DocumentRevision() != m_uMasterWithoutModules) RemoveModuleNodes(working);

  MSXML6StoreBSTR requested;
  if (!requested.ParseXML(request != nullptr ? request : u"")) {
    m_logCX.Error(u"SetCurrent cannot parse strSettings");
    result = kSettingsInvalidXml;
    return result;
  }
  requested.SeekRootNode();

  CSettingsRequestMerge merge(*this, requested, working);
  const bool merged = merge.Run();
  result = merge.Result();
  if (!merged) return result;
  // The request's own elements are all that the merge can bring into the master.
  const bool requestHasModules = requested.SetContext(u"//*[@ModuleID]");

  BStr text;
  if (!CommitSupported(working, &text)) {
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
