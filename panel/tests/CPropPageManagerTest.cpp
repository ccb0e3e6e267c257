/*
 * Runs a table of locale names through the language choice, once per row, with either the full set
 * of offered letters or the attached set, and checks that a language not on offer falls back to
 * English.
 */
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "CPropPageManager.h"

namespace {

// Which translation files a system locale gets, with every language offered and with the letters
// the library offers once attached.
TEST(CPropPageManagerTest, LanguageForLocaleAndOfferedLetters) {
  const std::u16string all = CPropPageManager::kAllLanguages;
  const std::u16string attached = CPropPageManager::kAttachedLanguages;
  // The same locale can give two answers: pt_BR becomes "pt" with all letters but "en" with the
  // attached ones. Chinese splits by region: HK, TW and MO give "tw", SG and CN give "cn".
  struct Case {
    const char* locale;
    // Points at one of the two strings above; the failure message compares this address to name
    // the set.
    const std::u16string* letters;
    const char* language;
  } cases[] = {
      {"pt_BR", &attached, "en"}, {"ko_KR", &attached, "en"}, {"pt_BR", &all, "pt"}, {"ko_KR", &all, "ko"},
      {"de_DE", &attached, "de"}, {"ru_RU", &attached, "ru"}, {"tr_TR", &attached, "tr"}, {"ja_JP", &attached, "en"},
      {"ja_JP", &all, "ja"},      {"zh_HK", &attached, "tw"}, {"zh_TW", &attached, "tw"}, {"zh_MO", &all, "tw"},
      {"zh_SG", &attached, "cn"}, {"zh_CN", &attached, "cn"}, {"C", &attached, "en"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QString::fromLatin1(c.language),
              CPropPageManager::LanguageFor(QString::fromLatin1(c.locale), *c.letters))
        << c.locale << (c.letters == &all ? " all letters" : " attached letters");
  }
}

}  // namespace
