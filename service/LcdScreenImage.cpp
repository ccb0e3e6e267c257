/*
 * Converts a GDI bitmap into the bytes of a 24-bit BMP file. CreateBitmapInfo describes the
 * picture at 32 bits per pixel, BitmapToBmpBytes reads it in that form, then writes the headers by
 * hand and packs the pixels. The buffer is sized by BmpBytesLength and is longer than the size
 * stated in the file header.
 */
#include "LcdScreenImage.h"

#include <cstring>

using namespace platform;

namespace {

constexpr DWORD kFileHeaderBytes = 14;
constexpr DWORD kInfoHeaderBytes = 40;
// Covers the 54 header bytes and leaves 26 zero bytes at the end: a 128 x 96 picture takes 36864 +
// 80 = 36944 bytes.
constexpr size_t kTrailerBytes = 80;

void Put16(BYTE* at, WORD value) { std::memcpy(at, &value, sizeof value); }
void Put32(BYTE* at, DWORD value) { std::memcpy(at, &value, sizeof value); }

}  // namespace

BITMAPINFO CreateBitmapInfo(HBITMAP picture) {
  BITMAPINFO info{};
  BITMAP bitmap{};
  BITMAPINFOHEADER& h = info.bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  if (picture != nullptr && GetObjectW(picture, sizeof bitmap, &bitmap) == sizeof bitmap) {
    h.biWidth = bitmap.bmWidth;
    h.biHeight = bitmap.bmHeight;
    h.biSizeImage = static_cast<DWORD>(((bitmap.bmWidth * 32 + 31) / 32) * 4 * bitmap.bmHeight);
  }
  return info;
}

size_t BmpBytesLength(const BITMAPINFO& info) {
  const BITMAPINFOHEADER& h = info.bmiHeader;
  return static_cast<size_t>(h.biWidth) * static_cast<size_t>(h.biHeight) * 3 + 4 * size_t{h.biClrUsed} +
         kTrailerBytes;
}

bool BitmapToBmpBytes(std::vector<BYTE>* buffer, const BITMAPINFO& info, HBITMAP picture, HDC dc) {
  // A copy, because GetDIBits may write to the header it is given.
  BITMAPINFO read = info;
  const LONG width = read.bmiHeader.biWidth;
  const LONG height = read.bmiHeader.biHeight;
  // Also rejects the zero-sized header that CreateBitmapInfo gives for an object that is no
  // bitmap.
  if (width <= 0 || height <= 0) return false;
  std::vector<BYTE> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  if (GetDIBits(dc, picture, 0, static_cast<UINT>(height), pixels.data(), &read, DIB_RGB_COLORS) != height)
    return false;

  const DWORD colours = read.bmiHeader.biClrUsed;
  const DWORD pixelBytes = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 3;
  buffer->assign(BmpBytesLength(read), 0);
  BYTE* out = buffer->data();
  out[0] = 'B';
  out[1] = 'M';
  Put32(out + 2, pixelBytes + kInfoHeaderBytes + 4 * colours + kFileHeaderBytes);
  Put32(out + 10, kFileHeaderBytes + kInfoHeaderBytes + 4 * colours);

  BYTE* h = out + kFileHeaderBytes;
  Put32(h + 0, kInfoHeaderBytes);
  Put32(h + 4, static_cast<DWORD>(width));
  Put32(h + 8, static_cast<DWORD>(height));
  Put16(h + 12, 1);
  Put16(h + 14, 24);
  Put32(h + 16, BI_RGB);
  Put32(h + 20, pixelBytes);
  Put32(h + 24, static_cast<DWORD>(read.bmiHeader.biXPelsPerMeter));
  Put32(h + 28, static_cast<DWORD>(read.bmiHeader.biYPelsPerMeter));
  Put32(h + 32, colours);
  Put32(h + 36, read.bmiHeader.biClrImportant);

  // Drops the fourth byte of each pixel. Rows are packed without a gap, which agrees with BMP's
  // four-byte row alignment when the width is a multiple of 4: 128 pixels give 384 bytes.
  BYTE* p = h + kInfoHeaderBytes + 4 * colours;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    *p++ = pixels[i];
    *p++ = pixels[i + 1];
    *p++ = pixels[i + 2];
  }
  return true;
}
