// Loading text into a document the way the store's users expect: whitespace-only text dropped,
// the "xml" declaration kept as the document's first child, DTDs refused in texts.
#pragma once

#include <memory>
#include <string_view>

#include "XmlDocHolder.h"
#include "platform/base.h"

namespace xmlstore {

struct ParseResult {
  platform::HRESULT hr = platform::S_FALSE;  // S_OK, S_FALSE for a parse failure, or an error
  std::shared_ptr<XmlDocHolder> document;    // set when hr is S_OK
  XmlDocHolder::ParseError error;            // line and reason when the parse failed
};

// A text given as UTF-16 (a leading byte-order mark is skipped, an encoding declaration is
// ignored). Any document type declaration fails the parse.
ParseResult ParseText(std::u16string_view text);

// The bytes of a file: the encoding is taken from a byte-order mark or the declaration; an
// internal subset and its internal entities are allowed; nothing is fetched.
ParseResult ParseBytes(std::string_view bytes);

}  // namespace xmlstore
