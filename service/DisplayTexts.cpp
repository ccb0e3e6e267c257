/*
 * Turns a locale, a mode or a page size into display text read from constant tables.
 * DisplayLanguageOf comes first: it picks a row number, which the other functions take. That
 * number indexes the rows of kLanguages and the columns of kPaperNames, so both must list the
 * languages in one order. A page size is found by its position in kPaperSizes, and its name stands
 * at the same position in kPaperNames. Row numbers out of range fall back to a fixed row instead
 * of failing. The returned views refer to string literals, so they stay valid while the program
 * runs.
 */
#include "DisplayTexts.h"

#include <cstdint>
#include <cstdlib>

using platform::DWORD;
using platform::LONG;

namespace {

// Widths of the text fields the display code was laid out for, terminator included.
constexpr size_t kModeField = 14;
constexpr size_t kUnitField = 4;
constexpr size_t kPaperField = 21;

// modes is indexed by the mode number given to DisplayModeName; languageId is a Windows language
// identifier, whose low byte DisplayLanguageOf compares first.
struct LanguageRow {
  DWORD languageId;
  std::u16string_view modes[kDisplayModes];
  std::u16string_view unit;
};

// Page sizes: unit 0 thousandths of an inch (exact), unit 1 millimetres (within 1 mm).
struct PaperSize {
  int32_t width;
  int32_t height;
  int32_t unit;
};

struct PaperNames {
  std::u16string_view names[kDisplayLanguageRows];
};

// kPaperNames has two rows more than kPaperSizes, 53 and 54, for texts that belong to no fixed
// size: 55 = 53 + 2. A new page size goes in before them in both tables, and the first four
// numbers here then rise by one.
constexpr int kPaperSizeRows = 53;
constexpr int kPaperNameRows = 55;
constexpr int kCustomSizeRow = 53;
constexpr int kAutoSizeRow = 54;
// A row of kLanguages, not of the paper tables: the 0x40C entry.
constexpr int kFallbackRow = 2;

// Reordering these rows means reordering the columns of kPaperNames as well. No two rows share a
// low byte, so DisplayLanguageOf has at most one candidate.
constexpr LanguageRow kLanguages[kDisplayLanguageRows] = {
    {0x419, {u"Черно-белый", u"Оттен. серого", u"Цветной", u"Авто. цвет"}, u"dpi"},
    {0x409, {u"Black&White", u"Gray", u"Color", u"Auto color"}, u"dpi"},
    {0x40C, {u"Noir&blanc", u"Gris", u"Couleur", u"Couleur auto"}, u"ppp"},
    {0x410, {u"Bianco&nero", u"Grigio", u"Colore", u"Colore auto."}, u"dpi"},
    {0x407, {u"Schwarz-Weiß", u"Graustufen", u"Farbe", u"Auto. Farbe"}, u"dpi"},
    {0x40A, {u"Blanco&negro", u"Gris", u"Color", u"Color auto."}, u"dpi"},
    {0x41F, {u"Siyah&Beyaz", u"Gri tonlama", u"Renk", u"Otomatik renk"}, u"dpi"},
    {0x804, {u"黑白", u"灰度", u"颜色", u"自动检测颜色"}, u"dpi"},
};

// The first matching row wins, so order counts: 162 x 229 mm stands in rows 29 and 40, and
// PaperSizeName answers with row 29, Envelope C5. Exact inch sizes come before the millimetre
// rows: 2913 x 4134 is row 19, ID Card, while 2914 x 4134 becomes 74 x 105 mm and is row 35, A7.
constexpr PaperSize kPaperSizes[kPaperSizeRows] = {
    {8500, 14000, 0},  // 0
    {8500, 13000, 0},  // 1
    {8500, 11000, 0},  // 2
    {5500, 8500, 0},  // 3
    {7250, 10500, 0},  // 4
    {3500, 2000, 0},  // 5
    {3375, 2125, 0},  // 6
    {4134, 2913, 0},  // 7
    {5000, 3500, 0},  // 8
    {6000, 4000, 0},  // 9
    {7000, 5000, 0},  // 10
    {8000, 10000, 0},  // 11
    {3875, 8875, 0},  // 12
    {4125, 9500, 0},  // 13
    {4500, 10375, 0},  // 14
    {4750, 11000, 0},  // 15
    {5000, 11500, 0},  // 16
    {3875, 7500, 0},  // 17
    {3625, 6500, 0},  // 18
    {2913, 4134, 0},  // 19
    {2000, 3500, 0},  // 20
    {3500, 5000, 0},  // 21
    {4000, 6000, 0},  // 22
    {5000, 7000, 0},  // 23
    {215, 275, 1},  // 24
    {210, 297, 1},  // 25
    {148, 210, 1},  // 26
    {176, 250, 1},  // 27
    {110, 220, 1},  // 28
    {162, 229, 1},  // 29
    {114, 162, 1},  // 30
    {114, 229, 1},  // 31
    {176, 125, 1},  // 32
    {110, 230, 1},  // 33
    {105, 148, 1},  // 34
    {74, 105, 1},  // 35
    {52, 74, 1},  // 36
    {125, 176, 1},  // 37
    {88, 125, 1},  // 38
    {62, 88, 1},  // 39
    {162, 229, 1},  // 40
    {114, 162, 1},  // 41
    {81, 114, 1},  // 42
    {57, 81, 1},  // 43
    {54, 86, 1},  // 44
    {182, 257, 1},  // 45
    {128, 182, 1},  // 46
    {91, 128, 1},  // 47
    {64, 91, 1},  // 48
    {176, 250, 1},  // 49
    {125, 176, 1},  // 50
    {88, 125, 1},  // 51
    {62, 88, 1},  // 52
};

// The array length is fixed, so a forgotten row at the end would hold empty names, which
// TextsFitTheirFields rejects at build time.
constexpr PaperNames kPaperNames[kPaperNameRows] = {
    {u"Стандарт", u"Legal", u"Légale", u"Carta legale", u"US-Legal", u"Legal", u"Legal", u"法律文书纸"},  // 0
    {u"Пленка", u"Folio", u"Folio", u"Folio", u"US-Folio", u"Folio", u"Folio", u"对开"},  // 1
    {u"Letter", u"Letter", u"Lettre", u"Lettera", u"US-Letter", u"Carta", u"Letter", u"信纸"},  // 2
    {u"Statement", u"Statement", u"Instruction", u"Statement", u"US-Statement", u"Oficio", u"Statement", u"声明"},  // 3
    {u"Executive", u"Executive", u"Exécutif", u"Executive", u"US-Executive", u"Ejecutivo", u"Executive", u"Executive"},  // 4
    {u"Визит. карточка", u"BusinessCard", u"Carte profess.", u"Biglietti da visita", u"Visitenkarte", u"Tarjeta present.", u"Kartvizit", u"名片"},  // 5
    {u"Удост. личности", u"ID Card", u"Carte d’identif.", u"Doc. Identità", u"Ausweis", u"Tarjeta de ID", u"Kimlik kartı", u"身份证"},  // 6
    {u"Удост. личности", u"ID Card", u"Carte d’identif.", u"Doc. Identità", u"Ausweis", u"Tarjeta de ID", u"Kimlik kartı", u"身份证"},  // 7
    {u"Фото 5 x 3,5", u"Photo 5 x 3.5", u"Photo 5 x 3,5", u"Fotografia 5x3", u"Foto 5 x 3", u"Foto 5 x 3,5", u"Fotoğraf 5 x 3.5", u"照片 5 x 3.5"},  // 8
    {u"Фото 6 x 4", u"Photo 6 x 4", u"Photo 6 x 4", u"Fotografia 6x4", u"Foto 6 x 4", u"Foto 6 x 4", u"Fotoğraf 6 x 4", u"照片 6 x 4"},  // 9
    {u"Фото 7 x 5", u"Photo 7 x 5", u"Photo 7 x 5", u"Fotografia 7x5", u"Foto 7 x 5", u"Foto 7 x 5", u"Fotoğraf 7 x 5", u"照片 7 x 5"},  // 10
    {u"Фото 8 x 10", u"Photo 8 x 10", u"Photo 8 x 10", u"Fotografia 8x10", u"Foto 8 x 10", u"Foto 8 x 10", u"Fotoğraf 8 x 10", u"照片 8 x 10"},  // 11
    {u"Конверт #9", u"Envelope #9", u"Enveloppe #9", u"Busta #9", u"Umschlag Größe9", u"Sobre #9", u"Zarf #9", u"9 号信封"},  // 12
    {u"Конверт #10", u"Envelope #10", u"Enveloppe #10", u"Busta #10", u"Umschlag Größe10", u"Sobre #10", u"Zarf #10", u"10 号信封"},  // 13
    {u"Конверт #11", u"Envelope #11", u"Enveloppe #11", u"Busta #11", u"Umschlag Größe11", u"Sobre #11", u"Zarf #11", u"11 号信封"},  // 14
    {u"Конверт #12", u"Envelope #12", u"Enveloppe #12", u"Busta #12", u"Umschlag Größe12", u"Sobre #12", u"Zarf #12", u"12 号信封"},  // 15
    {u"Конверт #14", u"Envelope #14", u"Enveloppe #14", u"Busta #14", u"Umschlag Größe14", u"Sobre #14", u"Zarf #14", u"14 号信封"},  // 16
    {u"Конверт Monarch", u"Envelope Monarch", u"Enveloppe monar.", u"Busta Monarch", u"Umschlag Monarch", u"Sobre monarca", u"Monarch Zarf", u"特大信封"},  // 17
    {u"Конверт", u"6 3/4 Envelope", u"6,75 Enveloppe", u"6,75 Busta", u"Umschlag", u"6,75 Sobre", u"6 3/4 Zarf", u"6 3/4 号信封"},  // 18
    {u"Удост. личности", u"ID Card", u"Carte d’identif.", u"Doc. Identità", u"Ausweis", u"Tarjeta de ID", u"Kimlik kartı", u"身份证"},  // 19
    {u"Удост. личности", u"ID Card", u"Carte d’identif.", u"Doc. Identità", u"Ausweis", u"Tarjeta de ID", u"Kimlik kartı", u"身份证"},  // 20
    {u"Фото 3,5 x 5", u"Photo 3.5x5\"", u"Photo 3,5 x 5", u"Fotografia 3,5x5", u"Foto 3,5 x 5", u"Foto 3,5 x 5", u"Fotoğraf 3.5 x 5", u"照片 3.5 x 5"},  // 21
    {u"Фото 4 x 6", u"Photo 4x6\"", u"Photo 4 x 6", u"Fotografia 4x6", u"Foto 4 x 6", u"Foto 4 x 6", u"Fotoğraf 4 x 6", u"照片 4 x 6"},  // 22
    {u"Фото 5 x 7", u"Photo 5x7\"", u"Photo 5 x 7", u"Fotografia 5x7", u"Foto 5 x 7", u"Foto 5 x 7", u"Fotoğraf 5 x 7", u"照片 5 x 7"},  // 23
    {u"Четверть", u"Quarto", u"Format quarto", u"Quarto", u"US-Quarto", u"Cuartilla", u"Quarto", u"四开本"},  // 24
    {u"A4", u"A4", u"A4", u"A4", u"A4", u"A4", u"A4", u"A4"},  // 25
    {u"A5", u"A5", u"A5", u"A5", u"A5", u"A5", u"A5", u"A5"},  // 26
    {u"B5", u"B5", u"B5", u"B5", u"B5", u"B5", u"B5", u"B5"},  // 27
    {u"Конверт DL", u"Envelope DL", u"Enveloppe DL", u"Busta DL", u"Umschlag DL", u"Sobre DL", u"Zarf DL", u"DL 号信封"},  // 28
    {u"Конверт C5", u"Envelope C5", u"Enveloppe C5", u"Busta C5", u"Umschlag C5", u"Sobre C5", u"Zarf C5", u"C5 号信封"},  // 29
    {u"Конверт C6", u"Envelope C6", u"Enveloppe C6", u"Busta C6", u"Umschlag C6", u"Sobre C6", u"Zarf C6", u"C6 号信封"},  // 30
    {u"Конверт C65", u"Envelope C65", u"Enveloppe C65", u"Busta C65", u"Umschlag C65", u"Sobre C65", u"Zarf C65", u"C65 号信封"},  // 31
    {u"Конверт B6", u"Envelope B6", u"Enveloppe B6", u"Busta B6", u"Umschlag B6", u"Sobre B6", u"Zarf B6", u"B6 号信封"},  // 32
    {u"Конверт", u"Envelope", u"Enveloppe", u"Busta", u"Umschlag", u"Sobre", u"Zarf", u"号信封"},  // 33
    {u"A6", u"A6", u"A6", u"A6", u"A6", u"A6", u"A6", u"A6"},  // 34
    {u"A7", u"A7", u"A7", u"A7", u"A7", u"A7", u"A7", u"A7"},  // 35
    {u"A8", u"A8", u"A8", u"A8", u"A8", u"A8", u"A8", u"A8"},  // 36
    {u"B6", u"B6", u"B6", u"B6", u"B6", u"B6", u"B6", u"B6"},  // 37
    {u"B7", u"B7", u"B7", u"B7", u"B7", u"B7", u"B7", u"B7"},  // 38
    {u"B8", u"B8", u"B8", u"B8", u"B8", u"B8", u"B8", u"B8"},  // 39
    {u"C5", u"C5", u"C5", u"C5", u"C5", u"C5", u"C5", u"C5"},  // 40
    {u"C6", u"C6", u"C6", u"C6", u"C6", u"C6", u"C6", u"C6"},  // 41
    {u"C7", u"C7", u"C7", u"C7", u"C7", u"C7", u"C7", u"C7"},  // 42
    {u"C8", u"C8", u"C8", u"C8", u"C8", u"C8", u"C8", u"C8"},  // 43
    {u"Визит. карточка", u"Int'l Bus Card", u"Carte profession.", u"Biglietto da visita", u"Visitenkarte", u"Tarjeta de present.", u"Kimlik kartı", u"国际公交卡"},  // 44
    {u"JIS B5", u"JIS B5", u"JIS B5", u"JIS B5", u"JIS B5", u"JIS B5", u"JIS B5", u"JIS B5"},  // 45
    {u"JIS B6", u"JIS B6", u"JIS B6", u"JIS B6", u"JIS B6", u"JIS B6", u"JIS B6", u"JIS B6"},  // 46
    {u"JIS B7", u"JIS B7", u"JIS B7", u"JIS B7", u"JIS B7", u"JIS B7", u"JIS B7", u"JIS B7"},  // 47
    {u"JIS B8", u"JIS B8", u"JIS B8", u"JIS B8", u"JIS B8", u"JIS B8", u"JIS B8", u"JIS B8"},  // 48
    {u"ISO B5", u"ISO B5", u"ISO B5", u"ISO B5", u"ISO B5", u"ISO B5", u"ISO B5", u"ISO B5"},  // 49
    {u"ISO B6", u"ISO B6", u"ISO B6", u"ISO B6", u"ISO B6", u"ISO B6", u"ISO B6", u"ISO B6"},  // 50
    {u"ISO B7", u"ISO B7", u"ISO B7", u"ISO B7", u"ISO B7", u"ISO B7", u"ISO B7", u"ISO B7"},  // 51
    {u"ISO B8", u"ISO B8", u"ISO B8", u"ISO B8", u"ISO B8", u"ISO B8", u"ISO B8", u"ISO B8"},  // 52
    {u"Пользов. размер", u"Custom", u"Taille personnal.", u"Dimens. personal.", u"Angepasste Größe", u"Tamaño personal.", u"Özel boyut", u"用户定义的自定义尺寸"},  // 53
    {u"Авто. размер", u"Auto size", u"Taille auto.", u"Dimens. dell'auto", u"Auto-Größe", u"Tamaño automát.", u"Otomatik boyut", u"自动尺寸"},  // 54
};

// size() leaves out the terminator while the field widths include it, hence the >= tests: a mode
// text may have 13 UTF-16 units, a resolution unit 3 and a paper name 20. The static_assert below
// turns a longer text, or an empty paper name, into a build error.
constexpr bool TextsFitTheirFields() {
  for (const auto& language : kLanguages) {
    for (auto mode : language.modes)
      if (mode.size() >= kModeField) return false;
    if (language.unit.size() >= kUnitField) return false;
  }
  for (const auto& row : kPaperNames)
    for (auto name : row.names)
      if (name.empty() || name.size() >= kPaperField) return false;
  return true;
}
static_assert(TextsFitTheirFields());

// Keeps table access in range: -1 and kDisplayLanguageRows both become kFallbackRow.
int ValidRow(int row) { return row >= 0 && row < kDisplayLanguageRows ? row : kFallbackRow; }

// Thousandths of an inch to whole millimetres, the fraction dropped; 64 bits, so that any page size
// read from a user's profile converts without overflow.
int64_t Millimetres(LONG thousandths) { return static_cast<int64_t>(thousandths) * 254 / 10000; }

}  // namespace

