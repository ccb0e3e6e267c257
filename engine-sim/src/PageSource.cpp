/*
 * Supplies the samples of a sheet's two sides, as raw lines or as JPEG rows and single pixels. The
 * constructor settles whether the sheet is pictured; after that each request either reads the
 * side's PictureFrame or falls back to generated test content. Once one side has a picture, the
 * other side is white rather than test content. The scratch rows are thread_local because several
 * JPEG strip workers read one source at the same time.
 */
#include "enginesim/PageSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace enginesim {

PageSource::PageSource(const Window& w, const Sheet& sheet, ColourOrder order, std::uint32_t feederWidth,
                       double firstColumn)
    : w_(w), sheet_(sheet), order_(order) {
  for (int s = 0; s < 2; ++s)
    if (sheet.picture[s]) {
      frame_[s] = std::make_unique<PictureFrame>(sheet.picture[s], w, feederWidth, firstColumn);
      pictured_ = true;
    }
}

// Returns 0 when neither a picture nor a set length gives one. A set length decides alone without
// a picture, but can only shorten a pictured sheet: with a 3000-line picture, 2000 gives 2000 and
// 4000 leaves 3000.
std::uint32_t PageSource::SheetLines() const {
  std::uint32_t lines = 0;
  if (pictured_) {
    // The sheet is as long as its longer side's picture; a shorter one is white below its end.
    for (const auto& f : frame_)
      if (f) lines = std::max(lines, std::max<std::uint32_t>(f->Lines(), 1));
  }
  if (sheet_.lengthLines && (!lines || sheet_.lengthLines < lines)) lines = sheet_.lengthLines;
  return lines;
}

// Takes the span that covers both sides' pictures, cut to the window. From 10.2 to 110.7 in a
// 111-pixel window the width 100.5 becomes 101, and the start moves back to 10 so that the last
// column stays inside; the 1e-9 keeps a half from being lost to binary error.
bool PageSource::SheetColumns(double* first, std::uint32_t* pixels) const {
  bool any = false;
  double left = 0, right = 0;
  for (const auto& f : frame_) {
    if (!f) continue;
    left = any ? std::min(left, f->Left()) : f->Left();
    right = any ? std::max(right, f->Left() + f->Width()) : f->Left() + f->Width();
    any = true;
  }
  if (!any) return false;
  left = std::max(left, 0.0);
  right = std::min(right, static_cast<double>(w_.pixelsPerLine));
  if (right <= left) return false;
  // As wide as the sheet, rounded as a paper size's width is (a half up), within the window.
  *pixels = static_cast<std::uint32_t>(std::floor(right - left + 0.5 + 1e-9));
  *first = std::min(left, static_cast<double>(w_.pixelsPerLine - *pixels));
  return *pixels > 0;
}

void PageSource::RawLine(const Window& lw, Side s, std::uint32_t line, std::uint8_t* out,
                         const PreparedTone* tone) const {
  const PictureFrame* f = frame_[s == Side::kBack].get();
  // The tone goes along for test content only, since ScanPage tones picture lines itself
  // afterwards.
  if (!pictured_ || Blank(s)) {
    enginesim::RawLine(lw, order_, s, sheet_.number, line, Blank(s), out, pictured_ ? nullptr : tone);
    return;
  }
  thread_local std::vector<std::uint8_t> rgb;
  // Sized by the window passed in, which need not be as wide as w_.
  rgb.resize(std::size_t{lw.pixelsPerLine} * 3);
  if (f) f->Row(line, lw.pixelsPerLine, rgb.data());
  else std::memset(rgb.data(), 0xFF, rgb.size());
  PictureToRaw(rgb.data(), lw.pixelsPerLine, lw, order_, out);
}

void PageSource::JpegRow(Side s, std::uint32_t y, std::uint32_t width, int components, std::uint8_t* out) const {
  const PictureFrame* f = frame_[s == Side::kBack].get();
  if (!pictured_ || Blank(s) || !f) {
    JpegSampleRow(sheet_.number, s, y, width, components, Blank(s) || pictured_, out);
    return;
  }
  if (components == 3) {
    f->Row(y, width, out);
    return;
  }
  thread_local std::vector<std::uint8_t> rgb;
  rgb.resize(std::size_t{width} * 3);
  f->Row(y, width, rgb.data());
  for (std::uint32_t x = 0; x < width; ++x) out[x] = Luma(&rgb[3 * x]);
}

void PageSource::JpegPixel(Side s, std::uint32_t x, std::uint32_t y, int components, std::uint8_t* out) const {
  const PictureFrame* f = frame_[s == Side::kBack].get();
  if (!pictured_ || Blank(s) || !f) {
    // One test sample fills every component, so test content is grey in colour JPEGs too.
    std::memset(out, JpegSample(sheet_.number, s, x, y, Blank(s) || pictured_), static_cast<std::size_t>(components));
    return;
  }
  std::uint8_t rgb[3];
  f->Pixel(y, x, rgb);
  if (components == 3) std::memcpy(out, rgb, 3);
  else out[0] = Luma(rgb);
}

}  // namespace enginesim
