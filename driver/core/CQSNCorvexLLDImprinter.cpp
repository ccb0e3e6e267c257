// The imprinter set-up before each window: the print text, the counter and date digits and the
// separators rendered into 12-pixel strips, their positions on the page, and the engine's imprinter
// blocks built from them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CQSNCorvexLLD.h"
#include "platform/gdi.h"
#include "platform/text.h"
#include "platform/time.h"

using namespace platform;

namespace {

// Draws the imprinter's texts with GDI and sends them to the engine as byte blocks. SetupImprinter
// runs the steps: RenderImprinterText fills up to three strips, PrintPositions turns their
// measures into page offsets, and each Send function packs one block. The strips carry the data
// between the steps, so rendering has to come first: positions, cell sizes and block lengths are
// taken from their row counts and widths.
constexpr int kStripWidth = 12;   // pixels: two bytes per row
constexpr int kStripRows = 1024;  // rows of the canvas
constexpr int kCharHeight = 12;
// At two bytes a row the three bitmaps hold 512, 128 and 3072 rows. The text is therefore limited
// by the canvas of 1024 rows, not by its bitmap.
constexpr DWORD kDigitBitmapSize = 1024;
constexpr DWORD kSeparatorBitmapSize = 256;
constexpr DWORD kTextBitmapSize = 6144;
constexpr std::size_t kSeparatorEntries = 6;

// The 7-byte head of every imprinter block; the length stays in host order for the senders that
// turn it big-endian themselves.
void PutHead(BYTE* block, DWORD length, bool bigEndian) {
  block[0] = 0;
  block[1] = 0;
  block[2] = 1;
  // A length of 14 becomes 00 00 00 0E when bigEndian is set and 0E 00 00 00 otherwise.
  for (int i = 0; i < 4; ++i) block[3 + i] = static_cast<BYTE>(length >> (bigEndian ? 24 - 8 * i : 8 * i));
}

void PutHost32(BYTE* at, DWORD value) { std::memcpy(at, &value, sizeof value); }

// An angle other than 90, 180 or 270 is treated as upright.
BYTE RotationCode(LONG rotation) {
  switch (rotation) {
    case 180: return 1;
    case 90: return 2;
    case 270: return 3;
    default: return 0;
  }
}

// The DIB section of the canvas: 12 x 1024 pixels, 1 bit, black and white.
struct StripInfo {
  BITMAPINFOHEADER header;
  // GDI expects the color table directly behind the header, so these two members must keep their
  // order.
  RGBQUAD colors[2];
};

}  // namespace

