// The screen image the scanner's display takes: a 24-bit BMP file image of a picture, rows bottom-up
// without padding, followed by zero bytes up to the length the display write expects.
#pragma once

#include <vector>

#include "platform/gdi.h"

// An info header that reads the picture at 32 bits per pixel, rows bottom-up; width and height 0
// when the object is no bitmap.
platform::BITMAPINFO CreateBitmapInfo(platform::HBITMAP picture);

// The image's length for a picture: width x height x 3 + 4 x colour-table entries + 80.
size_t BmpBytesLength(const platform::BITMAPINFO& info);

// Fills *buffer (resized, zero-filled) with the picture's file image. False when its pixels cannot
// be read; the picture must not be selected into a device context.
bool BitmapToBmpBytes(std::vector<platform::BYTE>* buffer, const platform::BITMAPINFO& info,
                      platform::HBITMAP picture, platform::HDC dc);
