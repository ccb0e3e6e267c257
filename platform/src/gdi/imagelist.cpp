// Image lists of 32-bit images with alpha, their stream form and drawing onto a DC's bitmap.
#include <cstring>
#include <map>
#include <mutex>

#include "gdi_internal.h"
#include "platform/imagelist.h"

namespace platform {
namespace {

// Images are kept as plain BGRA blocks, filled from a 32-bit bitmap by ImageList_Add or from a
// stream by ImageList_Read, and ImageList_DrawEx blends one onto the bitmap of a DC. Handles lead
// to shared lists in a separate table whose mutex covers the map, not the contents of a list. The
// stream form is a 20-byte header, holding the 8 magic bytes and then count, cx and cy, followed
// by the raw images; reading and writing must agree on it.
constexpr char kMagic[8] = {'T', 'T', '3', '5', 'I', 'M', 'L', 0};
// Bounds one image to 256 * 256 * 4 = 262144 bytes, so the size casts to ULONG lose nothing.
constexpr int kMaxSide = 256;
constexpr DWORD kMaxImages = 4096;

struct ImageList {
  int cx, cy;
  // Each block holds exactly cx * cy * 4 bytes; drawing computes its offsets from that without a
  // further check.
  std::vector<std::vector<BYTE>> images;  // BGRA rows from the top
};

struct Lists {
  std::mutex lock;
  std::map<HIMAGELIST, std::shared_ptr<ImageList>> lists;
  std::uintptr_t next = 0x30000;
};

Lists& TheLists() {
  static Lists* lists = new Lists;
  return *lists;
}

HIMAGELIST Add(std::shared_ptr<ImageList> list) {
  Lists& l = TheLists();
  std::lock_guard<std::mutex> guard(l.lock);
  HIMAGELIST h = reinterpret_cast<HIMAGELIST>(l.next);
  l.next += 4;
  l.lists.emplace(h, std::move(list));
  return h;
}

// The shared pointer keeps the list alive for a caller even if ImageList_Destroy removes the
// handle meanwhile.
std::shared_ptr<ImageList> Find(HIMAGELIST h) {
  Lists& l = TheLists();
  std::lock_guard<std::mutex> guard(l.lock);
  auto it = l.lists.find(h);
  return it == l.lists.end() ? nullptr : it->second;
}

// Exactly n bytes from the stream, or false.
bool ReadExactly(IStream* stream, void* buffer, ULONG n) {
  BYTE* p = static_cast<BYTE*>(buffer);
  while (n > 0) {
    ULONG got = 0;
    // A short read goes round again for the rest. Zero bytes must end the loop or it would never
    // finish, and a count above n would wrap the subtraction.
    if (FAILED(stream->Read(p, n, &got)) || got == 0 || got > n) return false;
    p += got;
    n -= got;
  }
  return true;
}

bool WriteAll(IStream* stream, const void* buffer, ULONG n) {
  ULONG written = 0;
  // Unlike reading, a short write is not continued but counts as failure.
  return SUCCEEDED(stream->Write(buffer, n, &written)) && written == n;
}

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
  // The initial and grow counts are only checked for sign; the list starts empty and its vector
  // grows as needed.
  if (cx < 1 || cy < 1 || cx > kMaxSide || cy > kMaxSide || (flags & ~ILC_COLOR32) != 0 || initial < 0 || grow < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto list = std::make_shared<ImageList>();
  list->cx = cx;
  list->cy = cy;
  return Add(std::move(list));
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  Lists& l = TheLists();
  std::lock_guard<std::mutex> guard(l.lock);
  return l.lists.erase(list) != 0 ? TRUE : FALSE;
}

int ImageList_Add(HIMAGELIST handle, HBITMAP image, HBITMAP mask) {
  auto list = Find(handle);
  auto bitmap = detail::BitmapOf(image);
  // One call adds one image, so the bitmap must match the list's size exactly; a wider strip is
  // refused, not split.
  if (!list || !bitmap || mask != nullptr || bitmap->BitsPerPixel() != 32 || bitmap->Width() != list->cx ||
      bitmap->Height() != list->cy)
    return -1;
  std::vector<BYTE> pixels(static_cast<size_t>(list->cx) * list->cy * 4);
  // Row hides the row direction, since a DIB section is stored bottom-up. Raw bytes are copied
  // because Get would lose the alpha; a pixel last written by Set has alpha 0 and draws as fully
  // transparent.
  for (int y = 0; y < list->cy; ++y) std::memcpy(pixels.data() + static_cast<size_t>(y) * list->cx * 4, bitmap->Row(y), list->cx * 4);
  list->images.push_back(std::move(pixels));
  return static_cast<int>(list->images.size() - 1);
}

int ImageList_GetImageCount(HIMAGELIST handle) {
  auto list = Find(handle);
  return list ? static_cast<int>(list->images.size()) : 0;
}

HIMAGELIST ImageList_Read(IStream* stream) {
  if (stream == nullptr) return nullptr;
  BYTE header[20];
  if (!ReadExactly(stream, header, sizeof header) || std::memcmp(header, kMagic, 8) != 0) return nullptr;
  DWORD count, cx, cy;
  std::memcpy(&count, header + 8, 4);
  std::memcpy(&cx, header + 12, 4);
  std::memcpy(&cy, header + 16, 4);
  // Tested while still unsigned, so a huge value cannot turn into a negative int and pass.
  if (count > kMaxImages || cx < 1 || cy < 1 || cx > kMaxSide || cy > kMaxSide) return nullptr;
  auto list = std::make_shared<ImageList>();
  list->cx = static_cast<int>(cx);
  list->cy = static_cast<int>(cy);
  // One image at a time: a count the stream does not back costs no more than the stream holds.
  for (DWORD i = 0; i < count; ++i) {
    std::vector<BYTE> pixels(static_cast<size_t>(cx) * cy * 4);
    if (!ReadExactly(stream, pixels.data(), static_cast<ULONG>(pixels.size()))) return nullptr;
    list->images.push_back(std::move(pixels));
  }
  // Registered only once every image has been read, so a truncated stream leaves no handle behind.
  return Add(std::move(list));
}

BOOL ImageList_Write(HIMAGELIST handle, IStream* stream) {
  auto list = Find(handle);
  if (!list || stream == nullptr) return FALSE;
  BYTE header[20];
  std::memcpy(header, kMagic, 8);
  DWORD fields[3] = {static_cast<DWORD>(list->images.size()), static_cast<DWORD>(list->cx),
                     static_cast<DWORD>(list->cy)};
  std::memcpy(header + 8, fields, sizeof fields);
  if (!WriteAll(stream, header, sizeof header)) return FALSE;
  // A failure part way leaves what was already written in the stream.
  for (const auto& image : list->images)
    if (!WriteAll(stream, image.data(), static_cast<ULONG>(image.size()))) return FALSE;
  return TRUE;
}

BOOL ImageList_DrawEx(HIMAGELIST handle, int i, HDC hdc, int x, int y, int dx, int dy, COLORREF background,
                      COLORREF foreground, UINT style) {
  auto list = Find(handle);
  if (!list || i < 0 || static_cast<size_t>(i) >= list->images.size()) return FALSE;
  // The background must be CLR_NONE or a colour with a zero top byte, so CLR_DEFAULT is refused
  // for it.
  if (dx != 0 || dy != 0 || foreground != CLR_DEFAULT || style != ILD_NORMAL ||
      ((background >> 24) != 0 && background != CLR_NONE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto target = detail::SelectedBitmap(hdc);
  if (!target) return FALSE;
  const auto& image = list->images[static_cast<size_t>(i)];
  for (int v = 0; v < list->cy; ++v)
    for (int u = 0; u < list->cx; ++u) {
      if (!target->Contains(x + u, y + v)) continue;
      const BYTE* p = image.data() + (static_cast<size_t>(v) * list->cx + u) * 4;
      // With a solid background the old pixel is ignored, so even transparent parts of the image
      // paint over it.
      COLORREF under = background == CLR_NONE ? target->Get(x + u, y + v) : background;
      int a = p[3];
      // Adding 127 rounds to nearest: src 200, dst 100 and a 128 give 38427 / 255 = 150. Alpha 255
      // yields src and 0 yields dst exactly. The colours must not be premultiplied.
      auto blend = [a](int src, int dst) { return static_cast<BYTE>((src * a + dst * (255 - a) + 127) / 255); };
      target->Set(x + u, y + v,
                  RGB(blend(p[2], GetRValue(under)), blend(p[1], GetGValue(under)), blend(p[0], GetBValue(under))));
    }
  return TRUE;
}

}  // namespace platform