// SetupImprinter passes kind 0 for the digits, 1 for the print text and 2 for the separators. The
// outputs are reset before anything else, so an empty text or a failed font, device context or
// canvas leaves a blank bitmap, one width of 0 and length 0, and the later steps can still use the
// strip.
void CQSNCorvexLLD::RenderImprinterText(int kind, LONG rotation, BYTE style, BYTE* bitmap, DWORD bitmapSize,
                                        std::vector<WORD>& widths, DWORD* length, const std::u16string& text,
                                        bool* multiByte, bool fixedPitch) {
  widths.assign(1, 0);
  if (length != nullptr) *length = 0;
  if (bitmap != nullptr) std::memset(bitmap, 0, bitmapSize);

  std::string narrow;
  if (!text.empty()) {
    // The first call only measures and the second fills the string. Because the text length is
    // passed explicitly, no terminating zero is counted or written.
    const int needed = WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                           0, nullptr, nullptr);
    if (needed > 0) {
      narrow.resize(static_cast<std::size_t>(needed));
      WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), needed,
                          nullptr, nullptr);
    }
  }
  // One lead byte is enough to mark the whole text. Characters are then counted in the UTF-16
  // text, because a character may take two bytes in the narrow one.
  const bool isMultiByte = std::any_of(narrow.begin(), narrow.end(),
                                       [](char c) { return IsDBCSLeadByte(static_cast<BYTE>(c)) != FALSE; });
  if (multiByte != nullptr) *multiByte = isMultiByte;
  // At 90 and 180 drawing starts at the last row, so the last character ends up on top. Reversing
  // the digits and separators puts the first one back into the first rows: "0123456789" is drawn
  // as "9876543210" and 0 lands in the top cell. The print text keeps its order.
  if ((rotation == 90 || rotation == 180) && (kind == 0 || kind == 2)) std::reverse(narrow.begin(), narrow.end());
  const int characters = static_cast<int>(isMultiByte ? text.size() : narrow.size());
  // An empty text has nothing to measure or draw.
  if (characters == 0) return;

  const bool sideways = rotation == 90 || rotation == 270;
  // In this case the font's own underline is switched off and the line is set pixel by pixel when
  // the rows are copied.
  const bool manualUnderline = fixedPitch && style == 2 && sideways;
  // The negative height asks for characters of 12 pixels without internal leading, and GDI takes
  // angles in tenths of a degree, so 90 is passed as 900. Style 1 is bold, 2 underlined and 3
  // widened to an average of 12 pixels.
  GdiObject font(CreateFontW(-kCharHeight, style == 3 ? 12 : 0, rotation * 10, rotation * 10,
                             style == 1 ? FW_BOLD : FW_NORMAL, FALSE, style == 2 && !manualUnderline, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                             fixedPitch ? u"Courier new" : u"Microsoft Sans Serif"));
  MemoryDC dc;
  if (!font || !dc) return;

  StripInfo info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = kStripWidth;
  info.header.biHeight = kStripRows;
  info.header.biPlanes = 1;
  info.header.biBitCount = 1;
  info.header.biCompression = BI_RGB;
  // 12 one-bit pixels need 2 bytes, but DIB rows are padded to 4, so 1024 rows take 4096 bytes.
  info.header.biSizeImage = 4096;
  info.header.biXPelsPerMeter = 2953;
  info.header.biYPelsPerMeter = 2953;
  info.header.biClrUsed = 2;
  // Entry 0 stays black from the zeroed structure. With white as the text color, drawn pixels
  // become 1 bits and the background 0 bits.
  info.colors[1] = RGBQUAD{0xFF, 0xFF, 0xFF, 0};
  void* pixels = nullptr;
  GdiObject canvas(CreateDIBSection(dc.Get(), reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &pixels,
                                    nullptr, 0));
  if (!canvas || pixels == nullptr) return;
  HGDIOBJ oldBitmap = SelectObject(dc.Get(), canvas.Get());
  HGDIOBJ oldFont = SelectObject(dc.Get(), font.Get());
  SetTextColor(dc.Get(), RGB(0xFF, 0xFF, 0xFF));
  SetBkMode(dc.Get(), TRANSPARENT);

  SIZE extent{};
  GetTextExtentPoint32A(dc.Get(), narrow.data(), static_cast<int>(narrow.size()), &extent);
  const LONG totalWidth = extent.cx;
  // Whole-number division: ten digits measuring 70 pixels give 7. The early return for an empty
  // text keeps the divisor above 0.
  const WORD average = static_cast<WORD>(totalWidth / characters);
  // The canvas has 1024 rows: a longer text is cut there.
  const DWORD rows = static_cast<DWORD>(
      std::min<LONG>(sideways ? totalWidth : static_cast<LONG>(characters) * kCharHeight, kStripRows));

  if (kind == 2) {
    widths.assign(static_cast<std::size_t>(characters), average);
    // Sideways, each character takes as many rows as it is wide, so a proportional font needs
    // single widths. Without multi-byte characters narrow has exactly as many bytes as widths has
    // entries.
    if (sideways && !isMultiByte)
      for (std::size_t i = 0; i < narrow.size(); ++i) {
        SIZE one{};
        GetTextExtentPoint32A(dc.Get(), &narrow[i], 1, &one);
        widths[i] = static_cast<WORD>(one.cx);
      }
  } else {
    widths.assign(1, average);
  }

  if (sideways) {
    // At 90 the text runs upward and starts at the last row; at 270 it runs downward from row 0.
    TextOutA(dc.Get(), rotation == 90 ? -2 : 14, rotation == 90 ? static_cast<int>(rows) : 0, narrow.data(),
             static_cast<int>(narrow.size()));
  } else {
    const int count = static_cast<int>(narrow.size());
    for (int i = 0; i < count; ++i) {
      if (rotation == 180) {
        // Upright characters are stacked in bands of 12 rows. At 180 the order is turned round: of
        // ten characters the first goes to band 9 and is drawn from y = 120, the band's lower
        // edge, because the turned glyph extends upward from its origin.
        const int band = count - 1 - i;
        TextOutA(dc.Get(), 11, (band + 1) * kCharHeight, &narrow[static_cast<std::size_t>(i)], 1);
      } else {
        TextOutA(dc.Get(), 0, i * kCharHeight, &narrow[static_cast<std::size_t>(i)], 1);
      }
    }
  }

  // Two bytes of each row from the top; a bottom-up DIB row holds 4 bytes.
  const BYTE* dib = static_cast<const BYTE*>(pixels);
  // Rows beyond the bitmap are dropped, so 256 bytes keep 128 rows. The reported length still
  // counts all drawn rows, which is why the senders cap their byte counts by the bitmap size.
  const DWORD kept = bitmap != nullptr ? std::min<DWORD>(rows, bitmapSize / 2) : 0;
  for (DWORD row = 0; row < kept; ++row) {
    // The DIB is stored bottom-up: the top row is DIB row 1023, at byte 4092.
    const BYTE* source = dib + static_cast<std::size_t>(kStripRows - 1 - row) * 4;
    bitmap[2 * row] = source[0];
    bitmap[2 * row + 1] = source[1];
    if (manualUnderline) {
      // 0x80 in the first byte is the leftmost pixel of the row, 0x10 in the second is pixel 11,
      // the rightmost of the 12.
      if (rotation == 270)
        bitmap[2 * row] |= 0x80;
      else
        bitmap[2 * row + 1] |= 0x10;
    }
  }
  if (length != nullptr) *length = rows;

  // A GDI object must not be deleted while it is selected, so the old ones go back before font and
  // canvas leave scope.
  SelectObject(dc.Get(), oldFont);
  SelectObject(dc.Get(), oldBitmap);
}

