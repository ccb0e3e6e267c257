// Fonts: face-name mapping to installed font files, FreeType faces, metrics and text layout.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <algorithm>
#include <map>
#include <mutex>
#include <sys/stat.h>

#include "gdi_internal.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/test/gdi.h"
#include "platform/text.h"

namespace platform {
namespace detail {
namespace {

constexpr char kFontDir[] = "/usr/share/fonts/truetype/dejavu/";
// The CJK font (Debian's fonts-wqy-microhei): behind the "simsun" face, and the font the others link
// to for the characters they lack, as Windows links its Western faces to a CJK one.
constexpr char kCjkFontFile[] = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// A font added by AddFontResourceExW. CreateFontW finds it by family, and RemoveFontResourceExW by
// the Windows path it was added with.
struct PrivateFont {
  std::u16string windowsPath;
  std::string hostPath;
  std::u16string family;
  int faces = 0;
};

// FreeType's library and faces are not thread-safe: every use holds this lock.
struct FreeType {
  std::mutex lock;
  FT_Library library = nullptr;
  // Open faces by file and index. They are kept for the life of the process and shared by all
  // fonts using that file, so the size set on a face is only that of its latest user.
  std::map<std::pair<std::string, long>, FT_Face> faces;
  std::vector<PrivateFont> privateFonts;
  HGDIOBJ stockFont = nullptr;
};

FreeType& TheFreeType() {
  // Never destroyed, so it can still be used while the process exits.
  static FreeType* ft = new FreeType;
  return *ft;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives the cached face or opens it, starting the library on first use; the caller holds ft.lock.
// A face that cannot be scaled is refused, because CreateFontW works from font units. Failures are
// not cached, so a later call tries again.
FT_Face FaceLocked(FreeType& ft, const std::string& file, long index) {
  if (ft.library == nullptr && FT_Init_FreeType(&ft.library) != 0) return nullptr;
  auto key = std::make_pair(file, index);
  auto it = ft.faces.find(key);
  if (it != ft.faces.end()) return it->second;
  FT_Face face = nullptr;
  if (FT_New_Face(ft.library, file.c_str(), index, &face) != 0) return nullptr;
  if (!FT_IS_SCALABLE(face)) {
    FT_Done_Face(face);
    return nullptr;
  }
  ft.faces.emplace(key, face);
  return face;
}

// The installed file for a face name and weight.
std::string SystemFontFile(std::u16string_view face, bool bold) {
  // Without the CJK file, "simsun" falls through to the sans font like any unknown name. With it,
  // the weight makes no difference.
  if (EqualsNoCase(face, u"simsun") && FileExists(kCjkFontFile))
    return kCjkFontFile;
  bool mono = EqualsNoCase(face, u"Courier New");
  std::string name = mono ? (bold ? "DejaVuSansMono-Bold.ttf" : "DejaVuSansMono.ttf")
                          : (bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf");
  return kFontDir + name;
}

long Round(double v) { return std::lround(v); }

}  // namespace

// Places the text along a horizontal line and gives its width, and its ink too when mask is not
// null. The first pass picks glyphs and measures them; the second draws them into a mask whose
// width is by then known. The font's escapement is not applied here.
bool LayoutText(const GdiFont& font, std::u16string_view text, TextMask* mask, int* width) {
  FreeType& ft = TheFreeType();
  std::lock_guard<std::mutex> guard(ft.lock);
  FT_Face face = FaceLocked(ft, font.file, font.faceIndex);
  // The face is shared between fonts, so its size must be set again on every call.
  if (face == nullptr || FT_Set_Char_Size(face, font.charWidth26, font.charHeight26, 72, 72) != 0) return false;
  const int ascent = font.metrics.ascent;
  const int height = font.metrics.ascent + font.metrics.descent;
  // The linked CJK face, sized as the font, for characters the font's own face lacks.
  FT_Face linked = nullptr;
  // The CJK font has no other font to link to. For the rest, the linked face is opened at the
  // first character that needs it and at most once per call.
  bool linkedTried = font.file == kCjkFontFile;
  auto faceFor = [&](char32_t c, FT_UInt* glyph) {
    *glyph = FT_Get_Char_Index(face, c);
    // A missing ASCII character stays with the font's own face and shows as its glyph 0, as does a
    // character that the linked face lacks too.
    if (*glyph != 0 || c < 0x80) return face;
    if (!linkedTried) {
      linkedTried = true;
      linked = FileExists(kCjkFontFile) ? FaceLocked(ft, kCjkFontFile, 0) : nullptr;
      if (linked != nullptr && FT_Set_Char_Size(linked, font.charWidth26, font.charHeight26, 72, 72) != 0)
        linked = nullptr;
    }
    FT_UInt other = linked != nullptr ? FT_Get_Char_Index(linked, c) : 0;
    if (other == 0) return face;
    *glyph = other;
    return linked;
  };
  struct Placed {
    int pen;
    FT_Face face;
    FT_UInt glyph;
  };
  std::vector<Placed> glyphs;
  int pen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate
      // without its partner is looked up as it stands.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    FT_UInt glyph = 0;
    FT_Face from = faceFor(c, &glyph);
    // Loads with the monochrome hinting that the drawing pass uses, so that advances and shapes
    // agree. A glyph that fails to load is dropped and takes no width.
    if (FT_Load_Glyph(from, glyph, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0) continue;
    glyphs.push_back({pen, from, glyph});
    // Advances are in 1/64 pixel and each is rounded to a whole pixel: 480, or 7.5 pixels, gives
    // (480 + 32) >> 6 = 8.
    pen += static_cast<int>((from->glyph->advance.x + 32) >> 6);
  }
  *width = pen;
  if (mask == nullptr) return true;
  mask->width = pen;
  mask->height = height;
  mask->ink.assign(static_cast<size_t>(pen) * height, 0);
  for (const Placed& p : glyphs) {
    // A face holds only its latest loaded glyph, so each one has to be loaded again to be drawn.
    if (FT_Load_Glyph(p.face, p.glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) continue;
    const FT_Bitmap& bm = p.face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_MONO) continue;
    int left = p.pen + p.face->glyph->bitmap_left;
    // bitmap_top counts upwards from the baseline while mask rows count downwards from the top of
    // the cell, so the baseline lies at row ascent.
    int top = ascent - p.face->glyph->bitmap_top;
    for (unsigned row = 0; row < bm.rows; ++row) {
      const unsigned char* line = bm.buffer + static_cast<long>(row) * bm.pitch;
      for (unsigned col = 0; col < bm.width; ++col) {
        // Eight pixels to a byte, leftmost in the highest bit: column 10 is byte 1, shifted right
        // by 5.
        if (((line[col / 8] >> (7 - col % 8)) & 1) == 0) continue;
        int x = left + static_cast<int>(col), y = top + static_cast<int>(row);
        // A glyph may reach outside its advance or the cell, for example to the left of the first
        // pen position; that ink is cut off.
        if (x >= 0 && y >= 0 && x < pen && y < height) mask->ink[static_cast<size_t>(y) * pen + x] = 1;
      }
    }
  }
  // Drawn across the full width, so it also runs under spaces.
  if (font.underline) {
    for (int y = font.metrics.underlineTop; y < font.metrics.underlineTop + font.metrics.underlineHeight; ++y)
      if (y >= 0 && y < height)
        for (int x = 0; x < pen; ++x) mask->ink[static_cast<size_t>(y) * pen + x] = 1;
  }
  return true;
}

// The default font, made at first use and then kept; null when it cannot be made, in which case
// the next call tries again.
HGDIOBJ StockFont() {
  FreeType& ft = TheFreeType();
  {
    // The lock is let go before CreateFontW, which takes the same lock and would otherwise
    // deadlock.
    std::lock_guard<std::mutex> guard(ft.lock);
    if (ft.stockFont != nullptr) return ft.stockFont;
  }
  HGDIOBJ font = CreateFontW(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, u"System");
  std::lock_guard<std::mutex> guard(ft.lock);
  // Two threads may both have made a font by now: the first stored is kept and the other deleted,
  // so all callers get the same handle.
  if (ft.stockFont == nullptr) ft.stockFont = font;
  else if (font != nullptr) DeleteObject(font);
  return ft.stockFont;
}

}  // namespace detail

using detail::TheFreeType;

// Accepts only what the code here can honour and refuses the rest with ERROR_INVALID_PARAMETER. It
// then picks a file for the face name and works out the FreeType size and the metrics that
// LayoutText uses. A positive height is the whole cell, a negative one the em size, and 0 means a
// cell of 16.
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR faceName) {
  auto rightAngle = [](int a) { return a == 0 || a == 900 || a == 1800 || a == 2700; };
  if (!rightAngle(escapement) || !(orientation == 0 || orientation == escapement) ||
      (weight != FW_DONTCARE && weight != FW_NORMAL && weight != FW_BOLD) || italic != 0 || strikeOut != 0 ||
      (charSet != ANSI_CHARSET && charSet != DEFAULT_CHARSET) || outPrecision != OUT_DEFAULT_PRECIS ||
      clipPrecision != CLIP_DEFAULT_PRECIS || quality != DEFAULT_QUALITY || (pitchAndFamily & 3) == 3 ||
      (pitchAndFamily & ~0x73u) != 0 || width < 0 || height < -0x4000 || height > 0x4000 || width > 0x4000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string face = faceName != nullptr ? std::u16string(faceName) : std::u16string();
  bool bold = weight == FW_BOLD;
  auto font = std::make_shared<detail::GdiFont>();
  font->underline = underline != 0;
  font->escapement = escapement;
  TheFreeType();
  auto& ft = TheFreeType();
  std::lock_guard<std::mutex> guard(ft.lock);
  font->file = detail::SystemFontFile(face, bold);
  // A private font takes precedence over the installed ones, and the last one added wins when
  // several share a family. The weight is not considered for it.
  for (const auto& p : ft.privateFonts)
    if (!face.empty() && EqualsNoCase(p.family, face)) font->file = p.hostPath;
  FT_Face f = detail::FaceLocked(ft, font->file, 0);
  if (f == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // Windows maps a cell height onto the font's win ascent and descent.
  const TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
  double up = f->units_per_EM;
  // The OS/2 table's ascent decides for both values, so ascent and descent come from the same
  // source. FreeType's descender is negative below the baseline, hence the minus sign.
  double winAscent = os2 != nullptr && os2->usWinAscent != 0 ? os2->usWinAscent : f->ascender;
  double winDescent = os2 != nullptr && os2->usWinAscent != 0 ? os2->usWinDescent : -f->descender;
  double avgUnits = os2 != nullptr && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : up / 2;
  if (height == 0) height = 16;
  // With 2048 units per em, ascent 1900 and descent 500, a height of 24 gives an em of 24 * 2048 /
  // 2400 = 20.48 pixels, while a height of -20 gives 20.
  double emY = height < 0 ? -height : height * up / (winAscent + winDescent);
  // A width asks for an average character that wide, so glyphs are stretched: width 10 with an
  // average of 1024 units in 2048 gives a horizontal em of 20.
  double emX = width == 0 ? emY : width * up / avgUnits;
  // FreeType takes sizes in 1/64 pixel, so 20.48 becomes 1311.
  font->charHeight26 = detail::Round(emY * 64);
  font->charWidth26 = detail::Round(emX * 64);
  double scaleY = emY / up, scaleX = emX / up;
  detail::FontMetrics& m = font->metrics;
  m.ascent = static_cast<int>(detail::Round(winAscent * scaleY));
  // For a cell height the descent is what the rounded ascent leaves, so the two add up exactly: in
  // the example 19 and 5 make 24.
  m.descent = height > 0 ? height - m.ascent : static_cast<int>(detail::Round(winDescent * scaleY));
  if (m.descent < 0) m.descent = 0;
  m.avgCharWidth = width != 0 ? width : static_cast<int>(detail::Round(avgUnits * scaleX));
  m.underlineHeight = std::max(1, static_cast<int>(detail::Round(f->underline_thickness * scaleY)));
  // FreeType gives the middle of the line, negative below the baseline: at ascent 19, a position
  // of -2 pixels and thickness 1 put it at row 21. If that lies below the cell it is moved to the
  // last row, so an underline stays visible.
  m.underlineTop = m.ascent - static_cast<int>(detail::Round(f->underline_position * scaleY)) - m.underlineHeight / 2;
  if (m.underlineTop >= m.ascent + m.descent) m.underlineTop = m.ascent + m.descent - 1;
  SetLastError(ERROR_SUCCESS);
  return detail::AddGdiFont(std::move(font));
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR faceName) {
  std::u16string face = faceName != nullptr ? FromAnsi(faceName) : std::u16string();
  return CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                     outPrecision, clipPrecision, quality, pitchAndFamily, face.c_str());
}

// Adds a font file for this process and gives its number of faces, or 0 on failure. Only face 0
// supplies the family name, and CreateFontW uses only that face. Adding a file twice makes two
// entries.
int AddFontResourceExW(LPCWSTR path, DWORD flags, void* reserved) {
  if (path == nullptr || flags != FR_PRIVATE || reserved != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string host;
  DWORD error = 0;
  if (!MapWindowsPath(path, &host, &error) || !detail::FileExists(host)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  auto& ft = TheFreeType();
  std::lock_guard<std::mutex> guard(ft.lock);
  FT_Face face = detail::FaceLocked(ft, host, 0);
  if (face == nullptr) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  detail::PrivateFont p;
  p.windowsPath = path;
  p.hostPath = host;
  p.family = FromUtf8(face->family_name != nullptr ? face->family_name : "");
  p.faces = static_cast<int>(face->num_faces);
  ft.privateFonts.push_back(p);
  return p.faces;
}

// Takes away one entry, so a file added twice must be removed twice. The path is compared as text,
// ignoring case, so it must be spelled as it was when added. The open face stays cached, and fonts
// already created from it keep working.
BOOL RemoveFontResourceExW(LPCWSTR path, DWORD flags, void* reserved) {
  if (path == nullptr || flags != FR_PRIVATE || reserved != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& ft = TheFreeType();
  std::lock_guard<std::mutex> guard(ft.lock);
  for (auto it = ft.privateFonts.begin(); it != ft.privateFonts.end(); ++it) {
    if (EqualsNoCase(it->windowsPath, path)) {
      ft.privateFonts.erase(it);
      return TRUE;
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

namespace test {

// Copies out the metrics CreateFontW worked out; a handle that is not a font gives false and
// leaves info unchanged.
bool GetFontInfo(HFONT font, FontInfo* info) {
  auto f = detail::FontOf(font);
  if (!f || info == nullptr) return false;
  info->file = f->file;
  info->ascent = f->metrics.ascent;
  info->descent = f->metrics.descent;
  info->avgCharWidth = f->metrics.avgCharWidth;
  info->underlineTop = f->metrics.underlineTop;
  info->underlineHeight = f->metrics.underlineHeight;
  return true;
}

// The paths as the callers gave them, in the order added, with repeats kept.
std::vector<std::u16string> PrivateFontFiles() {
  auto& ft = TheFreeType();
  std::lock_guard<std::mutex> guard(ft.lock);
  std::vector<std::u16string> out;
  for (const auto& p : ft.privateFonts) out.push_back(p.windowsPath);
  return out;
}

}  // namespace test
}  // namespace platform
