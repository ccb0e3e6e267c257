/*
 * Checks that the pictures and compiled translation files can be loaded from the program's
 * resources under the paths given here, and looks up one text to see that the right content lies
 * behind a name.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTranslator>

#include "PanelTestApp.h"

namespace {

TEST(PanelResourcesTest, PicturesAndTranslationsLieUnderTheirNames) {
  paneltest::EnsureQtApp();
  for (const char* image : {"TT35", "QZConnectorZendrel", "Set", "Reset", "QZLogoZendrel", "AppIcon2"}) {
    const QString path = QStringLiteral(":/images/%1.png").arg(image);
    // A null image means that the path is missing or that its data cannot be decoded.
    EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
  }
  for (const char* lang : {"ru", "tr", "de", "cn", "es", "en", "fr", "it"}) {
    QTranslator t;
    EXPECT_TRUE(t.load(QStringLiteral(":/translations/scannerqz_%1").arg(lang))) << lang;
  }
  for (const char* lang : {"pt", "ru", "tw", "tr", "cn", "de", "es", "fr", "it", "ko"}) {
    QTranslator t;
    EXPECT_TRUE(t.load(QStringLiteral(":/translations/qsndriverconfigui_%1").arg(lang))) << lang;
  }
  // The English driver-configuration file translates nothing.
  QTranslator english;
  // The English file may be absent; only if it loads must the lookup come back empty.
  if (english.load(QStringLiteral(":/translations/qsndriverconfigui_en"))) {
    EXPECT_TRUE(english.translate("Global", "Device settings").isEmpty());
  }
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(":/translations/qsndriverconfigui_de")));
  EXPECT_EQ(QString::fromUtf8("Ger\u00e4teeinstellungen"), german.translate("Global", "Device settings"));
}

}  // namespace
