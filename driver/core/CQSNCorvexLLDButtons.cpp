// The scanner's buttons, sensors and indicators: the Buttons document of pending presses, single
// buttons (ordinary and double-feed ones), the paper, cover and lock sensors, the segment
// indicator, and the engine's paper-presence query.
#include <cstring>
#include <string>

#include "CButtonTable.h"
#include "CQSNCorvexLLD.h"
#include "ProcessRecords.h"
#include "common/FormatC.h"
#include "common/FuncTraceHolder.h"
#include "common/MSXML6StoreBSTR.h"
#include "platform/text.h"

using namespace platform;

namespace {

// One bit decides, so AbilityEx2 = 6 counts as having buttons and 3 does not. Both button polls
// test it before they ask for the supported-settings document.
bool HasButtons() { return (g_CorvexInq.AbilityEx2 & 4) != 0; }

// An attribute of the store's current node; false when it is missing.
bool Attribute(MSXML6StoreBSTR& store, LPCWSTR name, std::u16string& value) {
  // A missing attribute leaves value untouched, while one that is present without text sets it to
  // an empty string. Callers that must tell the two apart have to use the return value.
  BStr text;
  if (!store.GetAttribute(name, text)) return false;
  value = text.IsNull() ? std::u16string() : std::u16string(text.Get());
  return true;
}

// The engine's code of a double-feed button type (0 for any other type).
BYTE DoubleFeedCode(const std::u16string& type) {
  // PollButton compares these codes with the selection the engine reports. The 0 also marks an
  // ordinary button, so a new double-feed type without a code here would have its ID parsed as a
  // button number.
  if (type == u"DFDIgnore") return 1;
  if (type == u"DFDRetry") return 2;
  if (type == u"DFDStop") return 3;
  return 0;
}

}  // namespace

// Shared first step of the calls that work on one item. On kSelected the store is left standing on
// that item, and callers read its attributes from there. The other values tell them how far the
// lookup got, which they turn into different error codes.
CQSNCorvexLLD::ItemStep CQSNCorvexLLD::SelectSupportedItem(MSXML6StoreBSTR& store, const char16_t* operation,
                                                           LPCWSTR itemPath) {
  const std::u16string op(operation);
  BStr supported = BStr::Attach(m_pSettings->GetSupported());
  if (supported.IsNull()) {
    Error((op + u" failed because GetSupported failed").c_str());
    return ItemStep::kNoCopy;
  }
  // The order matters: parsing is tried only on a store that initialized. Both failures end in the
  // same step and message.
  if (!store.Initialize() || !store.ParseXML(supported.Get())) {
    Error((op + u" failed because ParseXML failed").c_str());
    return ItemStep::kLoadFailed;
  }
  // A null path becomes an empty one, so SetContext and the %s in the message below both get a
  // valid string.
  const LPCWSTR path = itemPath != nullptr ? itemPath : u"";
  if (!store.SetContext(path)) {
    Error((op + u" failed because SetContext failed - %s").c_str(), path);
    return ItemStep::kNotFound;
  }
  return ItemStep::kSelected;
}

// Hands out all pending presses in one document and removes them from the table, so each press is
// reported once. On failure *textResult is null; on success the caller owns the string.
LLDError CQSNCorvexLLD::PollButtons(BSTR* textResult) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"PollButtons"));
  // The trace keeps the address of result, which is why the returns assign to it first. Returning
  // a bare constant would leave the traced code at LLDERR_OK.
  if (trace) trace->SetReturnDword(&result);

  *textResult = nullptr;
  if (m_ulStatus != LldState::Locked) {
    return result = RefuseState(u"PollButton failed because m_ulStatus is %d");
  }
  if (!HasButtons()) {
    Error(u"PollButton failed because AbilityEx2 is %d", g_CorvexInq.AbilityEx2);
    return result = LLDERR_INVALID_XML_VALUE;
  }
  // Only the existence of the document is checked here; its content plays no part in the answer.
  if (BStr::Attach(m_pSettings->GetSupported()).IsNull()) {
    Error(u"PollButton failed because GetSupported failed");
    return result = LLDERR_UNEXPECTED;
  }

  std::u16string text =
      m_pSettings->GetWindowSourceFlags().flatbed ? u"<Buttons DocumentSource='Flatbed'>\r\n" : u"<Buttons>\r\n";
  // The lock spans the whole scan, so the function number and the entries belong together and no
  // press can slip in between reading an entry and clearing it.
  CButtonTable::Lock();
  BYTE* entries = CButtonTable::Entries();
  const int function = CButtonTable::FunctionNumber();
  for (int i = 0; i < CButtonTable::kEntries; ++i) {
    // 0 means no press, 1 a short one, and 2 or more a long one. With entries[3] = 2 the document
    // gets Button ID 3, a Long event and the path of Button3.
    if (entries[i] == 0) continue;
    text += FormatStringC(u"<Button ID=\"%d\">\r\n", i);
    text += FormatStringC(u"<Event Function=\"%d\">%s</Event>\r\n", function, entries[i] < 2 ? u"Short" : u"Long");
    text += FormatStringC(u"<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button%d\"]]]></XPath>\r\n", i);
    text += u"</Button>\r\n";
    // PollButton consumes the same entries, so whichever poll comes first gets the press.
    entries[i] = 0;
  }
  CButtonTable::Unlock();
  text += u"</Buttons>";

  *textResult = SysAllocString(text.c_str());
  if (*textResult == nullptr) return result = LLDERR_NO_MEMORY;
  return result;
}

