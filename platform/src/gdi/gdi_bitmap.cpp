// Bitmaps: DIB sections, bitmap resources, copies between DCs and reading rows out.
#include <algorithm>
#include <cstring>

#include "gdi_internal.h"
#include "platform/registry.h"
#include "platform/resources.h"

namespace platform {
namespace detail {

// Pixels sit in one zeroed byte buffer, and Get and Set translate between it and COLORREF,
// whatever the depth or row direction. CreateDIBSection and the resource loader each check a
// header, build a GdiBitmap and pass it to AddGdiBitmap for a handle. BitBlt and GetDIBits start
// from a DC or handle, fetch the shared bitmap and copy pixel by pixel. Coordinates count from the
// top left, and since Get and Set do no bounds check, their callers clip or loop within the size
// first.
GdiBitmap::GdiBitmap(int width, int height, int bitsPerPixel, bool bottomUp)
    : width_(width), height_(height), bpp_(bitsPerPixel), stride_(((width * bitsPerPixel + 31) / 32) * 4),
      bottomUp_(bottomUp), pixels_(static_cast<size_t>(stride_) * height, 0) {
  // Entry 0 stays black from the member initializer, so a fresh 1-bit bitmap is black and white
  // and its zeroed pixels read as black.
  palette_[1] = {255, 255, 255, 0};
}

void GdiBitmap::SetPalette(const RGBQUAD& first, const RGBQUAD& second) {
  palette_[0] = first;
  palette_[1] = second;
}

namespace {

COLORREF FromQuad(const RGBQUAD& q) { return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue); }

// The squared distance orders colours just as the root would; its largest value, 3 * 255 * 255 =
// 195075, fits an int.
int Distance(COLORREF c, const RGBQUAD& q) {
  int dr = GetRValue(c) - q.rgbRed, dg = GetGValue(c) - q.rgbGreen, db = GetBValue(c) - q.rgbBlue;
  return dr * dr + dg * dg + db * db;
}

}  // namespace

COLORREF GdiBitmap::Get(int x, int y) {
  BYTE* row = Row(y);
  // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1 shifted right by 7 - 2 = 5.
  if (bpp_ == 1) return FromQuad(palette_[(row[x / 8] >> (7 - x % 8)) & 1]);
  BYTE* p = row + 4 * x;
  return RGB(p[2], p[1], p[0]);
}

void GdiBitmap::Set(int x, int y, COLORREF color) {
  BYTE* row = Row(y);
  if (bpp_ == 1) {
    // The nearest palette entry; a tie takes the first.
    BYTE bit = Distance(color, palette_[1]) < Distance(color, palette_[0]) ? 1 : 0;
    BYTE mask = static_cast<BYTE>(0x80 >> (x % 8));
    row[x / 8] = static_cast<BYTE>(bit ? (row[x / 8] | mask) : (row[x / 8] & ~mask));
    return;
  }
  BYTE* p = row + 4 * x;
  p[0] = GetBValue(color);
  p[1] = GetGValue(color);
  p[2] = GetRValue(color);
  // The fourth byte is not kept: alpha placed there through the raw bits becomes 0 once Set
  // touches the pixel.
  p[3] = 0;
}

}  // namespace detail

