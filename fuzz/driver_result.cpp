// Fuzz target: any text as a driver's result document read by the service. Whatever the text, the
// one-pass reading and the XML store agree: a text read in one pass is one the store parses and
// writes back unchanged, every value read from it is the store's, and the Operation document made
// of it is the one the store makes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "OperationResults.h"
#include "ResultText.h"
#include "common/MSXML6StoreSTL.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Bytes as characters: ASCII as it is, the rest as characters beyond it that the reading must
// weigh (a non-ASCII letter, a CJK one, a lone surrogate, a non-character, a control).
std::u16string TextOf(const std::uint8_t* data, std::size_t size) {
  static const char16_t kWide[] = {0x00E9, 0x4E2D, 0xD83D, 0xDE00, 0xFFFE, 0x0085, 0x00A0, 0xFEFF};
  std::u16string text;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    text += b < 0x80 ? static_cast<char16_t>(b) : kWide[b % std::size(kWide)];
  }
  return text;
}

const char16_t* const kPaths[] = {u"/Result/Address/Side", u"/Result/Address/ScanMode", u"/Result/Format/BytesPerLine",
                                  u"/Result/ErrorCode",    u"/Result/Address",          u"/Result",
                                  u"/a/b",                 u"/a"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::u16string text = TextOf(data, size);
  if (text.find(u'\0') != std::u16string::npos) return 0;  // a driver text ends at its first zero

  ResultText plain;
  if (!plain.Scan(text)) return 0;
  MSXML6StoreSTL store;
  Check(store.ParseXML(text.c_str()) && store.SetContext(u"/*"));
  std::u16string written;
  Check(store.GetXML(written) && written == text);
  for (const char16_t* path : kPaths) {
    std::u16string a, b;
    const bool found = store.GetString(path, a);
    Check(plain.GetString(path, b) == found);
    Check(!found || a == b);
    Check(plain.GetInt(path, -5) == store.GetInt(path, -5));
  }

  // The Operation document of this result twice, as text and as the store builds it.
  OperationResults results;
  DriverResult result;
  MSXML6StoreSTL unused;
  Check(result.Load(text.c_str(), unused) && result.Plain());
  results.Append(result);
  results.Append(result);
  MSXML6StoreSTL operation;
  operation.Initialize();
  operation.CreateNode(u"Operation");
  for (int i = 0; i < 2; ++i) {
    Check(operation.SetContext(u"/Operation"));
    Check(operation.AppendNodeFrom(store));
  }
  std::u16string expected;
  Check(operation.GetXML(expected));
  std::u16string mode, expectedMode, side, expectedSide, made;
  const bool haveExpectedMode =
      operation.SetContext(u"/Operation/Result") && operation.GetString(u"Address/ScanMode", expectedMode);
  const bool haveExpectedSide = operation.SetContext(u"/Operation/Result") && operation.GetString(u"Address/Side", expectedSide);
  bool haveMode = false, haveSide = false;
  MSXML6StoreSTL scratch;
  results.Describe(scratch, &made, &mode, &haveMode, &side, &haveSide);
  Check(made == expected);
  Check(haveMode == haveExpectedMode && (!haveMode || mode == expectedMode));
  Check(haveSide == haveExpectedSide && (!haveSide || side == expectedSide));
  return 0;
}
