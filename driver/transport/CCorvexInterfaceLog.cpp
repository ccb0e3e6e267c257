// Data-log records of the inquiry and sense records, shared by both command sets.
#include <string>

#include "CCorvexInterface.h"
#include "EngineByteOrder.h"
#include "FormatHexDump.h"
#include "common/LogInterface.h"

using platform::BYTE;
using platform::DWORD;

namespace {

// Selects how a table line is read and printed. Words and double words are taken as little-endian,
// the order of the record in memory, not the order the engine sends in the new set.
enum class Field { kByte, kWord, kText, kDword };

// The offset counts bytes from the start of CorvexInq, so a change to that record's layout must be
// repeated in the table; the compiler does not check the two against each other. The size matters
// for kText lines alone, since the other kinds have a fixed width.
struct InquiryLine {
  const char16_t* label;
  std::size_t offset;
  Field kind;
  std::size_t size = 0;  // texts
};

// One line per field in record order; the label of each unnamed byte is that of the byte group
// it belongs to.
constexpr InquiryLine kInquiryLines[] = {
    {u"\nProductQualifier", 0, Field::kByte}, {u"RMB_DType", 1, Field::kByte}, {u"IVersion", 2, Field::kByte},
    {u"AENC", 3, Field::kByte}, {u"AdditionalLength", 4, Field::kByte}, {u"Addr", 7, Field::kByte},
    {u"VendorIdent", 8, Field::kText, 8}, {u"ProductIdent", 16, Field::kText, 16},
    {u"ProductReversion", 32, Field::kText, 4}, {u"Ability", 36, Field::kByte},
    {u"OpticalResolution", 37, Field::kByte}, {u"MaximumResolution", 38, Field::kByte},
    {u"ExtendedAbility", 39, Field::kByte}, {u"MaxGrayXRes", 40, Field::kWord}, {u"MaxGrayYRes", 42, Field::kWord},
    {u"MaxColorXRes", 44, Field::kWord}, {u"MaxColorYRes", 46, Field::kWord},
    {u"MaxSizeReadByDriver", 48, Field::kWord}, {u"AbilityEx1", 50, Field::kByte}, {u"AbilityEx2", 51, Field::kByte},
    {u"AbilityEx3", 52, Field::kByte}, {u"LineDif", 53, Field::kByte}, {u"ColorPixelBound", 54, Field::kByte},
    {u"GrayPixelBound", 55, Field::kByte}, {u"Gray4bitsPixelBound", 56, Field::kByte},
    {u"LineartPixelBound", 57, Field::kByte}, {u"HalftonePixelBound", 58, Field::kByte},
    {u"ErrorDiffusionPixelBound", 59, Field::kByte}, {u"ChannelsPerPixel", 60, Field::kByte},
    {u"BitsPerChannel", 61, Field::kByte}, {u"ScannerType", 62, Field::kByte}, {u"HalftoneNum", 63, Field::kByte},
    {u"ErrorDiffusionNum", 64, Field::kByte}, {u"MaxShadingTarget", 75, Field::kWord},
    {u"TransparencyMaxWidth", 77, Field::kWord}, {u"TransparencyMaxLength", 79, Field::kWord},
    {u"FlatbedMaxWidth", 81, Field::kWord}, {u"FlatbedMaxLength", 83, Field::kWord},
    {u"ADFMaxWidth", 85, Field::kWord}, {u"ADFMaxLength", 87, Field::kWord}, {u"OpticalResEx", 89, Field::kWord},
    {u"ASICShadingTableType", 91, Field::kByte}, {u"ButtonNumber", 92, Field::kByte},
    {u"AbilityEx4", 93, Field::kByte}, {u"AbilityEx5", 94, Field::kByte}, {u"AbilityEx6", 95, Field::kByte},
    {u"AbilityEx7", 128, Field::kByte}, {u"YCbCrCapability", 129, Field::kByte},
    {u"ADFHardMaxLengthHighByte", 130, Field::kByte}, {u"ADFHardMaxLength", 131, Field::kWord},
    {u"AbilityEx8", 133, Field::kByte}, {u"AbilityEx8", 149, Field::kByte}, {u"AbilityEx8", 153, Field::kByte},
    {u"AbilityEx8", 154, Field::kByte}, {u"AbilityEx8", 155, Field::kByte}, {u"AbilityEx8", 156, Field::kByte},
    {u"AbilityEx8", 157, Field::kByte}, {u"AbilityEx8", 158, Field::kByte}, {u"AbilityEx8", 159, Field::kByte},
    {u"Extension", 160, Field::kDword},
};

}  // namespace

