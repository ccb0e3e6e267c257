/*
 * Builds the error tables at compile time from one macro list and looks codes up in them. From the
 * entries come two derived tables, sense words to codes and sense keys to codes, and
 * static_asserts stop the build on a clash. SenseToScannerError turns sense data into a code;
 * GetScannerErrorText turns a code into text through FindLLDError.
 */
#include "ScannerErrors.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

template <class... Words>
constexpr SensePairs PairsOf(Words... words) {
  return SensePairs{{static_cast<std::uint16_t>(words)...}, sizeof...(words)};
}

// The list passes pairs in parentheses, so "PairsOf pairs" expands to a call; empty parentheses
// give a count of 0.
#define TT35_LLD_ENTRY(name, number, key, pairs, deferral, text, driverText) \
  {name, #name, key, PairsOf pairs, LLDDeferral::k##deferral, text, driverText},
constexpr LLDErrorEntry kEntries[] = {TT35_LLD_ERRORS(TT35_LLD_ENTRY)};
#undef TT35_LLD_ENTRY

// Strictly rising codes rule out duplicates and give FindLLDError the order its binary search
// needs.
constexpr bool InNumberOrder() {
  for (std::size_t i = 1; i < std::size(kEntries); ++i)
    if (kEntries[i - 1].code >= kEntries[i].code) return false;
  return true;
}
static_assert(InNumberOrder(), "codes are declared once each, in number order");

struct SensePair {
  std::uint16_t word;
  LLDError code;
};

// Counted separately because the array's size must be a constant before it can be filled.
constexpr std::size_t PairCount() {
  std::size_t n = 0;
  for (const LLDErrorEntry& e : kEntries) n += e.pairs.count;
  return n;
}

constexpr std::array<SensePair, PairCount()> kSensePairs = [] {
  std::array<SensePair, PairCount()> out{};
  std::size_t n = 0;
  for (const LLDErrorEntry& e : kEntries)
    for (std::size_t k = 0; k < e.pairs.count; ++k) out[n++] = {e.pairs.words[k], e.code};
  return out;
}();

constexpr bool PairsOnce() {
  for (std::size_t i = 0; i < kSensePairs.size(); ++i)
    for (std::size_t j = i + 1; j < kSensePairs.size(); ++j)
      if (kSensePairs[i].word == kSensePairs[j].word) return false;
  return true;
}
static_assert(PairsOnce(), "an ASC/ASCQ pair gives one code");

// The code of each sense key; a key no code names gives LLDERR_UNKNOWN_ERROR.
constexpr std::array<LLDError, 16> kKeyCodes = [] {
  std::array<LLDError, 16> out{};
  out.fill(LLDERR_UNKNOWN_ERROR);
  for (const LLDErrorEntry& e : kEntries)
    if (e.senseKey >= 0) out[e.senseKey] = e.code;
  return out;
}();

// A negative key means the entry names none. Without this check a later entry would silently
// replace an earlier one in kKeyCodes.
constexpr bool KeysOnce() {
  for (std::size_t i = 0; i < std::size(kEntries); ++i)
    for (std::size_t j = i + 1; j < std::size(kEntries); ++j)
      if (kEntries[i].senseKey >= 0 && kEntries[i].senseKey == kEntries[j].senseKey) return false;
  return true;
}
static_assert(KeysOnce(), "a sense key gives one code");

}  // namespace

std::span<const LLDErrorEntry> LLDErrorEntries() { return kEntries; }

const LLDErrorEntry* FindLLDError(LLDError code) {
  const auto entry = std::lower_bound(std::begin(kEntries), std::end(kEntries), code,
                                      [](const LLDErrorEntry& e, LLDError c) { return e.code < c; });
  // lower_bound stops at the first code not below the wanted one, so an unlisted code needs the
  // equality test.
  return entry != std::end(kEntries) && entry->code == code ? entry : nullptr;
}

LLDError SenseToScannerError(const SenseData& sense) {
  // ASC is the high byte: 0x12 and 0x34 give 0x1234. A listed pair wins over the sense key.
  const std::uint16_t word = static_cast<std::uint16_t>(sense.ASC << 8 | sense.ASCQ);
  const auto pair =
      std::find_if(kSensePairs.begin(), kSensePairs.end(), [&](const SensePair& p) { return p.word == word; });
  if (pair != kSensePairs.end()) return pair->code;
  // The mask keeps the index within the 16 entries.
  return kKeyCodes[sense.SenseKey & 0x0F];
}

platform::LPCWSTR GetScannerErrorText(LLDError code) {
  const LLDErrorEntry* entry = FindLLDError(code);
  return entry != nullptr && entry->text != nullptr ? entry->text : u"Unknown Error Code";
}
