// The GDI object table, memory DCs and their selections.
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "gdi_internal.h"

namespace platform {
namespace detail {
namespace {

// Handle numbers map to bitmaps, fonts and memory DCs in one table behind one mutex. A DC stores
// handles, while lookups give out shared pointers, so a caller can go on using an object after the
// lock is released. A bitmap selection is recorded on both sides, the handle in the DC and
// selectedIn in the bitmap, and SelectObject and DeleteDC must keep the two in step because
// DeleteObject relies on them. Helpers whose names end in Locked need the mutex held by their
// caller.
struct Entry {
  std::shared_ptr<GdiBitmap> bitmap;
  std::shared_ptr<GdiFont> font;
  bool stock = false;
};

struct Table {
  // Guards the maps, the counter and, for the functions here, selectedIn of the bitmaps. It is not
  // recursive, so code holding it must not call lookups such as BitmapOf.
  std::mutex lock;
  std::map<std::uintptr_t, Entry> objects;
  std::map<std::uintptr_t, GdiDC> dcs;
  // Objects and DCs draw from the same counter, so a DC handle never equals an object handle. It
  // only moves forward, so a deleted handle is not handed out again for a newer object.
  std::uintptr_t next = 0x20000;
  HGDIOBJ stockBitmap = nullptr;
};

Table& TheTable() {
  // Never deleted, so a static GdiObject or MemoryDC destroyed at exit still finds the table.
  static Table* table = new Table;
  return *table;
}

std::uintptr_t Key(const void* h) { return reinterpret_cast<std::uintptr_t>(h); }

HGDIOBJ AddLocked(Table& t, Entry entry) {
  std::uintptr_t key = t.next;
  t.next += 4;
  t.objects.emplace(key, std::move(entry));
  return reinterpret_cast<HGDIOBJ>(key);
}

HGDIOBJ StockBitmapLocked(Table& t) {
  if (t.stockBitmap == nullptr) {
    Entry e;
    e.bitmap = std::make_shared<GdiBitmap>(1, 1, 1, false);
    e.bitmap->SetPalette({0, 0, 0, 0}, {255, 255, 255, 0});
    // The stock bitmap is shared by all new DCs, so it is exempt from the one-DC rule and from
    // deletion.
    e.stock = true;
    t.stockBitmap = AddLocked(t, std::move(e));
  }
  return t.stockBitmap;
}

}  // namespace

HGDIOBJ AddGdiBitmap(std::shared_ptr<GdiBitmap> bitmap) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  Entry e;
  e.bitmap = std::move(bitmap);
  return AddLocked(t, std::move(e));
}

HGDIOBJ AddGdiFont(std::shared_ptr<GdiFont> font) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  Entry e;
  e.font = std::move(font);
  return AddLocked(t, std::move(e));
}

std::shared_ptr<GdiBitmap> BitmapOf(HGDIOBJ object) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(Key(object));
  // Null means either an unknown handle or a handle that names a font.
  return it == t.objects.end() ? nullptr : it->second.bitmap;
}

std::shared_ptr<GdiFont> FontOf(HGDIOBJ object) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(Key(object));
  return it == t.objects.end() ? nullptr : it->second.font;
}

bool DCState(HDC hdc, GdiDC* state) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.dcs.find(Key(hdc));
  if (it == t.dcs.end()) return false;
  *state = it->second;
  return true;
}

std::shared_ptr<GdiBitmap> SelectedBitmap(HDC hdc) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.dcs.find(Key(hdc));
  if (it == t.dcs.end()) return nullptr;
  // The index operator would insert an empty entry for a missing handle. The entry is there
  // because DeleteObject keeps stock bitmaps and refuses selected ones.
  return t.objects[Key(it->second.bitmap)].bitmap;
}

}  // namespace detail

using detail::Key;
using detail::TheTable;

