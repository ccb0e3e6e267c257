/*
 * Builds a capture line by escaping the text fields and joining them with tabs, with the numbers
 * in decimal.
 */
#include "CaptureLine.h"

#include "platform/text.h"

namespace emitter {

std::string EscapeField(platform::LPCWSTR text) {
  if (text == nullptr) return {};
  std::string utf8 = platform::ToUtf8(text);
  std::string out;
  out.reserve(utf8.size());
  // Going byte by byte is fine in UTF-8, since bytes of multi-byte characters never equal these
  // ASCII ones.
  for (char c : utf8) {
    switch (c) {
      // Doubling the backslash keeps a literal backslash followed by t distinct from an escaped
      // tab.
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string RecordLine(platform::LPCWSTR maker, platform::DWORD level, platform::DWORD processId,
                       platform::DWORD threadId, platform::LPCWSTR timeText,
                       platform::LPCWSTR applicationFeature, platform::LPCWSTR text) {
  std::string line = EscapeField(maker);
  line += '\t';
  // Decimal digits cannot contain a separator, so numbers skip the escaping.
  line += std::to_string(level);
  line += '\t';
  line += std::to_string(processId);
  line += '\t';
  line += std::to_string(threadId);
  line += '\t';
  line += EscapeField(timeText);
  line += '\t';
  line += EscapeField(applicationFeature);
  line += '\t';
  line += EscapeField(text);
  line += '\n';
  return line;
}

}  // namespace emitter
