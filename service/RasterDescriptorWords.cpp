/*
 * Turns metadata words into descriptor numbers by their place in a list. Each function hands
 * Lookup its words in numeric order with the value for an unknown word, so moving or inserting a
 * word changes the numbers of those after it.
 */
#include "RasterDescriptorWords.h"

#include <initializer_list>

using platform::LONG;

namespace rasterwords {
namespace {

LONG Lookup(std::u16string_view word, std::initializer_list<std::u16string_view> words, LONG other) {
  LONG value = 0;
  // Counts from 0 up to the match: "SingleChannel" in Pixels passes two words and gives 2.
  for (std::u16string_view w : words) {
    if (w == word) return value;
    ++value;
  }
  return other;
}

}  // namespace

LONG Compression(std::u16string_view word) { return Lookup(word, {u"None", u"JPG", u"Group4"}, -1); }
LONG Pixels(std::u16string_view word) { return Lookup(word, {u"RGB", u"BGR", u"SingleChannel"}, -1); }
LONG Interleave(std::u16string_view word) { return Lookup(word, {u"Pixel", u"Line"}, 2); }
LONG LineOrder(std::u16string_view word) { return Lookup(word, {u"TopDown", u"BottomUp"}, -1); }
LONG PixelOrder(std::u16string_view word) { return Lookup(word, {u"LeftRight", u"RightLeft"}, -1); }
LONG PixelGender(std::u16string_view word) { return Lookup(word, {u"BlackIsZero", u"WhiteIsZero"}, -1); }
LONG BitOrder(std::u16string_view word) { return Lookup(word, {u"MSBFirst", u"LSBFirst"}, -1); }
LONG Side(std::u16string_view word) { return Lookup(word, {u"Front", u"Back", u"Both"}, -1); }

}  // namespace rasterwords
