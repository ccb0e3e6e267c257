/*
 * Finds a link's icon in a compound file whose path is in the console user's registry. One stream
 * holds an image list, the other fixed-size link records; FindLinkRecord turns the name into a
 * record position, and DrawIcon paints the image at that same position. Both streams must
 * therefore keep the same order. Each failure on the way gives an empty object, so the caller
 * simply has no icon to draw.
 */
#include "LinkIcons.h"

#include <cstring>
#include <optional>
#include <string>

#include "BoundedRegistryText.h"
#include "ConsoleUser.h"
#include "outside/ScanButtonApplication.h"
#include "platform/com.h"
#include "platform/imagelist.h"
#include "platform/storage.h"

using namespace platform;
namespace names = outside::buttonapp;

namespace {

constexpr DWORD kLinkCacheBytes = 520;
constexpr int kIconSize = 32;
constexpr size_t kNameField = names::kLinkRecordSize - names::kLinkNameOffset;

// Owner of an image list.
struct ImageList {
  // Destroyed at each way out of LoadLinkIcons, including when no record matches.
  HIMAGELIST list = nullptr;
  ~ImageList() {
    if (list) ImageList_Destroy(list);
  }
};

// The position of the first whole record whose name field holds exactly `name` and its terminator.
// The file is the user's own, so a name without a terminator in its field matches nothing.
std::optional<int> FindLinkRecord(IStream* links, std::string_view name) {
  BYTE record[names::kLinkRecordSize];
  for (int position = 0;; ++position) {
    ULONG read = 0;
    // The end of the stream, or a last record cut short, ends the search.
    if (FAILED(links->Read(record, sizeof record, &read)) || read != sizeof record) return std::nullopt;
    const BYTE* field = record + names::kLinkNameOffset;
    const void* end = std::memchr(field, 0, kNameField);
    // The record is passed over but still counted, since the position has to stay in step with the
    // image list.
    if (end == nullptr) continue;
    size_t length = static_cast<size_t>(static_cast<const BYTE*>(end) - field);
    // Comparing lengths first keeps "Mail" from matching a record named "Mail2".
    if (length == name.size() && std::memcmp(field, name.data(), length) == 0) return position;
  }
}

GdiObject DrawIcon(HIMAGELIST list, int index) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kIconSize;
  info.bmiHeader.biHeight = kIconSize;  // rows bottom-up
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  GdiObject bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || bits == nullptr) return {};
  MemoryDC dc;
  if (!dc) return {};
  HGDIOBJ previous = SelectObject(dc.Get(), bitmap.Get());
  if (previous == nullptr) return {};
  BOOL drawn = ImageList_DrawEx(list, index, dc.Get(), 0, 0, 0, 0, RGB(255, 255, 255), CLR_DEFAULT, ILD_NORMAL);
  // The bitmap is released before it is returned, so the caller can select it into a device
  // context of its own.
  SelectObject(dc.Get(), previous);
  // An index beyond the image list makes the drawing fail and ends here.
  if (!drawn) return {};
  return bitmap;
}

}  // namespace

GdiObject LoadLinkIcons(std::string_view linkName) {
  // Checked first, so the internal link costs no registry or file access.
  if (linkName == names::kInternalLink) return {};
  std::u16string sid = GetConsoleUserSid();
  if (sid.empty()) return {};
  auto path = ReadBoundedRegistryText(HKEY_USERS, names::LinkManagerKey(sid), 0, names::kLinkCacheValue,
                                      kLinkCacheBytes, false);
  if (!path || path->empty()) return {};

  ComPtr<IStorage> storage;
  if (FAILED(StgOpenStorage(path->c_str(), nullptr, STGM_READ | STGM_TRANSACTED, nullptr, 0, storage.ReleaseAndGetAddressOf())) ||
      !storage)
    return {};
  ComPtr<IStream> icons;
  ComPtr<IStream> links;
  if (FAILED(storage->OpenStream(names::kIconsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                 icons.ReleaseAndGetAddressOf())) ||
      !icons ||
      FAILED(storage->OpenStream(names::kLinksStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                 links.ReleaseAndGetAddressOf())) ||
      !links)
    return {};

  ImageList list{ImageList_Read(icons.Get())};
  if (!list.list) return {};
  auto index = FindLinkRecord(links.Get(), linkName);
  if (!index) return {};
  return DrawIcon(list.list, *index);
}
