/*
 * Turns bytes into lowercase hex pairs parted by blanks, and reads hex text back with whitespace
 * allowed between pairs but not inside one.
 */
#include "enginesim/Be.h"

#include <cctype>

namespace enginesim {

std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  s.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

bool ParseHex(const std::string& text, Bytes& out) {
  out.clear();
  // The first digit of an unfinished pair, or -1 between bytes: "1 2" fails at the blank, "12 3"
  // at the final return.
  int hi = -1;
  for (char ch : text) {
    if (std::isspace(static_cast<unsigned char>(ch))) {
      if (hi >= 0) return false;
      continue;
    }
    int v = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
            : (ch >= 'a' && ch <= 'f')                   ? ch - 'a' + 10
            : (ch >= 'A' && ch <= 'F')                   ? ch - 'A' + 10
                                                         : -1;
    if (v < 0) return false;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return hi < 0;
}

}  // namespace enginesim
