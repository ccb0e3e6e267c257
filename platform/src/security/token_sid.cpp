/*
 * Converts SIDs between their S-1-... text and the binary layout: a revision byte, a count byte, a
 * six-byte authority with its highest byte first, then 32-bit sub-authorities in the machine's
 * byte order. The two functions share no state, and both report malformed input by returning false
 * without setting the last error.
 */
#include "token_sid.h"

#include <cstring>

#include "platform/text.h"

namespace platform::detail {

bool ParseSidText(std::u16string_view text, std::vector<BYTE>* sid) {
  sid->clear();
  if (text.size() < 4 || (text[0] != u'S' && text[0] != u's') || text[1] != u'-') return false;
  std::vector<unsigned long long> parts;
  std::size_t i = 2;
  // The bound includes text.size() so that a trailing dash fails: in "S-1-5-" the last part starts
  // at 6, ends at 6 and is rejected as empty.
  while (i <= text.size()) {
    std::size_t end = text.find(u'-', i);
    if (end == std::u16string_view::npos) end = text.size();
    if (end == i || end - i > 20) return false;
    unsigned long long v = 0;
    for (std::size_t k = i; k < end; ++k) {
      if (text[k] < u'0' || text[k] > u'9') return false;
      v = v * 10 + static_cast<unsigned>(text[k] - u'0');
    }
    parts.push_back(v);
    i = end + 1;
  }
  // Revision, authority, then 1 to 15 sub-authorities.
  if (parts.size() < 3 || parts.size() > 17 || parts[0] != 1 || parts[1] >= (1ull << 48)) return false;
  sid->push_back(1);
  sid->push_back(static_cast<BYTE>(parts.size() - 2));
  // Authority 5 is written as 00 00 00 00 00 05.
  for (int shift = 40; shift >= 0; shift -= 8) sid->push_back(static_cast<BYTE>(parts[1] >> shift));
  for (std::size_t k = 2; k < parts.size(); ++k) {
    if (parts[k] > 0xFFFFFFFFull) return false;
    DWORD sub = static_cast<DWORD>(parts[k]);
    BYTE bytes[4];
    std::memcpy(bytes, &sub, 4);
    sid->insert(sid->end(), bytes, bytes + 4);
  }
  return true;
}

bool FormatSidText(const void* sid, std::u16string* text) {
  const BYTE* b = static_cast<const BYTE*>(sid);
  if (!b || b[0] != 1 || b[1] > 15) return false;
  unsigned long long authority = 0;
  for (int k = 0; k < 6; ++k) authority = (authority << 8) | b[2 + k];
  std::string out = "S-1-" + std::to_string(authority);
  for (BYTE k = 0; k < b[1]; ++k) {
    DWORD sub;
    std::memcpy(&sub, b + 8 + 4 * k, 4);
    out += "-" + std::to_string(sub);
  }
  *text = FromUtf8(out);
  return true;
}

}  // namespace platform::detail
