// The paper path and its accessories: the control items of the supported settings (load check,
// rewind, eject, lamp) and the input tray's height.
#include <cstring>
#include <string>

#include "CQSNCorvexLLD.h"
#include "common/FuncTraceHolder.h"
#include "common/MSXML6StoreBSTR.h"

using namespace platform;

namespace {

// False means that the attribute could not be read. An attribute that is present without text
// succeeds and gives an empty string, so callers can tell the two apart.
bool Attribute(MSXML6StoreBSTR& store, LPCWSTR name, std::u16string& value) {
  BStr text;
  if (!store.GetAttribute(name, text)) return false;
  value = text.IsNull() ? std::u16string() : std::u16string(text.Get());
  return true;
}

}  // namespace

// The 2 matches the job-wide reservation that ReserveJob makes with ReserveUnitNew(2). Without a
// reservation the call returns at once, so it can be repeated. The mark is cleared whatever the
// release command answers.
void CQSNCorvexLLD::ReleasePaper() {
  if (!m_bUnitReserved) return;
  if (m_bNewCommandSet)
    m_CorvexScanner.ReleaseUnitNew(2);
  else
    m_CorvexScanner.ReleaseUnit(2);
  m_bUnitReserved = false;
  // The imprinter is disabled before it is stopped, the reverse of the start and enable in
  // AdjustWindowForJob.
  if (m_pSettings->m_Imprinter.m_bImprinterOn && m_bImprinterRunning && m_bNewCommandSet) {
    m_CorvexScanner.DisableImprinterNew();
    m_CorvexScanner.StopImprinterNew();
    m_bImprinterRunning = false;
  }
}

LLDError CQSNCorvexLLD::ExecControl(const void* inBuffer, ULONGLONG inSize, LPCWSTR controlPath) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"ExecControl"));
  if (trace)
    trace->SetReturnDword(&result, u"pIn = 0x%X, stSizeIn = 0x%X, strControl = %s", Low32(inBuffer),
                          static_cast<unsigned>(inSize), controlPath != nullptr ? controlPath : u"");

  if (m_ulStatus != LldState::Locked) {
    return result = RefuseState(u"ExecControl failed because m_ulStatus is %d");
  }
  if (inBuffer == nullptr || inSize < 4) {
    Error(u"ExecControl failed because stSizeIn = %d", static_cast<int>(inSize));
    return result = LLDERR_INVALID_PARAMETER;
  }
  DWORD flag = 0;
  std::memcpy(&flag, inBuffer, sizeof flag);

  MSXML6StoreBSTR store;
  // The selected item stays in store as the context, and the Name and Type attributes below are
  // read from it.
  switch (SelectSupportedItem(store, u"ExecControl", controlPath)) {
    case ItemStep::kSelected: break;
    case ItemStep::kNotFound: return result = LLDERR_INVALID_XML_VALUE;
    default: return result = LLDERR_UNEXPECTED;
  }
  std::u16string name, type;
  if (!Attribute(store, u"Name", name)) {
    Error(u"ExecControl failed because GetAttribute Name");
    return result = LLDERR_INVALID_XML_VALUE;
  }
  if (name != u"Control") {
    Error(u"ExecControl failed because of unsupported function - %s", name.c_str());
    return result = LLDERR_INVALID_XML_VALUE;
  }
  if (!Attribute(store, u"Type", type)) {
    Error(u"ExecControl failed because GetAttribute \"Type\" failed");
    return result = LLDERR_INVALID_XML_VALUE;
  }

  // The flag means something different by type: 0 turns Rewind and Eject into a logged no-op that
  // succeeds, Lamp takes it as on or off, and Load ignores it.
  const bool moves = type == u"Rewind" || type == u"Eject";
  if (moves && flag == 0) {
    Warn(type == u"Rewind" ? u"Rewind (false) does nothing" : u"Eject (false) does nothing");
    return result;
  }
  if (type == u"Load" || moves) {
    m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
    BYTE media = 0;
    // Load consists of this check alone. For Rewind and Eject an error here ends the call before
    // any paper moves. The media byte itself is not used.
    const LLDError checked = MediaCheck(&media, 0);
    if (checked != LLDERR_OK) {
      Error(u"ExecControl failed because MediaCheck failed with %d", checked);
      return result = checked;
    }
  }
  // The results of the paper movements are the command layer's to log; they do not decide the answer.
  if (type == u"Load") return result;
  if (type == u"Rewind") {
    // The release and the movement run under the long time-out, and the normal one is put back for
    // the commands that follow. The job reservation is given up before the position command. With
    // the old command set Rewind amounts to ReleasePaper.
    m_CorvexScanner.SetTimeout(m_dwLongCommandTimeout);
    ReleasePaper();
    if (m_bNewCommandSet) m_CorvexScanner.SendObjectPositionNew(2);
    m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
    return result;
  }
  if (type == u"Eject") {
    if (m_bNewCommandSet) {
      m_CorvexScanner.SetTimeout(m_dwLongCommandTimeout);
      ReleasePaper();
      m_CorvexScanner.SendObjectPositionNew(1);
      m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
    } else {
      m_CorvexScanner.ObjectPosition();
    }
    return result;
  }
  if (type == u"Lamp") {
    // With the new command set a lamp request succeeds without a command being sent.
    if (m_bNewCommandSet) return result;
    m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
    if (!m_CorvexScanner.LampControl(flag != 0 ? TRUE : FALSE)) {
      Error(u"ExecControl failed because LampControl() failed");
      return result = m_CorvexScanner.m_dwLastError;
    }
    return result;
  }
  Error(u"ExecControl failed because of unsupported control");
  return result = LLDERR_INVALID_XML_VALUE;
}

LLDError CQSNCorvexLLD::SetTrayHeight(WORD height) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"SetTrayHeight"));
  if (trace) trace->SetReturnDword(&result);

  if (!m_bNewCommandSet) return result = m_CorvexScanner.m_dwLastError;
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
  // The error code is taken just on failure, so an old code left in the engine object cannot turn
  // a success into an error.
  if (!m_CorvexScanner.SendTrayHeight(height)) result = m_CorvexScanner.m_dwLastError;
  return result;
}
