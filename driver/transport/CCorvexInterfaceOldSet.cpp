// The old command set: 6- and 10-byte SCSI-scanner blocks on bulk-out; records sent without headers.
#include <algorithm>
#include <cstring>

#include "CCorvexInterface.h"
#include "EngineByteOrder.h"
#include "EngineDataTypes.h"
#include "FormatHexDump.h"
#include "common/LogInterface.h"

using platform::BOOL;
using platform::BYTE;
using platform::DWORD;
using platform::WORD;
using namespace corvex;

namespace {

// Each value goes into byte 0 of a command block. As SCSI lays down for these groups, codes below
// 0x20 use 6-byte blocks and those from 0x20 use 10-byte blocks, so a new opcode must be paired
// with the matching block size.
constexpr BYTE kOpTestUnitReady = 0x00, kOpRequestSense = 0x03, kOpMediaCheck = 0x08, kOpInquiry = 0x12,
               kOpReserve = 0x16, kOpRelease = 0x17, kOpScan = 0x1B, kOpSetWindow = 0x24, kOpRead = 0x28,
               kOpSend = 0x2A, kOpObjectPosition = 0x31;
// Send puts this on the wire high byte first, as 0A 0D. Read writes the same two bytes as literals
// and uses the constant only for its log line, so the two must be changed together.
constexpr WORD kQualifier0A0D = 0x0A0D;

// Writes the low 24 bits, high byte first: 0x012345 becomes 01 23 45. The top byte of v is
// dropped, so lengths passed here must not exceed 0xFFFFFF.
void PutBe24(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v >> 16);
  p[1] = static_cast<BYTE>(v >> 8);
  p[2] = static_cast<BYTE>(v);
}

}  // namespace

// Shared path for 6-byte commands without a data phase. The only variable part besides the opcode
// is the last byte, which carries the mode for reserve and release and the control bits for scan.
BOOL CCorvexInterface::NoDataCommandOld(BYTE opcode, BYTE byte5) {
  BYTE block[6] = {opcode, 0, 0, 0, 0, byte5};
  return DoSCSICommand(block, sizeof block, nullptr, 0, SCSI_DIR_NONE);
}

BOOL CCorvexInterface::TestUnitReady() {
  Info(u"TestUnitReady Entered.");
  const BOOL result = NoDataCommandOld(kOpTestUnitReady, 0);
  Info(u"TestUnitReady Exit. [%s]", ExitText(result));
  return result;
}

// Uses the same opcode as TestUnitReady. The 0x01 in the last byte is all that tells the two
// commands apart on the wire.
BOOL CCorvexInterface::ResetUnit() {
  Info(u"Reset Unit Entered");
  const BOOL result = NoDataCommandOld(kOpTestUnitReady, 0x01);
  Info(u"Reset Unit Exit. [%s]", ExitText(result));
  return result;
}

// Fetches sense data into the caller's record, which must have room for the longer 32-byte form.
// Conversion and logging run whatever the command returned, so the result must be checked before
// the record is relied on.
BOOL CCorvexInterface::RequestSense(SenseData& record) {
  Info(u"RequestSense Entered");
  // The flag stays up through the exchange, the conversion and the logging. There is no early
  // return before it is cleared, and any exit added in between would have to clear it too.
  m_bReentry = 1;
  // The same number serves as the allocation length in byte 4 and as the transfer size, so the
  // device and the transport agree on how much is to be read.
  const BYTE length = m_bOldSetFormat ? 32 : 22;
  BYTE block[6] = {kOpRequestSense, 0, 0, 0, length, 0};
  // Cleared first because the reply may be shorter than the record or fail to arrive. Fields that
  // were not filled then read as zero instead of keeping values from an earlier call.
  std::memset(&record, 0, sizeof record);
  const BOOL result = DoSCSICommand(block, sizeof block, reinterpret_cast<BYTE*>(&record), length, SCSI_DIR_READ);
  ConvertOldSense(record);
  LogSense(record);
  m_bReentry = 0;
  Info(u"RequestSense Exit. [%s]", ExitText(result));
  return result;
}