HDC CreateCompatibleDC(HDC hdc) {
  if (hdc != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Called before the lock is taken: if it registers a font through AddGdiFont, it needs the same
  // mutex and would deadlock further down.
  HGDIOBJ font = detail::StockFont();
  auto& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  detail::GdiDC dc;
  dc.bitmap = detail::StockBitmapLocked(t);
  dc.font = font;
  std::uintptr_t key = t.next;
  t.next += 4;
  t.dcs.emplace(key, dc);
  return reinterpret_cast<HDC>(key);
}

BOOL DeleteDC(HDC hdc) {
  auto& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.dcs.find(Key(hdc));
  if (it == t.dcs.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto bitmap = t.objects.find(Key(it->second.bitmap));
  // Gives the bitmap back, so that it can be deleted or selected into another DC.
  if (bitmap != t.objects.end() && bitmap->second.bitmap->selectedIn == hdc) bitmap->second.bitmap->selectedIn = nullptr;
  t.dcs.erase(it);
  return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  auto& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto dc = t.dcs.find(Key(hdc));
  auto entry = t.objects.find(Key(object));
  if (dc == t.dcs.end() || entry == t.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Fonts carry no owner mark, so one font may be selected into several DCs at once.
  if (entry->second.font) {
    HGDIOBJ previous = dc->second.font;
    dc->second.font = object;
    return previous;
  }
  auto& bitmap = entry->second.bitmap;
  HGDIOBJ previous = dc->second.bitmap;
  // Must come before the ownership test, which would refuse a bitmap this DC already holds.
  if (object == previous) return previous;
  if (bitmap->selectedIn != nullptr && !entry->second.stock) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto old = t.objects.find(Key(previous));
  // The old bitmap is released only after the new one is accepted, so a refused call leaves the
  // selection unchanged.
  if (old != t.objects.end() && old->second.bitmap->selectedIn == hdc) old->second.bitmap->selectedIn = nullptr;
  if (!entry->second.stock) bitmap->selectedIn = hdc;
  dc->second.bitmap = object;
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  auto& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto entry = t.objects.find(Key(object));
  if (entry == t.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Deleting a stock object reports success but keeps it, since other DCs may still name it.
  if (entry->second.stock) return TRUE;
  if (entry->second.bitmap && entry->second.bitmap->selectedIn != nullptr) return FALSE;
  if (entry->second.font) {
    // With no owner mark on fonts, the DCs are searched for one that still uses this font.
    for (auto& [key, dc] : t.dcs)
      if (dc.font == object) return FALSE;
  }
  t.objects.erase(entry);
  return TRUE;
}

int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
  auto bitmap = detail::BitmapOf(object);
  if (!bitmap || out == nullptr || size < static_cast<int>(sizeof(BITMAP))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAP b{};
  b.bmWidth = bitmap->Width();
  b.bmHeight = bitmap->Height();
  b.bmWidthBytes = bitmap->Stride();
  b.bmPlanes = 1;
  b.bmBitsPixel = static_cast<WORD>(bitmap->BitsPerPixel());
  b.bmBits = bitmap->IsDibSection() ? bitmap->Bits() : nullptr;
  std::memcpy(out, &b, sizeof b);
  return sizeof(BITMAP);
}

namespace {

// Runs f on the DC while the lock is held, so f must not call anything that takes it again. The
// failure parameter has the return type of f, which lets both returns deduce one type.
template <typename F>
auto WithDC(HDC hdc, F f, decltype(f(std::declval<detail::GdiDC&>())) failure) {
  auto& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto dc = t.dcs.find(Key(hdc));
  if (dc == t.dcs.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return failure;
  }
  return f(dc->second);
}

}  // namespace

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  return WithDC(hdc, [&](detail::GdiDC& dc) { return std::exchange(dc.text, color); }, CLR_INVALID);
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  return WithDC(hdc, [&](detail::GdiDC& dc) { return std::exchange(dc.background, color); }, CLR_INVALID);
}

int SetBkMode(HDC hdc, int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return WithDC(hdc, [&](detail::GdiDC& dc) { return std::exchange(dc.mode, mode); }, 0);
}

GdiObject::~GdiObject() {
  if (object_ != nullptr) DeleteObject(object_);
}

GdiObject& GdiObject::operator=(GdiObject&& other) noexcept {
  // Without this test a self-move would delete the object and then store its dead handle again.
  if (this != &other) {
    if (object_ != nullptr) DeleteObject(object_);
    object_ = other.Release();
  }
  return *this;
}

MemoryDC::~MemoryDC() {
  if (dc_ != nullptr) DeleteDC(dc_);
}

}  // namespace platform