// The set-up's steps, in the engine's order: the strips rendered, their positions, then one sender per
// engine block.
namespace {

// One rendered strip: its bitmap, the character widths and its length in rows.
struct Strip {
  explicit Strip(DWORD size) : bitmap(size, 0) {}
  std::vector<BYTE> bitmap;
  std::vector<WORD> widths;
  DWORD length = 0;
  // An average only for digits and text, which get a single width; for separators it is the first
  // entry. A strip that was not rendered gives 0.
  DWORD Average() const { return widths.empty() ? 0 : widths[0]; }
  DWORD WidthSum() const {
    DWORD sum = 0;
    for (WORD w : widths) sum += w;
    return sum;
  }
};

// A strip that is not needed keeps length 0 and no widths, so it adds nothing to the positions.
struct ImprinterStrips {
  Strip digits{kDigitBitmapSize};
  Strip separators{kSeparatorBitmapSize};
  Strip text{kTextBitmapSize};
};

bool DateOrTime(const ImprinterParameters& p) { return p.m_bDatePresent || p.m_bTimePresent; }
// Decides both rendering and sending of the digits; the two must agree, or an empty font would be
// sent.
bool DigitsPrinted(const ImprinterParameters& p) { return p.m_bCounterPresent || DateOrTime(p); }

// The print text, with a space toward the date or the counter where the rotation puts it beside them.
std::u16string PrintText(const ImprinterParameters& p) {
  // With a date and rotation 90, "AB" becomes " AB"; with a counter and rotation 270 it becomes
  // "AB ". An empty text gets no space.
  std::u16string text;
  if (DateOrTime(p) && !p.m_strPrintText.empty() && p.m_lRotation == 90) text += u' ';
  text += p.m_strPrintText;
  if (p.m_bCounterPresent && !p.m_strPrintText.empty() && p.m_lRotation == 270) text += u' ';
  return text;
}

// The separators of the date and time formats that have them, date separator first.
std::u16string Separators(const ImprinterParameters& p) {
  std::u16string separators;
  const BYTE format = p.m_byDateTimeFormat;
  // Only the first character of each setting counts, so "/" and ":" give "/:". Other formats give
  // an empty string, and SetupImprinter then renders no separator strip.
  if (format >= 3 && format <= 5) {
    if (!p.m_strDateSeparator.empty()) separators += p.m_strDateSeparator[0];
    if (!p.m_strTimeSeparator.empty()) separators += p.m_strTimeSeparator[0];
  }
  return separators;
}

// Print positions in 1/1200 inch; the strips are measured at 100 pixels per inch.
void PrintPositions(const ImprinterParameters& p, const ImprinterStrips& strips, DWORD (&positions)[3]) {
  // An offset of 0.5 inch gives 600.
  const DWORD start = static_cast<DWORD>(p.m_fTopOffset * 1200);
  // The strip holds ten digits, so 120 rows make cells of 12; without rendered digits this is 0.
  const DWORD digitCellHeight = strips.digits.length / 10;
  const DWORD separatorWidthSum = strips.separators.WidthSum();
  if (p.m_lRotation == 90 || p.m_lRotation == 180) {
    positions[0] = start;
    // Multiplying before dividing keeps the precision: 6 digits of 12 rows are 72 * 1200 / 100 =
    // 864 units.
    positions[1] = start + DWORD{p.m_byCounterDigits} * digitCellHeight * 1200 / 100;
    positions[2] = positions[1] + strips.text.length * 1200 / 100;
  } else {
    positions[2] = start;
    positions[1] = start + separatorWidthSum * 1200 / 100;
    positions[0] = positions[1] + strips.text.length * 1200 / 100;
  }
}

void SendPageSetting(CCorvexInterface& engine, const ImprinterParameters& p) {
  const BYTE format = p.m_byDateTimeFormat;
  // Format 3 with a date and a counter gives 0x01 | 0x08 | 0x30 | 0x06 = 0x3F. A format outside
  // 1-5 leaves the upper half 0.
  BYTE mode = 0x01;
  if (DateOrTime(p)) mode |= 0x08;
  if (format >= 1 && format <= 5) mode |= static_cast<BYTE>(format << 4);
  if (p.m_bCounterPresent) mode |= 0x06;
  BYTE page[9] = {};
  // Only the length named in the head changes; the array has 9 bytes either way and the last stays
  // 0.
  const DWORD pageLength = p.m_bPages ? 8 : 9;
  PutHead(page, pageLength, false);
  page[7] = mode;
  engine.SetImprPageSettingNew(page);
}

void SendDigitFont(CCorvexInterface& engine, const Strip& digits, BYTE rotationCode) {
  const DWORD average = digits.Average();
  const DWORD cellHeight = digits.length / 10;
  // The cap keeps the copy below inside the strip's bitmap: 120 rows of average 7 give 840 bytes,
  // while anything above 1024 is cut.
  const DWORD n = std::min<DWORD>(digits.length * average, kDigitBitmapSize);
  std::vector<BYTE> block(29 + n, 0);
  PutHead(block.data(), 29 + n, false);
  block[7] = rotationCode;
  // Ten pairs of width and height fill bytes 9-28, all alike because the digits share one cell
  // size; the bitmap follows at 29.
  for (int d = 0; d < 10; ++d) {
    block[9 + 2 * d] = static_cast<BYTE>(average);
    block[10 + 2 * d] = static_cast<BYTE>(cellHeight);
  }
  std::memcpy(&block[29], digits.bitmap.data(), n);
  engine.SetImprDigitFontNew(block.data());
}

void SendPrintOut(CCorvexInterface& engine, const Strip& text) {
  // An empty print text has length 0, so the block shrinks to its first 11 bytes but is still
  // sent.
  const DWORD n = std::min<DWORD>(text.length * text.Average(), kTextBitmapSize);
  std::vector<BYTE> block(11 + n, 0);
  PutHead(block.data(), 11 + n, false);
  std::memcpy(&block[11], text.bitmap.data(), n);
  engine.SetImprPrintOutDataNew(block.data());
}

void SendDateTime(CCorvexInterface& engine) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  BYTE date[14] = {};
  // The one block here whose length goes out big-endian; the year below is likewise stored high
  // byte first.
  PutHead(date, sizeof date, true);
  date[7] = static_cast<BYTE>(now.wYear >> 8);
  date[8] = static_cast<BYTE>(now.wYear);
  date[9] = static_cast<BYTE>(now.wMonth);
  date[10] = static_cast<BYTE>(now.wDay);
  date[11] = static_cast<BYTE>(now.wHour);
  date[12] = static_cast<BYTE>(now.wMinute);
  date[13] = static_cast<BYTE>(now.wSecond);
  engine.SetImprDateTimeNew(date);
}

