// C-library string helpers on char16_t, "C"-locale case and the platform's one case-insensitive
// comparison (ASCII letters folded to upper case).
#include "platform/text.h"

namespace platform {
namespace {

constexpr errno_t kEinval = 22;
constexpr errno_t kErange = 34;

// Only a to z move, down by 32 (u'a' 0x61 becomes 0x41); accented and other non-ASCII letters pass
// through. Folding up rather than down also sets the sort order: u'_' (0x5F) comes after every
// folded letter, while the lower-case letters would come after it.
inline WCHAR Upper(WCHAR c) { return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - 32) : c; }

// Reduces a comparison to -1, 0 or 1, so callers get a fixed value and not a difference of code
// units.
int Sign(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

size_t wcslen(LPCWSTR text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// The bound is tested before the read, so text[maxCount] is never touched and a result equal to
// maxCount means no terminator was found.
size_t wcsnlen(LPCWSTR text, size_t maxCount) {
  size_t n = 0;
  while (n < maxCount && text[n]) ++n;
  return n;
}

int wcscmp(LPCWSTR a, LPCWSTR b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return Sign(*a, *b);
}

int wcsncmp(LPCWSTR a, LPCWSTR b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // The second test ends the loop at a terminator both strings share, where Sign gives 0;
    // without it the loop would read on past the end of both.
    if (a[i] != b[i] || !a[i]) return Sign(a[i], b[i]);
  }
  return 0;
}

LPCWSTR wcschr(LPCWSTR text, WCHAR c) {
  for (;; ++text) {
    // The match is tested before the terminator, so a search for 0 returns the address of the
    // terminator rather than null.
    if (*text == c) return text;
    if (!*text) return nullptr;
  }
}

LPWSTR wcschr(LPWSTR text, WCHAR c) {
  return const_cast<LPWSTR>(wcschr(static_cast<LPCWSTR>(text), c));
}

LPCWSTR wcsrchr(LPCWSTR text, WCHAR c) {
  LPCWSTR found = nullptr;
  for (;; ++text) {
    // Each match replaces the one before it, and the terminator is compared too, so a search for 0
    // finds the end of the text.
    if (*text == c) found = text;
    if (!*text) return found;
  }
}

LPWSTR wcsrchr(LPWSTR text, WCHAR c) {
  return const_cast<LPWSTR>(wcsrchr(static_cast<LPCWSTR>(text), c));
}

LPCWSTR wcsstr(LPCWSTR text, LPCWSTR part) {
  // An empty part matches at the start, even in an empty text, which the loop below would never
  // enter.
  if (!*part) return text;
  for (; *text; ++text) {
    size_t i = 0;
    while (part[i] && text[i] == part[i]) ++i;
    if (!part[i]) return text;
  }
  return nullptr;
}

LPWSTR wcsstr(LPWSTR text, LPCWSTR part) {
  return const_cast<LPWSTR>(wcsstr(static_cast<LPCWSTR>(text), part));
}

// Copies all or nothing: when the source is null or too long, the destination is left as an empty
// string. A null or zero-sized destination is not written at all.
errno_t wcscpy_s(LPWSTR dest, size_t destSize, LPCWSTR src) {
  if (!dest || destSize == 0) return kEinval;
  if (!src) {
    dest[0] = 0;
    return kEinval;
  }
  const size_t n = wcslen(src);
  // Equality fails as well, because the terminator needs a slot: three characters need a destSize
  // of at least 4.
  if (n >= destSize) {
    dest[0] = 0;
    return kErange;
  }
  for (size_t i = 0; i <= n; ++i) dest[i] = src[i];
  return 0;
}

errno_t wcscat_s(LPWSTR dest, size_t destSize, LPCWSTR src) {
  if (!dest || destSize == 0) return kEinval;
  const size_t have = wcsnlen(dest, destSize);
  if (have == destSize || !src) {
    // Not terminated within its size, or nothing to append: the destination is unusable.
    dest[0] = 0;
    return kEinval;
  }
  const size_t n = wcslen(src);
  // The joined length must stay below destSize. With 3 characters present and 2 to add, a size of
  // 5 fails and 6 succeeds. On failure the text already there is lost too, since the destination
  // is emptied.
  if (have + n >= destSize) {
    dest[0] = 0;
    return kErange;
  }
  for (size_t i = 0; i <= n; ++i) dest[have + i] = src[i];
  return 0;
}

int lstrlenW(LPCWSTR text) { return text ? static_cast<int>(wcslen(text)) : 0; }

WCHAR towupper(WCHAR c) { return Upper(c); }

WCHAR towlower(WCHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c + 32) : c; }

// The first folded difference decides; if there is none, the shorter view sorts first, so "ab"
// against "ABC" gives -1. Lengths come from the views, so a zero inside one is compared like any
// other unit.
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const WCHAR x = Upper(a[i]), y = Upper(b[i]);
    if (x != y) return Sign(x, y);
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

// Turning the pointers into views looks for their terminators, so neither may be null; lstrcmpiW
// checks for that before it compares.
int _wcsicmp(LPCWSTR a, LPCWSTR b) { return CompareNoCase(a, b); }

int _wcsnicmp(LPCWSTR a, LPCWSTR b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const WCHAR x = Upper(a[i]), y = Upper(b[i]);
    if (x != y || !x) return Sign(x, y);
  }
  return 0;
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  // A null pointer sorts before any string, even an empty one, and two nulls are equal.
  if (!a || !b) return Sign(a ? 1 : 0, b ? 1 : 0);
  return CompareNoCase(a, b);
}

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  if (!a || !b) return Sign(a ? 1 : 0, b ? 1 : 0);
  return wcscmp(a, b);
}

}  // namespace platform
