/*
 * Scans the text from one "<" to the next without building a tree, counting the equals signs of
 * each tag and stopping at the first excess.
 */
#include "SettingsRequestBounds.h"

bool SettingsRequestWithinBounds(std::u16string_view text) {
  if (text.size() > kMaxSettingsRequestChars) return false;
  constexpr auto npos = std::u16string_view::npos;
  // An unterminated section yields the end of the text, which ends the outer search.
  auto skipPast = [&](std::size_t from, std::u16string_view end) {
    const std::size_t found = text.find(end, from);
    return found == npos ? text.size() : found + end.size();
  };
  std::size_t at = 0;
  while ((at = text.find(u'<', at)) != npos) {
    const std::u16string_view rest = text.substr(at);
    if (rest.starts_with(u"<!--")) {
      at = skipPast(at + 4, u"-->");
      continue;
    }
    if (rest.starts_with(u"<![CDATA[")) {
      at = skipPast(at + 9, u"]]>");
      continue;
    }
    if (rest.starts_with(u"<?")) {
      at = skipPast(at + 2, u"?>");
      continue;
    }
    // A tag: each attribute has one '=' outside the quoted values.
    std::size_t attributes = 0;
    char16_t quote = 0;
    // Quoted values may hold "=", ">" or "<" without effect. A "<" outside quotes ends the tag but
    // is not consumed, so the outer loop starts the next tag there.
    for (++at; at < text.size(); ++at) {
      const char16_t c = text[at];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == u'"' || c == u'\'') {
        quote = c;
      } else if (c == u'=') {
        if (++attributes > kMaxSettingsRequestAttributes) return false;
      } else if (c == u'>' || c == u'<') {
        break;
      }
    }
  }
  return true;
}
