// Text extents and drawing, rotated about the reference point in 90-degree steps.
#include "gdi_internal.h"
#include "platform/test/gdi.h"
#include "platform/text.h"

namespace platform {
namespace {

// Text is measured and drawn with the font selected into a DC. The A and W entry points check the
// count, bring the text to UTF-16 and meet in Extent or Draw, which both leave the layout to
// LayoutText. Draw receives an unrotated ink mask, sends its pixels through Rotate and sets those
// that land inside the DC's bitmap.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::shared_ptr<detail::GdiFont> SelectedFont(HDC hdc, detail::GdiDC* state) {
  if (!detail::DCState(hdc, state)) return nullptr;
  return detail::FontOf(state->font);
}

BOOL Extent(HDC hdc, std::u16string_view text, SIZE* size) {
  detail::GdiDC state;
  auto font = SelectedFont(hdc, &state);
  if (!font) return Fail(ERROR_INVALID_HANDLE);
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  int width = 0;
  if (!detail::LayoutText(*font, text, nullptr, &width)) return Fail(ERROR_GEN_FAILURE);
  size->cx = width;
  // The size is that of the unrotated text, whatever the escapement. The height comes from the
  // font alone and does not depend on the characters.
  size->cy = font->metrics.ascent + font->metrics.descent;
  return TRUE;
}

// Device pixel of mask pixel (u, v) for a reference point (x, y), rotated counter-clockwise.
void Rotate(int escapement, int x, int y, int u, int v, int* dx, int* dy) {
  switch (escapement) {
    // The -1 terms make the rotated cell touch the reference point without crossing it. For (100,
    // 50), mask pixel (0, 0) lands on (100, 49) and (3, 0) on (100, 46), so the text runs upwards.
    case 900: *dx = x + v; *dy = y - u - 1; break;
    case 1800: *dx = x - u - 1; *dy = y - v - 1; break;
    case 2700: *dx = x - v - 1; *dy = y + u; break;
    default: *dx = x + u; *dy = y + v; break;
  }
}

BOOL Draw(HDC hdc, int x, int y, std::u16string_view text) {
  detail::GdiDC state;
  auto font = SelectedFont(hdc, &state);
  auto bitmap = detail::SelectedBitmap(hdc);
  if (!font || !bitmap) return Fail(ERROR_INVALID_HANDLE);
  detail::TextMask mask;
  int width = 0;
  if (!detail::LayoutText(*font, text, &mask, &width)) return Fail(ERROR_GEN_FAILURE);
  for (int v = 0; v < mask.height; ++v)
    for (int u = 0; u < mask.width; ++u) {
      bool ink = mask.ink[static_cast<size_t>(v) * mask.width + u] != 0;
      // In OPAQUE mode the blank pixels of the cell are painted in the background colour;
      // otherwise they leave the bitmap as it was.
      if (!ink && state.mode != OPAQUE) continue;
      int dx, dy;
      Rotate(font->escapement, x, y, u, v, &dx, &dy);
      // Clipping is per pixel, so text partly or wholly outside still succeeds.
      if (bitmap->Contains(dx, dy)) bitmap->Set(dx, dy, ink ? state.text : state.background);
    }
  return TRUE;
}

// A null text is accepted only with count 0, and the callers then put an empty literal in its
// place.
bool CheckCount(const void* text, int count) { return count >= 0 && (count == 0 || text != nullptr); }

}  // namespace

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, SIZE* size) {
  if (!CheckCount(text, count)) return Fail(ERROR_INVALID_PARAMETER);
  return Extent(hdc, std::u16string_view(text != nullptr ? text : u"", static_cast<size_t>(count)), size);
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int count, SIZE* size) {
  if (!CheckCount(text, count)) return Fail(ERROR_INVALID_PARAMETER);
  // Here count is in bytes of the narrow string, while the W form counts UTF-16 units.
  return Extent(hdc, FromAnsi(std::string_view(text != nullptr ? text : "", static_cast<size_t>(count))), size);
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count) {
  if (!CheckCount(text, count)) return Fail(ERROR_INVALID_PARAMETER);
  return Draw(hdc, x, y, std::u16string_view(text != nullptr ? text : u"", static_cast<size_t>(count)));
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int count) {
  if (!CheckCount(text, count)) return Fail(ERROR_INVALID_PARAMETER);
  return Draw(hdc, x, y, FromAnsi(std::string_view(text != nullptr ? text : "", static_cast<size_t>(count))));
}

namespace test {

COLORREF BitmapPixel(HBITMAP bitmap, int x, int y) {
  auto b = detail::BitmapOf(bitmap);
  // CLR_INVALID cannot be mistaken for a pixel, because RGB leaves the top byte 0.
  if (!b || !b->Contains(x, y)) return CLR_INVALID;
  return b->Get(x, y);
}

}  // namespace test
}  // namespace platform
