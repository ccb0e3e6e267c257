/*
 * Builds the bytes around the entropy-coded data of a baseline JPEG: the header up to and
 * including the scan header, the restart markers and the end marker. The header writer first
 * builds the Exif payload and asks the size calculation for the total, and only then writes its
 * segments one after another into the caller's buffer. Size calculation and writer decide
 * separately which segments exist, from the same arguments, so a change to one needs the same
 * change in the other. Nothing is kept between calls.
 */
#include "CJpegFraming.h"

#include <cstring>
#include <new>

using namespace platform;

namespace {

// Natural (row-order) index of the i-th coefficient in zig-zag order.
constexpr BYTE kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The typical Huffman tables: code counts per length 1..16, then the symbols.
constexpr BYTE kDcLuminanceBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr BYTE kDcChrominanceBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr BYTE kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr BYTE kAcLuminanceBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
constexpr BYTE kAcChrominanceBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr BYTE kAcLuminanceValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3,
    0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};
constexpr BYTE kAcChrominanceValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1,
    0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A,
    0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA,
    0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};

// Sizes here include the two marker bytes: SOI is 2, APP0 is 18, and a DQT is 2 marker + 2 length
// + 1 id + 64 values = 69.
constexpr DWORD kSoiApp0Dqt0Size = 2 + 18 + 69;
constexpr DWORD kDqtSize = 69;
constexpr DWORD kDriSize = 6;
constexpr DWORD kSof3Size = 19, kSof1Size = 13;
constexpr DWORD kDhtOneSetSize = 216;  // DC (33) and AC (183) tables of one class pair
constexpr DWORD kSos3Size = 14, kSos1Size = 10;
// The bytes before the first text: 6 of identifier, 8 of TIFF header, 2 of entry count, two
// entries of 12 and 4 for the next-directory offset.
constexpr std::size_t kExifFixedSize = 44;
// A segment's 16-bit length counts its own two bytes, which leaves 65533 for the payload.
constexpr std::size_t kMaxSegmentPayload = 0xFFFF - 2;

bool ThreeComponentCode(BYTE code) { return code >= 1 && code <= 3; }

// Big-endian, as JPEG requires. Bits above the low 16 are dropped, which PutBe32 relies on for its
// second half.
void PutBe16(BYTE* at, DWORD value) {
  at[0] = static_cast<BYTE>(value >> 8);
  at[1] = static_cast<BYTE>(value);
}
void PutBe32(BYTE* at, DWORD value) {
  PutBe16(at, value >> 16);
  PutBe16(at + 2, value);
}

// Appends to the buffer; the caller has checked the room for the whole header.
class HeaderWriter {
 public:
  explicit HeaderWriter(BYTE* out) : out_(out) {}
  void Bytes(std::initializer_list<BYTE> bytes) {
    for (BYTE b : bytes) out_[n_++] = b;
  }
  void Copy(const BYTE* data, std::size_t size) {
    std::memcpy(out_ + n_, data, size);
    n_ += size;
  }
  void Be16(DWORD value) {
    PutBe16(out_ + n_, value);
    n_ += 2;
  }
  // The caller's table is in row order while the file wants zig-zag order, so each value is
  // fetched through kZigZag. The length 0x43 is 67: 2 for itself, 1 for the id and 64 values. The
  // id's high nibble of 0 means 8-bit values.
  void Dqt(BYTE id, const BYTE* table) {
    Bytes({0xFF, 0xDB, 0x00, 0x43, id});
    for (BYTE natural : kZigZag) out_[n_++] = table[natural];
  }
  // The high nibble of classAndId is 0 for DC and 1 for AC, the low nibble is the table id. The
  // count must equal the sum of the 16 entries of bits, because a decoder derives the number of
  // symbols from them. With 12 DC symbols the length field is 31 and the whole segment 33 bytes.
  void Dht(BYTE classAndId, const BYTE* bits, const BYTE* values, std::size_t count) {
    Bytes({0xFF, 0xC4});
    Be16(static_cast<DWORD>(2 + 1 + 16 + count));
    Bytes({classAndId});
    Copy(bits, 16);
    Copy(values, count);
  }
  std::size_t Size() const { return n_; }

