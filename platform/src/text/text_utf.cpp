// UTF-8 <-> UTF-16 at the edges of the platform (file names, libxml2, sockets).
#include "platform/text.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Both conversions write into an output sized for the worst case (a UTF-16 unit takes at most
// three UTF-8 bytes; a UTF-8 byte gives at most one UTF-16 unit) and cut it to what was written:
// the documents they carry are mostly ASCII and long, so no per-character growth checks.
char* PutUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

char16_t* PutUtf16(char16_t* out, char32_t c) {
  if (c < 0x10000) {
    *out++ = static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (c >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
  return out;
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.resize(text.size() * 3);
  char* const begin = out.data();
  char* w = begin;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c < 0x80) {
      *w++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = kReplacement;
    }
    w = PutUtf8(w, c);
  }
  out.resize(static_cast<size_t>(w - begin));
  return out;
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.resize(text.size());
  char16_t* const begin = out.data();
  char16_t* w = begin;
  size_t i = 0;
  const size_t n = text.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < n) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      *w++ = b;
      ++i;
      continue;
    }
    // Lead byte: number of continuation bytes and the allowed range of the first one, so that
    // overlong forms, surrogates and values above U+10FFFF are rejected at the first bad byte.
    int more = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      *w++ = static_cast<char16_t>(kReplacement);
      ++i;
      continue;
    }
    ++i;
    bool ok = true;
    for (int k = 0; k < more; ++k) {
      if (i >= n) {
        ok = false;
        break;
      }
      unsigned char cb = byte(i);
      if (cb < lo || cb > hi) {
        ok = false;
        break;
      }
      lo = 0x80;
      hi = 0xBF;
      c = (c << 6) | (cb & 0x3F);
      ++i;
    }
    w = PutUtf16(w, ok ? c : kReplacement);
  }
  out.resize(static_cast<size_t>(w - begin));
  return out;
}

}  // namespace platform
