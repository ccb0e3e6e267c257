// Every language file the panel ships translates every text of its catalogue: a text left empty,
// marked unfinished or copied from the English source shows English to that language's users.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTranslator>
#include <QXmlStreamReader>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "PanelTestApp.h"

namespace {

// One message element of a .ts file, together with the context it stands in. The pair of context
// and source identifies it, since the same source text may occur in several contexts.
struct Message {
  QString context;
  QString source;
  QString translation;
  QString type;  // the translation's type attribute ("unfinished", "vanished", ...), empty when done
};

// Reads a .ts file in a single forward pass. *error is written only on failure, so the caller
// passes an empty string and checks it afterwards; after a syntax error the messages read so far
// are still returned.
std::vector<Message> ReadCatalogue(const QString& path, QString* error) {
  std::vector<Message> out;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = "cannot open " + path;
    return out;
  }
  QXmlStreamReader xml(&file);
  QString context;
  Message current;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    const auto name = xml.name();
    if (name == QLatin1String("name")) {
      // The name stands before the messages of its context, so it is kept and copied into each
      // message until the next name replaces it.
      context = xml.readElementText();
    } else if (name == QLatin1String("message")) {
      current = Message{context, {}, {}, {}};
    } else if (name == QLatin1String("source")) {
      current.source = xml.readElementText();
    } else if (name == QLatin1String("translation")) {
      // Attributes first: readElementText() moves the reader on to the end tag, where they are no
      // longer available.
      current.type = xml.attributes().value("type").toString();
      current.translation = xml.readElementText();
      // A message is stored when its translation is reached; one without that element never enters
      // the list and turns up later as missing.
      out.push_back(current);
    }
  }
  if (xml.hasError()) *error = path + ": " + xml.errorString();
  return out;
}

// Texts that are written the same in that language.
const std::set<std::pair<std::string, std::string>> kSameInLanguage = {
    {"de", "Filter"},
    {"es", "General"},
    {"tr", "Form"},
};

// The placeholders and the keyboard accelerator a translation must keep.
QStringList Placeholders(const QString& text) {
  QStringList found;
  auto it = QRegularExpression("%\\d").globalMatch(text);
  while (it.hasNext()) found << it.next().captured();
  // Sorted so that a translation may change the order: "%2 of %1" and "%1 of %2" both give %1, %2.
  // Repeats are kept, so a placeholder used twice must appear twice.
  found.sort();
  return found;
}
// Doubled ampersands are literal ones and go first: "A && B" has no accelerator, "A&B" has one.
// The parameter is a copy because remove() changes the string in place.
bool HasAccelerator(QString text) { return text.remove("&&").contains('&'); }

// The languages checked against the English file; English itself is the reference and is not
// listed.
struct Catalogue {
  const char* name;
  std::vector<const char*> languages;
};

const Catalogue kCatalogues[] = {
    {"scannerqz", {"ru", "tr", "de", "cn", "es", "fr", "it"}},
    {"qsndriverconfigui", {"pt", "ru", "tw", "tr", "cn", "de", "es", "fr", "it", "ko"}},
};

TEST(PanelTranslationsTest, EveryLanguageTranslatesEveryTextOfItsCatalogue) {
  paneltest::EnsureQtApp();
  const QString folder = QStringLiteral(PANEL_SOURCE_DIR "/translations/");
  // Collected over both catalogues, because an exception names a language and a text but no
  // catalogue; it counts as used if either one needs it.
  std::set<std::pair<std::string, std::string>> sameUsed;
  for (const Catalogue& catalogue : kCatalogues) {
    QString error;
    const auto english = ReadCatalogue(folder + catalogue.name + "_en.ts", &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_FALSE(english.empty()) << catalogue.name;
    QSet<QPair<QString, QString>> sources;
    for (const auto& m : english) sources.insert({m.context, m.source});

    for (const char* lang : catalogue.languages) {
      const std::string where = std::string(catalogue.name) + "_" + lang;
      const auto messages = ReadCatalogue(folder + where.c_str() + ".ts", &error);
      ASSERT_TRUE(error.isEmpty()) << error.toStdString();
      // The two sets are compared both ways: a message unknown to the English file fails inside
      // the loop, an English one never seen fails after it.
      QSet<QPair<QString, QString>> seen;
      QTranslator compiled;
      // The .ts file comes from the source folder, this one from the program's resources, so a .ts
      // edited without rebuilding the resources shows up as a difference below.
      ASSERT_TRUE(compiled.load(QStringLiteral(":/translations/%1").arg(where.c_str()))) << where;
      for (const auto& m : messages) {
        const std::string text = m.context.toStdString() + " / \"" + m.source.toStdString() + "\"";
        seen.insert({m.context, m.source});
        EXPECT_TRUE(sources.contains({m.context, m.source})) << where << ": not in the English file: " << text;
        EXPECT_TRUE(m.type.isEmpty()) << where << ": " << m.type.toStdString() << ": " << text;
        EXPECT_FALSE(m.translation.trimmed().isEmpty()) << where << ": empty: " << text;
        // German "Filter" equals its source and passes through the exception list; any other copy
        // fails unless its language and source are listed.
        if (m.translation == m.source) {
          const auto key = std::make_pair(std::string(lang), m.source.toStdString());
          EXPECT_TRUE(kSameInLanguage.count(key)) << where << ": copy of the English: " << text;
          sameUsed.insert(key);
        }
        EXPECT_EQ(Placeholders(m.translation), Placeholders(m.source)) << where << ": " << text;
        EXPECT_EQ(HasAccelerator(m.translation), HasAccelerator(m.source)) << where << ": accelerator: " << text;
        // What the panel shows: the compiled-in file gives the same text.
        EXPECT_EQ(compiled.translate(m.context.toUtf8().constData(), m.source.toUtf8().constData()),
                  m.translation)
            << where << ": compiled: " << text;
      }
      for (const auto& s : sources)
        EXPECT_TRUE(seen.contains(s)) << where << ": missing " << s.first.toStdString() << " / \""
                                      << s.second.toStdString() << "\"";
    }
  }
  // Keeps the exception list tight: once a listed text gets a translation of its own, its entry
  // must go.
  for (const auto& same : kSameInLanguage)
    EXPECT_TRUE(sameUsed.count(same)) << "unused exception " << same.first << " \"" << same.second << "\"";
}

}  // namespace
