#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "DisplayTexts.h"

using platform::DWORD;
using platform::LONG;

namespace {

struct LocaleCase {
  DWORD locale;
  int row;
  bool plainText;
};

TEST(DisplayTextsTest, LocaleChoosesTheRowOfItsPrimaryLanguage) {
  const LocaleCase cases[] = {
      {0x0419, 0, false},   // Russian
      {0x0409, 1, false},   // English (United States)
      {0x0809, 1, false},   // English (United Kingdom): primary language only
      {0x0C0C, 2, false},   // French (Canada)
      {0x0410, 3, false},   // Italian
      {0x0807, 4, false},   // German (Switzerland)
      {0x2C0A, 5, false},   // Spanish (Argentina)
      {0x041F, 6, false},   // Turkish
      {0x0804, 7, true},    // Chinese (Simplified)
      {0x20804, 7, true},   // the same with a sort order: the 16-bit identifier decides
      {0x0404, 2, true},    // Chinese (Traditional): no row, and not English
      {0x1004, 2, true},    // Chinese (Singapore)
      {0x0412, 2, true},    // Korean
      {0x0411, 2, false},   // Japanese
      {0x0000, 2, false},   // no locale read
  };
  for (const auto& c : cases) {
    DisplayLanguage language = DisplayLanguageOf(c.locale);
    EXPECT_EQ(language.row, c.row) << std::hex << c.locale;
    EXPECT_EQ(language.plainText, c.plainText) << std::hex << c.locale;
  }
}

TEST(DisplayTextsTest, ModeNamesAndUnitsOfTheRow) {
  EXPECT_EQ(DisplayModeName(0, 1), u"Оттен. серого");
  EXPECT_EQ(DisplayModeName(1, 0), u"Black&White");
  EXPECT_EQ(DisplayModeName(4, 0), u"Schwarz-Weiß");
  EXPECT_EQ(DisplayModeName(6, 3), u"Otomatik renk");
  EXPECT_EQ(DisplayModeName(7, 3), u"自动检测颜色");
  EXPECT_EQ(DisplayResolutionUnit(2), u"ppp");
  EXPECT_EQ(DisplayResolutionUnit(7), u"dpi");
  // Indices from outside the tables never read past them.
  EXPECT_EQ(DisplayModeName(8, 2), u"Couleur");
  EXPECT_EQ(DisplayModeName(1, 4), u"Black&White");
  EXPECT_EQ(DisplayResolutionUnit(-1), u"ppp");
}

struct PaperCase {
  LONG width, height;
  int row;
  const char16_t* name;
};

TEST(DisplayTextsTest, PaperSizeNamesFromInchOrMillimetreRows) {
  const PaperCase cases[] = {
      {8500, 11000, 1, u"Letter"},          // US letter, exact inch row
      {8500, 11000, 4, u"US-Letter"},
      {8268, 11693, 1, u"A4"},               // A4 through the millimetre rows
      {8230, 11693, 1, u"A4"},               // 209 mm: within 1 mm
      {8189, 11693, 1, u"Custom"},           // 208 mm: 2 mm off
      {8501, 11000, 1, u"Custom"},           // inch rows match exactly only
      {0, 0, 1, u"Custom"},
      {0, 0, 7, u"用户定义的自定义尺寸"},
      {6929, 9843, 1, u"B5"},                // the first of two equal sizes wins (not "ISO B5")
      {6378, 9016, 2, u"Enveloppe C5"},      // ... and not the plain "C5" further down
      {3500, 5000, 1, u"Photo 3.5x5\""},     // with its inch mark
      {3375, 2125, 3, u"Doc. Identità"},
      {8500, 14000, 0, u"Стандарт"},
      {std::numeric_limits<LONG>::max(), std::numeric_limits<LONG>::max(), 1, u"Custom"},   // sizes from a user's profile convert without overflow
      {std::numeric_limits<LONG>::min(), -11693, 1, u"Custom"},
      {-8268, -11693, 1, u"Custom"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PaperSizeName(c.width, c.height, c.row), c.name) << c.width << " x " << c.height << " row " << c.row;
}

TEST(DisplayTextsTest, AutoSizeNameOfTheRow) {
  EXPECT_EQ(AutoPaperSizeName(1), u"Auto size");
  EXPECT_EQ(AutoPaperSizeName(2), u"Taille auto.");
  EXPECT_EQ(AutoPaperSizeName(7), u"自动尺寸");
}

}  // namespace