// The item's Type picks one of three routes: an ordinary button reads its own table entry, a
// double-feed button of SubType DFD3Button asks the engine, and other double-feed buttons search
// the table for a matching press. *state is zeroed first, so every early return reports "not
// pressed".
LLDError CQSNCorvexLLD::PollButton(DWORD* state, LPCWSTR buttonPath) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"PollButton"));
  if (trace) {
    trace->SetReturnDword(&result, u"pulState = 0x%X, strButton = %s", Low32(state),
                          buttonPath != nullptr ? buttonPath : u"");
    trace->AddOutParams(u"*pulState = %d", state, FTP_DWORD, nullptr);
  }

  *state = 0;
  if (!HasButtons()) {
    Error(u"PollButton failed because AbilityEx2 is %d", g_CorvexInq.AbilityEx2);
    return result = LLDERR_INVALID_XML_VALUE;
  }
  MSXML6StoreBSTR store;
  switch (SelectSupportedItem(store, u"PollButton", buttonPath)) {
    case ItemStep::kSelected: break;
    case ItemStep::kNotFound: return result = LLDERR_INVALID_XML_VALUE;
    default: return result = LLDERR_UNEXPECTED;
  }
  std::u16string type;
  if (!Attribute(store, u"Type", type)) {
    Error(u"PollButton failed to GetAttribute ID");
    return result = LLDERR_UNEXPECTED;
  }

  const BYTE doubleFeedCode = DoubleFeedCode(type);
  if (doubleFeedCode == 0) {
    if (m_ulStatus != LldState::Locked) {
      return result = RefuseState(u"PollButton failed because m_ulStatus is %d");
    }
    std::u16string id;
    if (!Attribute(store, u"ID", id)) {
      Error(u"PollButton failed to GetAttribute ID");
      return result = LLDERR_UNEXPECTED;
    }
    int number = 0;
    // Exactly one number must be converted: "Button12" gives 12, while an ID with another prefix
    // converts nothing and is refused.
    if (platform::swscanf(id.c_str(), u"Button%d", &number) != 1) {
      Error(u"PollButton failed because of bad format of strN - %s", id.c_str());
      return result = LLDERR_UNEXPECTED;
    }
    // The number indexes the table directly, and the scan above accepts a sign, so "Button-1" has
    // to be stopped here as well as numbers past the end.
    if (number < 0 || number >= CButtonTable::kEntries) {
      Error(u"PollButton failed because of bad button index - %d", number);
      return result = LLDERR_INVALID_XML_VALUE;
    }
    // The raw entry goes out, not a yes or no: 0 for no press, 1 for short, larger for long.
    // Reading and clearing share one lock so that a press arriving in between is not lost.
    CButtonTable::Lock();
    *state = CButtonTable::Entries()[number];
    CButtonTable::Entries()[number] = 0;
    CButtonTable::Unlock();
    return result;
  }

  std::u16string subType;
  if (Attribute(store, u"SubType", subType) && subType == u"DFD3Button") {
    // The scanner's own double-feed buttons: the engine keeps the selection until it is reset.
    if (m_bDFDButtonState == 0) {
      BYTE selection = 0;
      m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
      // With the old command set the && keeps the query from being sent, and the poll takes the
      // failure path below.
      bool read = m_bNewCommandSet && m_CorvexScanner.GetDFDButtonNew(&selection);
      // No selection is pending, so there is nothing to reset and the answer is a plain "not
      // pressed".
      if (read && selection == 0) return result;
      // The selection is stored only after a successful reset. Storing it earlier could report the
      // same press twice, once from the member and once from the engine.
      if (read) read = m_CorvexScanner.SendResetDFDSelectionNew() != FALSE;
      if (!read) {
        Error(u"PollButton failed because GetDFDButton failed");
        return result = m_CorvexScanner.m_dwLastError;
      }
      m_bDFDButtonState = selection;
    }
    // Only the button that matches consumes the selection; polls of the other types leave it for
    // its owner.
    if (m_bDFDButtonState == doubleFeedCode) {
      *state = 1;
      m_bDFDButtonState = 0;
    }
    return result;
  }

  // Double-feed buttons reported through the button table: a short press ignores, a long one stops.
  const BYTE wanted = type == u"DFDIgnore" ? 1 : type == u"DFDStop" ? 2 : 0;
  // DFDRetry has no press length of its own in the table, so its poll ends here with LLDERR_OK,
  // *state 0 and the table untouched.
  if (wanted == 0) return result;
  CButtonTable::Lock();
  BYTE* entries = CButtonTable::Entries();
  // The index does not matter here, only the length of the press. One poll takes one entry;
  // further matching presses wait for later polls.
  for (int i = 0; i < CButtonTable::kEntries; ++i) {
    if (entries[i] != wanted) continue;
    *state = 1;
    entries[i] = 0;
    break;
  }
  CButtonTable::Unlock();
  return result;
}

