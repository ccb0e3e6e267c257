/*
 * Fills the imprinter members from the first imprinter item, one absolute path after another. The
 * print string is taken apart into date, time, text and counter, and its text fields are then
 * replaced by device, user and computer names. What was found there steers later steps: the digit
 * count depends on the counter flag, and the date-time code on the presence flags and separators,
 * so the print string has to be read first.
 */
#include "ImprinterParameters.h"

#include <limits>

#include "common/ConsoleSession.h"
#include "platform/system.h"
#include "platform/text.h"

using platform::BStr;

namespace {

constexpr platform::LPCWSTR kItem = u"//Imprinters/List/Item";

// Every occurrence, scanning on after each inserted text so that a replacement holding the
// field is not expanded again.
void ReplaceAll(std::u16string& text, std::u16string_view field, std::u16string_view replacement) {
  for (std::size_t at = text.find(field); at != std::u16string::npos;
       at = text.find(field, at + replacement.size())) {
    text.replace(at, field.size(), replacement);
  }
}

bool CharAt(const std::u16string& text, std::size_t pos, char16_t c) { return pos < text.size() && text[pos] == c; }

}  // namespace

bool ImprinterParameters::ReadFrom(MSXML6StoreBSTR& store) {
  BStr text;
  if (!store.SetContext(kItem) || !store.GetAttribute(u"IsSet", text)) {
    m_bImprinterOn = false;
    return true;
  }
  m_bImprinterOn = text.View() == u"true";
  if (!m_bImprinterOn) return true;

  if (store.SetContext(u"//Imprinters/List/Item/PrinterEscString") && store.GetCurrentNodeText(text)) {
    ReadPrintString(text.Str());
  }
  if (store.SetContext(u"//Imprinters/List/Item/TopOffset/Range/Value") && store.GetCurrentNodeText(text)) {
    const double inches = platform::wcstod(text.Str().c_str(), nullptr);
    const double limit = std::numeric_limits<float>::max();
    // The value is limited before the cast because converting a double beyond the float range is
    // undefined in C++.
    m_fTopOffset = static_cast<float>(inches > limit ? limit : inches < -limit ? -limit : inches);
  }
  if (store.SetContext(u"//Imprinters/List/Item/CounterStart/Range/Value") && store.GetCurrentNodeText(text)) {
    m_llCounterStart = platform::_wtoi64(text.Str().c_str());
  }
  if (store.SetContext(u"//Imprinters/List/Item/Pages/Range/Value")) m_bPages = store.GetCurrentNodeInt(0) == 1;
  if (store.SetContext(u"//Imprinters/List/Item/Cleaning/Enum/Value[@IsCurrent=\"true\"]") &&
      store.GetCurrentNodeText(text)) {
    m_bCleaning = text.View() == u"On";
  }
  if (store.SetContext(u"//Imprinters/List/Item/FontRotations/Enum/Value[@IsCurrent=\"true\"]"))
    m_lRotation = store.GetCurrentNodeInt(90);
  if (store.SetContext(u"//Imprinters/List/Item/FontType/Enum/Value[@IsCurrent=\"true\"]"))
    m_byStyle = static_cast<platform::BYTE>(store.GetCurrentNodeInt(0));
  if (store.SetContext(u"//Imprinters/List/Item/FontStyle/Enum/Value[@IsCurrent=\"true\"]") &&
      store.GetCurrentNodeText(text)) {
    m_bFixedPitch = text.View() == u"Fixed";
  }
  const bool hasDigits = store.SetContext(u"//Imprinters/List/Item/CounterDigits/Range/Value");
  // Relies on the counter flag that ReadPrintString has set; without a counter escape the digit
  // count becomes 0 whatever the document says.
  if (hasDigits)
    m_byCounterDigits = m_bCounterPresent ? static_cast<platform::BYTE>(store.GetCurrentNodeInt(1)) : 0;
  ComputeDateTimeFormat();
  return hasDigits;
}

// The escapes stand in the order date, time, text, counter: "{#d}" or "{#dS}" at the start, then
// "{#t}" or "{#tS}", the text, and "{#0b}" last.
void ImprinterParameters::ReadPrintString(const std::u16string& s) {
  std::size_t d = 0;
  // The position of the closing brace tells the two forms apart: index 3 means no separator, index
  // 4 means one character between. For "{#d}{#t:}Page {#0b}" d becomes 4, then 9 with ":" as time
  // separator, and the remaining text is "Page ".
  if (s.find(u"{#d") != std::u16string::npos && CharAt(s, 3, u'}')) {
    m_bDatePresent = true;
    m_strDateSeparator.clear();
    d = 4;
  } else if (s.find(u"{#d") != std::u16string::npos && CharAt(s, 4, u'}')) {
    m_bDatePresent = true;
    m_strDateSeparator = s.substr(3, 1);
    d = 5;
  } else {
    m_bDatePresent = false;
  }

  if (s.find(u"{#t") != std::u16string::npos && CharAt(s, d + 3, u'}')) {
    m_bTimePresent = true;
    m_strTimeSeparator.clear();
    d += 4;
  } else if (s.find(u"{#t") != std::u16string::npos && CharAt(s, d + 4, u'}')) {
    m_bTimePresent = true;
    m_strTimeSeparator = s.substr(d + 3, 1);
    d += 5;
  } else {
    m_bTimePresent = false;
  }

  m_bCounterPresent = s.find(u"{#0b}") != std::u16string::npos;
  const std::size_t c = m_bCounterPresent ? 5 : 0;
  // The comparison comes before the subtraction because the sizes are unsigned: a string made of
  // escapes alone gives an empty text instead of a wrapped length.
  m_strPrintText = s.size() > d + c ? s.substr(d, s.size() - d - c) : std::u16string();
  FillTextFields();
}

void ImprinterParameters::FillTextFields() {
  ReplaceAll(m_strPrintText, u"{FN}", platform::FromAnsi(m_strDeviceName));
  if (m_strPrintText.find(u"{User}") != std::u16string::npos) {
    // The printed name is what the ANSI code page can hold of it.
    ReplaceAll(m_strPrintText, u"{User}", platform::FromAnsi(platform::ToAnsi(GetConsoleUserName())));
  }
  if (m_strPrintText.find(u"{Mach}") != std::u16string::npos) {
    // A computer name has at most 15 characters plus the terminator. On success the call sets size
    // to the length without the terminator; on failure the field stays in the text as written.
    char16_t name[16] = {};
    platform::DWORD size = 16;
    if (platform::GetComputerNameW(name, &size)) ReplaceAll(m_strPrintText, u"{Mach}", std::u16string(name, size));
  }
}

// Codes 0, 1 and 2 stand for date, time and both without separators, and 3, 4 and 5 for the same
// with one. For both parts a single separator is enough to give 5. Neither part also gives 0, so a
// reader must consult the presence flags as well. A separator left from an earlier read does no
// harm, because only those of present parts are looked at.
void ImprinterParameters::ComputeDateTimeFormat() {
  const bool dateSep = !m_strDateSeparator.empty();
  const bool timeSep = !m_strTimeSeparator.empty();
  if (m_bDatePresent && m_bTimePresent)
    m_byDateTimeFormat = dateSep || timeSep ? 5 : 2;
  else if (m_bDatePresent)
    m_byDateTimeFormat = dateSep ? 3 : 0;
  else if (m_bTimePresent)
    m_byDateTimeFormat = timeSep ? 4 : 1;
  else
    m_byDateTimeFormat = 0;
}