namespace {

template <typename T>
T FailWith(DWORD error, T value) {
  SetLastError(error);
  return value;
}

// A DIB without file header: 24 or 32 bits, BI_RGB, rows of either direction, every byte inside.
HBITMAP BitmapFromDib(const BYTE* data, DWORD size) {
  BITMAPINFOHEADER h;
  if (data == nullptr || size < sizeof h) return FailWith<HBITMAP>(ERROR_INVALID_DATA, nullptr);
  // Copied instead of cast, because the data need not be aligned for the structure.
  std::memcpy(&h, data, sizeof h);
  if (h.biSize < sizeof h || h.biSize > size || h.biPlanes != 1 || (h.biBitCount != 24 && h.biBitCount != 32) ||
      h.biCompression != BI_RGB || h.biWidth <= 0 || h.biWidth > 0x4000 || h.biHeight == 0 ||
      h.biHeight < -0x4000 || h.biHeight > 0x4000)
    return FailWith<HBITMAP>(ERROR_INVALID_DATA, nullptr);
  // The height limits checked above keep the negation from overflowing.
  int width = h.biWidth, height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so
  // 12 bytes.
  size_t stride = ((static_cast<size_t>(width) * h.biBitCount + 31) / 32) * 4;
  size_t offset = h.biSize + 4ull * h.biClrUsed;
  // The offset is tested before the unsigned subtraction, which would otherwise wrap. Dividing by
  // the stride asks for whole rows, so the last row must have its padding too.
  if (h.biClrUsed > 256 || offset > size || (size - offset) / stride < static_cast<size_t>(height))
    return FailWith<HBITMAP>(ERROR_INVALID_DATA, nullptr);
  // The copy is 32-bit and top-down whatever the source was. It is not marked as a DIB section, so
  // GetObjectW gives no bits pointer for it.
  auto bitmap = std::make_shared<detail::GdiBitmap>(width, height, 32, false);
  int bytesPerPixel = h.biBitCount / 8;
  for (int y = 0; y < height; ++y) {
    // A positive biHeight means the bottom row is stored first: with height 10, y = 0 reads stored
    // row 9.
    const BYTE* src = data + offset + stride * static_cast<size_t>(h.biHeight > 0 ? height - 1 - y : y);
    for (int x = 0; x < width; ++x) {
      const BYTE* p = src + bytesPerPixel * x;
      bitmap->Set(x, y, RGB(p[2], p[1], p[0]));
    }
  }
  SetLastError(ERROR_SUCCESS);
  return detail::AddGdiBitmap(std::move(bitmap));
}

}  // namespace

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset) {
  (void)hdc;  // DIB_RGB_COLORS needs no palette of the DC
  // Cleared before any check, so a failed call leaves the caller with null and not an old pointer.
  if (bits != nullptr) *bits = nullptr;
  if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr || offset != 0)
    return FailWith<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
  const BITMAPINFOHEADER& h = info->bmiHeader;
  bool depthOk = (h.biBitCount == 1 && h.biClrUsed <= 2) || (h.biBitCount == 32 && h.biClrUsed == 0);
  if (h.biSize < sizeof h || h.biPlanes != 1 || !depthOk || h.biCompression != BI_RGB || h.biWidth <= 0 ||
      h.biWidth > 0x4000 || h.biHeight <= 0 || h.biHeight > 0x4000)
    return FailWith<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
  auto bitmap = std::make_shared<detail::GdiBitmap>(h.biWidth, h.biHeight, h.biBitCount, true);
  if (h.biBitCount == 1) {
    // Two entries unless biClrUsed says one.
    RGBQUAD second = h.biClrUsed == 1 ? info->bmiColors[0] : (&info->bmiColors[0])[1];
    bitmap->SetPalette(info->bmiColors[0], second);
  }
  bitmap->SetDibSection();
  // Taken before the move empties the local pointer. The buffer belongs to the bitmap, so the
  // address is good only while that object lives.
  void* pixels = bitmap->Bits();
  HBITMAP handle = detail::AddGdiBitmap(std::move(bitmap));
  if (bits != nullptr) *bits = pixels;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
  HRSRC found = FindResourceW(instance, name, RT_BITMAP);
  if (found == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(instance, found);
  DWORD size = SizeofResource(instance, found);
  if (loaded == nullptr) return nullptr;
  return BitmapFromDib(static_cast<const BYTE*>(LockResource(loaded)), size);
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT load) {
  // Scaling is not offered, so both sizes must be 0. LR_CREATEDIBSECTION is the one flag let
  // through, and the bitmap comes from LoadBitmapW with or without it.
  if (type != IMAGE_BITMAP || cx != 0 || cy != 0 || (load & ~LR_CREATEDIBSECTION) != 0)
    return FailWith<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  return LoadBitmapW(instance, name);
}

BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
  if (rop != SRCCOPY || cx < 0 || cy < 0) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
  auto to = detail::SelectedBitmap(dest);
  auto from = detail::SelectedBitmap(src);
  if (!to || !from) return FailWith(ERROR_INVALID_HANDLE, FALSE);
  // Read everything first: source and destination may be one bitmap.
  std::vector<std::pair<bool, COLORREF>> pixels(static_cast<size_t>(cx) * cy);
  // The flag stays false for source pixels outside the bitmap, and their destination pixels keep
  // their colour. With x1 = -2 and cx = 4, columns 0 and 1 are skipped.
  for (int j = 0; j < cy; ++j)
    for (int i = 0; i < cx; ++i)
      if (from->Contains(x1 + i, y1 + j)) pixels[static_cast<size_t>(j) * cx + i] = {true, from->Get(x1 + i, y1 + j)};
  for (int j = 0; j < cy; ++j)
    for (int i = 0; i < cx; ++i) {
      const auto& p = pixels[static_cast<size_t>(j) * cx + i];
      // Going through COLORREF also converts depth: a 32-bit colour copied to a 1-bit bitmap
      // becomes the nearer palette entry.
      if (p.first && to->Contains(x + i, y + j)) to->Set(x + i, y + j, p.second);
    }
  return TRUE;
}

int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info, UINT usage) {
  detail::GdiDC state;
  auto b = detail::BitmapOf(bitmap);
  // The DC state is fetched only to prove that the DC exists; the pixels come from the bitmap
  // handle.
  if (!detail::DCState(hdc, &state) || !b) return FailWith(ERROR_INVALID_HANDLE, 0);
  if (bits == nullptr || info == nullptr || usage != DIB_RGB_COLORS) return FailWith(ERROR_INVALID_PARAMETER, 0);
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof h || h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth != b->Width() ||
      h.biHeight <= 0 || h.biPlanes != 1)
    return FailWith(ERROR_INVALID_PARAMETER, 0);
  UINT height = static_cast<UINT>(b->Height());
  if (start >= height) return 0;
  UINT count = std::min(lines, height - start);
  BYTE* out = static_cast<BYTE*>(bits);
  for (UINT n = 0; n < count; ++n) {
    int y = static_cast<int>(height - 1 - (start + n));  // bottom-up rows
    BYTE* row = out + static_cast<size_t>(n) * 4 * b->Width();
    for (int x = 0; x < b->Width(); ++x) {
      COLORREF c = b->Get(x, y);
      row[4 * x] = GetBValue(c);
      row[4 * x + 1] = GetGValue(c);
      row[4 * x + 2] = GetRValue(c);
      row[4 * x + 3] = 0;
    }
  }
  // The size describes the whole bitmap, even when fewer rows were copied.
  h.biSizeImage = 4u * b->Width() * height;
  return static_cast<int>(count);
}

}  // namespace platform