// The item must have Usage "Poll", and its Type decides the source of the answer: Media uses the
// paper query, Cover and Lock are read from the error of a unit-ready test. Anything that cannot
// be resolved ends at the last error of the method.
LLDError CQSNCorvexLLD::PollSensor(DWORD* state, LPCWSTR sensorPath) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"PollSensor"));
  if (trace) {
    trace->SetReturnDword(&result, u"pulState = 0x%X, strSensor = %s", Low32(state),
                          sensorPath != nullptr ? sensorPath : u"");
    trace->AddOutParams(u"*pulState = %d", state, FTP_DWORD, nullptr);
  }

  *state = 0;
  if (m_ulStatus != LldState::Locked) {
    return result = RefuseState(u"PollSensor failed because m_ulStatus is %d");
  }
  MSXML6StoreBSTR store;
  const ItemStep step = SelectSupportedItem(store, u"PollSensor", sensorPath);
  // Only a missing document leaves here. A parse failure or an unknown path goes on with an empty
  // type and ends as LLDERR_INVALID_XML_VALUE.
  if (step == ItemStep::kNoCopy) return result = LLDERR_UNEXPECTED;

  // A failed load, selection or attribute leaves the sensor without a type.
  std::u16string sensorType;
  if (step == ItemStep::kSelected) {
    std::u16string usage;
    if (!Attribute(store, u"Usage", usage) || usage != u"Poll")
      Error(u"PollSensor failed because GetAttribute \"Usage\" failed");
    else if (!Attribute(store, u"Type", sensorType))
      Error(u"PollSensor failed because GetAttribute \"Type\" failed");
  }

  if (sensorType == u"Media") {
    // Item, list, sensor group, document source.
    static const char16_t* const kParentSteps[3] = {u"PollSensor failed because SeekParent_0 failed",
                                                    u"PollSensor failed because SeekParent_1 failed",
                                                    u"PollSensor failed because SeekParent_2 failed"};
    bool found = true;
    for (const char16_t* message : kParentSteps) {
      if (store.SeekParent()) continue;
      Error(message);
      found = false;
      break;
    }
    std::u16string sourceType, sourceId;
    // The climb moved the store's current node, so this Type belongs to the document source and
    // not to the sensor read above.
    if (found && !Attribute(store, u"Type", sourceType)) {
      Error(u"PollSensor failed because GetAttribute \"Type\" failed");
      found = false;
    }
    if (!found || (sourceType != u"ADF" && sourceType != u"Feeder")) {
      Error(u"PollSensor failed because of unsupported document source");
      return result = LLDERR_INVALID_XML_VALUE;
    }
    // The result is ignored because the ID is optional: without one sourceId stays empty, which
    // below counts as a feeder other than RearTray.
    Attribute(store, u"ID", sourceId);
    m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
    BYTE media = 0;
    const LLDError checked = MediaCheck(&media, 0);
    if (checked != LLDERR_OK) {
      Error(u"PollSensor failed because MediaCheck failed with %d", checked);
      return result = checked;
    }
    // Bit 0 must be set for any sensor to report paper; bits 4 and 5 then tell which source it is.
    // With media = 0x11 the feeder RearTray reports 1, while the ADF and other feeders report 0.
    // With 0x01 only the ADF reports 1.
    if (media & 0x01) {
      const BYTE feeder = media & 0x30;
      if (sourceType == u"ADF")
        *state = feeder == 0 ? 1 : 0;
      else
        *state = (feeder == 0x10 && sourceId == u"RearTray") || (feeder == 0x20 && sourceId != u"RearTray") ? 1 : 0;
    }
    return result;
  }

  if (sensorType == u"Cover" || sensorType == u"Lock") {
    m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
    // The state is deduced from why the unit is not ready. A ready unit means that the cover is
    // closed or the lock is off, so *state stays 0.
    const BOOL ready = m_bNewCommandSet ? m_CorvexScanner.TestUnitReadyNew() : m_CorvexScanner.TestUnitReady();
    if (!ready) {
      const LLDError error = m_CorvexScanner.m_dwLastError;
      // Only the error that belongs to the polled sensor counts as an answer.
      // LLDERR_ADF_COVER_OPEN gives a Cover poll *state 1 and LLDERR_OK, but a Lock poll returns
      // it as its own failure.
      const LLDError meansSet = sensorType == u"Cover" ? LLDERR_ADF_COVER_OPEN : LLDERR_SCANNER_LOCKED;
      if (error == meansSet)
        *state = 1;
      else
        result = error;
    }
    return result;
  }

  Error(u"PollSensor failed because of unrecognized sensor type or bad XPath");
  return result = LLDERR_INVALID_XML_VALUE;
}