void SendSeparatorFont(CCorvexInterface& engine, const Strip& separators, LONG rotation) {
  const DWORD widthSum = separators.WidthSum();
  const DWORD n = std::min<DWORD>(kCharHeight * widthSum, kSeparatorBitmapSize);
  std::vector<BYTE> block(21 + n, 0);
  PutHead(block.data(), 21 + n, false);
  block[7] = RotationCode(rotation);
  // Each entry is a pair of cell sizes. At 0 and 180 it is width then 12, sideways 12 then width,
  // because the character then lies along the strip.
  const bool exchanged = rotation == 0 || rotation == 180;
  // All six entries are filled; with two separators the last four get width 0.
  for (std::size_t i = 0; i < kSeparatorEntries; ++i) {
    const BYTE width = static_cast<BYTE>(i < separators.widths.size() ? separators.widths[i] : 0);
    block[9 + 2 * i] = exchanged ? width : static_cast<BYTE>(kCharHeight);
    block[10 + 2 * i] = exchanged ? static_cast<BYTE>(kCharHeight) : width;
  }
  std::memcpy(&block[21], separators.bitmap.data(), n);
  engine.SetImprSeparateFontNew(block.data());
}

void SendParameters(CCorvexInterface& engine, const ImprinterParameters& p, const DWORD (&positions)[3]) {
  BYTE parameters[39] = {};
  // Without a counter bytes 7-14 stay 0, while the positions are written in either case.
  if (p.m_bCounterPresent) {
    PutHost32(&parameters[7], static_cast<DWORD>(p.m_llCounterStart));
    PutHost32(&parameters[11], p.m_byCounterDigits);
  }
  PutHost32(&parameters[15], positions[0]);
  PutHost32(&parameters[19], positions[1]);
  PutHost32(&parameters[23], positions[2]);
  engine.SetImprParameterNew(parameters);
}

}  // namespace

