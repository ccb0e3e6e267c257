/*
 * Reads gamma and matrix texts by position rather than by splitting them. The text is first
 * normalised so that each item has a fixed offset, then checked for length, scanned item by item
 * into a local buffer and copied out only when all items were read. The two pointer-based
 * functions wrap this with null handling and one log record per kind of failure.
 */
#include "GammaMatrixText.h"

#include <cstring>
#include <string>

#include "SettingsLog.h"
#include "platform/text.h"

namespace {

constexpr std::size_t kGammaItems = 256;
constexpr std::size_t kGammaItemPitch = 5;  // "0xHH "
constexpr std::size_t kMatrixItems = 9;
constexpr std::size_t kMatrixItemPitch = 6;  // "0xHHH "

// Every listed separator becomes a blank, then each run of blanks one blank, so item i starts at
// pitch * i.
std::u16string Normalise(std::u16string_view text, bool tabsToo) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c == u'\r' || c == u'\n' || (tabsToo && c == u'\t')) c = u' ';
    // A blank at the very start is kept because nothing precedes it. Such a text shifts all items
    // by one, and the scan then fails, since the literal 0 of its format does not skip blanks.
    if (c == u' ' && !out.empty() && out.back() == u' ') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

TableTextResult ParseGammaText(std::u16string_view text, bool wideEntries,
                               platform::BYTE (&area)[kGammaAreaSize]) {
  const std::u16string copy = Normalise(text, true);
  // The last item needs no blank after it, so 256 * 5 - 1 = 1279 characters are enough. Longer
  // texts pass, and what follows item 255 is ignored.
  if (copy.size() < kGammaItems * kGammaItemPitch - 1) return TableTextResult::WrongLength;
  platform::BYTE work[kGammaAreaSize] = {};
  for (std::size_t i = 0; i < kGammaItems; ++i) {
    unsigned int value = 0;
    if (platform::swscanf(copy.c_str() + kGammaItemPitch * i, u"0x%2X", &value) < 1)
      return TableTextResult::BadValue;
    if (wideEntries) {
      work[2 * i] = 0;
      work[2 * i + 1] = static_cast<platform::BYTE>(value);
    } else {
      work[i] = static_cast<platform::BYTE>(value);
    }
  }
  std::memcpy(area, work, sizeof work);
  return TableTextResult::Parsed;
}

TableTextResult ParseMatrixText(std::u16string_view text, platform::BYTE (&matrix)[kMatrixSize]) {
  const std::u16string copy = Normalise(text, false);
  // The minimum is 9 * 6 - 1 = 53 characters; as tabs are not converted here, a tab between items
  // still counts as one character of the pitch.
  if (copy.size() < kMatrixItems * kMatrixItemPitch - 1) return TableTextResult::WrongLength;
  platform::WORD items[kMatrixItems] = {};
  for (std::size_t i = 0; i < kMatrixItems; ++i) {
    unsigned int value = 0;
    if (platform::swscanf(copy.c_str() + kMatrixItemPitch * i, u"0x%3X", &value) < 1)
      return TableTextResult::BadValue;
    items[i] = static_cast<platform::WORD>(value);
  }
  static_assert(sizeof items == kMatrixSize);
  std::memcpy(matrix, items, sizeof items);
  return TableTextResult::Parsed;
}

bool ParseGammaTable(CLogClient& log, platform::LPCWSTR text, platform::BYTE* area, bool wideEntries) {
  if (area == nullptr) {
    SettingsError(log, u"ParseGamma failed because of invalid pbyData");
    return false;
  }
  // The cast asserts a size that a plain pointer cannot carry: the caller must supply
  // kGammaAreaSize writable bytes.
  auto& out = *reinterpret_cast<platform::BYTE(*)[kGammaAreaSize]>(area);
  switch (ParseGammaText(text != nullptr ? text : u"", wideEntries, out)) {
    case TableTextResult::Parsed:
      return true;
    case TableTextResult::WrongLength:
      SettingsError(log, u"ParseGamma failed because of wrong string length");
      return false;
    case TableTextResult::BadValue:
      break;
  }
  SettingsError(log, u"ParseGamma failed because of bad value");
  return false;
}

bool ParseColorMatrix(CLogClient& log, platform::LPCWSTR text, platform::BYTE* matrix) {
  if (matrix == nullptr) {
    SettingsError(log, u"ParseMatrix failed because of invalid pMatrix");
    return false;
  }
  auto& out = *reinterpret_cast<platform::BYTE(*)[kMatrixSize]>(matrix);
  switch (ParseMatrixText(text != nullptr ? text : u"", out)) {
    case TableTextResult::Parsed:
      return true;
    case TableTextResult::WrongLength:
      SettingsError(log, u"ParseMatrix failed because of wrong string length");
      return false;
    case TableTextResult::BadValue:
      break;
  }
  SettingsError(log, u"ParseMatrix failed because of bad value");
  return false;
}
