/*
 * Turns the engine's replies into packed host-order records, and the non-volatile record back into
 * a write block. Old-set replies already have the record's layout, so their converters only
 * reverse multi-byte fields in place, at offsets listed by hand. New-set replies have a header or
 * another layout and are copied or picked apart into the target record. The inquiry converter
 * reads through a bounded view, fills the named fields, then applies a table of bit rules to the
 * record's raw bytes. The offset lists and that table follow the record layout, so a moved field
 * has to be moved there too.
 */
#include "CorvexRecords.h"

#include <algorithm>
#include <cstring>

#include "EngineByteOrder.h"

using platform::BYTE;
using platform::DWORD;
using platform::WORD;

namespace corvex {

// The high byte is widened before the shift: 0x12 and 0x3456 give 0x123456.
DWORD SenseValueA(const SenseData& sense) { return (DWORD{sense.ValueAHigh} << 16) | sense.ValueALow; }
DWORD SenseValueB(const SenseData& sense) { return (DWORD{sense.ValueBHigh} << 16) | sense.ValueBLow; }
// CommandInfo is a byte array held little-endian by this getter and the setter below, so no swap
// list names it.
DWORD SenseCommandInfo(const SenseData& sense) { return GetLe32(sense.CommandInfo); }
void SetSenseCommandInfo(SenseData& sense, DWORD count) { PutLe32(sense.CommandInfo, count); }
DWORD SenseASByte(const SenseData& sense) { return GetLe32(sense.ASByte); }

// Ext160 at offset 160 is not in the list and stays as received. A second call undoes the first.
void ConvertOldInquiry(CorvexInq& inq) {
  static constexpr std::size_t kWords[] = {40, 42, 44, 46, 48, 75, 77, 79, 81, 83, 85,
                                           87, 89, 131, 134, 136, 138, 140, 142, 144, 151};
  for (std::size_t offset : kWords) Swap16At(BytesOf(inq), offset);
}

// Reverses InfoBytes, ValueC and the low words of values A and B. The high bytes of A and B stand
// alone, and the CommandInfo and ASByte arrays stay as they arrived. Run it once per reply, since
// a second run brings back wire order.
void ConvertOldSense(SenseData& sense) {
  BYTE* b = BytesOf(sense);
  Swap32At(b, 3);
  Swap32At(b, 28);
  Swap16At(b, 23);
  Swap16At(b, 26);
}

namespace {

// Offsets of the WORD fields in CalibrationFormat; several are odd because the record is packed.
constexpr std::size_t kCalibrationWords[] = {0, 9, 11, 13, 15, 17, 19, 22, 24};

// The new inquiry reply as the converter sees it: bytes past what arrived are 0.
class NewInquiryReply {
 public:
  // A null reply counts as length 0, so B never reads through the pointer.
  NewInquiryReply(const BYTE* reply, std::size_t received) : reply_(reply), received_(reply ? received : 0) {}
  BYTE B(std::size_t n) const { return n < received_ ? reply_[n] : 0; }
  // Big-endian. A word cut by the end of the reply keeps its high byte and gets 0 as its low byte.
  WORD F(std::size_t n) const { return static_cast<WORD>((B(n) << 8) | B(n + 1)); }
  std::size_t Received() const { return received_; }

