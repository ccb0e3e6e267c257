#include "XPathLiteral.h"

std::u16string XPathLiteral(std::u16string_view value) {
  if (value.find(u'"') == std::u16string_view::npos) return u"\"" + std::u16string(value) + u"\"";
  if (value.find(u'\'') == std::u16string_view::npos) return u"'" + std::u16string(value) + u"'";
  // Both quote kinds: runs without double quotes in double quotes, each double quote in single ones.
  std::u16string result = u"concat(";
  bool first = true;
  std::u16string run;
  auto flushRun = [&] {
    if (run.empty()) return;
    if (!first) result += u",";
    result += u"\"" + run + u"\"";
    run.clear();
    first = false;
  };
  for (char16_t c : value) {
    if (c == u'"') {
      flushRun();
      if (!first) result += u",";
      result += u"'\"'";
      first = false;
    } else {
      run += c;
    }
  }
  flushRun();
  result += u")";
  return result;
}