// Walks the table and gathers all lines into one string, so the whole inquiry becomes a single log
// record. InquiryNew calls this after a failure too, and then the lines show whatever the record
// held before.
void CCorvexInterface::LogInquiry(const CorvexInq& record) {
  if (!DataLogOn()) return;
  const BYTE* b = corvex::BytesOf(record);
  std::u16string text;
  for (const InquiryLine& line : kInquiryLines) {
    switch (line.kind) {
      case Field::kByte: text += CLogInterface::FormatText(u"%s: 0x%02X\n", line.label, b[line.offset]); break;
      case Field::kWord:
        // Bytes 0x58 0x02 at offset 40, for example, print as 0x0258.
        text += CLogInterface::FormatText(u"%s: 0x%04X\n", line.label, corvex::GetLe16(b + line.offset));
        break;
      case Field::kDword:
        text += CLogInterface::FormatText(u"%s: 0x%08X\n", line.label, corvex::GetLe32(b + line.offset));
        break;
      case Field::kText: {
        std::u16string value;
        // The texts have a fixed width and need no terminating zero, so the loop stops at the
        // first zero or at the field size, whichever comes first. A ProductIdent that fills all 16
        // bytes therefore does not run on into ProductReversion at offset 32.
        for (std::size_t i = 0; i < line.size && b[line.offset + i] != 0; ++i) value += char16_t{b[line.offset + i]};
        text += CLogInterface::FormatText(u"%s: %s\n", line.label, value.c_str());
        break;
      }
    }
  }
  // The text is passed as an argument and not as the format, so a percent sign in a device string
  // is printed as it is.
  _LogDataFmtInfo(u"%s", text.c_str());
}

// Expects a record already converted to host order, because InfoBytes is printed as a plain
// number. The byte arrays are shown as hex dumps instead. RequestSenseNew logs after a failed
// request as well, so a record of zeros here does not prove that the engine answered.
void CCorvexInterface::LogSense(const SenseData& s) {
  if (!DataLogOn()) return;
  CLogInterface* log = GetLogObject();
  std::u16string text;
  text += CLogInterface::FormatText(u"\nErrorCode = 0x%02X\n", s.ErrorCode);
  text += CLogInterface::FormatText(u"SegNum = 0x%02X\n", s.SegNum);
  text += CLogInterface::FormatText(u"SenseKey = 0x%02X\n", s.SenseKey);
  text += CLogInterface::FormatText(u"InfoBytes = %d\n", s.InfoBytes);
  text += CLogInterface::FormatText(u"AddLength = 0x%02X\n", s.AddLength);
  text += u"CommandInfo: " + FormatHexDump(log, s.CommandInfo, 4);
  text += CLogInterface::FormatText(u"Additional Sense Code = 0x%02X\n", s.ASC);
  text += CLogInterface::FormatText(u"Additional Sense Qualifier= 0x%02X\n", s.ASCQ);
  text += u"SenseKeySpecific: " + FormatHexDump(log, s.SenseKeySpecific, 3);
  text += u"\nASByte: " + FormatHexDump(log, s.ASByte, 4);
  _LogDataFmtInfo(u"%s", text.c_str());
}