 private:
  BYTE* out_;
  std::size_t n_ = 0;
};

}  // namespace

// Adds up the segments WriteJfifHeader would emit. A 24-bit image with codes 1 to 3 and no restart
// takes 89 + 69 + 19 + 432 + 14 = 623 bytes before any APP1.
bool CJpegFraming::CXGetJFIFHeaderSize(BYTE subSampling, DWORD bitsPerPixel, DWORD* size, bool restart,
                                       const std::string& make, const std::string& model) {
  if (size == nullptr) return false;
  const bool three = ThreeComponentCode(subSampling);
  DWORD total = kSoiApp0Dqt0Size;
  if (restart) total += kDriSize;
  if (bitsPerPixel == 24) {
    total += kDqtSize + (three ? kSof3Size : kSof1Size) + 2 * kDhtOneSetSize;
  } else {
    total += kSof1Size + kDhtOneSetSize;
  }
  total += three ? kSos3Size : kSos1Size;
  // APP1 only when the payload exists, as the writer does.
  const std::size_t exif = BuildExifSegment(make, model).size();
  // The payload size leaves out the APP1 marker and length field, 2 bytes each.
  if (exif != 0) total += static_cast<DWORD>(exif + 4);
  *size = total;
  return true;
}

// Every failure returns before the first byte is written, so the buffer is then untouched and
// *written, when given, is 0. The chrominance table is checked and used only at 24 bits per pixel.
bool CJpegFraming::WriteJfifHeader(BYTE* buffer, std::size_t bufferSize, BYTE subSampling, DWORD bitsPerPixel,
                                   WORD width, WORD height, WORD xResolution, WORD yResolution,
                                   std::span<const BYTE> luminance, std::span<const BYTE> chrominance,
                                   bool restart, const std::string& make, const std::string& model,
                                   DWORD* written) {
  if (written != nullptr) *written = 0;
  if (buffer == nullptr) return false;
  const bool colour = bitsPerPixel == 24;
  if (luminance.size() != kQuantTableSize || (colour && chrominance.size() != kQuantTableSize)) return false;
  const std::vector<BYTE> exif = BuildExifSegment(make, model);
  DWORD size = 0;
  if (!CXGetJFIFHeaderSize(subSampling, bitsPerPixel, &size, restart, make, model) || size > bufferSize) {
    return false;
  }

  const bool three = ThreeComponentCode(subSampling);
  HeaderWriter w(buffer);
  w.Bytes({0xFF, 0xD8});
  w.Bytes({0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x00, 0x01});
  w.Be16(xResolution);
  w.Be16(yResolution);
  w.Bytes({0x00, 0x00});
  if (!exif.empty()) {
    w.Bytes({0xFF, 0xE1});
    w.Be16(static_cast<DWORD>(exif.size() + 2));
    w.Copy(exif.data(), exif.size());
  }
  w.Dqt(0, luminance.data());
  if (colour) w.Dqt(1, chrominance.data());
  // Declares a restart interval of 0xFFFF, that is 65535 MCUs.
  if (restart) w.Bytes({0xFF, 0xDD, 0x00, 0x04, 0xFF, 0xFF});
  if (colour && three) {
    // Horizontal factor in the high nibble, vertical in the low: code 1 halves the chrominance
    // both ways, code 2 only horizontally, code 3 not at all.
    const BYTE sampling = subSampling == 1 ? 0x22 : subSampling == 2 ? 0x21 : 0x11;
    w.Bytes({0xFF, 0xC0, 0x00, 0x11, 0x08});
    // The frame header takes the height before the width.
    w.Be16(height);
    w.Be16(width);
    // Component 1 uses quantization table 0, components 2 and 3 share table 1. The scan header
    // below refers to the same component ids.
    w.Bytes({0x03, 0x01, sampling, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
  } else {
    w.Bytes({0xFF, 0xC0, 0x00, 0x0B, 0x08});
    w.Be16(height);
    w.Be16(width);
    w.Bytes({0x01, 0x01, 0x11, 0x00});
  }
  w.Dht(0x00, kDcLuminanceBits, kDcValues, sizeof kDcValues);
  w.Dht(0x10, kAcLuminanceBits, kAcLuminanceValues, sizeof kAcLuminanceValues);
  // Table id 1 is what the scan header's 0x11 selectors for components 2 and 3 refer to, for DC
  // and AC alike.
  if (colour) {
    w.Dht(0x01, kDcChrominanceBits, kDcValues, sizeof kDcValues);
    w.Dht(0x11, kAcChrominanceBits, kAcChrominanceValues, sizeof kAcChrominanceValues);
  }
  // The scan header follows the sub-sampling code alone (gray windows carry code 4).
  if (three) {
    w.Bytes({0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
  } else {
    w.Bytes({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  }
  if (written != nullptr) *written = static_cast<DWORD>(w.Size());
  return true;
}

// An empty result means the texts are too long for one segment or memory ran out; the header is
// then written without APP1 instead of failing.
std::vector<BYTE> CJpegFraming::BuildExifSegment(const std::string& make, const std::string& model) {
  const std::size_t m = ExifTextStorage(make), k = ExifTextStorage(model);
  const std::size_t n = kExifFixedSize + m + k;
  if (n > kMaxSegmentPayload) return {};
  std::vector<BYTE> payload;
  try {
    payload.assign(n, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  std::memcpy(payload.data(), "Exif\0\0", 6);
  // "MM" announces big-endian numbers, matching the PutBe calls that fill the rest.
  payload[6] = 'M';
  payload[7] = 'M';
  PutBe16(&payload[8], 0x002A);
  // Offset 8 puts the directory right behind the TIFF header, at payload index 14.
  PutBe32(&payload[10], 8);
  PutBe16(&payload[14], 2);
  // Entries are 12 bytes, so they start at 16 and 28, in the ascending tag order TIFF asks for.
  // The model text follows the make's storage.
  WriteExifEntry(payload, 16, 0x010F, make, kExifFixedSize);
  WriteExifEntry(payload, 28, 0x0110, model, kExifFixedSize + m);
  // A next-directory offset of 0 ends the chain.
  PutBe32(&payload[40], 0);
  return payload;
}

// Fills one directory entry and its text, and answers the storage used, or 0 with the payload
// unchanged when either does not fit.
std::size_t CJpegFraming::WriteExifEntry(std::span<BYTE> payload, std::size_t entryAt, WORD tag,
                                         const std::string& text, std::size_t valueAt) {
  const std::size_t storage = ExifTextStorage(text);
  // valueAt is compared with the size before the subtraction, which would otherwise wrap around.
  if (entryAt + kExifEntrySize > payload.size() || valueAt < 6 || valueAt > payload.size() ||
      payload.size() - valueAt < storage) {
    return 0;
  }
  BYTE* entry = payload.data() + entryAt;
  PutBe16(entry, tag);
  PutBe16(entry + 2, 2);  // ASCII
  // The count includes the terminating zero: "Kestu" gives 6.
  PutBe32(entry + 4, static_cast<DWORD>(text.size() + 1));
  // Offsets count from the TIFF header, behind the 6 identifier bytes: a text at payload index 44
  // is recorded as 38.
  PutBe32(entry + 8, static_cast<DWORD>(valueAt - 6));
  std::memset(payload.data() + valueAt, 0, storage);
  std::memcpy(payload.data() + valueAt, text.data(), text.size());
  return storage;
}

void CJpegFraming::WriteRestartMarker(BYTE n, BYTE* out) {
  out[0] = 0xFF;
  // Restart markers cycle through 0xD0 to 0xD7, so a running count can be passed: 9 gives 0xD1.
  out[1] = static_cast<BYTE>(0xD0 + (n & 7));
}

void CJpegFraming::WriteEndOfImage(BYTE* out) {
  out[0] = 0xFF;
  out[1] = 0xD9;
}
