/*
 * Writes a list of links into a compound file with two streams: an image list with one
 * solid-colour icon per link, and fixed-size records with each link's target and name.
 * WriteLinkCache checks the string lengths before it touches the file, then fills the icon stream
 * and after it the record stream. Both follow the order of the input, so icon i belongs to record
 * i. A failure at any step returns before the final Commit.
 */
#include <cstring>

#include "buttonapp/ButtonApplication.h"
#include "platform/gdi.h"
#include "platform/imagelist.h"
#include "platform/storage.h"

using namespace platform;
namespace names = outside::buttonapp;

namespace buttonapp {
namespace {

constexpr int kIconSize = 32;

// One opaque 32 x 32 icon of the link's colour, added to the list.
bool AddIcon(HIMAGELIST list, const LinkRecord& link) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kIconSize;
  info.bmiHeader.biHeight = kIconSize;
  info.bmiHeader.biPlanes = 1;
  // At 32 bits per pixel the rows have no padding, so the loop below can walk all 1024 pixels as
  // one run.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) return false;
  auto* pixel = static_cast<BYTE*>(bits);
  for (int i = 0; i < kIconSize * kIconSize; ++i, pixel += 4) {
    pixel[0] = link.blue;
    pixel[1] = link.green;
    pixel[2] = link.red;
    pixel[3] = 0xFF;
  }
  // The image list takes its own copy of the pixels, so the bitmap is deleted whether or not the
  // add worked.
  bool added = ImageList_Add(list, bitmap, nullptr) >= 0;
  DeleteObject(bitmap);
  return added;
}

HRESULT WriteAll(IStream* stream, const void* data, ULONG size) {
  ULONG written = 0;
  HRESULT hr = stream->Write(data, size, &written);
  if (FAILED(hr)) return hr;
  // A stream can report success after a short write; that becomes an error here.
  return written == size ? S_OK : STG_E_WRITEFAULT;
}

}  // namespace

HRESULT WriteLinkCache(std::u16string_view path, const std::vector<LinkRecord>& links) {
  for (const auto& link : links) {
    // The bounds are strict so that a zero byte always follows each string. With records of 396
    // bytes and names at offset 260, a name has at most 135 bytes and a target at most 259.
    if (link.name.size() >= names::kLinkRecordSize - names::kLinkNameOffset ||
        link.target.size() >= names::kLinkNameOffset) {
      return E_INVALIDARG;
    }
  }
  std::u16string file(path);
  ComPtr<IStorage> storage;
  HRESULT hr = StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0,
                                storage.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;

  ComPtr<IStream> icons;
  hr = storage->CreateStream(names::kIconsStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                             icons.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  HIMAGELIST list = ImageList_Create(kIconSize, kIconSize, ILC_COLOR32, static_cast<int>(links.size()), 1);
  if (!list) return E_OUTOFMEMORY;
  bool ok = true;
  // After the first failed icon the rest are skipped, but the list is still destroyed below.
  for (const auto& link : links) ok = ok && AddIcon(list, link);
  ok = ok && ImageList_Write(list, icons.Get());
  ImageList_Destroy(list);
  if (!ok) return E_FAIL;

  ComPtr<IStream> records;
  hr = storage->CreateStream(names::kLinksStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                             records.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  for (const auto& link : links) {
    BYTE record[names::kLinkRecordSize] = {};
    std::memcpy(record, link.target.data(), link.target.size());
    std::memcpy(record + names::kLinkNameOffset, link.name.data(), link.name.size());
    if (FAILED(hr = WriteAll(records.Get(), record, sizeof record))) return hr;
  }
  return storage->Commit(STGC_DEFAULT);
}

}  // namespace buttonapp
