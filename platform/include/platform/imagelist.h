// Image lists: equal-sized 32-bit images with alpha, read from and written to a stream.
//
// The stream format is the project's own: the 8 bytes "TT35IML" and a zero, then 32-bit image count,
// width and height, then each image as height rows from the top of width BGRA pixels. A read takes
// only what the stream holds: a short or damaged stream gives no list.
#pragma once

#include "platform/base.h"
#include "platform/gdi.h"
#include "platform/storage.h"

namespace platform {

struct HIMAGELIST__;
using HIMAGELIST = HIMAGELIST__*;

constexpr UINT ILC_COLOR32 = 0x0020;
constexpr UINT ILD_NORMAL = 0x0000;
constexpr COLORREF CLR_NONE = 0xFFFFFFFFu;
constexpr COLORREF CLR_DEFAULT = 0xFF000000u;

// width and height 1-256, flags ILC_COLOR32.
PLATFORM_API HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
PLATFORM_API BOOL ImageList_Destroy(HIMAGELIST list);
// Appends a 32-bit DIB section of the list's size (its fourth byte is alpha); no mask. Answers the
// index, -1 on failure.
PLATFORM_API int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
PLATFORM_API int ImageList_GetImageCount(HIMAGELIST list);
PLATFORM_API HIMAGELIST ImageList_Read(IStream* stream);
PLATFORM_API BOOL ImageList_Write(HIMAGELIST list, IStream* stream);
// Draws image i blended over `background` (CLR_NONE: over what the bitmap holds) into the bitmap
// selected in the DC at (x, y); dx, dy 0 (the image size), foreground CLR_DEFAULT, style ILD_NORMAL.
// An index outside the list: FALSE.
PLATFORM_API BOOL ImageList_DrawEx(HIMAGELIST list, int i, HDC hdc, int x, int y, int dx, int dy,
                                   COLORREF background, COLORREF foreground, UINT style);

}  // namespace platform
