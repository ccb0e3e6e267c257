// A driver's result document read in one pass over its text, without a document tree: only the one
// plain form the driver library writes is taken, elements without attributes, each holding either
// child elements or text free of markup characters, with nothing around or between them. Such a
// text is exactly what the XML store serializes back from it, and every value read here is the one
// the store answers for the same path. Any other text is refused, and the caller reads it through
// the store instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base.h"

class ResultText {
 public:
  // False, with nothing held, when the text is not in the plain form.
  bool Scan(std::u16string_view text);

  std::u16string_view Text() const { return text_; }
  std::u16string_view RootName() const;

  // The text of the first element (in document order) the absolute path "/A/B/..." names, with the
  // XML white space at its ends removed; false when none.
  bool GetString(std::u16string_view path, std::u16string& text) const;
  // That text as a decimal number; defaultValue when no element is named.
  platform::LONG GetInt(std::u16string_view path, platform::LONG defaultValue) const;

 private:
  struct Element {
    std::uint32_t nameAt, nameLength;
    std::uint32_t textAt, textLength;  // a leaf's text
    std::int32_t parent;               // -1 for the root
    std::uint32_t depth;
    std::uint32_t end;  // index one past the element's last descendant
  };

  void Clear();
  std::u16string_view NameOf(const Element& element) const {
    return text_.substr(element.nameAt, element.nameLength);
  }
  const Element* Find(std::u16string_view path) const;

  std::u16string_view text_;
  std::vector<Element> elements_;
};
