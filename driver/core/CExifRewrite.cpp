/*
 * Replaces the make and model texts of an Exif block in memory. RewriteMakeAndModel copies the
 * block into an ExifEdit, which locates the TIFF header and its directory, finds both ASCII
 * entries and writes each text over the old one or into newly inserted space. The caller's buffer
 * and size change only after both writes succeed. Locate has to succeed first, because FindEntry
 * and Write build on the offsets it sets.
 */
#include "CExifRewrite.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "CJpegFraming.h"
#include "platform/text.h"

using namespace platform;

namespace {

constexpr WORD kMakeTag = 0x010F;
constexpr WORD kModelTag = 0x0110;
constexpr WORD kAscii = 2;
constexpr std::size_t kEntrySize = 12;

// Reads and writes of the TIFF structure in its byte order; every access is checked by the caller.
struct ByteOrder {
  bool bigEndian;
  DWORD Get16(const BYTE* p) const { return bigEndian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]; }
  DWORD Get32(const BYTE* p) const {
    return bigEndian ? (DWORD{p[0]} << 24) | (DWORD{p[1]} << 16) | (DWORD{p[2]} << 8) | p[3]
                     : (DWORD{p[3]} << 24) | (DWORD{p[2]} << 16) | (DWORD{p[1]} << 8) | p[0];
  }
  void Put32(BYTE* p, DWORD v) const {
    // For 0x01020304 the first pass writes 0x01, to p[0] in big-endian order and to p[3] in
    // little-endian order.
    for (int i = 0; i < 4; ++i) p[bigEndian ? i : 3 - i] = static_cast<BYTE>(v >> (24 - 8 * i));
  }
};

// The block's data in a working copy, changed only when every step fits.
class ExifEdit {
 public:
  ExifEdit(const BYTE* block, std::size_t size, std::size_t capacity)
      : data_(block, block + size), capacity_(capacity) {}

  bool Locate() {
    static const BYTE kExif[] = {'E', 'x', 'i', 'f', 0, 0};
    auto at = std::search(data_.begin(), data_.end(), std::begin(kExif), std::end(kExif));
    if (at == data_.end()) return false;
    exif_ = static_cast<std::size_t>(at - data_.begin());
    if (exif_ < 2) return false;  // the APP1 length sits before "Exif"
    tiff_ = exif_ + 6;
    if (!Fits(tiff_, 8)) return false;
    // Any mark other than "MM" is read as little-endian.
    order_.bigEndian = data_[tiff_] == 'M' && data_[tiff_ + 1] == 'M';
    const std::size_t ifdOffset = order_.Get32(&data_[tiff_ + 4]);
    if (ifdOffset > data_.size() - tiff_) return false;
    ifd_ = tiff_ + ifdOffset;
    if (!Fits(ifd_, 2)) return false;
    // The first 0xFF byte from the directory on is taken as the end of the Exif data. New text
    // goes in front of it, and a block without one is refused.
    auto ff = std::find(data_.begin() + static_cast<std::ptrdiff_t>(ifd_), data_.end(), BYTE{0xFF});
    if (ff == data_.end()) return false;
    insertAt_ = static_cast<std::size_t>(ff - data_.begin());
    return true;
  }

  // The entry of that tag and type ASCII among the IFD's entries before the first 0xFF byte.
  bool FindEntry(WORD tag, std::size_t& entry) const {
    const std::size_t count = order_.Get16(&data_[ifd_]);
    for (std::size_t i = 0; i < count; ++i) {
      // Entries follow the two-byte count, so the second one starts 14 bytes after ifd_. One that
      // would reach past the insertion point ends the search.
      const std::size_t at = ifd_ + 2 + i * kEntrySize;
      if (at + kEntrySize > insertAt_) return false;
      if (order_.Get16(&data_[at]) == tag && order_.Get16(&data_[at + 2]) == kAscii) {
        entry = at;
        return true;
      }
    }
    return false;
  }

