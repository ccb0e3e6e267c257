/*
 * Tests the GDI subset pixel by pixel: font choice and metrics, text drawing, object ownership,
 * bitmap resources, copies and private fonts. A drawing test selects a DIB and a font into a
 * memory DC, draws, and then compares the pixels with a set of points or with colours worked out
 * by hand. The helpers rely on a new DIB being all zero, which reads as black. Pixel coordinates
 * count from the top row, although the DIBs here store their bottom row first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "platform/gdi.h"
#include "platform/resources.h"
#include "platform/test/gdi.h"
#include "platform/test/root.h"

using namespace platform;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// Passes the escapement as the orientation too, because CreateFontW refuses a pair that differs,
// as the {900, 1800} case shows. A positive height asks for the cell height, a negative one for
// the character height.
HFONT Font(int height, int escapement = 0, LPCWSTR face = u"Microsoft Sans Serif", int weight = FW_NORMAL,
           DWORD underline = 0, int width = 0) {
  return CreateFontW(height, width, escapement, escapement, weight, 0, underline, 0, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face);
}

// The pixel memory belongs to the bitmap, so bits is valid only as long as the bitmap is.
struct Canvas {
  GdiObject bitmap;
  BYTE* bits = nullptr;
  int width = 0, height = 0;
};

// The positive height makes the rows bottom-up: the first bytes at bits are the lowest row of the
// picture.
Canvas Dib32(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  Canvas c;
  void* bits = nullptr;
  c.bitmap = GdiObject(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  c.bits = static_cast<BYTE*>(bits);
  c.width = width;
  c.height = height;
  return c;
}

using Points = std::set<std::pair<int, int>>;

// Pixels of the bitmap that differ from `background`.
Points Ink(HBITMAP bitmap, int width, int height, COLORREF background) {
  Points p;
  // Points in a set compare equal whatever order they were found in, so a test can build the
  // expected set by any route.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (test::BitmapPixel(bitmap, x, y) != background) p.insert({x, y});
  return p;
}

}  // namespace

TEST(GdiFontTest, FaceNamesHeightsAndWidthsMapOntoTheStandInsMetrics) {
  // Faces match without regard to case, bold weight picks the bold file, and an unknown face falls
  // back to DejaVuSans.ttf.
  struct Case {
    int height, width, weight;
    LPCWSTR face;
    const char* file;
  } cases[] = {
      {-12, 0, FW_NORMAL, u"Courier new", "DejaVuSansMono.ttf"},
      {-12, 12, FW_BOLD, u"Courier New", "DejaVuSansMono-Bold.ttf"},
      {-12, 0, FW_BOLD, u"Microsoft Sans Serif", "DejaVuSans-Bold.ttf"},
      {18, 0, FW_NORMAL, u"Arial", "DejaVuSans.ttf"},
      {10, 0, FW_NORMAL, u"simsun", "wqy-microhei.ttc"},
      {14, 0, FW_NORMAL, u"Some Other Face", "DejaVuSans.ttf"},
  };
  for (const Case& c : cases) {
    GdiObject font(Font(c.height, 0, c.face, c.weight, 0, c.width));
    ASSERT_TRUE(font) << c.height;
    test::FontInfo info;
    ASSERT_TRUE(test::GetFontInfo(font.Get(), &info));
    EXPECT_EQ(std::filesystem::path(info.file).filename(), c.file);
    // A positive height is the exact cell: 18 gives ascent + descent = 18. A negative one sizes
    // the characters alone, so for -12 the cell is 12 or more.
    if (c.height > 0) {
      EXPECT_EQ(info.ascent + info.descent, c.height);
    } else {
      EXPECT_GE(info.ascent + info.descent, -c.height);
    }
    // A width of 0 leaves the average width to the font; any other value must be met exactly, as
    // 12 is here.
    if (c.width != 0) {
      EXPECT_EQ(info.avgCharWidth, c.width);
    }
  }

  // Each row spoils one thing in the accepted set 0, 0, 400, 0, 1, 0: an angle that is no quarter
  // turn, two angles that differ, then the weight, italic, character set and quality.
  struct Bad {
    int escapement, orientation, weight;
    DWORD italic, charSet, quality;
  } bad[] = {{450, 450, 400, 0, 1, 0}, {900, 1800, 400, 0, 1, 0}, {0, 0, 300, 0, 1, 0},
             {0, 0, 400, 1, 1, 0},     {0, 0, 400, 0, 128, 0},    {0, 0, 400, 0, 1, 3}};
  for (const Bad& b : bad) {
    EXPECT_EQ(CreateFontW(-12, 0, b.escapement, b.orientation, b.weight, b.italic, 0, 0, b.charSet, 0, 0,
                          b.quality, 0, u"Arial"),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(GdiTextTest, OpaqueTextCoversExactlyItsExtent) {
  MemoryDC dc;
  Canvas canvas = Dib32(200, 60);
  ASSERT_NE(SelectObject(dc.Get(), canvas.bitmap.Get()), nullptr);
  GdiObject font(Font(18, 0, u"Arial"));
  SelectObject(dc.Get(), font.Get());
  // The background must differ from the zeroed canvas, or the pixels around the letters would not
  // count as ink and the box could not be measured.
  SetBkColor(dc.Get(), RGB(1, 2, 3));
  SetTextColor(dc.Get(), RGB(9, 9, 9));
  SIZE size;
  ASSERT_TRUE(GetTextExtentPoint32W(dc.Get(), u"Scan to PDF", 11, &size));
  // The font was made with a cell height of 18, so the extent is that high whatever the letters.
  EXPECT_EQ(size.cy, 18);
  EXPECT_GT(size.cx, 40);
  ASSERT_TRUE(TextOutW(dc.Get(), 7, 5, u"Scan to PDF", 11));
  Points ink = Ink(canvas.bitmap.Get(), 200, 60, kBlack);  // the fresh DIB is zero
  Points expected;
  for (int y = 5; y < 5 + size.cy; ++y)
    for (int x = 7; x < 7 + size.cx; ++x) expected.insert({x, y});
  EXPECT_EQ(ink, expected);
  // Text pixels take the text colour, the rest the background.
  int text = 0;
  // The colours are only these two, with no blended edge pixels, so text drawn here is not
  // smoothed.
  for (auto [x, y] : expected) {
    COLORREF c = test::BitmapPixel(canvas.bitmap.Get(), x, y);
    EXPECT_TRUE(c == RGB(9, 9, 9) || c == RGB(1, 2, 3));
    text += c == RGB(9, 9, 9);
  }
  // A box filled with background alone would pass every check above; this one requires letters in
  // it.
  EXPECT_GT(text, 20);

  // The same text twice gives the same pixels; the 8-bit form measures like the wide one.
  std::vector<BYTE> first(canvas.bits, canvas.bits + 200 * 60 * 4);
  // Opaque text repaints its whole box, so unchanged bytes mean that the 8-bit call drew the same
  // glyphs at the same place.
  ASSERT_TRUE(TextOutA(dc.Get(), 7, 5, "Scan to PDF", 11));
  EXPECT_EQ(std::vector<BYTE>(canvas.bits, canvas.bits + 200 * 60 * 4), first);
  SIZE narrow;
  ASSERT_TRUE(GetTextExtentPoint32A(dc.Get(), "Scan to PDF", 11, &narrow));
  EXPECT_EQ(narrow.cx, size.cx);
  // Code page 1252: 0xE9 is e-acute, measured as that character.
  SIZE a, w;
  ASSERT_TRUE(GetTextExtentPoint32A(dc.Get(), "\xE9", 1, &a));
  ASSERT_TRUE(GetTextExtentPoint32W(dc.Get(), u"\u00E9", 1, &w));
  EXPECT_EQ(a.cx, w.cx);
}

// Chinese and Japanese text draws its own glyphs, in the "simsun" face and in a Western face (which
// links to the CJK font for them), never the font's box for a missing glyph.
TEST(GdiTextTest, CjkTextDrawsItsGlyphsNotTheMissingGlyphBox) {
  const std::u16string text = u"\u4E2D\u6587\u626B\u63CF\u65E5\u672C\u8A9E\u30B9\u30AD\u30E3\u30F3";  // 中文扫描日本語スキャン
  // A surrogate pair: 0x10000 + (0x3FF << 10) + 0x3FD = 0x10FFFD. It is one character in two
  // units, hence the count of 2 when it is drawn.
  const char16_t missing[] = {0xDBFF, 0xDFFD};  // U+10FFFD: no font has it
  for (LPCWSTR face : {u"simsun", u"Arial"}) {
    for (int height : {12, 14}) {
      SCOPED_TRACE(testing::Message() << (face[0] == u's' ? "simsun " : "Arial ") << height);
      MemoryDC dc;
      GdiObject font(Font(height, 0, face));
      ASSERT_TRUE(font);
      // Draws on a new canvas each time, so that the ink of one character cannot mix with that of
      // another.
      auto draw = [&](const char16_t* chars, int count) {
        Canvas canvas = Dib32(40, 40);
        SelectObject(dc.Get(), canvas.bitmap.Get());
        SelectObject(dc.Get(), font.Get());
        SetBkColor(dc.Get(), kWhite);
        SetTextColor(dc.Get(), kBlack);
        // White matches the background colour set above, so the filled text box leaves no ink and
        // only the glyph's black pixels are returned.
        std::memset(canvas.bits, 0xFF, 40 * 40 * 4);
        EXPECT_TRUE(TextOutW(dc.Get(), 4, 4, chars, count));
        return Ink(canvas.bitmap.Get(), 40, 40, kWhite);
      };
      const Points box = draw(missing, 2);
      // Glyphs with the same pixels collapse into one entry. The text repeats no character, so a
      // full set of 11 entries means 11 different drawings.
      std::set<Points> seen;
      for (char16_t c : text) {
        // Each character of the text is a single UTF-16 unit, so one unit is a whole character.
        const Points ink = draw(&c, 1);
        EXPECT_GT(ink.size(), 8u) << "U+" << std::hex << static_cast<int>(c);
        EXPECT_NE(ink, box) << "U+" << std::hex << static_cast<int>(c) << " draws the missing-glyph box";
        seen.insert(ink);
      }
      EXPECT_EQ(seen.size(), text.size()) << "every character draws its own glyph";
      // A CJK character is about an em wide, where the box is narrower.
      SIZE size{};
      ASSERT_TRUE(GetTextExtentPoint32W(dc.Get(), text.c_str(), static_cast<int>(text.size()), &size));
      // Two thirds of an em for each of 11 characters: at height 12 that is 11 * 12 * 2 / 3 = 88
      // pixels at least.
      EXPECT_GE(size.cx, static_cast<LONG>(text.size()) * height * 2 / 3);
    }
  }
}

// Each escapement turns the 0-degree rendering about the reference point, counter-clockwise.
TEST(GdiTextTest, EscapementsRotateAboutTheReferencePoint) {
  GdiObject upright(Font(-12, 0, u"Courier new"));
  SIZE size{};
  Points base;
  {
    MemoryDC dc;
    Canvas canvas = Dib32(200, 200);
    SelectObject(dc.Get(), canvas.bitmap.Get());
    SelectObject(dc.Get(), upright.Get());
    SetTextColor(dc.Get(), kWhite);
    SetBkMode(dc.Get(), TRANSPARENT);
    ASSERT_TRUE(GetTextExtentPoint32W(dc.Get(), u"Ab7", 3, &size));
    ASSERT_TRUE(TextOutW(dc.Get(), 50, 50, u"Ab7", 3));
    // Transparent text on black leaves only the glyph pixels. They are kept relative to the
    // reference point, so that they can be turned about (100, 100) below.
    for (auto [x, y] : Ink(canvas.bitmap.Get(), 200, 200, kBlack)) {
      EXPECT_TRUE(x >= 50 && x < 50 + size.cx && y >= 50 && y < 50 + size.cy) << x << "," << y;
      base.insert({x - 50, y - 50});
    }
  }
  // Without enough ink here, the comparisons of the rotated text could pass on empty sets.
  ASSERT_GT(base.size(), 20u);
  // Escapements are in tenths of a degree: at 900 the text runs up, at 1800 to the left and at
  // 2700 down. Right and bottom are exclusive.
  struct Case {
    int escapement;
    int left, top, right, bottom;  // where the rotated extent lies around (100, 100)
  } cases[] = {{900, 100, 100 - size.cx, 100 + size.cy, 100},
               {1800, 100 - size.cx, 100 - size.cy, 100, 100},
               {2700, 100 - size.cy, 100, 100, 100 + size.cx}};
  for (const Case& c : cases) {
    MemoryDC dc;
    Canvas canvas = Dib32(200, 200);
    GdiObject font(Font(-12, c.escapement, u"Courier new"));
    SelectObject(dc.Get(), canvas.bitmap.Get());
    SelectObject(dc.Get(), font.Get());
    SetTextColor(dc.Get(), kWhite);
    SetBkMode(dc.Get(), TRANSPARENT);
    SIZE rotated;
    ASSERT_TRUE(GetTextExtentPoint32W(dc.Get(), u"Ab7", 3, &rotated));
    EXPECT_EQ(rotated.cx, size.cx);  // the extent is the unrotated one
    ASSERT_TRUE(TextOutW(dc.Get(), 100, 100, u"Ab7", 3));
    Points expected;
    for (auto [u, v] : base) {
      // A pixel covers a square, not a point, so an axis that turns negative needs one more step
      // back. Base pixel (0, 0) lands on (100, 99) at 900, on (99, 99) at 1800 and on (99, 100) at
      // 2700; at 900, (3, 5) becomes (105, 96).
      switch (c.escapement) {
        case 900: expected.insert({100 + v, 100 - u - 1}); break;
        case 1800: expected.insert({100 - u - 1, 100 - v - 1}); break;
        default: expected.insert({100 - v - 1, 100 + u}); break;
      }
    }
    Points ink = Ink(canvas.bitmap.Get(), 200, 200, kBlack);
    EXPECT_EQ(ink, expected) << c.escapement;
    for (auto [x, y] : ink) EXPECT_TRUE(x >= c.left && x < c.right && y >= c.top && y < c.bottom) << c.escapement;
  }
}

// The imprinter's canvas: 12 x 1024, one bit, black then white, white text on a transparent ground.
TEST(GdiTextTest, WhiteTextOnAOneBitStripSetsBitsInBottomUpRows) {
  // BITMAPINFO has room for one colour only, so the header is followed here by a table of two.
  // Entry 0 is black and entry 1 white, which makes a set bit a white pixel. Rows of 12 bits are
  // padded to 4 bytes, hence 4 * 1024 = 4096.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colors[2];
  } info{{sizeof(BITMAPINFOHEADER), 12, 1024, 1, 1, BI_RGB, 4096, 2953, 2953, 0, 0},
         {{0, 0, 0, 0}, {255, 255, 255, 0}}};
  void* raw = nullptr;
  GdiObject strip(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &raw, nullptr, 0));
  ASSERT_TRUE(strip);
  BITMAP bm;
  ASSERT_EQ(GetObjectW(strip.Get(), sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidthBytes, 4);
  EXPECT_EQ(bm.bmHeight, 1024);
  EXPECT_EQ(bm.bmBits, raw);
  const BYTE* bits = static_cast<const BYTE*>(raw);
  MemoryDC dc;
  SelectObject(dc.Get(), strip.Get());
  GdiObject font(Font(-12, 2700, u"Courier new", FW_NORMAL, 1));
  SelectObject(dc.Get(), font.Get());
  SetTextColor(dc.Get(), kWhite);
  SetBkMode(dc.Get(), TRANSPARENT);
  SIZE size;
  ASSERT_TRUE(GetTextExtentPoint32A(dc.Get(), "0123", 4, &size));
  // Turned by 2700, the text runs down from y = 0 and its height extends left from x = 14. Its
  // first two pixel rows fall on columns 13 and 12, beyond the strip, and are clipped.
  ASSERT_TRUE(TextOutA(dc.Get(), 14, 0, "0123", 4));
  test::FontInfo metrics;
  ASSERT_TRUE(test::GetFontInfo(font.Get(), &metrics));

  int set = 0;
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 32; ++x) {
      // Picture row y is stored at 1023 - y, and the highest bit of a byte is the leftmost pixel:
      // x = 11 is in byte 1, shifted by 4.
      bool bit = (bits[(1023 - y) * 4 + x / 8] >> (7 - x % 8)) & 1;
      // Columns 12 to 31 are the padding of the row. The clipped text must not spill into them.
      if (x >= 12) {
        EXPECT_FALSE(bit) << "padding " << x << "," << y;
        continue;
      }
      EXPECT_EQ(bit, test::BitmapPixel(strip.Get(), x, y) == kWhite);
      if (!bit) continue;
      ++set;
      EXPECT_LT(y, size.cx);
      EXPECT_GE(x, 14 - size.cy);
    }
  EXPECT_GT(set, 30);
  // The underline, turned with the text, is a full column along the text.
  int column = 14 - 1 - metrics.underlineTop;
  // Column 13 - underlineTop is inside the strip only when underlineTop is between 2 and 13.
  ASSERT_TRUE(column >= 0 && column < 12);
  for (int y = 0; y < size.cx; ++y) EXPECT_EQ(test::BitmapPixel(strip.Get(), column, y), kWhite) << y;
}

TEST(GdiObjectTest, SelectionsAndDeletionFollowTheOwnershipRules) {
  MemoryDC one, two;
  Canvas a = Dib32(4, 4), b = Dib32(4, 4);
  // The DC's first bitmap is kept, since selecting it again is how the test later takes its own
  // bitmap out.
  HGDIOBJ initial = SelectObject(one.Get(), a.bitmap.Get());
  ASSERT_NE(initial, nullptr);
  EXPECT_EQ(SelectObject(two.Get(), a.bitmap.Get()), nullptr);  // held by the other DC
  // A bitmap that is selected into a DC cannot be deleted, and the refusal must leave it usable
  // for the calls below.
  EXPECT_FALSE(DeleteObject(a.bitmap.Get()));
  EXPECT_EQ(SelectObject(one.Get(), b.bitmap.Get()), a.bitmap.Get());
  EXPECT_EQ(SelectObject(one.Get(), initial), b.bitmap.Get());
  // Selecting b into the first DC released a, so the second DC can take it now.
  EXPECT_NE(SelectObject(two.Get(), a.bitmap.Get()), nullptr);
  // The setters return the previous value, which also reveals a new DC's defaults: opaque
  // background mode and black text. An unknown mode gives 0.
  EXPECT_EQ(SetBkMode(one.Get(), TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetBkMode(one.Get(), 3), 0);
  EXPECT_EQ(SetTextColor(one.Get(), kWhite), kBlack);
  // A DC can be made only from null here, not from an existing DC.
  EXPECT_EQ(CreateCompatibleDC(one.Get()), nullptr);

  BITMAPINFO bad{};
  // A negative height would mean rows from the top down, which is refused.
  bad.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  EXPECT_EQ(CreateDIBSection(nullptr, &bad, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
  // The height is made valid first, so that the depth of 8 bits is the only thing left to refuse.
  bad.bmiHeader.biHeight = 4;
  bad.bmiHeader.biBitCount = 8;
  EXPECT_EQ(CreateDIBSection(nullptr, &bad, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

namespace {

// A 24-bit bitmap resource of 3 x 2 pixels, rows bottom-up padded to 12 bytes.
std::vector<BYTE> Dib24() {
  BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), 3, 2, 1, 24, BI_RGB, 24, 0, 0, 0, 0};
  // Three pixels of 3 bytes take 9 bytes and are padded to 12, so two rows need 24. Filling with
  // zero also sets the padding.
  std::vector<BYTE> d(sizeof h + 24, 0);
  std::memcpy(d.data(), &h, sizeof h);
  BYTE bottom[9] = {255, 0, 0, 0, 255, 0, 0, 0, 255};    // blue, green, red
  BYTE top[9] = {10, 20, 30, 40, 50, 60, 255, 255, 255};  // (30,20,10), (60,50,40), white
  std::memcpy(d.data() + sizeof h, bottom, 9);
  std::memcpy(d.data() + sizeof h + 12, top, 9);
  return d;
}

// Keeps a bitmap resource registered for as long as the object lives. The resource points into
// data, so data must be filled before registration and stay unchanged until the destructor has
// run. A copy would still point into the first object's bytes.
struct RegisteredBitmap {
  RegisteredBitmap(WORD id, std::vector<BYTE> bytes) : data(std::move(bytes)) {
    resource = {reinterpret_cast<const void*>(&Dib24), nullptr, 2, nullptr, id, 0, data.data(),
                static_cast<DWORD>(data.size())};
    detail::RegisterResource(resource);
  }
  ~RegisteredBitmap() { detail::UnregisterResource(resource); }
  std::vector<BYTE> data;
  detail::EmbeddedResource resource{};
};

}  // namespace

TEST(GdiBitmapTest, ResourcesCopiesAndRowsKeepTheirPixels) {
  RegisteredBitmap picture(202, Dib24());
  std::vector<BYTE> cut = Dib24();
  // Four bytes short, the header still promises two full rows, so loading must fail with a
  // different error from that of an absent resource.
  cut.resize(cut.size() - 4);
  RegisteredBitmap truncated(203, cut);

  GdiObject bitmap(LoadBitmapW(nullptr, MAKEINTRESOURCEW(202)));
  ASSERT_TRUE(bitmap);
  BITMAP bm;
  ASSERT_EQ(GetObjectW(bitmap.Get(), sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 3);
  EXPECT_EQ(bm.bmHeight, 2);
  // The stored bytes 10, 20, 30 are blue, green, red, hence RGB(30, 20, 10). Pixel (2, 1) is the
  // last of the bottom row, which comes first in the data.
  EXPECT_EQ(test::BitmapPixel(bitmap.Get(), 0, 0), RGB(30, 20, 10));
  EXPECT_EQ(test::BitmapPixel(bitmap.Get(), 2, 1), RGB(255, 0, 0));
  // A buffer one byte too small gets nothing, and the result is 0.
  EXPECT_EQ(GetObjectW(bitmap.Get(), sizeof bm - 1, &bm), 0);

  EXPECT_EQ(LoadBitmapW(nullptr, MAKEINTRESOURCEW(203)), nullptr);
  EXPECT_EQ(GetLastError(), 13u);
  // No resource 204 is registered, which gives the not-found error.
  EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(204), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);

  // Copy onto a larger canvas, partly outside: only the inside lands.
  MemoryDC src, dst;
  Canvas canvas = Dib32(4, 3);
  SelectObject(src.Get(), bitmap.Get());
  SelectObject(dst.Get(), canvas.bitmap.Get());
  // The copy covers columns 2 to 4 and rows 1 to 2 of a canvas 4 wide and 3 high, so column 4 is
  // dropped. Canvas pixel (3, 2) receives source pixel (1, 1), the green one.
  ASSERT_TRUE(BitBlt(dst.Get(), 2, 1, 3, 2, src.Get(), 0, 0, SRCCOPY));
  EXPECT_EQ(test::BitmapPixel(canvas.bitmap.Get(), 2, 1), RGB(30, 20, 10));
  EXPECT_EQ(test::BitmapPixel(canvas.bitmap.Get(), 3, 2), RGB(0, 255, 0));
  EXPECT_EQ(test::BitmapPixel(canvas.bitmap.Get(), 1, 1), kBlack);
  // A raster operation other than SRCCOPY is refused.
  EXPECT_FALSE(BitBlt(dst.Get(), 0, 0, 1, 1, src.Get(), 0, 0, 0x00EE0086));

  // Bottom-up BGRX rows of the whole picture.
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  // Filled with 0xEE so that the zero in every fourth byte must have been written by the call.
  // Rows of 32-bit pixels need no padding: 3 * 2 * 4 = 24 bytes.
  std::vector<BYTE> rows(3 * 2 * 4, 0xEE);
  ASSERT_EQ(GetDIBits(src.Get(), bitmap.Get(), 0, 2, rows.data(), &info, DIB_RGB_COLORS), 2);
  EXPECT_EQ(rows, (std::vector<BYTE>{255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0,
                                      10, 20, 30, 0, 40, 50, 60, 0, 255, 255, 255, 0}));
}

TEST(GdiFontTest, PrivateFontsAreRecordedWhileAdded) {
  test::TempRoot root;
  std::filesystem::path fonts = root.HostPathOf(u"C:\\Program Files (x86)\\Fonts");
  std::filesystem::create_directories(fonts);
  // Any real font will do, whatever its new name; copy_file throws if the DejaVu font is not
  // installed at this path.
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", fonts / "CALIBRI.TTF");
  std::filesystem::path broken = fonts / "BROKEN.TTF";
  FILE* f = std::fopen(broken.c_str(), "wb");
  std::fputs("not a font", f);
  std::fclose(f);

  // The missing file and the one that holds no font both add 0 fonts, and the count of 1 further
  // down shows that neither was recorded.
  EXPECT_EQ(AddFontResourceExW(u"C:\\Program Files (x86)\\Fonts\\SIMSUN.TTC", FR_PRIVATE, nullptr), 0);
  EXPECT_EQ(AddFontResourceExW(u"C:\\Program Files (x86)\\Fonts\\BROKEN.TTF", FR_PRIVATE, nullptr), 0);
  // The doubled backslash is deliberate: such a path must still find the file. The result is the
  // number of fonts added.
  EXPECT_EQ(AddFontResourceExW(u"C:\\Program Files (x86)\\Fonts\\\\CALIBRI.TTF", FR_PRIVATE, nullptr), 1);
  EXPECT_EQ(test::PrivateFontFiles().size(), 1u);
  EXPECT_TRUE(RemoveFontResourceExW(u"C:\\Program Files (x86)\\Fonts\\\\CALIBRI.TTF", FR_PRIVATE, nullptr));
  // One removal undoes the one addition, so a second finds nothing and fails.
  EXPECT_FALSE(RemoveFontResourceExW(u"C:\\Program Files (x86)\\Fonts\\\\CALIBRI.TTF", FR_PRIVATE, nullptr));
  EXPECT_TRUE(test::PrivateFontFiles().empty());
}
