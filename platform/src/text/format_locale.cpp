// Locales of the formatter: the current one (decimal separator settable by tests) and "C".
#include <atomic>
#include <clocale>
#include <cstring>

#include "platform/format.h"
#include "platform/test/locale.h"

namespace platform {

// A created locale; only "C" can be created, so its existence is all it says.
struct CrtLocale {
  bool c = true;
};

namespace {
std::atomic<WCHAR> g_decimalSeparator{u'.'};
}

_locale_t _create_locale(int category, const char* locale) {
  if (category != LC_ALL || !locale || std::strcmp(locale, "C") != 0) return nullptr;
  return new CrtLocale;
}

void _free_locale(_locale_t locale) { delete locale; }

namespace detail {
WCHAR CurrentDecimalSeparator() { return g_decimalSeparator.load(std::memory_order_relaxed); }
}  // namespace detail

namespace test {
void SetDecimalSeparator(WCHAR separator) { g_decimalSeparator.store(separator); }
void ResetLocale() { g_decimalSeparator.store(u'.'); }
}  // namespace test

}  // namespace platform