// *outSize is the buffer's capacity on entry and the number of bytes written on success. The
// buffer itself is written only after the engine has answered.
LLDError CQSNCorvexLLD::GetIndicator(void* outBuffer, ULONGLONG* outSize, LPCWSTR indicatorPath) {
  LLDError result = LLDERR_OK;
  DWORD value = 0;
  CFuncTraceHolder trace(Trace(u"GetIndicator"));
  if (trace) {
    trace->SetReturnDword(&result, u"pOut = 0x%X, pstActualSizeOut = 0x%X, strIndicator = %s", Low32(outBuffer),
                          Low32(outSize), indicatorPath != nullptr ? indicatorPath : u"");
    // The value is traced from a copy: the caller's buffer may be shorter than 4 bytes.
    trace->AddOutParams(u"*pstActualSizeOut = %d", outSize, FTP_DWORD, u"*pOut = %d", &value, FTP_DWORD, nullptr);
  }

  if (m_ulStatus != LldState::Locked) {
    return result = RefuseState(u"GetIndicator failed because m_ulStatus is %d");
  }
  MSXML6StoreBSTR store;
  switch (SelectSupportedItem(store, u"GetIndicator", indicatorPath)) {
    case ItemStep::kSelected: break;
    case ItemStep::kNotFound: return result = LLDERR_INVALID_XML_VALUE;
    default: return result = LLDERR_UNEXPECTED;
  }
  std::u16string type;
  if (!Attribute(store, u"Type", type)) {
    Error(u"GetIndicator failed to GetAttribute Type");
    return result = LLDERR_UNEXPECTED;
  }
  if (type != u"Segment") {
    // "LED" is a known type that this engine family cannot read.
    Error(u"GetIndicator failed because of unsupported Type = %s", type.c_str());
    return result = LLDERR_INVALID_XML_VALUE;
  }
  // The size is checked after the item, so an unsuitable indicator is reported ahead of a short
  // buffer.
  if (*outSize < 4) {
    Error(u"GetIndicator failed because *pstActualSizeOut = %d", static_cast<int>(*outSize));
    return result = LLDERR_INVALID_PARAMETER;
  }
  m_CorvexScanner.SetTimeout(m_dwShortCommandTimeout);
  ButtonStatus status{};
  const BOOL read =
      m_bNewCommandSet ? m_CorvexScanner.ReadButtonStatusNew(status) : m_CorvexScanner.ReadButtonStatus(status);
  if (!read) {
    Error(u"GetIndicator failed because ReadButtonStatus failed");
    *outSize = 0;
    return result = m_CorvexScanner.m_dwLastError;
  }
  // The function number is widened to a DWORD, so the caller gets four bytes with either command
  // set. The copy by memcpy asks no alignment of the caller's buffer, and value also feeds the
  // trace.
  value = status.FuncNum;
  std::memcpy(outBuffer, &value, sizeof value);
  *outSize = 4;
  return result;
}