// Does nothing without the new command set. The print text is rendered and sent on each run, even
// when empty, whereas digits, date and separators depend on the settings.
void CQSNCorvexLLD::SetupImprinter() {
  if (!m_bNewCommandSet) return;
  const ImprinterParameters& p = m_pSettings->m_Imprinter;
  const LONG rotation = p.m_lRotation;
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);

  ImprinterStrips strips;
  bool multiByte = false;
  if (DigitsPrinted(p))
    RenderImprinterText(0, rotation, p.m_byStyle, strips.digits.bitmap.data(), kDigitBitmapSize, strips.digits.widths,
                        &strips.digits.length, u"0123456789", &multiByte, p.m_bFixedPitch);
  const std::u16string separators = Separators(p);
  if (DateOrTime(p) && !separators.empty())
    RenderImprinterText(2, rotation, p.m_byStyle, strips.separators.bitmap.data(), kSeparatorBitmapSize,
                        strips.separators.widths, &strips.separators.length, separators, &multiByte, p.m_bFixedPitch);
  RenderImprinterText(1, rotation, p.m_byStyle, strips.text.bitmap.data(), kTextBitmapSize, strips.text.widths,
                      &strips.text.length, PrintText(p), &multiByte, p.m_bFixedPitch);
  DWORD positions[3] = {};
  PrintPositions(p, strips, positions);

  SendPageSetting(m_CorvexScanner, p);
  if (DigitsPrinted(p)) SendDigitFont(m_CorvexScanner, strips.digits, RotationCode(rotation));
  SendPrintOut(m_CorvexScanner, strips.text);
  // With a date format that has no separators the strip is empty, and the separator block goes out
  // with zero widths and no bitmap.
  if (DateOrTime(p)) {
    SendDateTime(m_CorvexScanner);
    SendSeparatorFont(m_CorvexScanner, strips.separators, rotation);
  }
  SendParameters(m_CorvexScanner, p, positions);
}