 private:
  const BYTE* reply_;
  std::size_t received_;
};

// Applied to the masked source bits: kAny needs one of them set, kAll the full mask, kClear none,
// and kCopy carries the bits themselves over.
enum class BitRule { kAny, kAll, kClear, kCopy };

struct BitCopy {
  std::size_t source;  // reply offset; F56 is the one 16-bit source
  WORD mask;
  BitRule rule;
  std::size_t target;  // CorvexInq offset
  BYTE value;
};

// Record offsets of the ability bytes, written as plain numbers; they must follow any change to
// CorvexInq.
constexpr std::size_t kEx1 = 50, kEx2 = 51, kEx3 = 52, kEx4 = 93, kEx5 = 94, kEx6 = 95, kEx7 = 128,
                      kEx8 = 133, kExtended = 39;

// Set-only: a rule that holds sets its target bits; nothing clears them.
constexpr BitCopy kBitCopies[] = {
    {56, 0x40, BitRule::kAny, kEx5, 0x20},    {56, 0x180, BitRule::kAll, kEx5, 0x08},
    {56, 0x80, BitRule::kAny, 148, 0x80},     {56, 0x100, BitRule::kAny, kEx6, 0x01},
    {56, 0x200, BitRule::kAny, kEx7, 0x80},   {56, 0x400, BitRule::kAny, 158, 0x02},
    {56, 0x800, BitRule::kAny, 158, 0x04},    {56, 0x20, BitRule::kClear, 155, 0x01},
    {56, 0x10, BitRule::kClear, 155, 0x02},   {88, 0x80, BitRule::kAny, kExtended, 0x40},
    {88, 0x40, BitRule::kAny, kExtended, 0x10}, {88, 0x20, BitRule::kAny, kEx1, 0x80},
    {88, 0x10, BitRule::kAny, kEx1, 0x04},    {88, 0x08, BitRule::kAny, kEx1, 0x02},
    {88, 0x04, BitRule::kAny, kEx1, 0x01},    {88, 0x02, BitRule::kAny, kEx2, 0x20},
    {88, 0x01, BitRule::kAny, kEx2, 0x01},    {89, 0x80, BitRule::kAny, kEx3, 0x02},
    {89, 0x40, BitRule::kAny, 149, 0x05},     {89, 0x20, BitRule::kAny, kEx4, 0x01},
    {89, 0x01, BitRule::kAny, kEx7, 0x01},    {90, 0x20, BitRule::kAny, kEx7, 0x80},
    {90, 0x10, BitRule::kAny, 157, 0x08},     {90, 0x08, BitRule::kAny, kEx8, 0x01},
    {90, 0x04, BitRule::kAny, 157, 0x20},     {90, 0x02, BitRule::kAny, kEx8, 0x80},
    {90, 0x60, BitRule::kCopy, 156, 0x60},    {90, 0x07, BitRule::kAll, 164, 0x04},
    {91, 0x10, BitRule::kAny, 158, 0x80},     {91, 0x04, BitRule::kAny, 157, 0x01},
    {91, 0x02, BitRule::kAny, kEx7, 0x10},    {91, 0x01, BitRule::kAny, kEx5, 0x04},
    {92, 0x80, BitRule::kAny, 158, 0x02},     {92, 0x40, BitRule::kAny, 158, 0x04},
    {92, 0x02, BitRule::kAny, kEx8, 0x20},    {96, 0x10, BitRule::kAny, 159, 0x10},
    {96, 0x10, BitRule::kAny, 164, 0x01},     {96, 0x01, BitRule::kAny, 164, 0x02},
    {97, 0x04, BitRule::kAny, 156, 0x08},
};

// Leaves the target untouched, so zero from the caller's memset, when the offset is 0 or past what
// arrived. The reply's own total length also cuts the text: total 123 and offset 120 copy 3 bytes.
// A text that fills its field has no terminator.
void CopyText(const NewInquiryReply& r, std::size_t offset, char* target, std::size_t capacity) {
  if (offset == 0 || offset >= r.Received()) return;
  std::size_t total = r.F(3);
  std::size_t count = total > offset ? std::min(capacity, total - offset) : 0;
  for (std::size_t i = 0; i < count; ++i) target[i] = static_cast<char>(r.B(offset + i));
}

// The sum is an int and cannot overflow a byte; the division rounds down, so 130, 130, 126 give
// 128.
BYTE Average3(const NewInquiryReply& r, std::size_t first) {
  return static_cast<BYTE>((r.B(first) + r.B(first + 1) + r.B(first + 2)) / 3);
}

}  // namespace

// Even a null or empty reply gives a record that is not all zero: both averages are 0, so Ext154
// is 0x11, the two kClear rules make Ext155 0x03, and the fixed bits at the end are set.
void ConvertNewInquiry(const BYTE* reply, std::size_t received, CorvexInq& inq) {
  const NewInquiryReply r(reply, received);
  // Must come first: the rules below only OR bits in, and skipped texts and lists rely on the
  // zeroes.
  std::memset(&inq, 0, sizeof inq);
  BYTE* out = BytesOf(inq);

  inq.ProductQualifier = r.B(5);
  CopyText(r, r.F(8), inq.VendorIdent, sizeof inq.VendorIdent);
  CopyText(r, r.F(10), inq.ProductIdent, sizeof inq.ProductIdent);
  CopyText(r, r.F(12), inq.ProductReversion, sizeof inq.ProductReversion);

  inq.ADFMaxLength = r.F(28);
  inq.ADFMaxWidth = r.F(25);
  inq.ADFHardMaxLength = r.F(49);
  inq.ADFHardMaxLengthHighByte = r.B(48);
  inq.FlatbedMaxWidth = r.F(19);
  inq.FlatbedMaxLength = r.F(22);
  inq.TransparencyMaxWidth = r.F(31);
  inq.TransparencyMaxLength = r.F(34);

  // The low byte of F54 plus bit 0x02 of F56: 0x0141 and 0x0002 give 0x43.
  inq.ScannerType = static_cast<BYTE>((r.F(54) & 0xFF) + (r.F(56) & 2));

  // The low six bits of F54 choose the source: 0x0141 takes F60, 0x0140 takes F62.
  const WORD resolution = (r.F(54) & 0x3F) != 0 ? r.F(60) : r.F(62);
  inq.OpticalResolution = static_cast<BYTE>(r.F(58) / 100);
  inq.OpticalResEx = static_cast<BYTE>(r.F(58) / 100);
  inq.MaximumResolution = static_cast<BYTE>(resolution / 100);
  inq.MaxGrayXRes = inq.MaxGrayYRes = inq.MaxColorXRes = inq.MaxColorYRes = resolution;

  const std::size_t halftones = r.F(66);
  // The offset points at a count byte followed by the entries. It is checked against the bytes
  // received, not against the total length as the texts are.
  if (halftones != 0 && halftones < r.Received()) {
    inq.HalftoneNum = r.B(halftones);
    // HalftoneNum keeps the engine's count even above 10, so a reader of HalftoneIndex must limit
    // itself to the array.
    const std::size_t n = std::min<std::size_t>(inq.HalftoneNum, sizeof inq.HalftoneIndex);
    for (std::size_t i = 0; i < n; ++i) inq.HalftoneIndex[i] = r.B(halftones + 1 + i);
  }
  const std::size_t diffusions = r.F(68);
  if (diffusions != 0 && diffusions < r.Received()) inq.ErrorDiffusionNum = r.B(diffusions);

  inq.ColorPixelBound = r.B(72);
  inq.GrayPixelBound = r.B(71);
  inq.Gray4bitsPixelBound = r.B(74);
  inq.LineartPixelBound = r.B(70);
  inq.HalftonePixelBound = r.B(73);
  inq.ErrorDiffusionPixelBound = r.B(75);
  inq.ButtonNumber = r.B(76);
  inq.YCbCrCapability = r.B(93);

  inq.Ext134 = r.F(82);
  inq.Ext136 = r.F(86);
  inq.Ext138 = r.F(80);
  inq.Ext140 = r.F(84);
  // Little-endian on the wire, unlike the words above: bytes 01 02 03 04 give 0x04030201.
  inq.Ext160 = DWORD{r.B(98)} | (DWORD{r.B(99)} << 8) | (DWORD{r.B(100)} << 16) | (DWORD{r.B(101)} << 24);

  inq.Ext154 = static_cast<BYTE>((Average3(r, 103) <= 128 ? 1 : 0) + (Average3(r, 109) <= 128 ? 0x10 : 0));

  for (const BitCopy& c : kBitCopies) {
    // Source 56 has masks up to 0x800 and needs the whole word; the other sources are single
    // bytes.
    const WORD source = c.source == 56 ? r.F(56) : r.B(c.source);
    const WORD bits = source & c.mask;
    bool set = false;
    switch (c.rule) {
      case BitRule::kAny: set = bits != 0; break;
      case BitRule::kAll: set = bits == c.mask; break;
      case BitRule::kClear: set = bits == 0; break;
      // Writes at once and leaves set false, so the full value is not ORed in afterwards.
      case BitRule::kCopy: out[c.target] |= static_cast<BYTE>(bits & c.value); break;
    }
    if (set) out[c.target] |= c.value;
  }

  inq.AbilityEx6 |= 0x06;
  inq.AbilityEx2 |= 0x04;
  inq.AbilityEx3 |= 0x10;
}

// Its own inverse, so the same call serves reading and writing. A new multi-byte field must be
// added to one of the lists.
void SwapNVMData(CorvexNVMData& nvm) {
  static constexpr std::size_t kDwords[] = {0, 4, 8, 12, 73, 77, 81, 124, 128, 132, 136, 140, 144, 150, 154, 158, 163};
  static constexpr std::size_t kWords[] = {16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 70, 122, 148};
  BYTE* b = BytesOf(nvm);
  for (std::size_t offset : kDwords) Swap32At(b, offset);
  for (std::size_t offset : kWords) Swap16At(b, offset);
}

// Format byte 2 means a 16-bit length at offset 3, hence five header bytes; other formats have an
// 8-bit length there.
std::size_t NewNVMHeaderLength(const BYTE* header5) { return header5[2] == 2 ? 5 : 4; }

std::size_t NewNVMTotalLength(const BYTE* header5) {
  return header5[2] == 2 ? GetBe16(header5 + 3) : header5[3];
}

void ConvertNewNVMReply(const BYTE* reply, std::size_t received, CorvexNVMData& nvm) {
  std::memset(&nvm, 0, sizeof nvm);
  // The format byte at offset 2 decides the header length, so fewer than three bytes cannot be
  // interpreted.
  if (reply == nullptr || received < 3) return;
  const std::size_t header = reply[2] == 2 ? 5 : 4;
  if (received <= header) return;
  // A field cut by the end of the reply has zeroes for its missing bytes: 01 02 of a DWORD becomes
  // 0x01020000 after the swap.
  std::memcpy(&nvm, reply + header, std::min(sizeof nvm, received - header));
  SwapNVMData(nvm);
}

void BuildNewNVMBlock(const CorvexNVMData& nvm, BYTE (&block)[kNewNVMWriteSize]) {
  block[0] = 0;
  block[1] = 0;
  block[2] = 2;
  PutBe16(block + 3, static_cast<WORD>(kNewNVMWriteSize));
  PutBe16(block + 5, 18);
  // Swapping a copy keeps the caller's record in host order. The 7 header bytes and the 167-byte
  // record make up the 174.
  CorvexNVMData wire = nvm;
  SwapNVMData(wire);
  std::memcpy(block + 7, &wire, sizeof wire);
}

void ConvertNewSense(const BYTE* reply, std::size_t received, SenseData& sense) {
  std::memset(&sense, 0, sizeof sense);
  BYTE r[kNewSenseSize] = {};
  // Copying into a zeroed full-size buffer lets the fixed offsets below be read however short the
  // reply is.
  if (reply != nullptr) std::memcpy(r, reply, std::min(received, kNewSenseSize));
  sense.ErrorCode = r[4];
  sense.SenseKey = r[5];
  sense.ASC = r[7];
  sense.ASCQ = r[8];
  sense.InfoBytes = GetBe32(r + 9);
  // The values have 24 bits, so the top wire byte is dropped: 0xFF123456 becomes high byte 0x12
  // and low word 0x3456.
  const DWORD a = GetBe32(r + 19) & 0xFFFFFF;
  const DWORD b = GetBe32(r + 23) & 0xFFFFFF;
  sense.ValueAHigh = static_cast<BYTE>(a >> 16);
  sense.ValueALow = static_cast<WORD>(a);
  sense.ValueBHigh = static_cast<BYTE>(b >> 16);
  sense.ValueBLow = static_cast<WORD>(b);
  sense.ValueC = GetBe32(r + 27);
  // Stored little-endian because SenseASByte reads it that way.
  PutLe32(sense.ASByte, GetBe32(r + 33));
}

void ConvertOldCalibrationFormat(CalibrationFormat& format) {
  for (std::size_t offset : kCalibrationWords) Swap16At(BytesOf(format), offset);
}

void ConvertNewCalibrationFormat(const BYTE (&reply)[kNewCalibrationFormatSize], CalibrationFormat& format) {
  // After the 4-byte header the record has the old set's layout, so the old converter finishes the
  // job.
  std::memcpy(&format, reply + 4, sizeof format);
  ConvertOldCalibrationFormat(format);
}

void ConvertNewButtonStatus(const BYTE (&reply)[kNewButtonStatusSize], ButtonStatus& status) {
  // The record holds only single bytes and needs no swap.
  std::memcpy(&status, reply + 4, sizeof status);
}

}  // namespace corvex
