/*
 * Small string helpers with no shared state: a list search, an in-place replacement that counts
 * its hits, an ASCII upper-casing and a conversion to the thread's code page.
 */
#include "common/TextUtil.h"

#include <algorithm>

#include "platform/text.h"

using namespace platform;

bool ContainsString(const std::vector<std::u16string>& list, const std::u16string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

DWORD ReplaceChar(std::u16string& text, WCHAR find, WCHAR replacement) {
  DWORD count = 0;
  for (auto& c : text) {
    if (c != find) continue;
    c = replacement;
    ++count;
  }
  return count;
}

std::u16string ToUpperCopy(const std::u16string& text) {
  std::u16string copy(text);
  // Letters outside a to z, such as é, stay as they are.
  for (auto& c : copy)
    if (c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - u'a' + u'A');
  return copy;
}

std::string ToMultiByte(const std::u16string& text) {
  if (text.empty()) return {};
  // One byte per character: enough for every single-byte code page.
  std::string out(text.size(), '\0');
  int written = WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                    static_cast<int>(out.size()), nullptr, nullptr);
  // Zero means the conversion failed; the caller gets the same empty string as for empty input.
  if (written <= 0) return {};
  out.resize(static_cast<size_t>(written));
  return out;
}