// Matches on the low byte, so regional variants share a row: 0x80A ends in 0x0A and takes the
// 0x40A row. Chinese needs all 16 bits: 0x804 matches, while 0x404 ends at the fallback row.
// plainText depends on the low byte alone, so it is true for 0x404 as well.
DisplayLanguage DisplayLanguageOf(DWORD localeId) {
  DisplayLanguage language;
  DWORD primary = localeId & 0xFF;
  // 0x04 and 0x12 are the primary language codes of Chinese and Korean. Korean has no row, so it
  // gets this flag together with the fallback texts.
  language.plainText = primary == 0x04 || primary == 0x12;
  for (int row = 0; row < kDisplayLanguageRows; ++row) {
    DWORD id = kLanguages[row].languageId;
    if ((id & 0xFF) != primary) continue;
    // The mask drops the sort order in the upper word, so 0x20804 still equals 0x804.
    if (primary == 0x04 && (localeId & 0xFFFF) != id) continue;  // Chinese: the whole identifier
    language.row = row;
    return language;
  }
  language.row = kFallbackRow;
  return language;
}

std::u16string_view DisplayModeName(int row, int mode) {
  // A mode out of range shows as mode 0, so a bad value still gives a text.
  return kLanguages[ValidRow(row)].modes[mode >= 0 && mode < kDisplayModes ? mode : 0];
}

