// GDI: memory device contexts, bitmaps and text with FreeType fonts.
//
// A memory DC draws into the bitmap selected into it. Bitmaps are device-independent sections of
// 1 bit (two palette entries; a colour takes the nearest entry) or 32 bits per pixel (BGRX) with
// rows bottom-up, or 32-bit BGRX bitmaps loaded from a module's 24-bit bitmap resources. Glyphs are
// rasterised by FreeType without anti-aliasing and with hinting, so one text gives the same pixels
// on every run. Face names map to fonts of the Debian packages: "Courier New" to DejaVu Sans Mono,
// every other face (the sans-serif "Microsoft Sans Serif" and "Arial", and "SimSun", for which no
// CJK font is installed) to DejaVu Sans, unless a font added with AddFontResourceExW carries that
// family name. A text is drawn at its reference point (the top-left of its unrotated extent) and
// rotated about it by the escapement in 90-degree steps.
#pragma once

#include "platform/base.h"
#include "platform/loader.h"

namespace platform {

struct HDC__;
using HDC = HDC__*;
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
using HBITMAP = HGDIOBJ;
using HFONT = HGDIOBJ;
using COLORREF = DWORD;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>(c >> 16); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

struct SIZE {
  LONG cx;
  LONG cy;
};

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
  WORD bfType;
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};
static_assert(sizeof(BITMAP) == 32);

constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD SRCCOPY = 0x00CC0020u;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

constexpr int FW_DONTCARE = 0;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr DWORD ANSI_CHARSET = 0;
constexpr DWORD DEFAULT_CHARSET = 1;
constexpr DWORD OUT_DEFAULT_PRECIS = 0;
constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
constexpr DWORD DEFAULT_QUALITY = 0;
constexpr DWORD DEFAULT_PITCH = 0;
constexpr DWORD FIXED_PITCH = 1;
constexpr DWORD VARIABLE_PITCH = 2;
constexpr DWORD FF_DONTCARE = 0x00;
constexpr DWORD FF_ROMAN = 0x10;
constexpr DWORD FF_SWISS = 0x20;
constexpr DWORD FF_MODERN = 0x30;

constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT LR_DEFAULTCOLOR = 0x0000;
constexpr UINT LR_CREATEDIBSECTION = 0x2000;

constexpr DWORD FR_PRIVATE = 0x10;

// A memory DC (the argument must be NULL: there is no screen DC). Defaults: a 1×1 black bitmap,
// the sans-serif font at a cell height of 16, black text, an opaque white background.
PLATFORM_API HDC CreateCompatibleDC(HDC hdc);
// Selected objects stay alive and become selectable elsewhere.
PLATFORM_API BOOL DeleteDC(HDC hdc);
// Answers the previously selected object of that kind; NULL (ERROR_INVALID_HANDLE) for an unknown
// object or DC, or for a bitmap selected into another DC.
PLATFORM_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// An object selected into a DC is not deleted (FALSE); a stock object is never deleted (TRUE).
PLATFORM_API BOOL DeleteObject(HGDIOBJ object);

// 1 bpp (two colours) or 32 bpp BI_RGB, positive height (rows bottom-up), no section handle. The
// pixels are zero and live until the bitmap is deleted. *bits receives them.
PLATFORM_API HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                      DWORD offset);

// A bitmap resource (a DIB of 24 or 32 bits per pixel, BI_RGB) of the module as a 32-bit bitmap.
// Missing: NULL and the FindResourceW error; malformed: NULL and ERROR_INVALID_DATA.
PLATFORM_API HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);
// IMAGE_BITMAP with sizes 0 and LR_DEFAULTCOLOR or LR_CREATEDIBSECTION only; as LoadBitmapW.
PLATFORM_API HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT load);

// SRCCOPY only; the copy is clipped to both bitmaps.
PLATFORM_API BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);
// A bitmap into a BITMAP (size at least sizeof(BITMAP)): answers sizeof(BITMAP); else 0.
PLATFORM_API int GetObjectW(HGDIOBJ object, int size, LPVOID out);
// Rows [start, start + lines) counted from the bottom, into a 32-bit BI_RGB, positive-height layout
// of the bitmap's width; answers the rows copied (0 on bad arguments, ERROR_INVALID_PARAMETER).
PLATFORM_API int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info,
                           UINT usage);

// height < 0: character (em) height −height; height > 0: cell height (ascent + descent); 0 gives 16.
// width 0 or the average character width. escapement and orientation 0, 900, 1800 or 2700 (equal,
// or orientation 0); weight 0, 400 or 700; no italic or strike-out; ANSI or DEFAULT charset; default
// precisions and quality. Anything else: NULL and ERROR_INVALID_PARAMETER.
PLATFORM_API HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                               DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                               DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);
PLATFORM_API HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                               DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                               DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCSTR faceName);

PLATFORM_API COLORREF SetTextColor(HDC hdc, COLORREF color);
PLATFORM_API COLORREF SetBkColor(HDC hdc, COLORREF color);
// TRANSPARENT or OPAQUE; answers the previous mode (0 on bad arguments).
PLATFORM_API int SetBkMode(HDC hdc, int mode);

// The unrotated extent: the sum of the glyph advances by the cell height. Exactly what TextOut covers.
PLATFORM_API BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, SIZE* size);
// 8-bit text in the ANSI code page.
PLATFORM_API BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int count, SIZE* size);
PLATFORM_API BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count);
PLATFORM_API BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int count);

// FR_PRIVATE only: loads the font file (a Windows path) for this process and answers its number of
// faces; 0 when the file is missing or no font.
PLATFORM_API int AddFontResourceExW(LPCWSTR path, DWORD flags, void* reserved);
// FALSE when the file was not added.
PLATFORM_API BOOL RemoveFontResourceExW(LPCWSTR path, DWORD flags, void* reserved);

// Owners that delete in their destructor.
class PLATFORM_API GdiObject {
 public:
  GdiObject() = default;
  explicit GdiObject(HGDIOBJ object) : object_(object) {}
  ~GdiObject();
  GdiObject(GdiObject&& other) noexcept : object_(other.Release()) {}
  GdiObject& operator=(GdiObject&& other) noexcept;
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  HGDIOBJ Get() const { return object_; }
  HGDIOBJ Release() {
    HGDIOBJ o = object_;
    object_ = nullptr;
    return o;
  }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  HGDIOBJ object_ = nullptr;
};

class PLATFORM_API MemoryDC {
 public:
  MemoryDC() : dc_(CreateCompatibleDC(nullptr)) {}
  ~MemoryDC();
  MemoryDC(const MemoryDC&) = delete;
  MemoryDC& operator=(const MemoryDC&) = delete;
  HDC Get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HDC dc_;
};

}  // namespace platform