  bool Write(std::size_t entry, const std::string& text) {
    const std::size_t storage = CJpegFraming::ExifTextStorage(text);
    const std::size_t count = order_.Get32(&data_[entry + 4]);
    // With room for 20 bytes and a need of 8, all 20 are cleared before the copy, so nothing of a
    // longer old text remains. The entry's count and offset stay as they are.
    if (count >= storage) {
      const std::size_t value = order_.Get32(&data_[entry + 8]);
      // The offset is compared by itself first, so the sum with tiff_ cannot wrap.
      if (value > data_.size() - tiff_ || !Fits(tiff_ + value, count)) return false;
      BYTE* at = &data_[tiff_ + value];
      std::memset(at, 0, count);
      std::memcpy(at, text.data(), text.size());
      return true;
    }
    // The segment length is big-endian whatever the TIFF byte order, hence no use of order_.
    const DWORD app1Length = (DWORD{data_[exif_ - 2]} << 8) | data_[exif_ - 1];
    // Growth must fit both the caller's buffer and the 16-bit segment length: 0xFFF0 plus 0x20
    // gives 0x10010 and is refused.
    if (data_.size() + storage > capacity_ || app1Length + storage > 0xFFFF) return false;
    std::vector<BYTE> padded(storage, 0);
    std::memcpy(padded.data(), text.data(), text.size());
    data_.insert(data_.begin() + static_cast<std::ptrdiff_t>(insertAt_), padded.begin(), padded.end());
    // The count covers the text and one terminating zero, so "ABC" gives 4, while the segment
    // length grows by the whole padded storage.
    order_.Put32(&data_[entry + 4], static_cast<DWORD>(text.size() + 1));
    order_.Put32(&data_[entry + 8], static_cast<DWORD>(insertAt_ - tiff_));
    data_[exif_ - 2] = static_cast<BYTE>((app1Length + storage) >> 8);
    data_[exif_ - 1] = static_cast<BYTE>(app1Length + storage);
    insertAt_ += storage;  // a second text follows the first
    return true;
  }

  const std::vector<BYTE>& Data() const { return data_; }

 private:
  bool Fits(std::size_t at, std::size_t n) const { return at <= data_.size() && n <= data_.size() - at; }

  std::vector<BYTE> data_;
  std::size_t capacity_;
  ByteOrder order_{true};
  std::size_t exif_ = 0, tiff_ = 0, ifd_ = 0, insertAt_ = 0;
};

}  // namespace

// A name such as "ABC 10 #2" gives the model "ABC 10". The make is chosen after the cut, so text
// behind " #" has no say in it; a null name gives an empty model.
void CExifRewrite::MakeAndModel(LPCWSTR friendlyName, std::string& make, std::string& model) {
  model = friendlyName != nullptr ? ToAnsi(friendlyName) : std::string();
  const std::size_t cut = model.find(" #");
  if (cut != std::string::npos) model.erase(cut);
  make = model.find("Kestu") != std::string::npos ? "Kestu" : "Zendrel";
}

bool CExifRewrite::RewriteMakeAndModel(BYTE* block, std::size_t capacity, std::size_t* size,
                                       const std::string& make, const std::string& model) {
  if (block == nullptr || size == nullptr || *size > capacity) return false;
  ExifEdit edit(block, *size, capacity);
  std::size_t makeEntry = 0, modelEntry = 0;
  if (!edit.Locate() || !edit.FindEntry(kMakeTag, makeEntry) || !edit.FindEntry(kModelTag, modelEntry)) {
    return false;
  }
  // Entries lie before the insertion point, so appending the make does not move the model's entry.
  if (!edit.Write(makeEntry, make) || !edit.Write(modelEntry, model)) return false;
  // The copy cannot overrun the block, since Write refuses to grow the data beyond capacity.
  std::memcpy(block, edit.Data().data(), edit.Data().size());
  *size = edit.Data().size();
  return true;
}