// The order of the checks decides which error a caller sees when several things are wrong: the
// value's limit, the item, its Type, the buffer size, and last the refusal of LED.
LLDError CQSNCorvexLLD::SetIndicator(const void* inBuffer, ULONGLONG inSize, LPCWSTR indicatorPath) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"SetIndicator"));
  if (trace)
    trace->SetReturnDword(&result, u"pIn = 0x%X, stSizeIn = %d, strIndicator = %s", Low32(inBuffer),
                          static_cast<int>(inSize), indicatorPath != nullptr ? indicatorPath : u"");

  if (m_ulStatus != LldState::Locked) {
    return result = RefuseState(u"SetIndicator failed because m_ulStatus is %d");
  }
  DWORD value = 0;
  // The value can be checked only if the buffer holds one. A null or short buffer passes with
  // value 0 and is refused further down, once the item and its Type are known to be valid.
  if (inBuffer != nullptr && inSize >= 4) {
    std::memcpy(&value, inBuffer, sizeof value);
    if (value > m_dwMaxIndicatorValue) {
      Error(u"SetIndicator failed because *pIn = %d", value);
      return result = LLDERR_INVALID_XML_VALUE;
    }
  }
  MSXML6StoreBSTR store;
  switch (SelectSupportedItem(store, u"SetIndicator", indicatorPath)) {
    case ItemStep::kSelected: break;
    case ItemStep::kNotFound: return result = LLDERR_INVALID_XML_VALUE;
    default: return result = LLDERR_UNEXPECTED;
  }
  std::u16string type;
  if (!Attribute(store, u"Type", type)) {
    Error(u"SetIndicator failed to GetAttribute Type");
    return result = LLDERR_INVALID_XML_VALUE;
  }
  if (type != u"Segment" && type != u"LED") {
    Error(u"SetIndicator failed because of unsupported Type = %s", type.c_str());
    return result = LLDERR_INVALID_XML_VALUE;
  }
  if (inBuffer == nullptr || inSize < 4) {
    Error(u"SetIndicator failed because *stSizeIn = %d", static_cast<int>(inSize));
    return result = LLDERR_INVALID_PARAMETER;
  }
  // LED is refused only after the size check, so a short buffer gives LLDERR_INVALID_PARAMETER for
  // it and a full one LLDERR_INVALID_XML_VALUE.
  if (type == u"LED") {
    Error(u"SetIndicator failed because of unsupported Type = %s", type.c_str());
    return result = LLDERR_INVALID_XML_VALUE;
  }
  m_CorvexScanner.SetTimeout(m_dwShortCommandTimeout);
  BOOL sent;
  // Both commands carry a single byte. The check against m_dwMaxIndicatorValue is what keeps the
  // casts from dropping bits, as long as that limit is no more than 255.
  if (m_bNewCommandSet) {
    sent = m_CorvexScanner.SendLEDNumNew(static_cast<BYTE>(value));
  } else {
    // The old command takes an eight-byte block with the value in front; the initializer sets the
    // other seven bytes to zero.
    BYTE led[8] = {static_cast<BYTE>(value)};
    sent = m_CorvexScanner.SendLEDNum(led);
  }
  if (!sent) {
    Error(u"SetIndicator failed because SendLEDNum failed");
    return result = m_CorvexScanner.m_dwLastError;
  }
  return result;
}

// checkType reaches only the old command; the new one has no such parameter. A failure comes back
// as the scanner's last error, which PollSensor passes on to its caller.
LLDError CQSNCorvexLLD::MediaCheck(BYTE* status, BYTE checkType) {
  const BOOL checked =
      m_bNewCommandSet ? m_CorvexScanner.MediaCheckNew(status) : m_CorvexScanner.MediaCheck(status, checkType);
  return checked ? LLDERR_OK : m_CorvexScanner.m_dwLastError;
}