// Asks for a single status byte, with checkType in byte 3 and the reply length of 1 in byte 4. The
// status pointer may be null; otherwise it is written even on failure, with zero if nothing was
// received.
BOOL CCorvexInterface::MediaCheck(BYTE* status, BYTE checkType) {
  Info(u"MediaCheck Entered");
  BYTE block[6] = {kOpMediaCheck, 0, 0, checkType, 1, 0};
  BYTE reply = 0;
  DataInfo(u"Check Type: 0x%02X", checkType);
  const BOOL result = DoSCSICommand(block, sizeof block, &reply, 1, SCSI_DIR_READ);
  if (status) *status = reply;
  DataInfo(u"ADF Status : 0x%02X", reply);
  Info(u"MediaCheck Exit. [%s]", ExitText(result));
  return result;
}

// Works in two passes: five bytes to learn how long the full reply is, then the whole reply from
// its start. If the qualifier is not 6, the second pass is skipped, the result of the first is
// returned and the rest of the record is left as the caller passed it.
BOOL CCorvexInterface::Inquiry(CorvexInq& record) {
  Info(u"Inquiry Entered");
  BYTE block[6] = {kOpInquiry, 0, 0, 0, 5, 0};
  BYTE* bytes = BytesOf(record);
  // The record is not cleared as a whole, so this keeps a first byte left from an earlier inquiry
  // from surviving a command that delivers nothing.
  bytes[0] = 0;
  BOOL result = DoSCSICommand(block, sizeof block, bytes, 5, SCSI_DIR_READ);
  if (record.ProductQualifier == 6) {
    const BYTE n = record.AdditionalLength;
    // AdditionalLength counts the bytes after the first five. A value of 91 gives 96 and 154 gives
    // 159; from 155 upward the request stays at 159. The cap also prevents wrapping in a BYTE,
    // where 255 + 5 would become 4. The record must hold 159 bytes.
    const BYTE length = n < 155 ? static_cast<BYTE>(n + 5) : 159;
    block[4] = length;
    result = DoSCSICommand(block, sizeof block, bytes, length, SCSI_DIR_READ);
    // Conversion happens only after a successful full read; a record holding just the five-byte
    // start is logged as received.
    if (result) ConvertOldInquiry(record);
  }
  LogInquiry(record);
  Info(u"Inquiry Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::ReserveUnit(BYTE mode) {
  Info(u"ReserveUnit Entered");
  DataInfo(u"Control: 0x%02X", mode);
  const BOOL result = NoDataCommandOld(kOpReserve, mode);
  Info(u"ReserveUnit Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::ReleaseUnit(BYTE mode) {
  Info(u"ReleaseUnit Entered");
  DataInfo(u"Control: 0x%02X", mode);
  const BOOL result = NoDataCommandOld(kOpRelease, mode);
  Info(u"ReleaseUnit Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::Scan() {
  Info(u"Scan Entered");
  // The control byte is fixed: bit 0 is clear and bit 7 is set, so the two log lines below report
  // Preview FALSE and Quality TRUE.
  const BYTE control = 0x80;
  DataInfo(u"Preview: [%s]\n", (control & 0x01) ? u"TRUE" : u"FALSE");
  DataInfo(u"Quality: [%s]\n", (control & 0x80) ? u"TRUE" : u"FALSE");
  const BOOL result = NoDataCommandOld(kOpScan, control);
  Info(u"Scan Exit. [%s]", ExitText(result));
  return result;
}

// Sends the header and descriptor as one block. The transfer length, the command byte and the log
// text are all taken while the record is still in host order, so they must stay ahead of the first
// swap.
BOOL CCorvexInterface::SetWindow(WindowDescription& window) {
  Info(u"SetWindow Entered");
  // Never more than the record holds, whatever its length field says.
  const DWORD length = std::min<DWORD>(DWORD{window.DescriptorLength} + 8, sizeof window);
  BYTE block[10] = {kOpSetWindow};
  // The 8 covers the header in front of the descriptor: six reserved bytes and the two-byte
  // length. A descriptor of 72 bytes gives 80, or 0x50. Only this one byte of the length field is
  // filled, which covers descriptors of up to 247 bytes.
  block[8] = static_cast<BYTE>(window.DescriptorLength + 8);
  // The guard avoids building this long text when data logging is off.
  if (DataLogOn()) {
    const WindowDescription& w = window;
    std::u16string t = u"\nData.Reserved: " + FormatHexDump(GetLogObject(), w.HeaderReserved, 6);
    auto add = [&](platform::LPCWSTR format, DWORD value) { t += CLogInterface::FormatText(format, value); };
    add(u"\nData.Length: 0x%04X\n", w.DescriptorLength);
    add(u"Desc.Identify: 0x%02X\n", w.Identify);
    add(u"Desc.XRes: 0x%04X\n", w.XRes);
    add(u"Desc.YRes: 0x%04X\n", w.YRes);
    add(u"Desc.XStart: 0x%08X\n", w.XStart);
    add(u"Desc.YStart: 0x%08X\n", w.YStart);
    add(u"Desc.Width: 0x%08X\n", w.Width);
    add(u"Desc.Length: 0x%08X\n", w.Length);
    add(u"Desc.Brightness: 0x%02X\n", w.Brightness);
    add(u"Desc.Threshold: 0x%02X\n", w.Threshold);
    add(u"Desc.Contrast: 0x%02X\n", w.Contrast);
    add(u"Desc.ImageComp: 0x%02X\n", w.ImageComp);
    add(u"Desc.BitsPerChannel: 0x%02X\n", w.BitsPerChannel);
    add(u"Desc.HalftoneNum: 0x%04X\n", w.HalftoneNum);
    add(u"Desc.RIF: 0x%02X\n", w.RIF);
    add(u"Desc.BitOrder: 0x%04X\n", w.BitOrder);
    add(u"Desc.CompressType: 0x%02X\n", w.CompressType);
    add(u"Desc.CompressArg: 0x%02X\n", w.CompressArg);
    add(u"Desc.wPaperLength: 0x%04X\n", w.wPaperLength);
    t += u"Desc.Reserved2: " + FormatHexDump(GetLogObject(), w.Reserved2, 4) + u"\n";
    add(u"Desc.VendorSP: 0x%02X\n", w.VendorSP);
    add(u"Desc.VSPLength: 0x%02X\n", w.VSPLength);
    add(u"Desc.ADF: 0x%02X\n", w.ADF);
    add(u"Desc.Highlight: 0x%02X\n", w.Highlight);
    add(u"Desc.Shadow: 0x%02X\n", w.Shadow);
    add(u"Desc.PixelNum: 0x%04X\n", w.PixelNum);
    add(u"Desc.LineNum: 0x%04X\n", w.LineNum);
    add(u"Desc.UseTrans: 0x%02X\n", w.UseTrans);
    add(u"Desc.IRExposureFactor: 0x%02X\n", w.IRExposureFactor);
    add(u"Desc.RExposure: 0x%04X\n", w.RExposure);
    add(u"Desc.GExposure: 0x%04X\n", w.GExposure);
    add(u"Desc.BExposure: 0x%04X\n", w.BExposure);
    add(u"Desc.SetCapEx1: 0x%02X\n", w.SetCapEx1);
    add(u"Desc.AutofocusLinesPerSteps: 0x%02X\n", w.AutofocusLinesPerSteps);
    add(u"Desc.HiBytePixelNum: 0x%02X\n", w.HiBytePixelNum);
    add(u"Desc.HiByteLineNum: 0x%02X\n", w.HiByteLineNum);
    add(u"Desc.BackgroundLines: 0x%02X\n", w.BackgroundLines);
    add(u"Desc.PagesPerJob: 0x%02X\n", w.PagesPerJob);
    add(u"Desc.MFDenable: 0x%02X\n", w.MFDenable);
    t += CLogInterface::FormatText(u"Desc.MFDlevel: %d\n", int{w.MFDlevel});
    _LogDataFmtInfo(u"%s", t.c_str());
  }
  // The record is swapped in place for the transfer and swapped again afterwards, whether or not
  // the command succeeded, so the caller gets it back in host order. A return placed between the
  // two swaps would break that.
  SwapWindowDescription(window);
  const BOOL result = DoSCSICommand(block, sizeof block, BytesOf(window), length, SCSI_DIR_WRITE);
  SwapWindowDescription(window);
  Info(u"SetWindow Exit. [%s]", ExitText(result));
  return result;
}

// The qualifier argument is ignored: bytes 4 and 5 are 0A 0D for each read, so the zeros passed by
// the callers below have no effect. The length goes into bytes 6 to 8 and is limited to 24 bits.
BOOL CCorvexInterface::Read(BYTE dataType, WORD /*qualifier*/, BYTE* buffer, DWORD length) {
  Info(u"Read Entered");
  BYTE block[10] = {kOpRead, 0, dataType, 0, 0x0A, 0x0D};
  PutBe24(block + 6, length);
  DataInfo(u"Data Type: 0x%02X", dataType);
  DataInfo(u"Data Type Qualifier: 0x%04X", kQualifier0A0D);
  const BOOL result = DoSCSICommand(block, sizeof block, buffer, length, SCSI_DIR_READ);
  // Logs at most the first ten bytes so that image reads do not flood the log.
  // ReadBackgroundRaster adds a full dump of its own.
  if (DataLogOn()) _LogDataFmtInfo(u"%s", FormatHexDump(GetLogObject(), buffer, std::min<DWORD>(length, 10)).c_str());
  Info(u"Read Exit. [%s]", ExitText(result));
  return result;
}

// Puts the data type in byte 2, the qualifier in bytes 4 and 5 and the length in bytes 6 to 8. The
// payload is passed on unchanged, so callers must already have multi-byte values in big-endian
// order. With data logging on, the entire payload is dumped before it is sent.
BOOL CCorvexInterface::Send(BYTE dataType, WORD qualifier, BYTE* buffer, DWORD length) {
  Info(u"Send Entered");
  BYTE block[10] = {kOpSend, 0, dataType};
  PutBe16(block + 4, qualifier);
  PutBe24(block + 6, length);
  if (DataLogOn()) _LogDataFmtInfo(u"%s", FormatHexDump(GetLogObject(), buffer, length).c_str());
  const BOOL result = DoSCSICommand(block, sizeof block, buffer, length, SCSI_DIR_WRITE);
  Info(u"Send Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::ObjectPosition() {
  Info(u"ObjectPosition Entered");
  // Everything after the opcode stays zero, which is why the log reports a constant position of
  // 0x00.
  BYTE block[10] = {kOpObjectPosition};
  DataInfo(u"Position: 0x%02X", 0);
  const BOOL result = DoSCSICommand(block, sizeof block, nullptr, 0, SCSI_DIR_NONE);
  Info(u"ObjectPosition Exit. [%s]", ExitText(result));
  return result;
}

// Sends one table per command, each of the given length, with the qualifier naming the channel: 0
// for red, 1 for green, 2 for blue.
BOOL CCorvexInterface::SendGammaTables(BYTE* red, BYTE* green, BYTE* blue, DWORD length) {
  Info(u"SendGammaTables Entered.");
  BYTE* tables[] = {red, green, blue};
  BOOL result = TRUE;
  // Stops at the first failure. If green fails, blue is never sent, while red has already gone
  // out.
  for (WORD channel = 0; channel < 3 && result; ++channel)
    result = Send(EngineDataType::kGammaTables, channel, tables[channel], length);
  Info(u"SendGammaTables Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::SendMatrix(BYTE (&matrix)[18]) {
  Info(u"SendMatrix Entered.");
  if ((m_Inquiry.AbilityEx3 & 0x10) == 0) Info(u"SendMatrix Not Supported");
  // Turns the nine little-endian words into big-endian ones in place: 34 12 becomes 12 34. The
  // array keeps the new order after the call, so each call needs a matrix in little-endian order
  // again.
  for (std::size_t offset = 0; offset < sizeof matrix; offset += 2) PutBe16(matrix + offset, GetLe16(matrix + offset));
  // This qualifier goes out as 0D 0A, the reverse of the byte order in kQualifier0A0D, so the
  // constant cannot be substituted here.
  const BOOL result = Send(EngineDataType::kColorMatrix, 0x0D0A, matrix, sizeof matrix);
  Info(u"SendMatrix Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::SendNVRAM(CorvexNVMData& record) {
  Info(u"SendNVRAM Entered.");
  // Puts the record into wire order before Send, which does no conversion. Unlike SetWindow there
  // is no second swap, so the caller's record stays in wire order on return.
  SwapNVMData(record);
  const BOOL result = Send(EngineDataType::kNvmWrite, 0x12, BytesOf(record), sizeof record);
  Info(u"SendNVRAM Exit. [%s]", ExitText(result));
  return result;
}

// The image goes out in a single command, so its length must fit the 24-bit field: 16,777,215
// bytes at most.
BOOL CCorvexInterface::SendFlashRAM(BYTE* firmware, DWORD length) {
  Info(u"SendFlashRAM Entered.");
  const BOOL result = Send(EngineDataType::kFirmware, 2, firmware, length);
  Info(u"SendFlashRAM Exit. [%s]", ExitText(result));
  return result;
}

// Sends the low word first, with each word big-endian: 0x00012345 is laid out as 23 45 00 01. With
// m_bOldSetFormat set only the first two bytes are sent, here 23 45, so lengths for that format
// must fit in 16 bits.
BOOL CCorvexInterface::SendTruncLen(BOOL head, DWORD length) {
  Info(u"SendTruncLen Entered.");
  BYTE data[4] = {};
  PutBe16(data, static_cast<WORD>(length));
  PutBe16(data + 2, static_cast<WORD>(length >> 16));
  DataInfo(u"\nTrunk %s\n", head ? u"Head" : u"Tail");
  DataInfo(u"Length: %d\n", length);
  const BOOL result = Send(head ? EngineDataType::kHeadTruncationLength : EngineDataType::kTailTruncationLength, 1,
                           data, m_bOldSetFormat ? 2 : 4);
  Info(u"SendTruncLen Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::LampControl(BOOL on) {
  Info(u"LampControl Entered.");
  // Any nonzero BOOL is reduced to exactly 1, since the byte itself is the payload.
  BYTE value = on ? 1 : 0;
  const BOOL result = Send(EngineDataType::kLampControl, 0, &value, 1);
  Info(u"LampControl Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::SendPowerSavingTime(WORD value) {
  Info(u"SendPowerSavingTime Entered.");
  BYTE data[2];
  // Send does not reorder data, so the value is made big-endian here: 300 (0x012C) goes out as 01
  // 2C.
  PutBe16(data, value);
  const BOOL result = Send(EngineDataType::kOldSetPowerSavingTime, 0, data, sizeof data);
  Info(u"SendPowerSavingTime Exit. [%s]", ExitText(result));
  return result;
}

// Same two-byte big-endian layout as SendPowerSavingTime; only the data type code tells the device
// which timer is meant.
BOOL CCorvexInterface::SendPowerOffTime(WORD value) {
  Info(u"SendPowerOffTime Entered.");
  BYTE data[2];
  PutBe16(data, value);
  const BOOL result = Send(EngineDataType::kOldSetPowerOffTime, 0, data, sizeof data);
  Info(u"SendPowerOffTime Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::SendLEDNum(BYTE (&value)[8]) {
  Info(u"SendLEDNum Entered.");
  const BOOL result = Send(EngineDataType::kLedNumber, kQualifier0A0D, value, sizeof value);
  Info(u"SendLEDNum Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::ReadLampStatus(BYTE* status) {
  Info(u"ReadLampStatus Entered.");
  // Starts at zero so that a read that delivers nothing yields 0 rather than an undefined byte. As
  // in MediaCheck, the status pointer may be null.
  BYTE reply = 0;
  const BOOL result = Read(EngineDataType::kLampStatus, 0, &reply, 1);
  if (status) *status = reply;
  DataInfo(u"Lamp Status: 0x%02X", reply);
  Info(u"ReadLampStatus Exit. [%s]", ExitText(result));
  return result;
}

// Requests the full record, then converts it before it is logged or seen by the caller. Both steps
// also run after a failed read, so the return value decides whether the fields mean anything.
BOOL CCorvexInterface::ReadCalibrationFormat(CalibrationFormat& record) {
  Info(u"ReadCalibrationFormat Entered.");
  std::memset(&record, 0, sizeof record);
  const BOOL result = Read(EngineDataType::kCalibrationFormat, 0, BytesOf(record), sizeof record);
  ConvertOldCalibrationFormat(record);
  if (DataLogOn()) {
    const CalibrationFormat& f = record;
    std::u16string t;
    auto add = [&](platform::LPCWSTR format, DWORD value) { t += CLogInterface::FormatText(format, value); };
    add(u"\nPixel Per Line = %d\n", f.PixelsPerLine);
    add(u"Bytes Per Channel = %d\n", f.BytesPerChannel);
    add(u"lineCount = %d\n", f.LineCount);
    add(u"Flag = 0x%02X\n", f.Flag);
    add(u"Ability1 = 0x%02X\n", f.Ability1);
    add(u"R Gain = 0x%02X\n", f.RGain);
    add(u"G Gain = 0x%02X\n", f.GGain);
    add(u"B Gain = 0x%02X\n", f.BGain);
    add(u"R Shading = 0x%04X\n", f.RShading);
    add(u"G Shading = 0x%04X\n", f.GShading);
    add(u"B Shading = 0x%04X\n", f.BShading);
    add(u"R Dark Shading = 0x%04X\n", f.RDarkShading);
    add(u"G Dark Shading = 0x%04X\n", f.GDarkShading);
    add(u"B Dark Shading = 0x%04X\n", f.BDarkShading);
    add(u"True Gray Gain = 0x%02X\n", f.TrueGrayGain);
    add(u"True Gray ShadingTarget = 0x%02X\n", f.TrueGrayShadingTarget);
    add(u"True Gray DarkShading = 0x%02X\n", f.TrueGrayDarkShading);
    _LogDataFmtInfo(u"%s", t.c_str());
  }
  Info(u"ReadCalibrationFormat Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::ReadNVRAM(CorvexNVMData& record) {
  Info(u"ReadNVRAM Entered.");
  std::memset(&record, 0, sizeof record);
  const BOOL result = Read(EngineDataType::kNvmRead, 0, BytesOf(record), sizeof record);
  // Brings the record into host order for the log and the caller. A record left all zero by a
  // failed read is unaffected, because zero is the same in either byte order.
  SwapNVMData(record);
  if (DataLogOn()) {
    const CorvexNVMData& n = record;
    std::u16string t;
    // Takes long long so that fields of different widths can share the one %lld format without a
    // mismatch in the argument size.
    auto add = [&](platform::LPCWSTR format, long long value) { t += CLogInterface::FormatText(format, value); };
    add(u"Pad Scan Count: %lld\n", n.PadScanCount);
    add(u"ADF Single Mode Scan Count: %lld\n", n.ADFSingleModeScanCount);
    add(u"ADF Duplex Mode Scan Count: %lld\n", n.ADFDuplexModeScanCount);
    add(u"Flatbed Scan Count: %lld\n", n.FlatbedScanCount);
    add(u"Leading Edge Flatbed: %lld\n", n.LeadingEdgeFlatbed);
    add(u"Side Edge Flatbed: %lld\n", n.SideEdgeFlatbed);
    add(u"Leading Edge ADF Front: %lld\n", n.LeadingEdgeADFFront);
    add(u"Side Edge ADF Front: %lld\n", n.SideEdgeADFFront);
    add(u"Leading Edge ADF Rear: %lld\n", n.LeadingEdgeADFRear);
    add(u"Side Edge ADF Rear: %lld\n", n.SideEdgeADFRear);
    add(u"Born Month: %lld\n", n.BornMonth);
    add(u"Born Day: %lld\n", n.BornDay);
    add(u"Born Year: %lld\n", n.BornYear);
    add(u"First Scan Month: %lld\n", n.FirstScanMonth);
    add(u"First Scan Day: %lld\n", n.FirstScanDay);
    add(u"First Scan Year: %lld\n", n.FirstScanYear);
    add(u"Vertical Magnification: %lld\n", n.VerticalMagnification);
    add(u"Horizontal Magnification: %lld\n", n.HorizontalMagnification);
    add(u"CCD Type: %lld\n", n.CCDType);
    add(u"Scan Speed: %lld\n", n.ScanSpeed);
    // The text fields are copied by their full size because a fixed-width field may be filled to
    // the end with no terminating zero.
    std::string serial(n.SerialNumber, sizeof n.SerialNumber), identify(n.IdentifyInfo, sizeof n.IdentifyInfo),
        formal(n.FormalName, sizeof n.FormalName);
    // Widens character by character without any code page conversion, which is right for plain
    // ASCII text.
    auto wide = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    std::u16string serialW = wide(serial), identifyW = wide(identify), formalW = wide(formal);
    t += CLogInterface::FormatText(u"Serial Number: %24.24s\n", serialW.c_str());
    add(u"Power Saving Time: %lld\n", n.PowerSavingTime);
    add(u"Auto Feed: %lld\n", n.AutoFeed);
    add(u"Roller Count: %lld\n", n.RollerCount);
    add(u"Multifeed Count: %lld\n", n.MultifeedCount);
    add(u"Jam Count: %lld\n", n.JamCount);
    t += CLogInterface::FormatText(u"Identify Info: %16.16s\n", identifyW.c_str());
    t += CLogInterface::FormatText(u"Formal Name: %16.16s\n\n", formalW.c_str());
    _LogDataFmtInfo(u"%s", t.c_str());
  }
  Info(u"ReadNVRAM Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::ReadBackgroundRaster(BYTE* buffer, DWORD length) {
  Info(u"ReadBackgroundRaster Entered.");
  const BOOL result = Read(EngineDataType::kBackgroundRaster, 0, buffer, length);
  if (DataLogOn())
    _LogDataFmtInfo(u"\nBackground Raster: %s", FormatHexDump(GetLogObject(), buffer, length).c_str());
  Info(u"ReadBackgroundRaster Exit. [%s]", ExitText(result));
  return result;
}

// Clearing the record first means that a read that delivers nothing logs and returns zeros, not an
// earlier button state.
BOOL CCorvexInterface::ReadButtonStatus(ButtonStatus& record) {
  Info(u"ReadButtonStatus Entered.");
  std::memset(&record, 0, sizeof record);
  const BOOL result = Read(EngineDataType::kButtonStatus, 0, BytesOf(record), sizeof record);
  DataInfo(u"\nStatus: 0x%02X", record.Status);
  if (DataLogOn()) _LogDataFmtInfo(u"Index: %s", FormatHexDump(GetLogObject(), record.Index, 5).c_str());
  DataInfo(u"Func Num: 0x%02X\n\n", record.FuncNum);
  Info(u"ReadButtonStatus Exit. [%s]", ExitText(result));
  return result;
}

// The 128 bytes are the size of two JPEG tables with 64 one-byte entries each. They are sent in
// the order given, and the array type fixes the size at compile time.
BOOL CCorvexInterface::SendJPEGQuantizationTables(BYTE (&tables)[128]) {
  Info(u"SendJPEGQuantizationTables Entered.");
  const BOOL result = Send(EngineDataType::kJpegQuantizationTables, kQualifier0A0D, tables, sizeof tables);
  Info(u"SendJPEGQuantizationTables Exit. [%s]", ExitText(result));
  return result;
}