std::u16string_view DisplayResolutionUnit(int row) { return kLanguages[ValidRow(row)].unit; }

std::u16string_view PaperSizeName(LONG width, LONG height, int row) {
  row = ValidRow(row);
  // Converted once for the millimetre rows: 8268 x 254 / 10000 = 210 and 11693 x 254 / 10000 =
  // 297, which is A4 in row 25.
  const int64_t widthMm = Millimetres(width);
  const int64_t heightMm = Millimetres(height);
  for (int i = 0; i < kPaperSizeRows; ++i) {
    const PaperSize& size = kPaperSizes[i];
    // Inch rows need an exact hit, so 8500 x 11000 is Letter but 8501 x 11000 is Custom.
    // Millimetre rows allow 1 mm either way after the fraction is dropped: for a width of 210, the
    // values 8229 to 8346 pass, giving 209 to 211.
    bool match = size.unit == 0 ? width == size.width && height == size.height
                                : std::llabs(widthMm - size.width) < 2 && std::llabs(heightMm - size.height) < 2;
    if (match) return kPaperNames[i].names[row];
  }
  // Width and height are not swapped above, so Letter on its side, 11000 x 8500, ends here.
  return kPaperNames[kCustomSizeRow].names[row];
}

// Row 54 has no counterpart in kPaperSizes, so PaperSizeName cannot return this text; a caller has
// to ask for it here.
std::u16string_view AutoPaperSizeName(int row) { return kPaperNames[kAutoSizeRow].names[ValidRow(row)]; }
